#include "platform/core/log.h"

#include <cstdio>
#include <system_error>

namespace hv {

namespace {
constexpr std::size_t kRecentLines = 20000;
}

Log& Log::get() {
    static Log log;
    return log;
}

void Log::open(const std::filesystem::path& file, std::size_t maxBytes) {
    close();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    path_ = file;
    maxBytes_ = maxBytes;
    file_.open(file, std::ios::app);
    written_ = file_ ? static_cast<std::size_t>(std::filesystem::file_size(file, ec)) : 0;
    if (ec) written_ = 0;
    if (!file_) {
        std::fprintf(stderr, "hoopvale: warning: cannot write the log file %s\n",
                     file.string().c_str());
    }
}

void Log::close() {
    if (file_.is_open()) file_.close();
}

void Log::rotate() {
    file_.close();
    std::error_code ec;
    std::filesystem::path old = path_;
    old += ".1";
    std::filesystem::rename(path_, old, ec);
    file_.open(path_, std::ios::trunc);
    written_ = 0;
}

std::size_t Log::count(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& line : recent_) {
        if (line.find(needle) != std::string::npos) ++n;
    }
    return n;
}

void Log::write(LogLevel level, std::string_view message) {
    const char* prefix = level == LogLevel::Error     ? "error: "
                         : level == LogLevel::Warning ? "warning: "
                                                      : "";
    std::string line = prefix;
    line += message;

    if (file_.is_open()) {
        file_ << line << '\n';
        written_ += line.size() + 1;
        if (level != LogLevel::Info) file_.flush();
        if (maxBytes_ && written_ > maxBytes_) rotate();
    }
    if (level != LogLevel::Info && toStderr_) {
        std::fprintf(stderr, "hoopvale: %s\n", line.c_str());
    }
    if (recent_.size() >= kRecentLines) recent_.pop_front();
    recent_.push_back(std::move(line));
}

}  // namespace hv
