// A real redis-server for tests: started on a free loopback port with append-only persistence in
// a folder of its own under the temporary directory, stopped (and the folder removed) when the
// object goes. installed() is false when redis-server is not installed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <hiredis/hiredis.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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

// A loopback port nobody listens on right now.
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

class RedisServer {
  public:
    // `appendOnly` false: the setting Redis ships with, which loses writes when killed.
    explicit RedisServer(bool appendOnly = true) {
        const std::string exe = findProgram("redis-server");
        if (exe.empty()) return;
        installed_ = true;
        port_ = freePort();
        std::string dir = (std::filesystem::temp_directory_path() / "hoopvale-redis-XXXXXX");
        if (!::mkdtemp(dir.data())) return;
        dir_ = dir;
        const std::string port = std::to_string(port_);
        std::vector<std::string> args = {exe,
                                         "--port",
                                         port,
                                         "--bind",
                                         "127.0.0.1",
                                         "--save",
                                         "",
                                         "--appendonly",
                                         appendOnly ? "yes" : "no",
                                         "--dir",
                                         dir,
                                         "--loglevel",
                                         "warning"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
            return;
        }
        // Ready when it answers PING.
        for (int i = 0; i < 200 && !ready_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            redisContext* c = redisConnect("127.0.0.1", port_);
            if (c && !c->err) {
                auto* r = static_cast<redisReply*>(redisCommand(c, "PING"));
                ready_ = r && r->type == REDIS_REPLY_STATUS;
                if (r) freeReplyObject(r);
            }
            if (c) redisFree(c);
        }
    }
    ~RedisServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    bool installed() const { return installed_; }
    bool ready() const { return ready_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    pid_t pid_ = 0;
    int port_ = 0;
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
