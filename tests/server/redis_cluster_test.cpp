// The leaderboard on a real Redis Cluster: the client's slot routing and redirects, the service
// given one node's address, a master killed under load, and the replica wait on a single Redis.
#include "server/redis_cluster.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "server/secure.h"
#include "server/service.h"
#include "tests/server/redis_cluster.h"
#include "tests/support.h"

namespace hv::server {
namespace {

using nlohmann::json;
const std::string kBoard = "Hoopvale Leaderboard";

TEST(RedisSlots, HashTagsAndTheChecksumAreRedisOwn) {
    EXPECT_EQ(crc16("123456789"), 0x31C3);
    struct Case {
        const char* key;
        int slot;
    };
    // Slots as redis-server's CLUSTER KEYSLOT gives them.
    const std::vector<Case> cases = {
        {"foo", 12182},          {"bar", 5061},        {"{user1000}.following", 3443},
        {"{user1000}.x", 3443},  {"foo{}{bar}", 8363}, {"foo{{bar}}zap", 4015},
        {"foo{bar}{zap}", 5061}, {"{}", 15257},        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keySlot(c.key), c.slot) << c.key;
}

TEST(RedisSlots, AddressLists) {
    EXPECT_EQ(parseRedisAddresses("127.0.0.1:7000"),
              (std::vector<RedisAddress>{{"127.0.0.1", 7000}}));
    EXPECT_EQ(parseRedisAddresses("a:1,b:2,[::1]:3"),
              (std::vector<RedisAddress>{{"a", 1}, {"b", 2}, {"[::1]", 3}}));
    EXPECT_EQ(parseRedisAddresses("unix:/run/redis/redis.sock"),
              (std::vector<RedisAddress>{{"/run/redis/redis.sock", 0}}));
    EXPECT_EQ(parseRedisAddresses("unix:/r.sock")[0].text(), "unix:/r.sock");
    for (const char* bad : {"", "a", "a:", ":1", "a:0", "a:70000", "a:1,", "a:1,,b:2", "a:x",
                            "unix:", "unix:relative.sock", "unix:/a.sock,unix:/b.sock"})
        EXPECT_THROW(parseRedisAddresses(bad), StoreError) << bad;
}

// A player of the service over HTTP.
struct Player {
    httplib::Client http;
    std::string ticket, playerId;
    explicit Player(int port) : http("127.0.0.1", port) {
        http.set_connection_timeout(5);
        http.set_read_timeout(10);
    }
    int post(const std::string& path, const json& body, json* answer = nullptr) {
        httplib::Headers h;
        if (!ticket.empty()) h.emplace("Authorization", "Bearer " + ticket);
        auto res = http.Post(path.c_str(), h, body.dump(), "application/json");
        if (!res) return 0;
        if (answer) *answer = json::parse(res->body, nullptr, false);
        return res->status;
    }
    int login(const std::string& customId) {
        json a;
        const int status = post("/v1/login", {{"customId", customId}, {"createAccount", true}}, &a);
        if (status == 200) {
            ticket = a.value("sessionTicket", "");
            playerId = a.value("playerId", "");
        }
        return status;
    }
    int score(int64_t v) {
        return post("/v1/statistics", {{"statistics", {{{"name", kBoard}, {"value", v}}}}});
    }
    int name(const std::string& n) { return post("/v1/display-name", {{"displayName", n}}); }
    json top() {
        json a;
        post("/v1/leaderboard", {{"statistic", kBoard}, {"startPosition", 0}, {"maxResults", 11}},
             &a);
        return a;
    }
};

std::string customId(int n) {
    return test::numbered("install-secret-cluster-0000000000-", n);
}

ServiceConfig clusterConfig(const test::TempDir& dir, const std::string& redis) {
    ServiceConfig c;
    c.dataDir = dir.path();
    c.logFile = dir / "leaderboard.log";
    c.redis = redis;
    c.addressRate = 0;  // every player of the test shares one address
    c.ticketRate = 0;
    return c;
}

class OnACluster : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        cluster_ = new test::RedisCluster(dir_->path(), 3, 0);
    }
    static void TearDownTestSuite() {
        delete cluster_;
        delete dir_;
    }
    void SetUp() override { HV_REQUIRE_CLUSTER(*cluster_); }
    static test::TempDir* dir_;
    static test::RedisCluster* cluster_;
};
test::TempDir* OnACluster::dir_ = nullptr;
test::RedisCluster* OnACluster::cluster_ = nullptr;

TEST_F(OnACluster, SlotsMatchTheClusterForAnyKey) {
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        // Plain keys, keys with a tag, and keys whose first braces hold nothing.
        std::string key = "k";
        key += std::to_string(random());
        if (i % 3 == 0) key.insert(0, "x{").append("}y");
        if (i % 7 == 0) key.insert(0, "{}");
        EXPECT_EQ(std::to_string(keySlot(key)),
                  test::redisAsk(cluster_->node(0).port(), {"CLUSTER", "KEYSLOT", key}))
            << key;
    }
}

TEST_F(OnACluster, AskAndMovedRedirectsAreFollowed) {
    // Given only one node, the client learns the rest and reaches keys on every master.
    RedisClient client({{"127.0.0.1", cluster_->node(1).port()}});
    ASSERT_TRUE(client.cluster());
    EXPECT_EQ(client.masters().size(), 3u);
    for (int i = 0; i < 30; ++i) {
        const std::string key = "spread:" + std::to_string(i);
        client.run(key, {"SET", key, std::to_string(i)});
        EXPECT_EQ(client.run(key, {"GET", key}).text(), std::to_string(i));
    }

    // Move one slot from its master to another by hand, as a reshard does.
    const std::string key = "moving-key";
    const int from = cluster_->masterOf(key);
    const int to = (from + 1) % 3;
    ASSERT_GE(from, 0);
    const int fromPort = cluster_->node(from).port(), toPort = cluster_->node(to).port();
    const std::string slot = std::to_string(keySlot(key));
    const std::string fromId = test::redisAsk(fromPort, {"CLUSTER", "MYID"});
    const std::string toId = test::redisAsk(toPort, {"CLUSTER", "MYID"});
    ASSERT_EQ(test::redisAsk(toPort, {"CLUSTER", "SETSLOT", slot, "IMPORTING", fromId}), "OK");
    ASSERT_EQ(test::redisAsk(fromPort, {"CLUSTER", "SETSLOT", slot, "MIGRATING", toId}), "OK");
    // The key is not on the old master: it answers ASK, and the client asks the new one.
    client.run(key, {"SET", key, "asked"});
    EXPECT_EQ(client.run(key, {"GET", key}).text(), "asked");
    EXPECT_EQ(test::redisAsk(toPort, {"ASKING"}), "OK");
    // Once the slot is the new master's for good, the old one answers MOVED.
    for (int n = 0; n < 3; ++n)
        test::redisAsk(cluster_->node(n).port(), {"CLUSTER", "SETSLOT", slot, "NODE", toId});
    EXPECT_EQ(client.run(key, {"GET", key}).text(), "asked");
    EXPECT_EQ(cluster_->masterOf(key), to);
}

TEST_F(OnACluster, TheServiceGivenOneNodeSpreadsPlayersAndKeepsTheBoardOnOneSlot) {
    test::TempDir dir;
    Service service(clusterConfig(dir, cluster_->node(2).address()));
    std::string error;
    const int port = service.startInBackground(error);
    ASSERT_GT(port, 0) << error;
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < 24; ++i) {
        players.push_back(std::make_unique<Player>(port));
        ASSERT_EQ(players.back()->login(customId(i)), 200);
        ASSERT_EQ(players.back()->name("P" + std::to_string(i)), 200);
        ASSERT_EQ(players.back()->score(100 + i % 12), 200);
    }
    const json top = players[0]->top();
    ASSERT_EQ(top["entries"].size(), 11u) << top.dump();
    // Values 111 twice, then 110 twice...: the earlier of two equal values ranks first.
    EXPECT_EQ(top["entries"][0]["displayName"], "P11");
    EXPECT_EQ(top["entries"][1]["displayName"], "P23");
    EXPECT_EQ(top["entries"][2]["value"], 110);
    // Each master holds some of the players' keys; the board is on one of them.
    int mastersWithKeys = 0;
    for (int n = 0; n < 3; ++n)
        mastersWithKeys += std::stoi(test::redisAsk(cluster_->node(n).port(), {"DBSIZE"})) > 0;
    EXPECT_EQ(mastersWithKeys, 3);
    const std::string boardKey = "hoopvale:{lb:" + kBoard + "}:scores";
    EXPECT_EQ(keySlot(boardKey), keySlot("hoopvale:{lb:" + kBoard + "}:seq"));
    service.stop();
}

// Three masters with a replica each; a master is killed under load.
TEST(RedisClusterFailover, AMasterKilledUnderLoadLosesNoAcknowledgedWrite) {
    test::TempDir dir;
    test::RedisCluster cluster(dir.path(), 3, 1);
    HV_REQUIRE_CLUSTER(cluster);
    test::TempDir serviceDir;
    Service service(clusterConfig(serviceDir, cluster.node(0).address()));
    std::string error;
    const int port = service.startInBackground(error);
    ASSERT_GT(port, 0) << error;

    constexpr int kPlayers = 8;
    struct Acked {
        std::string playerId;
        int64_t best = 0;
        int unavailable = 0;
    };
    std::vector<Acked> acked(kPlayers);
    std::atomic<bool> stop{false};
    std::atomic<int> afterKill{0};
    std::atomic<bool> killed{false};
    std::mutex timesMutex;
    std::vector<double> unavailableAt;
    double longest = 0;  // the longest a write took to be answered
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<std::thread> threads;
    for (int p = 0; p < kPlayers; ++p) {
        threads.emplace_back([&, p] {
            Player player(port);
            while (player.login(customId(1000 + p)) != 200)
                if (stop) return;
            acked[p].playerId = player.playerId;
            for (int64_t v = 1; !stop; ++v) {
                const auto sent = std::chrono::steady_clock::now();
                const int status = player.score(v);
                const double took =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
                {
                    std::lock_guard lock(timesMutex);
                    longest = std::max(longest, took);
                }
                if (status == 200) {
                    acked[p].best = v;
                    if (killed) ++afterKill;
                } else {
                    ++acked[p].unavailable;
                    std::lock_guard lock(timesMutex);
                    unavailableAt.push_back(seconds());
                    --v;  // the client tries the same value again
                }
                if (v % 5 == 0) player.top();
            }
        });
    }
    // Let the players get going, then kill the master that holds the board.
    const bool started = test::eventually(
        [&] {
            for (const Acked& a : acked)
                if (a.best < 20) return false;
            return true;
        },
        20);
    const int victim = cluster.masterOf("hoopvale:{lb:" + kBoard + "}:scores");
    const double killedAt = seconds();
    bool recovered = false;
    if (started && victim >= 0) {
        killed = true;
        cluster.kill(victim);
        // The players go on once a replica has taken over.
        recovered = test::eventually([&] { return afterKill > 200; }, 30);
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(started) << "the players could not post before the failover";
    ASSERT_GE(victim, 0);
    ASSERT_TRUE(recovered) << "the service did not recover after the failover";

    // Every acknowledged value is on the board, and every account logs back in.
    auto& store = service.store();
    std::map<std::string, int64_t> board;
    for (const Entry& e : store.top(kBoard, 0, 100))
        board[e.playerId] = e.value;
    int lost = 0;
    for (int p = 0; p < kPlayers; ++p) {
        EXPECT_GE(board[acked[p].playerId], acked[p].best) << "player " << p;
        lost += board[acked[p].playerId] < acked[p].best;
        bool created = true;
        const auto again = store.login(sha256Hex(customId(1000 + p)), false, created);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->playerId, acked[p].playerId);
    }
    const double outage =
        unavailableAt.empty() ? 0 : unavailableAt.back() - std::max(killedAt, unavailableAt[0]);
    std::cout << "failover: " << unavailableAt.size() << " writes answered 503 over " << outage
              << " s; the longest write took " << longest
              << " s; acknowledged writes lost: " << lost << "\n";
    service.stop();
}

// On a single Redis with a replica, a write the replica cannot confirm is not acknowledged.
TEST(RedisReplicaWait, AWriteNoReplicaConfirmsIsRefused) {
    test::TempDir dir;
    test::RedisProcess master(dir / "master", {"--appendonly", "no"});
    if (!master.ready()) GTEST_SKIP() << "redis-server is not installed or did not start";
    test::RedisProcess replica(dir / "replica", {"--appendonly", "no", "--replicaof", "127.0.0.1",
                                                 std::to_string(master.port())});
    ASSERT_TRUE(test::eventually(
        [&] {
            // Online as the master sees it: it then waits on this replica's acknowledgements.
            return test::redisAsk(master.port(), {"INFO", "replication"}).find("state=online") !=
                   std::string::npos;
        },
        10));
    // A wait long enough for a busy machine; the stopped replica makes it run out.
    auto store = openRedisStore(master.address(), "t:", std::chrono::milliseconds(1500));
    EXPECT_NO_THROW(EXPECT_TRUE(store->submit(kBoard, "p1", 5)));
    replica.kill(SIGSTOP);
    EXPECT_THROW(store->submit(kBoard, "p1", 6), StoreError);
    replica.kill(SIGCONT);
    EXPECT_NO_THROW(store->submit(kBoard, "p1", 7));
    EXPECT_EQ(store->top(kBoard, 0, 1).at(0).value, 7);
    // Without the wait, the same write goes through at once.
    replica.kill(SIGSTOP);
    auto eager = openRedisStore(master.address(), "t:", std::chrono::milliseconds(0));
    EXPECT_TRUE(eager->submit(kBoard, "p1", 8));
    replica.kill(SIGCONT);
}

// Names stored by earlier versions in one hash are still found.
TEST(RedisLayout, NamesKeptInTheOldHashAreStillRead) {
    test::RedisServer redis;
    HV_REQUIRE_REDIS(redis);
    test::redisAsk(redis.address(), {"HSET", "hoopvale:names", "old-player", "Olga"});
    auto store = openRedisStore(redis.address(), "hoopvale:");
    store->submit(kBoard, "old-player", 3);
    store->submit(kBoard, "new-player", 2);
    store->setDisplayName("new-player", "Nina");
    const auto top = store->top(kBoard, 0, 5);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].displayName, "Olga");
    EXPECT_EQ(top[1].displayName, "Nina");
    EXPECT_EQ(store->player("old-player")->displayName, "Olga");
    EXPECT_EQ(test::redisAsk(redis.address(), {"GET", "hoopvale:name:new-player"}), "Nina");
}

}  // namespace
}  // namespace hv::server
