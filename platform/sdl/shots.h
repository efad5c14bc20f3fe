// Screenshots of numbered frames: the folder they go to and one PNG per frame.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <filesystem>

#include "platform/sdl/runner.h"

namespace hv {

std::filesystem::path shotPath(const std::filesystem::path& dir, uint64_t frame);
// Creates the screenshot folder when shots are asked for; false (with the error in `r`) when
// it cannot be made.
bool prepareShotDir(const RunOptions& o, RunResult& r);
// Writes `surface` to `file`, counting it in `r`; a failure is logged and sets the exit code.
bool saveShot(SDL_Surface* surface, const std::filesystem::path& file, RunResult& r);

}  // namespace hv
