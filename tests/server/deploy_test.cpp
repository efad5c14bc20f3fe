// The shipped deployment, run for real: redis-server with packaging/redis.conf, three service
// instances on it, HAProxy with packaging/haproxy.cfg in front. Players log in, post scores and
// read the board through HAProxy while one instance is killed and then Redis is killed and
// restarted; at the end every acknowledged write is there, and one player's flood was held to
// one limit across the three instances.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/server/process.h"
#include "tests/server/redis_server.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
const std::string kBoard = "Hoopvale Leaderboard";
constexpr double kTicketRate = 100, kTicketBurst = 200;

// Scores go to the first board until Redis is killed and to the second after: scores only
// rise, so later posts to one board would hide the loss of earlier ones.
const std::string kBoards[2] = {kBoard, kBoard + " after restart"};

struct Player {
    std::string customId;
    std::string playerId;
    int64_t attempted[2] = {0, 0};  // the highest value sent, per board
    int64_t acked[2] = {0, 0};      // the highest value answered 200
    int ackedAfterKill = 0;
};

struct Tally {
    std::mutex mutex;
    std::map<int, int> statuses;  // every answer through HAProxy, 0 for no answer
    void count(int status) {
        std::lock_guard lock(mutex);
        ++statuses[status];
    }
};

std::pair<int, json> post(httplib::Client& http, const std::string& path, const json& body,
                          const std::string& ticket) {
    httplib::Headers h;
    if (!ticket.empty()) h.emplace("Authorization", "Bearer " + ticket);
    auto res = http.Post(path.c_str(), h, body.dump(), "application/json");
    if (!res) return {0, json()};
    return {res->status, json::parse(res->body, nullptr, false)};
}

std::string login(httplib::Client& http, Player& p, Tally& tally) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        auto [status, body] =
            post(http, "/v1/login", {{"customId", p.customId}, {"createAccount", true}}, "");
        tally.count(status);
        if (status == 200) {
            p.playerId = body["playerId"];
            return body["sessionTicket"];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

TEST(LeaderboardDeployment, ThreeInstancesBehindHaproxyLoseNoAcknowledgedWrite) {
    const std::string redisExe = findProgram("redis-server"), haproxyExe = findProgram("haproxy");
    if (redisExe.empty() || haproxyExe.empty())
        GTEST_SKIP() << "redis-server or haproxy is not installed (bash scripts/setup)";
    TempDir dir;
    const std::string packaging = HOOPVALE_PACKAGING_DIR;

    // Each program says when it is ready (the notify protocol, see process.h); none is given a
    // TCP port it would have to pick: Redis listens on a Unix socket, each instance on a port
    // the kernel gives it (and reports), HAProxy on a socket opened here and handed over.
    std::filesystem::create_directories(dir / "redis");
    std::vector<std::string> redisArgs = unixRedisArgs(redisExe, dir / "redis");
    redisArgs.insert(redisArgs.begin() + 1, packaging + "/redis.conf");
    const std::string redisAddress = "unix:" + (dir / "redis" / "redis.sock").string();
    const Launch redisLaunch{{}, {}, (dir / "redis.notify").string()};
    Process redis(redisArgs, (dir / "redis.out").string(), redisLaunch);
    ASSERT_TRUE(redis.waitReady()) << "redis-server did not start";

    std::vector<int> ports;
    std::vector<Process> instances;
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        instances.emplace_back(
            std::vector<std::string>{HOOPVALE_LEADERBOARD_BIN, "--port", "0", "--redis",
                                     redisAddress, "--data-dir", (dir / ("instance" + n)).string(),
                                     "--trusted-proxy", "127.0.0.1", "--address-rate", "0",
                                     "--ticket-rate", std::to_string(kTicketRate), "--ticket-burst",
                                     std::to_string(kTicketBurst), "--max-score", "1000000"},
            (dir / ("instance" + n + ".out")).string(),
            Launch{{}, {}, (dir / ("instance" + n + ".notify")).string()});
        const auto status = instances.back().waitReady();
        ASSERT_TRUE(status) << "an instance did not start";
        ports.push_back(listeningPort(*status));
        ASSERT_GT(ports.back(), 0) << *status;
    }
    Listener front;
    ASSERT_GT(front.port(), 0);
    auto at = [](int port) { return "127.0.0.1:" + std::to_string(port); };
    Process haproxy(
        {haproxyExe, "-Ws", "-f", packaging + "/haproxy.cfg"}, (dir / "haproxy.out").string(),
        Launch{{"HV_FRONTEND=fd@3", "HV_SERVICE1=" + at(ports[0]), "HV_SERVICE2=" + at(ports[1]),
                "HV_SERVICE3=" + at(ports[2]), "HV_MAXCONN=4000"},
               {front.fd()},
               (dir / "haproxy.notify").string()});
    ASSERT_TRUE(haproxy.waitReady()) << "haproxy did not start";

    // Players: post ever higher scores and now and then read the board, at a human-ish pace.
    Tally tally;
    // Acknowledged posts, counted under a lock so that the test can wait for progress.
    std::mutex ackMutex;
    std::condition_variable ackMore;
    int acked = 0;
    std::atomic<bool> stopPlayers{false}, instanceKilled{false};
    std::atomic<int> board{0};
    std::vector<Player> players(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < players.size(); ++i) {
        players[i].customId = numbered("deployment-player-00000-", static_cast<int>(i));
        threads.emplace_back([&, i] {
            Player& p = players[i];
            httplib::Client http("127.0.0.1", front.port());
            http.set_read_timeout(5, 0);
            const std::string ticket = login(http, p, tally);
            for (int n = 0; !stopPlayers && !ticket.empty(); ++n) {
                int status = 0;
                if (n % 4 == 3) {
                    status = post(http, "/v1/leaderboard",
                                  {{"statistic", kBoard}, {"maxResults", 11}}, ticket)
                                 .first;
                } else {
                    const int b = board;
                    const int64_t value = ++p.attempted[b];
                    status =
                        post(http, "/v1/statistics",
                             {{"statistics", {{{"name", kBoards[b]}, {"value", value}}}}}, ticket)
                            .first;
                    if (status == 200) {
                        p.acked[b] = value;
                        if (instanceKilled) ++p.ackedAfterKill;
                        std::lock_guard lock(ackMutex);
                        ++acked;
                        ackMore.notify_all();
                    }
                }
                tally.count(status);
                std::this_thread::sleep_for(std::chrono::milliseconds(status == 200 ? 15 : 50));
            }
        });
    }
    // One player floods from four connections at once with one ticket.
    Player flooder;
    flooder.customId = numbered("deployment-flooder-00000-", 1);
    std::atomic<int> floodSent{0}, floodAccepted{0};
    httplib::Client floodLogin("127.0.0.1", front.port());
    const std::string floodTicket = login(floodLogin, flooder, tally);
    ASSERT_FALSE(floodTicket.empty());
    const auto floodStart = Clock::now();
    std::vector<std::thread> flood;
    for (int t = 0; t < 4; ++t)
        flood.emplace_back([&] {
            httplib::Client http("127.0.0.1", front.port());
            while (floodSent++ < 600)
                if (post(http, "/v1/leaderboard", {{"statistic", kBoard}}, floodTicket).first ==
                    200)
                    ++floodAccepted;
        });
    for (auto& t : flood)
        t.join();
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();

    // Waits for `more` acknowledged posts; returns the count then, or -1 when they stalled.
    auto waitForAcks = [&](int more) {
        std::unique_lock lock(ackMutex);
        const int target = acked + more;
        return ackMore.wait_for(lock, std::chrono::seconds(30), [&] { return acked >= target; })
                   ? acked
                   : -1;
    };
    ASSERT_GT(waitForAcks(300), 0);
    instances[1].kill(SIGKILL);
    instanceKilled = true;
    const int ackedAtKill = waitForAcks(0);
    const int statusAtRedisKill = waitForAcks(300);
    ASSERT_GT(statusAtRedisKill, 0) << "players stalled after an instance died";
    board = 1;
    redis.kill(SIGKILL);
    redis = Process(redisArgs, (dir / "redis.out").string(), redisLaunch);
    ASSERT_TRUE(redis.waitReady()) << "redis-server did not restart";
    ASSERT_GT(waitForAcks(300), 0) << "players stalled after Redis restarted";
    stopPlayers = true;
    for (auto& t : threads)
        t.join();

    // Every acknowledged write is there: each player logs in to the same account, and each
    // board holds at least the last value each player was answered 200 for.
    httplib::Client check("127.0.0.1", front.port());
    std::string ticket;
    int sameAccount = 0;
    for (const Player& p : players) {
        Player again = p;
        ticket = login(check, again, tally);
        sameAccount += again.playerId == p.playerId;
    }
    EXPECT_EQ(sameAccount, static_cast<int>(players.size()));
    int lost = 0;
    const int totalAcked = waitForAcks(0);
    for (int b = 0; b < 2; ++b) {
        auto [status, top] = post(check, "/v1/leaderboard",
                                  {{"statistic", kBoards[b]}, {"maxResults", 100}}, ticket);
        ASSERT_EQ(status, 200);
        std::map<std::string, int64_t> stored;
        for (const auto& e : top["entries"])
            stored[e["playerId"]] = e["value"];
        for (const Player& p : players) {
            if (stored[p.playerId] < p.acked[b]) ++lost;
            EXPECT_LE(stored[p.playerId], p.attempted[b]);
        }
    }
    for (const Player& p : players)
        EXPECT_GT(p.ackedAfterKill, 0) << "a player stopped getting answers";
    EXPECT_EQ(lost, 0);

    // The flood limit held across instances: no more than one bucket's worth (per instance,
    // three buckets would have let up to three times as much through).
    const double allowed = kTicketBurst + kTicketRate * floodSeconds + 10;
    EXPECT_LE(floodAccepted.load(), allowed);
    EXPECT_GE(floodAccepted.load(), kTicketBurst);

    std::string answers;
    for (const auto& [s, n] : tally.statuses)
        answers += " " + std::to_string(s) + ":" + std::to_string(n);
    std::printf(
        "deployment: %d acknowledged score posts (%d before the instance kill, %d before "
        "the Redis kill), %d player boards whose stored score is below the last "
        "acknowledged one; answers by status%s; one ticket flooding from 4 connections: "
        "%d of 600 accepted in %.2f s (limit %.0f); %d of %d players found their account\n",
        totalAcked, ackedAtKill, statusAtRedisKill, lost, answers.c_str(), floodAccepted.load(),
        floodSeconds, allowed, sameAccount, static_cast<int>(players.size()));
}

}  // namespace
}  // namespace hv::test
