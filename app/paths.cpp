/*
 * Finds the game's content folder by testing candidate places in a fixed order for the scene list.
 * Each place tested is recorded, so that a failed search can tell the player where it looked.
 */
#include "app/paths.h"

#include <cstdlib>
#include <system_error>

namespace hv {

namespace {

bool holdsContent(const std::filesystem::path& dir) {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as "no content" instead of throwing.
    return std::filesystem::is_regular_file(dir / "scenes" / "scenes.json", ec);
}

}  // namespace

std::string ContentSearch::error() const {
    std::string msg = "no game content found (looked for scenes/scenes.json in ";
    for (std::size_t i = 0; i < tried.size(); ++i) {
        // Three places read as "a, b and c".
        if (i) msg += i + 1 == tried.size() ? " and " : ", ";
        msg += tried[i].string();
    }
    return msg + "); pass --content DIR or set HOOPVALE_CONTENT";
}

std::filesystem::path executableDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An empty result makes findContentDir() skip the installed location.
    if (ec || exe.empty()) return {};
    return exe.parent_path();
}

ContentSearch findContentDir(const std::filesystem::path& given,
                             const std::filesystem::path& sourceTree) {
    ContentSearch s;
    auto consider = [&](const std::filesystem::path& dir) {
        s.tried.push_back(dir);
        if (holdsContent(dir)) s.found = dir;
        return !s.found.empty();
    };
    // An explicit choice is the only place looked at: silently falling back to another
    // copy of the content would hide a typo.
    if (!given.empty()) {
        consider(given);
        return s;
    }
    if (const char* env = std::getenv("HOOPVALE_CONTENT"); env && *env) {
        consider(env);
        return s;
    }
    if (const auto exe = executableDir(); !exe.empty()) {
        // The path is tidied as text only: /opt/bin leads to /opt/share/hoopvale.
        if (consider((exe / ".." / "share" / "hoopvale").lexically_normal())) return s;
    }
    if (!sourceTree.empty()) consider(sourceTree);
    return s;
}

}  // namespace hv
