// The engine's log: a size-capped file in the data directory, stderr for warnings and errors,
// and the most recent lines in memory (for state dumps and tests).
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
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

    void write(LogLevel level, std::string_view message);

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

  private:
    void rotate();

    std::ofstream file_;
    std::filesystem::path path_;
    std::size_t maxBytes_ = 0;
    std::size_t written_ = 0;
    // A ring of recent lines; slots are reused, so a line a frame costs no allocation.
    std::vector<std::string> ring_;
    std::size_t head_ = 0, filled_ = 0;
    bool toStderr_ = true;
};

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
