// The leaderboard service over real HTTP on 127.0.0.1, on a real SQLite file and a real Redis.
#include "server/service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/server/redis_server.h"
#include "tests/support.h"

namespace hv::server {
namespace {

using nlohmann::json;
const std::string kBoard = "Hoopvale Leaderboard";

struct Running {
    std::unique_ptr<Service> service;
    int port = 0;
};

Running start(ServiceConfig c) {
    Running r;
    r.service = std::make_unique<Service>(c);
    std::string error;
    r.port = r.service->startInBackground(error);
    EXPECT_GT(r.port, 0) << error;
    return r;
}

// A player's view of the service: its own connection and, after login, its ticket.
struct Client {
    httplib::Client http;
    std::string ticket;
    std::string playerId;
    explicit Client(int port) : http("127.0.0.1", port) {}

    std::pair<int, json> post(const std::string& path, const json& body) {
        httplib::Headers h;
        if (!ticket.empty()) h.emplace("Authorization", "Bearer " + ticket);
        auto res = http.Post(path.c_str(), h, body.dump(), "application/json");
        if (!res) return {0, json()};
        return {res->status, json::parse(res->body, nullptr, false)};
    }
    json login(const std::string& customId) {
        auto [status, body] =
            post("/v1/login",
                 {{"customId", customId}, {"createAccount", true}, {"getPlayerProfile", true}});
        EXPECT_EQ(status, 200) << body.dump();
        ticket = body.value("sessionTicket", "");
        playerId = body.value("playerId", "");
        return body;
    }
    int score(int64_t value) {
        return post("/v1/statistics", {{"statistics", {{{"name", kBoard}, {"value", value}}}}})
            .first;
    }
    int name(const std::string& n) { return post("/v1/display-name", {{"displayName", n}}).first; }
    json top(int start, int max) {
        return post("/v1/leaderboard",
                    {{"statistic", kBoard}, {"startPosition", start}, {"maxResults", max}})
            .second;
    }
    json around(int max) {
        return post("/v1/leaderboard/around", {{"statistic", kBoard}, {"maxResults", max}}).second;
    }
};

std::string customId(int n) {
    return test::numbered("install-secret-0000000000-", n);
}

ServiceConfig sqliteConfig(const test::TempDir& dir) {
    ServiceConfig c;
    c.dataDir = dir.path();
    c.logFile = dir / "leaderboard.log";
    c.maxScore = 1000;
    return c;
}

TEST(LeaderboardService, EveryRequestButLoginNeedsALiveTicket) {
    test::TempDir dir;
    auto run = start(sqliteConfig(dir));
    Client a(run.port);
    const json first = a.login(customId(1));
    EXPECT_TRUE(first["newlyCreated"].get<bool>());
    EXPECT_FALSE(first["profile"].contains("displayName"));
    EXPECT_EQ(a.ticket.size(), 64u);

    struct Case {
        std::string authorization;
        int status;
    };
    const std::vector<Case> cases = {{"", 401},
                                     {"Bearer ", 401},
                                     {"Basic " + a.ticket, 401},
                                     {"Bearer " + std::string(64, '0'), 401},
                                     {"Bearer " + a.ticket, 200}};
    for (const char* path :
         {"/v1/statistics", "/v1/display-name", "/v1/leaderboard", "/v1/leaderboard/around"}) {
        const json body = {{"statistics", {{{"name", kBoard}, {"value", 1}}}},
                           {"displayName", "Ann"},
                           {"statistic", kBoard}};
        for (const Case& c : cases) {
            httplib::Headers h;
            if (!c.authorization.empty()) h.emplace("Authorization", c.authorization);
            auto res = a.http.Post(path, h, body.dump(), "application/json");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status) << path << " with '" << c.authorization << "'";
        }
    }
    // The same identifier logs back into the same account, now with its name.
    Client again(run.port);
    const json back = again.login(customId(1));
    EXPECT_FALSE(back["newlyCreated"].get<bool>());
    EXPECT_EQ(back["playerId"], first["playerId"]);
    EXPECT_EQ(back["profile"]["displayName"], "Ann");
    EXPECT_NE(again.ticket, a.ticket);
    // A guessable identifier is refused; an unknown one without createAccount finds nothing.
    EXPECT_EQ(again.post("/v1/login", {{"customId", "1234"}, {"createAccount", true}}).first, 400);
    EXPECT_EQ(again.post("/v1/login", {{"customId", customId(99)}}).first, 404);

    // Neither tickets nor identifiers reach the log.
    run.service->stop();
    std::ifstream in(dir / "leaderboard.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("401"), std::string::npos);
    EXPECT_EQ(log.find(a.ticket), std::string::npos);
    EXPECT_EQ(log.find(again.ticket), std::string::npos);
    EXPECT_EQ(log.find(customId(1)), std::string::npos);
}

TEST(LeaderboardService, RefusesBadNamesScoresAndBodies) {
    test::TempDir dir;
    auto run = start(sqliteConfig(dir));
    Client a(run.port);
    a.login(customId(1));
    const std::vector<std::pair<std::string, int>> names = {
        {"", 400},
        {std::string(25, 'x'), 400},
        {"tab\there", 400},
        {"new\nline", 400},
        {"bell\x07", 400},
        {"   ", 400},
        {std::string(24, 'x'), 200},
        {"Zo\xc3\xab the Great", 200},
        {"A", 200},
    };
    for (const auto& [n, status] : names) {
        auto [got, body] = a.post("/v1/display-name", {{"displayName", n}});
        EXPECT_EQ(got, status) << json(n).dump();
        if (status == 400) {
            EXPECT_EQ(body["error"], "InvalidDisplayName");
        }
    }
    EXPECT_EQ(a.post("/v1/display-name", {{"displayName", 12}}).first, 400);
    // Bytes that are no UTF-8 text: a stray byte, an overlong '/', a lone surrogate.
    for (const char* raw : {"\xff\xfe", "\xc0\xaf", "\xed\xa0\x80"}) {
        EXPECT_FALSE(displayNameProblem(raw).empty()) << "the check itself";
        const std::string body = std::string("{\"displayName\":\"") + raw + "\"}";
        httplib::Headers h = {{"Authorization", "Bearer " + a.ticket}};
        auto res = a.http.Post("/v1/display-name", h, body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
    }

    const std::vector<std::pair<json, int>> scores = {
        {-1, 400},   {1001, 400},   {1e30, 400}, {"12", 400},
        {12.5, 400}, {json(), 400}, {0, 200},    {1000, 200},
    };
    for (const auto& [value, status] : scores) {
        json update = {{"name", kBoard}};
        if (!value.is_null()) update["value"] = value;
        EXPECT_EQ(a.post("/v1/statistics", {{"statistics", {update}}}).first, status)
            << value.dump();
    }
    EXPECT_EQ(a.top(0, 11)["entries"][0]["value"], 1000);

    // Bodies over the limit, and bodies that are no JSON object.
    auto big = a.http.Post("/v1/login", std::string(5000, '{'), "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    for (const char* body : {"not json", "[1,2]", "\"text\""}) {
        auto res = a.http.Post("/v1/login", body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << body;
    }
}

TEST(LeaderboardService, FloodsPerTicketAndPerAddressGet429) {
    test::TempDir dir;
    ServiceConfig c = sqliteConfig(dir);
    c.ticketRate = 0.5;
    c.ticketBurst = 5;
    auto run = start(c);
    Client a(run.port), b(run.port);
    a.login(customId(1));
    b.login(customId(2));
    std::vector<int> got;
    for (int i = 0; i < 7; ++i)
        got.push_back(a.score(i));
    EXPECT_EQ(got, (std::vector<int>{200, 200, 200, 200, 200, 429, 429}));
    EXPECT_EQ(b.score(3), 200);  // another ticket is not held back
    // Top lists answered from memory count as well.
    got.clear();
    for (int i = 0; i < 6; ++i)
        got.push_back(b.post("/v1/leaderboard", {{"statistic", kBoard}}).first);
    EXPECT_EQ(got, (std::vector<int>{200, 200, 200, 200, 429, 429}));
    run.service->stop();

    test::TempDir dir2;
    c = sqliteConfig(dir2);
    c.addressRate = 0.5;
    c.addressBurst = 3;
    run = start(c);
    Client d(run.port);
    got.clear();
    for (int i = 0; i < 5; ++i)
        got.push_back(
            d.post("/v1/login", {{"customId", customId(i)}, {"createAccount", true}}).first);
    EXPECT_EQ(got, (std::vector<int>{200, 200, 200, 429, 429}));
}

// One sequence of requests, answered the same by every storage (player ids aside): best values
// kept, ties to whoever reached the value first, 0-based positions, windows around a player.
std::vector<json> playScript(int port) {
    std::vector<std::unique_ptr<Client>> p;
    for (int i = 0; i < 6; ++i) {
        p.push_back(std::make_unique<Client>(port));
        p.back()->login(customId(i));
        p.back()->name(test::numbered("P", i));
    }
    const std::vector<std::pair<int, int>> posts = {
        {0, 10}, {1, 30}, {2, 20}, {3, 30}, {4, 5}, {0, 30},  // 0 ties at 30 after 1 and 3
        {1, 15},                                              // lower: 1 keeps 30
        {4, 40}, {2, 20},                                     // equal: 2 keeps its place
    };
    for (auto [who, value] : posts)
        EXPECT_EQ(p[who]->score(value), 200);
    auto strip = [](json answer) {
        for (auto& e : answer["entries"])
            e.erase("playerId");
        return answer;
    };
    return {strip(p[0]->top(0, 11)), strip(p[0]->top(2, 2)), strip(p[0]->top(9, 5)),
            strip(p[2]->around(1)),  strip(p[2]->around(3)), strip(p[5]->around(1))};
}

TEST(LeaderboardService, SqliteAndRedisGiveTheSameAnswers) {
    test::RedisServer redis;
    HV_REQUIRE_REDIS(redis);
    test::TempDir dir;
    auto onSqlite = start(sqliteConfig(dir));
    const auto a = playScript(onSqlite.port);
    ServiceConfig rc = sqliteConfig(dir);
    rc.redis = redis.address();
    auto onRedis = start(rc);
    const auto b = playScript(onRedis.port);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], b[i]) << "answer " << i;

    // The expected board: 4 (40), then 1, 3, 0 at 30 in the order they reached it, 2, 5 none.
    const json& top = a[0]["entries"];
    ASSERT_EQ(top.size(), 5u);
    std::vector<std::string> order;
    for (const auto& e : top)
        order.push_back(e["displayName"].get<std::string>() + "@" +
                        std::to_string(e["position"].get<int>()) + "=" +
                        std::to_string(e["value"].get<int>()));
    EXPECT_EQ(order,
              (std::vector<std::string>{"P4@0=40", "P1@1=30", "P3@2=30", "P0@3=30", "P2@4=20"}));
    EXPECT_EQ(a[1]["entries"].size(), 2u);
    EXPECT_EQ(a[1]["entries"][0]["position"], 2);
    EXPECT_TRUE(a[2]["entries"].empty());
    EXPECT_EQ(a[3]["entries"].size(), 1u);
    EXPECT_EQ(a[3]["entries"][0]["position"], 4);
    EXPECT_EQ(a[4]["entries"][0]["position"], 3);  // a window of 3 centred on position 4
    EXPECT_TRUE(a[5]["entries"].empty());          // P5 never posted
}

TEST(LeaderboardService, TwoInstancesShareOneRedis) {
    test::RedisServer redis;
    HV_REQUIRE_REDIS(redis);
    test::TempDir dir;
    ServiceConfig c = sqliteConfig(dir);
    c.redis = redis.address();
    auto one = start(c);
    auto two = start(c);
    Client a(one.port), b(two.port);
    a.login(customId(1));
    b.login(customId(2));
    EXPECT_EQ(a.name("Ann"), 200);
    EXPECT_EQ(b.name("Bob"), 200);
    EXPECT_EQ(a.score(7), 200);
    EXPECT_EQ(b.score(9), 200);
    // A ticket from one instance works on the other, and both see the same board.
    Client aOnTwo(two.port);
    aOnTwo.ticket = a.ticket;
    EXPECT_EQ(aOnTwo.score(8), 200);
    EXPECT_EQ(a.top(0, 11), b.top(0, 11));
    const json entries = b.top(0, 11)["entries"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["displayName"], "Bob");
    EXPECT_EQ(entries[1]["displayName"], "Ann");
    EXPECT_EQ(entries[1]["value"], 8);
    // The same custom identifier logs into the same player on either instance.
    Client again(two.port);
    EXPECT_EQ(again.login(customId(1))["playerId"], a.playerId);
}

// Top lists are answered again from memory for a while (here a minute): whatever changes a list
// through the instance that answers it shows at once, on either storage.
TEST(LeaderboardService, ATopListShowsEveryWriteThroughItsOwnInstanceAtOnce) {
    test::RedisServer redis;
    HV_REQUIRE_REDIS(redis);
    for (bool onRedis : {false, true}) {
        test::TempDir dir;
        ServiceConfig c = sqliteConfig(dir);
        if (onRedis) c.redis = redis.address();
        c.boardCacheMs = 60000;
        auto run = start(c);
        Client a(run.port), b(run.port);
        a.login(customId(1));
        b.login(customId(2));
        auto board = [&] {
            std::string out;
            const json top = a.top(0, 11);
            for (const auto& e : top["entries"])
                out +=
                    e.value("displayName", "?") + "=" + std::to_string(e["value"].get<int>()) + " ";
            return out;
        };
        EXPECT_EQ(board(), "");
        EXPECT_EQ(a.score(5), 200);
        EXPECT_EQ(board(), "?=5 ");
        EXPECT_EQ(b.score(7), 200);
        EXPECT_EQ(board(), "?=7 ?=5 ");
        EXPECT_EQ(a.name("Ann"), 200);
        EXPECT_EQ(board(), "?=7 Ann=5 ");
        EXPECT_EQ(a.score(9), 200);
        EXPECT_EQ(board(), "Ann=9 ?=7 ") << (onRedis ? "Redis" : "SQLite");
    }
}

// A write through another instance shows once the cached list expires: never later than the
// setting, at once with the cache off.
TEST(LeaderboardService, AWriteThroughAnotherInstanceShowsWithinTheCacheSetting) {
    test::RedisServer redis;
    HV_REQUIRE_REDIS(redis);
    test::TempDir dir;
    ServiceConfig c = sqliteConfig(dir);
    c.redis = redis.address();
    c.boardCacheMs = 60000;
    auto cached = start(c);
    c.boardCacheMs = 0;
    auto uncached = start(c);
    Client a(cached.port), b(uncached.port);
    a.login(customId(1));
    b.login(customId(2));
    EXPECT_EQ(a.score(5), 200);
    EXPECT_EQ(a.top(0, 11)["entries"].size(), 1u);
    EXPECT_EQ(b.top(0, 11)["entries"].size(), 1u);
    EXPECT_EQ(b.score(7), 200);
    EXPECT_EQ(b.top(0, 11)["entries"].size(), 2u);
    EXPECT_EQ(a.top(0, 11)["entries"].size(), 1u);  // the same page, still within its minute
    EXPECT_EQ(a.top(0, 10)["entries"].size(), 2u);  // another page, read now
}

TEST(LeaderboardService, FloodLimitsHoldAcrossInstances) {
    test::RedisServer redis;
    HV_REQUIRE_REDIS(redis);
    test::TempDir dir;
    ServiceConfig c = sqliteConfig(dir);
    c.redis = redis.address();
    c.ticketRate = 0.5;
    c.ticketBurst = 5;
    auto one = start(c);
    auto two = start(c);
    Client a(one.port), aOnTwo(two.port);
    a.login(customId(1));
    aOnTwo.ticket = a.ticket;
    std::vector<int> got;
    for (int i = 0; i < 8; ++i)
        got.push_back((i % 2 ? aOnTwo : a).score(i));
    EXPECT_EQ(got, (std::vector<int>{200, 200, 200, 200, 200, 429, 429, 429}));
}

TEST(LeaderboardService, RedisWithoutAppendOnlyIsRefusedUnlessDataLossIsAccepted) {
    test::RedisServer redis(false);
    HV_REQUIRE_REDIS(redis);
    test::TempDir dir;
    ServiceConfig c = sqliteConfig(dir);
    c.redis = redis.address();
    try {
        Service refused(c);
        ADD_FAILURE() << "started on a Redis without append-only persistence";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("appendonly"), std::string::npos) << e.what();
    }
    c.acceptDataLoss = true;
    auto run = start(c);
    Client a(run.port);
    a.login(customId(1));
    EXPECT_EQ(a.score(3), 200);
}

TEST(LeaderboardService, ATicketIsRefusedOnceItExpires) {
    test::RedisServer redis;
    HV_REQUIRE_REDIS(redis);
    // Both storages at once: each waits out a ticket's life.
    std::vector<std::thread> stores;
    for (bool onRedis : {false, true})
        stores.emplace_back([&redis, onRedis] {
            test::TempDir dir;
            ServiceConfig c = sqliteConfig(dir);
            if (onRedis) c.redis = redis.address();
            c.sessionSeconds = 2;
            auto run = start(c);
            Client a(run.port);
            a.login(customId(1));
            EXPECT_EQ(a.score(1), 200);  // now known to the instance, which keeps it in memory
            // Within the ticket's life plus the second it is counted in, it must be refused.
            int status = 200;
            for (int i = 0; i < 40 && status == 200; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                status = a.score(1);
            }
            EXPECT_EQ(status, 401) << (onRedis ? "Redis" : "SQLite");
        });
    for (auto& t : stores)
        t.join();
}

TEST(LeaderboardService, ABrokenRedisIsAClearError) {
    test::TempDir dir;
    ServiceConfig c = sqliteConfig(dir);
    c.redis = "127.0.0.1:" + std::to_string(test::freePort());
    EXPECT_THROW(Service{c}, StoreError);
    c.redis = "no-port";
    EXPECT_THROW(Service{c}, StoreError);
}

}  // namespace
}  // namespace hv::server

namespace hv::server {
namespace {

// The program itself: --help, and a clean stop on SIGTERM with the log closed off.
TEST(LeaderboardProgram, HelpAndACleanStopOnSigterm) {
    const std::string bin = HOOPVALE_LEADERBOARD_BIN;
    EXPECT_EQ(std::system((bin + " --help >/dev/null").c_str()), 0);
    test::TempDir dir;
    // Without --data-dir the data folder is the user's state folder, never the working folder.
    const std::string home = "env -u STATE_DIRECTORY -u XDG_STATE_HOME HOME=" + dir.path().string();
    EXPECT_NE(
        std::system((home + " " + bin + " --redis nonsense --port 0 >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / ".local/state/hoopvale-leaderboard/leaderboard.log"));

    // Ready as it says on its notify socket, with the port the kernel gave it.
    test::Process program({bin, "--port", "0", "--data-dir", dir.path().string()},
                          (dir / "out.txt").string(),
                          test::Launch{{}, {}, (dir / "notify").string()});
    const auto status = program.waitReady();
    ASSERT_TRUE(status) << "the program did not say it was ready";
    const int port = test::listeningPort(*status);
    ASSERT_GT(port, 0) << *status;
    httplib::Client http("127.0.0.1", port);
    auto res = http.Get("/v1/health");
    EXPECT_TRUE(res && res->status == 200);
    const int exit = program.kill(SIGTERM);
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
    std::ifstream in(dir / "leaderboard.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("SIGTERM: shutting down"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

}  // namespace
}  // namespace hv::server
