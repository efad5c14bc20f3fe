// bench_slowclients: hostile and bursty client loads against a TCP server, with probes that
// measure how the server answers everyone else meanwhile. Speaks any request-answer protocol:
// the probe request and the text that marks its answer are given (an HTTP health check, a
// Redis PING), so the same loads run against the service and against an anchor.
//
//   bench_slowclients idle    PORT N        hold N silent connections, probe
//   bench_slowclients trickle PORT N        N connections send a request head one byte a
//                                           second; probe; report when the server closed them
//   bench_slowclients burst   PORT N        N clients connect at once and send the probe
//                                           request; how many are answered within 30 s
//   bench_slowclients bomb    PORT PID      a compressed body that would inflate without
//                                           bound, four at once; the server's peak memory
// Options: --request TEXT (default an HTTP health check), --expect TEXT (default {"ok":true}),
// --probes K (default 50), --slow TEXT (what trickle sends; default an HTTP head), --coding C
// (bomb's Content-Encoding, default br; "none" leaves the header out), --answer TEXT (what
// marks bomb's answer, default 415). Prints one line of key=value figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int connectTo(int port, bool nonBlocking) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` on a fresh connection and waits up to `waitMs` for `expect`; the answer's
// time in ms, or -1.
double probe(int port, const std::string& request, const std::string& expect, int waitMs) {
    const auto t = Clock::now();
    const int fd = connectTo(port, false);
    if (fd < 0) return -1;
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    double ms = -1;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        std::string got;
        char buf[2048];
        while (got.find(expect) == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        if (got.find(expect) != std::string::npos) ms = msSince(t);
    }
    ::close(fd);
    return ms;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t i =
        std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// `count` probes, one every `gapMs`: answered count and latency percentiles.
void probes(int port, const std::string& request, const std::string& expect, int count, int gapMs,
            std::string& out) {
    std::vector<double> ms;
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        const double m = probe(port, request, expect, 30000);
        if (m >= 0) {
            ++answered;
            ms.push_back(m);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    char line[200];
    std::snprintf(line, sizeof line, "probes=%d answered=%d p50_ms=%.2f p99_ms=%.2f max_ms=%.2f",
                  count, answered, percentile(ms, 0.5), percentile(ms, 0.99),
                  ms.empty() ? -1.0 : *std::max_element(ms.begin(), ms.end()));
    out += line;
}

std::vector<int> openMany(int port, int n) {
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        const int fd = connectTo(port, false);
        if (fd < 0) break;
        fds.push_back(fd);
    }
    return fds;
}

long peakKb(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: bench_slowclients idle|trickle|burst|bomb PORT N|PID "
                     "[--request TEXT] [--expect TEXT] [--probes K]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    const long n = std::atol(argv[3]);
    std::string request = "GET /v1/health HTTP/1.1\r\nHost: bench\r\n\r\n";
    std::string expect = "{\"ok\":true}";
    int probeCount = 50;
    std::string slow = "POST /v1/login HTTP/1.1\r\nHost: bench\r\nContent-Length: 100\r\nX-Pad: " +
                       std::string(200, 'a');
    std::string coding = "br", bombAnswer = "415";
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--request") request = argv[i + 1];
        if (opt == "--expect") expect = argv[i + 1];
        if (opt == "--probes") probeCount = std::atoi(argv[i + 1]);
        if (opt == "--slow") slow = argv[i + 1];
        if (opt == "--coding") coding = argv[i + 1];
        if (opt == "--answer") bombAnswer = argv[i + 1];
    }
    // Unescape \r\n given on the command line.
    for (std::string* s : {&request, &expect, &slow}) {
        std::string t;
        for (std::size_t i = 0; i < s->size(); ++i) {
            if ((*s)[i] == '\\' && i + 1 < s->size() && (*s)[i + 1] == 'r') {
                t += '\r';
                ++i;
            } else if ((*s)[i] == '\\' && i + 1 < s->size() && (*s)[i + 1] == 'n') {
                t += '\n';
                ++i;
            } else {
                t += (*s)[i];
            }
        }
        *s = t;
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::string out = mode + ": ";

    if (mode == "idle") {
        const std::vector<int> fds = openMany(port, static_cast<int>(n));
        out += "open=" + std::to_string(fds.size()) + " ";
        probes(port, request, expect, probeCount, 20, out);
        // Still open? A server that dropped them would show here.
        int stillOpen = 0;
        for (int fd : fds) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0) ++stillOpen;
            ::close(fd);
        }
        out += " still_open=" + std::to_string(stillOpen);
    } else if (mode == "trickle") {
        const std::string& head = slow;
        std::vector<int> fds = openMany(port, static_cast<int>(n));
        const int epoll = ::epoll_create1(0);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            ::fcntl(fds[i], F_SETFL, O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = i;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fds[i], &ev);
        }
        std::vector<double> closedAt(fds.size(), -1);
        std::size_t closed = 0;
        const auto start = Clock::now();
        std::thread prober([&] { probes(port, request, expect, probeCount, 100, out); });
        // One byte a second to every open connection; note when the server closes each.
        for (std::size_t sec = 0; sec < head.size() && closed < fds.size() && sec < 60; ++sec) {
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (closedAt[i] < 0) ::send(fds[i], head.data() + sec, 1, MSG_NOSIGNAL);
            const auto tick = Clock::now();
            while (msSince(tick) < 1000) {
                epoll_event evs[256];
                const int k = ::epoll_wait(epoll, evs, 256, 50);
                for (int j = 0; j < k; ++j) {
                    const std::size_t i = evs[j].data.u64;
                    char buf[512];
                    if (closedAt[i] < 0 && ::recv(fds[i], buf, sizeof buf, 0) <= 0) {
                        closedAt[i] = msSince(start) / 1000;
                        ++closed;
                        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fds[i], nullptr);
                    }
                }
            }
        }
        prober.join();
        std::vector<double> when;
        for (double t : closedAt)
            if (t >= 0) when.push_back(t);
        char line[200];
        std::snprintf(line, sizeof line,
                      " slow=%zu closed=%zu closed_at_s_min=%.1f closed_at_s_max=%.1f", fds.size(),
                      closed, when.empty() ? -1 : *std::min_element(when.begin(), when.end()),
                      when.empty() ? -1 : *std::max_element(when.begin(), when.end()));
        out += line;
        for (int fd : fds)
            ::close(fd);
    } else if (mode == "burst") {
        // All connect at once (non-blocking), each sends its request when connected.
        const int epoll = ::epoll_create1(0);
        struct Client {
            int fd;
            bool sent = false;
            std::string got;
            double ms = -1;
        };
        std::vector<Client> clients;
        const auto start = Clock::now();
        for (long i = 0; i < n; ++i) {
            const int fd = connectTo(port, true);
            if (fd < 0) continue;
            clients.push_back(Client{fd, false, {}, -1});
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            epoll_event ev{};
            ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = i;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, clients[i].fd, &ev);
        }
        std::size_t done = 0, failed = 0;
        while (done + failed < clients.size() && msSince(start) < 30000) {
            epoll_event evs[512];
            const int k = ::epoll_wait(epoll, evs, 512, 100);
            for (int j = 0; j < k; ++j) {
                Client& c = clients[evs[j].data.u64];
                if (c.ms >= 0 || c.fd < 0) continue;
                if (!c.sent && (evs[j].events & EPOLLOUT)) {
                    c.sent = ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) > 0;
                    epoll_event ev{};
                    ev.events = EPOLLIN | EPOLLRDHUP;
                    ev.data.u64 = evs[j].data.u64;
                    ::epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
                }
                if (evs[j].events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) {
                    char buf[2048];
                    const ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
                    if (got > 0) c.got.append(buf, static_cast<std::size_t>(got));
                    if (c.got.find(expect) != std::string::npos) {
                        c.ms = msSince(start);
                        ++done;
                    } else if (got == 0 || (got < 0 && errno != EAGAIN)) {
                        ++failed;
                        ::close(c.fd);
                        c.fd = -1;
                    }
                }
            }
        }
        std::vector<double> ms;
        for (const Client& c : clients) {
            if (c.ms >= 0) ms.push_back(c.ms);
            if (c.fd >= 0) ::close(c.fd);
        }
        char line[200];
        std::snprintf(line, sizeof line,
                      "clients=%ld answered=%zu failed=%zu p50_ms=%.1f p99_ms=%.1f", n, done,
                      failed, percentile(ms, 0.5), percentile(ms, 0.99));
        out += line;
    } else if (mode == "bomb") {
        // An 841-byte body declared brotli; a server that inflated it would grow by a GiB.
        std::string body(841, '\0');
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>((i * 131 + 7) & 0xff);
        const std::string req =
            "POST /v1/login HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n" +
            (coding == "none" ? std::string() : "Content-Encoding: " + coding + "\r\n") +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const long before = peakKb(n);
        std::vector<std::thread> four;
        std::vector<double> ms(4, -1);
        for (int i = 0; i < 4; ++i)
            four.emplace_back(
                [&, i] { ms[static_cast<std::size_t>(i)] = probe(port, req, bombAnswer, 30000); });
        for (auto& t : four)
            t.join();
        const long after = peakKb(n);
        char line[200];
        std::snprintf(
            line, sizeof line,
            "answered=%d slowest_ms=%.2f peak_before_mb=%.1f peak_after_mb=%.1f "
            "growth_mb=%.2f",
            static_cast<int>(std::count_if(ms.begin(), ms.end(), [](double m) { return m >= 0; })),
            *std::max_element(ms.begin(), ms.end()), before / 1024.0, after / 1024.0,
            (after - before) / 1024.0);
        out += line;
    } else {
        std::fprintf(stderr, "bench_slowclients: unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}
