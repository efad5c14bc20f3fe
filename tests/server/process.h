// A child process for tests: started with its output in a file, killed (SIGTERM, or the signal
// asked for) and reaped when the object goes.
//
// Servers say when they are ready as systemd's notify protocol has it: "READY=1" in a datagram
// to the socket named by $NOTIFY_SOCKET (hoopvale-leaderboard, redis-server --supervised
// systemd, haproxy -Ws). Started with a notify socket, a process can be waited on: waitReady()
// returns when that message comes, or at once when the process ends first. No polling, no
// guessed delays.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace hv::test {

struct Launch {
    // NAME=value entries added to this process's environment.
    std::vector<std::string> env;
    // Descriptors handed to the child as 3, 4, ... (a listening socket, say).
    std::vector<int> inherit;
    // When set: a datagram socket made at this path, passed as NOTIFY_SOCKET, for waitReady().
    std::string notifySocket;
};

class Process {
  public:
    Process() = default;
    Process(const std::vector<std::string>& args, const std::string& outputFile,
            const std::vector<std::string>& env = {})
        : Process(args, outputFile, Launch{env, {}, {}}) {}
    Process(const std::vector<std::string>& args, const std::string& outputFile,
            const Launch& launch) {
        std::vector<std::string> e = launch.env;
        if (!launch.notifySocket.empty()) {
            notifyFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ::unlink(launch.notifySocket.c_str());
            if (launch.notifySocket.size() >= sizeof addr.sun_path) return;
            std::memcpy(addr.sun_path, launch.notifySocket.data(), launch.notifySocket.size());
            if (::bind(notifyFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
            e.push_back("NOTIFY_SOCKET=" + launch.notifySocket);
        }
        std::vector<char*> argv;
        std::vector<std::string> a = args;
        for (auto& s : a)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (char** p = environ; *p; ++p)
            e.emplace_back(*p);  // after ours: the first of a name counts
        std::vector<char*> envp;
        for (auto& s : e)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        for (std::size_t i = 0; i < launch.inherit.size(); ++i)
            posix_spawn_file_actions_adddup2(&files, launch.inherit[i], 3 + static_cast<int>(i));
        if (posix_spawn(&pid_, a[0].c_str(), &files, nullptr, argv.data(), envp.data()) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Process() {
        kill(SIGTERM);
        if (notifyFd_ >= 0) ::close(notifyFd_);
    }
    Process(Process&& o) noexcept
        : pid_(std::exchange(o.pid_, 0)), notifyFd_(std::exchange(o.notifyFd_, -1)) {}
    Process& operator=(Process&& o) noexcept {
        if (this != &o) {
            kill(SIGTERM);
            if (notifyFd_ >= 0) ::close(notifyFd_);
            pid_ = std::exchange(o.pid_, 0);
            notifyFd_ = std::exchange(o.notifyFd_, -1);
        }
        return *this;
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends `sig` and waits for the process to end; returns its wait status.
    int kill(int sig) {
        if (pid_ <= 0) return 0;
        ::kill(pid_, sig);
        return wait();
    }
    // Waits for the process to end by itself; returns its wait status.
    int wait() {
        if (pid_ <= 0) return 0;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }
    // Waits until the process says READY=1 on its notify socket; returns the STATUS= text that
    // came with it. Empty when it ended first (it is reaped then) or `seconds` passed.
    std::optional<std::string> waitReady(double seconds = 30) {
        if (pid_ <= 0 || notifyFd_ < 0) return std::nullopt;
        const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::optional<std::string> status;
        while (!status) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd fds[2] = {{notifyFd_, POLLIN, 0}, {exited, POLLIN, 0}};
            if (left.count() <= 0 || ::poll(fds, exited >= 0 ? 2 : 1, left.count()) <= 0) break;
            if (fds[0].revents & POLLIN) {
                char buffer[4096];
                const ssize_t n = ::recv(notifyFd_, buffer, sizeof buffer, 0);
                const std::string message(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
                if (("\n" + message + "\n").find("\nREADY=1\n") != std::string::npos) {
                    const auto at = message.find("STATUS=");
                    status = at == std::string::npos
                                 ? std::string()
                                 : message.substr(at + 7, message.find('\n', at) - at - 7);
                }
            } else if (fds[1].revents) {
                wait();
                break;
            }
        }
        if (exited >= 0) ::close(exited);
        return status;
    }

  private:
    pid_t pid_ = 0;
    int notifyFd_ = -1;
};

// A listening TCP socket on a loopback port the kernel picked, for a program that takes it
// ready-made (Launch::inherit): nobody else can take the port between choosing and listening.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fd_, 4096) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int fd() const { return fd_; }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// The port in a hoopvale-leaderboard's ready status ("listening on http://HOST:PORT (...)"),
// or 0.
inline int listeningPort(const std::string& status) {
    const std::string head = status.substr(0, status.find(" ("));
    const auto colon = head.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(head.c_str() + colon + 1);
}

}  // namespace hv::test
