/*
 * Names, prepares for and writes the PNGs of numbered frames, noting failures in the run's
 * RunResult. prepareShotDir() comes before the first saveShot().
 */
#include "platform/sdl/shots.h"

#include <cstdio>
#include <string>

#include "platform/core/log.h"
#include "platform/render/png.h"

namespace hv {

std::filesystem::path shotPath(const std::filesystem::path& dir, uint64_t frame) {
    char name[32];
    // Frame 42 gives frame_00042.png; from 100000 on the name simply grows longer.
    std::snprintf(name, sizeof name, "frame_%05llu.png", static_cast<unsigned long long>(frame));
    return dir / name;
}

bool prepareShotDir(const RunOptions& o, RunResult& r) {
    if (o.shots.empty()) return true;
    std::error_code ec;
    // A folder that already exists is no error.
    std::filesystem::create_directories(o.screenshotDir, ec);
    if (ec) {
        r.exitCode = 1;
        r.error =
            "cannot create the screenshot folder " + o.screenshotDir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

bool saveShot(SDL_Surface* surface, const std::filesystem::path& file, RunResult& r) {
    if (std::string err = writePng(surface, file); !err.empty()) {
        logError("cannot write " + file.string() + ": " + err);
        // Only the exit code changes: the run goes on, and later shots are still tried.
        r.exitCode = 1;
        return false;
    }
    ++r.screenshots;
    return true;
}

}  // namespace hv
