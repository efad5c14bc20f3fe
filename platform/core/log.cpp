#include "platform/core/log.h"

#include <algorithm>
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
    if (ring_.empty()) ring_.resize(kRecentLines);
    std::string& line = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    filled_ = std::min(filled_ + 1, ring_.size());
    line.assign(prefix);
    line.append(message);

    if (file_.is_open()) {
        file_ << line << '\n';
        written_ += line.size() + 1;
        if (level != LogLevel::Info) file_.flush();
        if (maxBytes_ && written_ > maxBytes_) rotate();
    }
    if (level != LogLevel::Info && toStderr_) {
        std::fprintf(stderr, "hoopvale: %s\n", line.c_str());
    }
}

}  // namespace hv
