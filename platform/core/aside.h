// Names for files kept beside their place when they must make way (a damaged store, a damaged
// install secret, a file put where the store was): never deleted, always findable.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace hv {

// "<file>.<label>-<local time>", with "-2", "-3" ... after it when that name is taken.
inline std::filesystem::path asideName(const std::filesystem::path& file, std::string_view label) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string base = file.string();
    base += '.';
    base += label;
    base += '-';
    base += stamp;
    std::filesystem::path target = base;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(target, ec); ++n)
        target = base + "-" + std::to_string(n);
    return target;
}

}  // namespace hv
