// Real redis-server processes for tests: single nodes with any extra options (a replica, say),
// and a whole Redis Cluster of masters with replicas, started on loopback ports in a temp folder
// and stopped when the object goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <hiredis/hiredis.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/redis_server.h"

namespace hv::test {

// Polls `ready` until it holds or `seconds` pass: for states of a cluster (slots agreed, a
// replica's link up) that no process announces.
inline bool eventually(const std::function<bool()>& ready, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A free port whose cluster bus port (port + 10000) is free as well.
inline int freeClusterPort() {
    for (int i = 0; i < 100; ++i) {
        const int p = freePort();
        if (p > 0 && p + 10000 <= 65535) {
            const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(p + 10000));
            const bool ok = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(sock);
            if (ok) return p;
        }
    }
    return 0;
}

// A redis-server on a TCP port (cluster nodes and replicas talk TCP), waited on until it says it
// is ready. It must be told its port, so the port is picked beforehand; when something took it
// meanwhile the server ends at once, and it is started again on another one.
class RedisProcess {
  public:
    RedisProcess(const std::filesystem::path& dir, std::vector<std::string> extra,
                 bool clusterBus = false) {
        const std::string exe = findProgram("redis-server");
        if (exe.empty()) return;
        std::filesystem::create_directories(dir);
        for (int attempt = 0; attempt < 10 && !ready_; ++attempt) {
            port_ = clusterBus ? freeClusterPort() : freePort();
            std::vector<std::string> args = {
                exe, "--port", std::to_string(port_), "--bind", "127.0.0.1", "--dir", dir.string(),
                "--save", "", "--loglevel", "warning", "--logfile", (dir / "redis.log").string(),
                "--supervised", "systemd",
                // Replicas start their sync at once.
                "--repl-diskless-sync-delay", "0"};
            args.insert(args.end(), extra.begin(), extra.end());
            process_ = Process(args, (dir / "redis.out").string(),
                               Launch{{}, {}, (dir / "notify").string()});
            ready_ = process_.waitReady().has_value();
        }
    }
    ~RedisProcess() { kill(SIGKILL); }
    RedisProcess(const RedisProcess&) = delete;
    RedisProcess& operator=(const RedisProcess&) = delete;

    // SIGKILL and SIGTERM end it (and reap it); SIGSTOP and SIGCONT pause and resume it.
    void kill(int sig) {
        if (sig == SIGKILL || sig == SIGTERM)
            process_.kill(sig);
        else if (process_.started())
            ::kill(process_.pid(), sig);
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    Process process_;
    int port_ = 0;
    bool ready_ = false;
};

// `masters` masters with `replicas` replicas each, with a short node timeout so that a failover
// takes a second or two.
class RedisCluster {
  public:
    RedisCluster(const std::filesystem::path& dir, int masters, int replicas) {
        if (findProgram("redis-server").empty() || findProgram("redis-cli").empty()) return;
        installed_ = true;
        const int count = masters * (1 + replicas);
        std::vector<std::string> create = {findProgram("redis-cli"), "--cluster", "create"};
        for (int i = 0; i < count; ++i) {
            nodes_.push_back(std::make_unique<RedisProcess>(
                dir / ("node-" + std::to_string(i)),
                std::vector<std::string>{"--cluster-enabled", "yes", "--cluster-config-file",
                                         "nodes.conf", "--cluster-node-timeout", "1000",
                                         "--appendonly", "yes"},
                true));
            if (!nodes_.back()->ready()) return;
            create.push_back(nodes_.back()->address());
        }
        create.insert(create.end(),
                      {"--cluster-replicas", std::to_string(replicas), "--cluster-yes"});
        std::string command;
        for (const auto& a : create)
            command += a + " ";
        command += ">" + (dir / "create.log").string() + " 2>&1";
        if (std::system(command.c_str()) != 0) return;
        ready_ = eventually([&] { return healthy(); }, 20);
    }

    // Every live node sees the cluster as ok, and every replica's link to its master is up.
    bool healthy() const {
        for (const auto& n : nodes_) {
            if (!n) continue;
            if (redisAsk(n->port(), {"CLUSTER", "INFO"}).find("cluster_state:ok") ==
                std::string::npos)
                return false;
            const std::string repl = redisAsk(n->port(), {"INFO", "replication"});
            if (repl.find("role:slave") != std::string::npos &&
                repl.find("master_link_status:up") == std::string::npos)
                return false;
            // A master waits on acknowledgements only from replicas it sees as online.
            if (repl.find("role:master") != std::string::npos &&
                repl.find("connected_slaves:0") == std::string::npos &&
                repl.find("state=online") == std::string::npos)
                return false;
        }
        return true;
    }

    // The node serving `key` as master right now, as an index into the nodes.
    int masterOf(const std::string& key) const {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (!nodes_[i]) continue;
            const std::string repl = redisAsk(nodes_[i]->port(), {"INFO", "replication"});
            if (repl.find("role:master") == std::string::npos) continue;
            // A master serves the slot when it counts keys there without a redirect.
            redisContext* c = redisConnect("127.0.0.1", nodes_[i]->port());
            auto* r = static_cast<redisReply*>(redisCommand(c, "EXISTS %s", key.c_str()));
            const bool mine = r && !(r->type == REDIS_REPLY_ERROR);
            if (r) freeReplyObject(r);
            redisFree(c);
            if (mine) return static_cast<int>(i);
        }
        return -1;
    }

    void kill(int node) { nodes_[node].reset(); }
    RedisProcess& node(int i) { return *nodes_[i]; }
    int size() const { return static_cast<int>(nodes_.size()); }
    bool installed() const { return installed_; }
    bool ready() const { return ready_; }

  private:
    std::vector<std::unique_ptr<RedisProcess>> nodes_;
    bool installed_ = false;
    bool ready_ = false;
};

}  // namespace hv::test

#define HV_REQUIRE_CLUSTER(cluster)                                                           \
    do {                                                                                      \
        if (!(cluster).installed())                                                           \
            GTEST_SKIP() << "redis-server is not installed (bash scripts/setup installs it)"; \
        ASSERT_TRUE((cluster).ready()) << "the Redis Cluster did not come up";                \
    } while (0)
