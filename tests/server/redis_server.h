// A real redis-server for tests: started with append-only persistence in a folder of its own
// under the temporary directory, listening on a Unix socket there (no TCP port to pick, so no
// race for one), waited on until it says it is ready; stopped (and the folder removed) when the
// object goes. installed() is false when redis-server is not installed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <hiredis/hiredis.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/process.h"

namespace hv::test {

inline std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        const auto candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// A loopback port nobody listens on right now. Only for programs that must be told a TCP port
// and cannot take a socket ready-made (Redis Cluster nodes): their start is retried on another
// port when this one was taken in the meantime.
inline int freePort() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    socklen_t len = sizeof addr;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(sock);
    return port;
}

// One command to a Redis at `address` (HOST:PORT or unix:PATH) on its own short-lived
// connection; the reply as text ("" when it does not answer). Arrays are not flattened;
// integers come back as their digits.
inline std::string redisAsk(const std::string& address, const std::vector<std::string>& args) {
    redisContext* c = nullptr;
    if (address.rfind("unix:", 0) == 0) {
        c = redisConnectUnix(address.c_str() + 5);
    } else {
        const auto colon = address.rfind(':');
        c = redisConnect(address.substr(0, colon).c_str(), std::atoi(address.c_str() + colon + 1));
    }
    std::string out;
    if (c && !c->err) {
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const auto& a : args) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        auto* r = static_cast<redisReply*>(
            redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
        if (r) {
            if (r->type == REDIS_REPLY_INTEGER)
                out = std::to_string(r->integer);
            else if (r->str)
                out.assign(r->str, r->len);
            freeReplyObject(r);
        }
    }
    if (c) redisFree(c);
    return out;
}
inline std::string redisAsk(int port, const std::vector<std::string>& args) {
    return redisAsk("127.0.0.1:" + std::to_string(port), args);
}

// redis-server's arguments for a test instance in `dir` on the socket `dir`/redis.sock, told to
// say READY on its notify socket.
inline std::vector<std::string> unixRedisArgs(const std::string& exe,
                                              const std::filesystem::path& dir) {
    return {exe,
            "--port",
            "0",
            "--unixsocket",
            (dir / "redis.sock").string(),
            "--unixsocketperm",
            "700",
            "--dir",
            dir.string(),
            "--supervised",
            "systemd",
            "--save",
            ""};
}

class RedisServer {
  public:
    // `appendOnly` false: the setting Redis ships with, which loses writes when killed.
    explicit RedisServer(bool appendOnly = true) {
        const std::string exe = findProgram("redis-server");
        if (exe.empty()) return;
        installed_ = true;
        std::string dir = (std::filesystem::temp_directory_path() / "hoopvale-redis-XXXXXX");
        if (!::mkdtemp(dir.data())) return;
        dir_ = dir;
        std::vector<std::string> args = unixRedisArgs(exe, dir_);
        args.insert(args.end(),
                    {"--appendonly", appendOnly ? "yes" : "no", "--loglevel", "warning"});
        process_ = Process(args, (dir_ / "redis.out").string(),
                           Launch{{}, {}, (dir_ / "notify").string()});
        ready_ = process_.waitReady().has_value();
    }
    ~RedisServer() {
        process_.kill(SIGTERM);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    bool installed() const { return installed_; }
    bool ready() const { return ready_; }
    // As the service's --redis takes it.
    std::string address() const { return "unix:" + (dir_ / "redis.sock").string(); }

  private:
    Process process_;
    std::filesystem::path dir_;
    bool installed_ = false;
    bool ready_ = false;
};

}  // namespace hv::test

// Skips the test with a clear message when there is no redis-server to run.
#define HV_REQUIRE_REDIS(server)                                                              \
    do {                                                                                      \
        if (!(server).installed())                                                            \
            GTEST_SKIP() << "redis-server is not installed (bash scripts/setup installs it)"; \
        ASSERT_TRUE((server).ready()) << "redis-server did not start";                        \
    } while (0)
