// Runs a program several times and reports, as medians over the runs, its wall time, its CPU
// time (user and system, all threads), the time from launch to its first presented frame (read
// from the "first-present NS" line the game and the bare-window anchor print when
// HOOPVALE_PRESENT_STAMP is set), the longest frame of the first second after it (the game's
// "first-second-longest-frame-us" line), and the median peak resident memory of the runs.
//   bench_launch [--runs N] -- program args...
// prints: wall_ms=... cpu_ms=... first_present_ms=... longest_frame_ms=... peak_rss_kb=...
// (-1 where the program printed no such line)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--runs") == 0 && first + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++first]));
        } else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: bench_launch [--runs N] -- program args...\n");
        return 2;
    }
    std::vector<double> walls, cpus, presents, longest, peaks;
    for (int i = 0; i < runs; ++i) {
        int fds[2];
        if (pipe(fds) != 0) return 1;
        const long long t0 = nowNs();
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("HOOPVALE_PRESENT_STAMP", "1", 1);
            dup2(fds[1], STDERR_FILENO);
            std::FILE* null = std::fopen("/dev/null", "w");
            if (null) dup2(fileno(null), STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execvp(argv[first], argv + first);
            _exit(127);
        }
        close(fds[1]);
        std::string err;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            err.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        walls.push_back(static_cast<double>(nowNs() - t0) / 1e6);
        peaks.push_back(static_cast<double>(ru.ru_maxrss));
        auto ms = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
        };
        cpus.push_back(ms(ru.ru_utime) + ms(ru.ru_stime));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_launch: %s failed:\n%s", argv[first], err.c_str());
            return 1;
        }
        if (const auto at = err.find("first-present "); at != std::string::npos) {
            presents.push_back(static_cast<double>(std::atoll(err.c_str() + at + 14) - t0) / 1e6);
        }
        constexpr std::string_view kLongest = "first-second-longest-frame-us ";
        if (const auto at = err.find(kLongest); at != std::string::npos)
            longest.push_back(static_cast<double>(std::atoll(err.c_str() + at + kLongest.size())) /
                              1e3);
    }
    std::printf(
        "wall_ms=%.1f cpu_ms=%.1f first_present_ms=%.1f longest_frame_ms=%.2f peak_rss_kb=%.0f\n",
        median(walls), median(cpus), median(presents), median(longest), median(peaks));
    return 0;
}
