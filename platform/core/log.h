// The engine's log: a size-capped file in the data directory, stderr for warnings and errors,
// and the most recent lines in memory (for state dumps and tests).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

enum class LogLevel { Info, Warning, Error };

class Log {
  public:
    static Log& get();

    // Starts writing to `file` (created with its directory). The file is rotated to `file.1`
    // once it grows past `maxBytes`, so long sessions never fill a disk.
    void open(const std::filesystem::path& file, std::size_t maxBytes = 2u << 20);
    void close();

    // Lines are buffered and reach the file at once for warnings and errors, and otherwise at
    // least once a second (on the next line or `flushIfDue`).
    void write(LogLevel level, std::string_view message);
    void flush();
    // Flushes when the last flush is a second old or more; the engine calls it every frame.
    void flushIfDue();
    // Writes what is buffered with a single system call and no locks or allocation: for a
    // handler of a fatal signal. Lines may be written twice if the signal cut a flush short.
    void writeBufferedFromSignal() noexcept;

    // The last lines written, oldest first (capped).
    std::vector<std::string> recent() const;
    void clearRecent() {
        head_ = 0;
        filled_ = 0;
    }
    // Lines containing `needle` among the recent lines.
    std::size_t count(std::string_view needle) const;

    // Warnings and errors also go to stderr unless this is off (quiet test runs).
    void setStderr(bool on) { toStderr_ = on; }

    // The clock that says when a second has passed since the last flush; nullptr puts back the
    // steady clock. Tests hand in a clock of their own instead of waiting on real time.
    using Clock = std::chrono::steady_clock::time_point (*)();
    void setClock(Clock now) { clock_ = now ? now : &std::chrono::steady_clock::now; }

  private:
    void rotate();
    void flushLocked();
    void writeOut(const char* data, std::size_t n);
    bool flushDue() const { return clock_() - lastFlush_ >= std::chrono::seconds(1); }

    std::mutex mutex_;
    int fd_ = -1;
    std::filesystem::path path_;
    std::size_t maxBytes_ = 0;
    std::size_t written_ = 0;
    // Lines not yet in the file. A fixed array, so a signal handler can write it out.
    static constexpr std::size_t kBufferBytes = 64 * 1024;
    char buffer_[kBufferBytes];
    std::atomic<std::size_t> buffered_{0};
    std::chrono::steady_clock::time_point lastFlush_{};
    Clock clock_ = &std::chrono::steady_clock::now;
    // A ring of recent lines, grown as lines come into room reserved once (a short run touches
    // only a few slots' memory); slots are reused, so a line a frame costs no allocation.
    // head_ is the next slot.
    std::vector<std::string> ring_;
    std::size_t head_ = 0, filled_ = 0;
    bool toStderr_ = true;
};

// Makes the log reach its file on a crash (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL: the
// buffered lines are written, then the signal takes its default course), and turns SIGTERM and
// SIGINT into a request to quit that the runners honour at the end of the frame.
void installSignalHandlers();
bool quitRequested();

inline void logInfo(std::string_view m) {
    Log::get().write(LogLevel::Info, m);
}
inline void logWarn(std::string_view m) {
    Log::get().write(LogLevel::Warning, m);
}
inline void logError(std::string_view m) {
    Log::get().write(LogLevel::Error, m);
}

}  // namespace hv
