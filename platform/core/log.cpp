#include "platform/core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace hv {

namespace {
constexpr std::size_t kRecentLines = 20000;
volatile std::sig_atomic_t g_quit = 0;
}  // namespace

Log& Log::get() {
    static Log log;
    return log;
}

void Log::open(const std::filesystem::path& file, std::size_t maxBytes) {
    close();
    std::lock_guard lock(mutex_);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    path_ = file;
    maxBytes_ = maxBytes;
    fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    written_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    lastFlush_ = clock_();
    if (fd_ < 0) {
        std::fprintf(stderr, "hoopvale: warning: cannot write the log file %s\n",
                     file.string().c_str());
    }
}

void Log::close() {
    std::lock_guard lock(mutex_);
    flushLocked();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Log::writeOut(const char* data, std::size_t n) {
    while (n > 0 && fd_ >= 0) {
        const ssize_t w = ::write(fd_, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // a full disk must not stop the game
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

void Log::flushLocked() {
    const std::size_t n = buffered_.load(std::memory_order_acquire);
    if (n > 0) writeOut(buffer_, n);
    buffered_.store(0, std::memory_order_release);
    lastFlush_ = clock_();
}

void Log::flush() {
    std::lock_guard lock(mutex_);
    flushLocked();
}

void Log::flushIfDue() {
    if (buffered_.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard lock(mutex_);
    if (flushDue()) flushLocked();
}

void Log::writeBufferedFromSignal() noexcept {
    const int fd = fd_;
    const std::size_t n = buffered_.load(std::memory_order_acquire);
    if (fd < 0 || n == 0 || n > kBufferBytes) return;
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, buffer_ + done, n - done);
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
    }
    buffered_.store(0, std::memory_order_release);
}

void Log::rotate() {
    flushLocked();
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    std::filesystem::path old = path_;
    old += ".1";
    std::filesystem::rename(path_, old, ec);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    written_ = 0;
}

std::vector<std::string> Log::recent() const {
    std::vector<std::string> out;
    out.reserve(filled_);
    const std::size_t start = (head_ + ring_.size() - filled_) % (ring_.empty() ? 1 : ring_.size());
    for (std::size_t i = 0; i < filled_; ++i)
        out.push_back(ring_[(start + i) % ring_.size()]);
    return out;
}

std::size_t Log::count(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& line : recent()) {
        if (line.find(needle) != std::string::npos) ++n;
    }
    return n;
}

void Log::write(LogLevel level, std::string_view message) {
    const char* prefix = level == LogLevel::Error     ? "error: "
                         : level == LogLevel::Warning ? "warning: "
                                                      : "";
    std::lock_guard lock(mutex_);
    // The ring grows a slot at a time up to its cap, then the oldest slot is written over. Its
    // room is reserved at the first line, so growing never moves it (and never allocates);
    // the system gives memory to the slots only as they are written.
    if (ring_.capacity() < kRecentLines) ring_.reserve(kRecentLines);
    if (head_ == ring_.size()) {
        if (ring_.size() < kRecentLines)
            ring_.emplace_back();
        else
            head_ = 0;
    }
    std::string& line = ring_[head_++];
    filled_ = std::min(filled_ + 1, ring_.size());
    line.assign(prefix);
    line.append(message);

    if (fd_ >= 0) {
        const std::size_t n = line.size() + 1;
        std::size_t at = buffered_.load(std::memory_order_relaxed);
        if (at + n > kBufferBytes) {
            flushLocked();
            at = 0;
        }
        if (n > kBufferBytes) {
            writeOut(line.data(), line.size());
            writeOut("\n", 1);
        } else {
            std::memcpy(buffer_ + at, line.data(), line.size());
            buffer_[at + line.size()] = '\n';
            // Published after the copy: a signal handler sees whole lines only.
            buffered_.store(at + n, std::memory_order_release);
        }
        written_ += n;
        if (level != LogLevel::Info || flushDue()) flushLocked();
        if (maxBytes_ && written_ > maxBytes_) rotate();
    }
    if (level != LogLevel::Info && toStderr_) {
        std::fprintf(stderr, "hoopvale: %s\n", line.c_str());
    }
}

namespace {

void onFatalSignal(int sig) {
    Log::get().writeBufferedFromSignal();
    // SA_RESETHAND put the default action back: raised again, the signal ends the process as
    // it would have (a core dump where the system keeps them).
    std::raise(sig);
}

void onQuitSignal(int sig) {
    if (g_quit) {
        // Asked twice: the game is not getting there, so the signal takes its default course.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_quit = 1;
}

}  // namespace

void installSignalHandlers() {
    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        sigaction(sig, &fatal, nullptr);
    struct sigaction quit {};
    quit.sa_handler = onQuitSignal;
    sigemptyset(&quit.sa_mask);
    quit.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT})
        sigaction(sig, &quit, nullptr);
}

bool quitRequested() {
    return g_quit != 0;
}

}  // namespace hv
