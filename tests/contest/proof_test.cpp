// Proven contest rounds end to end: the game plays a contest round on its real scene with the
// real leaderboard service on 127.0.0.1 (SQLite in a temporary folder, the hoopvale-replay
// checker process), through the libcurl client pumped between frames.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "game/contest/contest.h"
#include "game/contest/round.h"
#include "game/menus/buttons.h"
#include "game/services/leaderboard.h"
#include "platform/prefs/store.h"
#include "platform/sdl/input_script.h"
#include "platform/services/device.h"
#include "platform/services/http.h"
#include "server/service.h"
#include "tests/server/redis_server.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using nlohmann::json;
const std::string kBoard = LeaderboardManager::kLeaderboardName;
const std::filesystem::path kScript =
    std::filesystem::path(HOOPVALE_CONTENT_DIR) / ".." / "docs" / "examples" / "endless.json";

struct ProvenRounds : ::testing::Test {
    TempDir dir;
    std::unique_ptr<server::Service> service;
    int port = 0;
    std::unique_ptr<CurlHttpClient> http;
    std::unique_ptr<HttpGameBackend> backend;
    std::unique_ptr<Engine> e;

    void SetUp() override {
        http = std::make_unique<CurlHttpClient>();
        setDeviceUniqueIdentifier(std::string(48, 'a'));
    }
    void TearDown() override {
        e.reset();
        GameBackend::setShared(nullptr);
        backend.reset();
        http.reset();
        if (service) service->stop();
    }
    void startService(int64_t roundSeconds = 900) {
        server::ServiceConfig c;
        c.dataDir = dir / "service";
        c.checker = HOOPVALE_REPLAY_BIN;
        c.checkers = 1;
        c.roundSeconds = roundSeconds;
        service = std::make_unique<server::Service>(c);
        std::string error;
        port = service->startInBackground(error);
        ASSERT_GT(port, 0) << error;
    }
    // The game's backend at `url` (nothing listens on port 1: the network is down).
    void connect(const std::string& url) {
        backend = std::make_unique<HttpGameBackend>([url] { return url; }, *http);
        GameBackend::setShared(backend.get());
    }
    void connectToService() { connect("http://127.0.0.1:" + std::to_string(port)); }
    // The game starts on its start scene, which logs in and posts the stored high score.
    void startGame(int high) {
        e.reset();
        e = makeGameEngine(dir / "prefs.sqlite");
        e->prefs().setInt("firstland", 1);
        e->prefs().setInt("high", high);
        ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0))) << e->lastLoadError();
        // The login goes out a moment after the scene opens; then its answers come back.
        frames(static_cast<int>(LeaderboardManager::kLoginDelaySeconds / kFrame) + 6);
    }
    void frames(int n) { runFramesWithHttp(*e, *http, n); }
    // A service instance on `redis` in its own folder, with no checker processes of its own:
    // workers reading its check stream play the rounds again.
    server::ServiceConfig onTheStream(const RedisServer& redis, const std::string& folder) {
        server::ServiceConfig c;
        c.dataDir = dir / folder;
        c.redis = redis.address();
        c.checkStream = true;
        return c;
    }
    // Plays a contest round with the scripted shots to its end; the score the player saw.
    int playContest() {
        InputScript script;
        EXPECT_EQ(script.load(kScript), "");
        e->loadScene(scenes::kEndless);
        frames(1);
        for (uint32_t f = 0; f < 7000; ++f) {
            http->waitIdle(10);
            http->pump();
            e->input.beginFrame();
            script.apply(f, e->input);
            e->frame(kFrame);
            if (e->findByName("Clock")->get<Timer>()->ended()) break;
        }
        frames(6);  // the proof goes out and its answer comes back
        return e->findByName("Contest")->get<ContestMain>()->score;
    }
    std::optional<int64_t> board() {
        for (const server::Entry& en : service->store().top(kBoard, 0, 10))
            return en.value;
        return std::nullopt;
    }
};

TEST_F(ProvenRounds, APlayedRoundLiftsTheBoardAndAnEditedHighShowsOnlyTheProvenBest) {
    startService();
    connectToService();
    startGame(0);
    const int score = playContest();
    ASSERT_GE(score, 1) << "the script's first shot scores on the first hoop";
    EXPECT_EQ(board(), score);
    EXPECT_TRUE(roundQueue(*e).pending().empty());
    // The player edits prefs.sqlite to a high of 99,999 and starts again: the service takes the
    // posted high only up to the best round it played again.
    startGame(99999);
    EXPECT_EQ(e->prefs().getInt("high", 0), 99999);
    EXPECT_EQ(board(), score);
}

TEST_F(ProvenRounds, ARoundPlayedOfflineIsQueuedAndAcceptedAtTheNextStart) {
    startService();
    // Not the service: nothing listens (the network is down), or a web page answers every
    // request with 200 and HTML (a captive portal, the page's own server).
    httplib::Server page;
    page.set_keep_alive_max_count(1);  // no connection left open to wait for at the stop
    page.Post(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html>welcome</html>", "text/html");
    });
    const int pagePort = page.bind_to_any_port("127.0.0.1");
    std::thread pageThread([&] { page.listen_after_bind(); });
    // Bound and listening already: a connection waits in the backlog until the loop runs.
    const std::string notTheService[] = {"http://127.0.0.1:1",
                                         "http://127.0.0.1:" + std::to_string(pagePort)};
    int best = 0;
    for (const std::string& url : notTheService) {
        e.reset();
        connect(url);
        startGame(best);
        const int score = playContest();
        ASSERT_GE(score, 1) << url;
        best = std::max(best, score);
        EXPECT_EQ(board(), std::nullopt) << url;
    }
    ASSERT_EQ(roundQueue(*e).pending().size(), 2u) << "both kept in the data folder";
    page.stop();
    pageThread.join();
    // The next start, online: the queued proofs go first, then the high score.
    e.reset();
    connectToService();
    startGame(best);
    EXPECT_TRUE(roundQueue(*e).pending().empty());
    EXPECT_EQ(board(), best);
}

TEST_F(ProvenRounds, EachKindOfBadProofIsRefusedWithItsOwnCode) {
    startService(0);  // rounds handed out here expire at once
    connect("http://127.0.0.1:1");
    startGame(0);
    const int score = playContest();
    ASSERT_GE(score, 1);
    const auto pending = roundQueue(*e).pending();
    ASSERT_EQ(pending.size(), 1u);
    const json proof = json::parse(pending[0].second);
    ASSERT_TRUE(proof["offline"].get<bool>());

    httplib::Client c("127.0.0.1", port);
    auto post = [&](const std::string& path, const json& body, const std::string& ticket) {
        httplib::Headers h{{"Authorization", "Bearer " + ticket}};
        auto res = c.Post(path.c_str(), h, body.dump(), "application/json");
        return res ? std::pair{res->status, json::parse(res->body, nullptr, false)}
                   : std::pair{0, json()};
    };
    auto [ls, login] =
        post("/v1/login", {{"customId", std::string(40, 'b')}, {"createAccount", true}}, "");
    ASSERT_EQ(ls, 200);
    const std::string ticket = login["sessionTicket"];
    auto withId = [&](json p, const std::string& id) {
        p["roundId"] = id;
        return p;
    };
    json editedEvents = withId(proof, "local-edited-events");
    {
        // One event moved: the first press lands elsewhere, so the first shot flies elsewhere.
        std::string ev = editedEvents["events"];
        const auto p = ev.find('p');
        ev.replace(p + 1, ev.find(',', p) - p - 1, "100");
        editedEvents["events"] = ev;
    }
    json editedScore = withId(proof, "local-edited-score");
    editedScore["score"] = score + 1;
    json otherVersion = withId(proof, "local-other-version");
    otherVersion["version"] = "game-0+content-0000000000000000";
    json badEvents = withId(proof, "local-bad-events");
    badEvents["events"] = "12x5,5";
    auto [rs, round] = post("/v1/rounds/start", json::object(), ticket);
    ASSERT_EQ(rs, 200);
    json expired = proof;
    expired["roundId"] = round["roundId"];
    expired["offline"] = false;
    json unknown = withId(proof, "no-such-round");
    unknown["offline"] = false;
    json renamed = withId(proof, "local-another-id");
    json old = withId(proof, "local-played-long-ago");
    old["playedUnix"] = proof["playedUnix"].get<int64_t>() - 31 * 24 * 3600;
    json undated = withId(proof, "local-undated");
    undated.erase("playedUnix");
    json future = withId(proof, "local-from-the-future");
    future["playedUnix"] = proof["playedUnix"].get<int64_t>() + 7 * 24 * 3600;

    struct Case {
        const char* what;
        json body;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"the round as played", proof, 200, ""},
        {"the same round again", proof, 409, "RoundUsed"},
        {"the same recording under another id", renamed, 409, "RoundUsed"},
        {"played offline 31 days ago", old, 410, "RoundTooOld"},
        {"played offline by a game that did not say when", undated, 410, "RoundTooOld"},
        {"played offline a week from now", future, 400, "InvalidProof"},
        {"one event changed", editedEvents, 409, "NotTheSameScore"},
        {"the score changed", editedScore, 409, "NotTheSameScore"},
        {"another game version", otherVersion, 409, "OtherVersion"},
        {"events that are no recording", badEvents, 400, "InvalidProof"},
        {"a round past its expiry", expired, 410, "RoundExpired"},
        {"a round never handed out", unknown, 404, "UnknownRound"},
    };
    for (const Case& k : cases) {
        auto [status, body] = post("/v1/rounds/finish", k.body, ticket);
        EXPECT_EQ(status, k.status) << k.what << ": " << body.dump();
        if (status != 200) {
            EXPECT_EQ(body.value("error", ""), k.code) << k.what;
        }
    }
    // Only the accepted round reached the board.
    ASSERT_EQ(service->store().top(kBoard, 0, 10).size(), 1u);
    EXPECT_EQ(board(), score);
}

TEST_F(ProvenRounds, OnRedisInstancesShareRoundsAndWorkersOnTheStreamCheckThem) {
    RedisServer redis;
    HV_REQUIRE_REDIS(redis);
    // A proof: a round played offline (nothing listens on port 1), kept in the queue.
    connect("http://127.0.0.1:1");
    startGame(0);
    const int offlineScore = playContest();
    const auto pending = roundQueue(*e).pending();
    ASSERT_EQ(pending.size(), 1u);
    const json offline = json::parse(pending[0].second);

    // Two instances on one Redis, neither with checker processes of its own; one worker.
    std::unique_ptr<server::Service> instances[2];
    int ports[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        instances[i] =
            std::make_unique<server::Service>(onTheStream(redis, "instance" + std::to_string(i)));
        std::string error;
        ports[i] = instances[i]->startInBackground(error);
        ASSERT_GT(ports[i], 0) << error;
    }
    Process worker({HOOPVALE_REPLAY_BIN, "--redis", redis.address()},
                   (dir / "worker.out").string());
    auto post = [&](int i, const std::string& path, const json& body, const std::string& ticket) {
        httplib::Client c("127.0.0.1", ports[i]);
        c.set_read_timeout(30, 0);
        httplib::Headers h{{"Authorization", "Bearer " + ticket}};
        auto res = c.Post(path.c_str(), h, body.dump(), "application/json");
        return res ? std::pair{res->status, json::parse(res->body, nullptr, false)}
                   : std::pair{0, json()};
    };
    auto [ls, login] =
        post(0, "/v1/login", {{"customId", std::string(40, 'r')}, {"createAccount", true}}, "");
    ASSERT_EQ(ls, 200);
    const std::string ticket = login["sessionTicket"];

    // A round handed out by the first instance, played with its seed, handed in at the second.
    auto [rs, round] = post(0, "/v1/rounds/start", json::object(), ticket);
    ASSERT_EQ(rs, 200) << round.dump();
    std::string error;
    auto proof = RoundProof::fromJson(offline, error);
    ASSERT_TRUE(proof) << error;
    proof->seed = round["seed"].get<uint32_t>();
    proof->roundId = round["roundId"];
    proof->offline = false;
    auto checkEngine = makeGameEngine({});
    proof->score = replayRound(*checkEngine, *proof).score;
    const json online = json::parse(proof->toJson().dump());

    struct Case {
        const char* what;
        int instance;
        json body;
        int status;
    };
    json renamed = offline;
    renamed["roundId"] = "local-renamed";
    const Case cases[] = {
        {"a round handed out by the other instance", 1, online, 200},
        {"that round again, at the instance that handed it out", 0, online, 409},
        {"the offline round", 1, offline, 200},
        {"its recording under another id, at the other instance", 0, renamed, 409},
    };
    for (const Case& k : cases) {
        auto [status, body] = post(k.instance, "/v1/rounds/finish", k.body, ticket);
        EXPECT_EQ(status, k.status) << k.what << ": " << body.dump();
    }
    const auto top = instances[1]->store().top(kBoard, 0, 10);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].value, std::max<int64_t>(offlineScore, proof->score));
    for (auto& s : instances)
        s->stop();
}

TEST_F(ProvenRounds, OnRedisAWorkerTakesOverACheckThatADeadWorkerLeft) {
    RedisServer redis;
    HV_REQUIRE_REDIS(redis);
    connect("http://127.0.0.1:1");
    startGame(0);
    const int score = playContest();
    const auto pending = roundQueue(*e).pending();
    ASSERT_EQ(pending.size(), 1u);

    service = std::make_unique<server::Service>(onTheStream(redis, "instance"));
    std::string error;
    port = service->startInBackground(error);
    ASSERT_GT(port, 0) << error;
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(30, 0);
    auto res = http.Post("/v1/login",
                         json{{"customId", std::string(40, 'd')}, {"createAccount", true}}.dump(),
                         "application/json");
    ASSERT_TRUE(res && res->status == 200);
    const std::string ticket = json::parse(res->body)["sessionTicket"];

    // The proof goes out; a worker takes it and dies without answering (a consumer that reads
    // it and is never heard of again).
    int status = 0;
    std::thread player([&] {
        httplib::Client c2("127.0.0.1", port);
        c2.set_read_timeout(30, 0);
        auto r = c2.Post("/v1/rounds/finish", {{"Authorization", "Bearer " + ticket}},
                         pending[0].second, "application/json");
        status = r ? r->status : 0;
    });
    redisAsk(redis.address(), {"XREADGROUP", "GROUP", "checkers", "dead-worker", "COUNT", "1",
                               "BLOCK", "20000", "STREAMS", "hoopvale:checks", ">"});
    // A live worker takes the check over once it has waited a moment unanswered.
    Process worker({HOOPVALE_REPLAY_BIN, "--redis", redis.address(), "--take-over-after", "0.2"},
                   (dir / "worker.out").string());
    player.join();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(board(), score);
    // The worker hands over its verdict first and then acknowledges and deletes the check, so
    // the stream empties a moment after the answer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string left;
    while ((left = redisAsk(redis.address(), {"XLEN", "hoopvale:checks"})) != "0" &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(left, "0") << "answered and gone";
}

}  // namespace
}  // namespace hv::test
