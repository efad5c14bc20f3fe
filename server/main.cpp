// hoopvale-leaderboard: the leaderboard service as a program of its own.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "server/service.h"

namespace {

// The folder the service keeps its data in when none is given: the state directory systemd
// made for it, else the user's state folder; never the working directory.
std::filesystem::path defaultDataDir() {
    // systemd puts several folders in this variable when a unit lists more than one;
    // "/var/lib/a:/var/lib/b" yields "/var/lib/a". Without a colon find() returns npos and
    // substr() keeps the whole string. An empty variable counts as unset.
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
        std::string first = state;  // several folders are separated by ':'
        return first.substr(0, first.find(':'));
    }
    // Only an absolute path is taken. A relative one would resolve against the working directory,
    // so it is passed over and HOME is tried next.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "hoopvale-leaderboard";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".local/state/hoopvale-leaderboard";
    // Last resort, reached when no variable gives a usable folder, as for a daemon started with a
    // bare environment.
    return "/var/lib/hoopvale-leaderboard";
}

// Tells a supervisor that started us with NOTIFY_SOCKET (systemd's Type=notify, or a test)
// that we are listening, and on which port: READY=1 and a STATUS line on that datagram socket.
void notifyReady(const std::string& status) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    // A path starting with '/' is a socket file, one starting with '@' an abstract socket.
    // Anything else, an unset variable included, means there is nobody to tell, and the service
    // starts all the same.
    if (!path || (*path != '/' && *path != '@')) return;
    // Zeroed, so the bytes of sun_path after the copied name are already the terminating NUL.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    // Greater or equal, not just greater: a name that filled the whole array would leave no room
    // for the NUL behind a file path.
    if (length >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path, length);
    if (*path == '@') addr.sun_path[0] = '\0';  // an abstract socket
    // A failure here or in sendto() below is passed over in silence: the notice is a courtesy to
    // the supervisor and must not keep the service from running.
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return;
    // The address length passed to sendto() counts just the bytes of the name, not the whole
    // structure. In an abstract name each byte within the length is significant, so the trailing
    // zeros would otherwise name a different socket.
    const std::string message =
        "READY=1\nSTATUS=" + status + "\nMAINPID=" + std::to_string(::getpid()) + "\n";
    ::sendto(sock, message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&addr),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    ::close(sock);
}

}  // namespace

// Runs in a fixed order: defaults, command line, paths derived from it, signal mask, service,
// bind, waiter thread, readiness notice, then serve() until something stops it. Returns what CLI11
// chooses for a parse error, 1 when binding fails or an exception is caught, and 0 after serve()
// has returned normally.
int main(int argc, char** argv) {
    using hv::server::ServiceConfig;
    // The options below are bound to these fields by reference, and CLI11 writes a field only when
    // its option is given. What stands here before parse() is therefore the default.
    ServiceConfig c;
    c.port = 8480;
    c.dataDir = defaultDataDir();
    CLI::App app{"hoopvale-leaderboard: the game's online leaderboard service (HTTP/JSON)."};
    std::string logFile;
    app.add_option("--listen", c.listen, "Address to listen on (default 127.0.0.1)");
    // ExistingFile makes a mistyped path fail while the command line is parsed, before any service
    // is built.
    app.add_option("--checker", c.checker,
                   "The round checker program (hoopvale-replay): contest scores count only once "
                   "their round has been played again")
        ->check(CLI::ExistingFile);
    app.add_option("--checkers", c.checkers, "Checker processes (default: one per core)");
    app.add_option("--round-seconds", c.roundSeconds,
                   "How long a handed-out round may take to come back (default 900)");
    app.add_flag("--check-stream", c.checkStream,
                 "With --redis: rounds are played again by worker processes (hoopvale-replay "
                 "--redis) reading a Redis stream, instead of by --checker processes");
    app.add_option("--offline-days", c.offlineRoundDays,
                   "How old a contest round played offline may be when it comes (default 30)")
        ->check(CLI::Range(0, 3650));
    // Zero is allowed on purpose: the system then picks the port, and the number that bind()
    // returns is the one announced further down.
    app.add_option("--port", c.port, "Port to listen on (default 8480; 0 picks a free one)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--data-dir", c.dataDir,
                   "Folder for leaderboard.sqlite and the logs (default $STATE_DIRECTORY, else "
                   "~/.local/state/hoopvale-leaderboard)");
    app.add_option("--redis", c.redis,
                   "Keep the data in Redis at HOST:PORT[,HOST:PORT...] or unix:PATH instead of "
                   "SQLite: one Redis, or any nodes of a Redis Cluster; several instances may "
                   "share it");
    app.add_option("--redis-replica-wait", c.redisReplicaWaitMs,
                   "Milliseconds a write waits for a replica of its Redis master to have it "
                   "before it is acknowledged; 503 when none does (default 250; 0: never wait)")
        ->check(CLI::Range(0, 60000));
    app.add_option("--redis-prefix", c.redisPrefix,
                   "Prefix of every Redis key (default hoopvale:)");
    app.add_flag("--accept-data-loss", c.acceptDataLoss,
                 "Start even on a Redis without append-only persistence, which loses "
                 "acknowledged writes when it is killed");
    app.add_option("--log", logFile, "Log file (default <data-dir>/leaderboard.log)");
    std::string accessLog;
    app.add_option("--access-log", accessLog,
                   "Access log, one JSON line per answer (default <data-dir>/access.log; "
                   "'none' for none)");
    app.add_option("--trusted-proxy", c.trustedProxies,
                   "Address, or network as ADDRESS/PREFIX (10.0.0.0/8, fd00::/8), of proxies "
                   "whose X-Forwarded-For names the client (repeatable); from any other peer the "
                   "header is ignored");
    app.add_option("--min-score", c.minScore, "Lowest plausible score (default 0)");
    app.add_option("--max-score", c.maxScore, "Highest plausible score (default 100000)");
    app.add_option("--address-rate", c.addressRate,
                   "Requests per second allowed per client address (default 200; 0: no limit)");
    app.add_option("--address-burst", c.addressBurst, "Burst allowed per address (default 400)");
    app.add_option("--ticket-rate", c.ticketRate,
                   "Requests per second allowed per session (default 20; 0: no limit)");
    app.add_option("--ticket-burst", c.ticketBurst, "Burst allowed per session (default 60)");
    app.add_option("--board-cache-ms", c.boardCacheMs,
                   "Milliseconds a top list read from the storage is answered again from memory; "
                   "writes through this instance clear it at once, writes through other "
                   "instances show after at most this long (default 500; 0: never)")
        ->check(CLI::Range(0, 60000));
    // Both ends of a CLI::Range are accepted, so the limit may be anything from 256 bytes up to 1
    // << 20 = 1048576 bytes.
    app.add_option("--max-body", c.maxBodyBytes, "Largest request body in bytes (default 4096)")
        ->check(CLI::Range(256, 1 << 20));
    app.add_option("--threads", c.threads, "Threads running requests (default 2 per core, 4-64)")
        ->check(CLI::Range(0, 4096));
    app.add_option("--io-threads", c.ioThreads,
                   "Threads running the network event loop (default half the cores, 1-8)")
        ->check(CLI::Range(0, 256));
    app.add_option("--max-connections", c.maxConnections,
                   "Open connections at most; beyond, new ones get 503 at once (default 10000)")
        ->check(CLI::Range(1, 1000000));
    app.add_option("--backlog", c.backlog, "Listen queue length (default 4096)")
        ->check(CLI::Range(1, 65535));
    // The lower bound keeps out zero and negative times; the same bounds hold for the idle
    // timeout.
    app.add_option("--request-timeout", c.requestSeconds,
                   "Seconds for a request's whole head and body (default 10)")
        ->check(CLI::Range(0.1, 3600.0));
    app.add_option("--idle-timeout", c.idleSeconds,
                   "Seconds a kept-alive connection may wait for its next request (default 5)")
        ->check(CLI::Range(0.1, 3600.0));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Asking for --help also arrives here as a ParseError. exit() prints the help or the error
        // message and returns the matching exit code, which is 0 for help.
        return app.exit(e);
    }
    // Worked out only after parsing, so that the default log follows a --data-dir given on the
    // command line: with --data-dir /srv/lb it becomes /srv/lb/leaderboard.log.
    c.logFile = logFile.empty() ? c.dataDir / "leaderboard.log" : std::filesystem::path(logFile);
    // For 'none' the field is left as ServiceConfig made it. The comparison is exact, so a file of
    // that name can still be had as ./none.
    if (accessLog != "none")
        c.accessLogFile =
            accessLog.empty() ? c.dataDir / "access.log" : std::filesystem::path(accessLog);

    // SIGTERM and SIGINT are taken by one thread that stops the server; every other thread
    // has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Must come before the service is built and before any thread starts, because a new thread
    // inherits the mask of its creator. sigwait() also needs the signals blocked, or their default
    // action would end the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a socket whose peer has gone then fails with EPIPE instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);

    try {
        hv::server::Service service(c);
        std::string error;
        const int port = service.bind(error);
        // Returning here is simple because the waiter thread does not exist yet; after it starts,
        // it has to be woken and joined.
        if (port < 0) {
            std::fprintf(stderr, "hoopvale-leaderboard: %s\n", error.c_str());
            return 1;
        }
        // Set once serve() has returned. It tells the waiter whether its wake-up was a real signal
        // or the one main sends itself, and it ends the loop that repeats stop().
        std::atomic<bool> served{false};
        // Captures by reference, so the thread must be joined before service, signals and served
        // go out of scope.
        std::thread waiter([&] {
            int sig = 0;
            sigwait(&signals, &sig);
            if (served) return;
            service.log(sig == SIGTERM ? "SIGTERM: shutting down" : "SIGINT: shutting down");
            // A signal may come before the server loop runs; stop it until it has ended.
            while (!served) {
                service.stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        // The socket listens from here on: connections wait in its queue until serve() runs.
        const std::string listening = "listening on http://" + c.listen + ":" +
                                      std::to_string(port) + " (" +
                                      (c.redis.empty() ? "SQLite" : "Redis " + c.redis) + ")";
        std::printf("hoopvale-leaderboard: %s\n", listening.c_str());
        // Stdout is fully buffered when it is a pipe or a file; without the flush, a program
        // waiting for this line to learn the port would not see it.
        std::fflush(stdout);
        notifyReady(listening);
        service.serve();
        // serve() also returns if the listening socket fails; wake the waiter then.
        served = true;
        // The flag is set before this signal is sent, so a waiter still in sigwait() wakes, sees
        // it and leaves without logging a shutdown. If a real signal woke it earlier, this one
        // changes nothing: the thread has it blocked, and the flag ends its loop.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
        service.log("stopped");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hoopvale-leaderboard: %s\n", e.what());
        return 1;
    }
    return 0;
}
