// The level checker: plays a level headless with the real engine and physics, searching for
// shots that clear it within its shot budget, and turns the solution into an input script.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/math.h"

namespace hv {

// A shot: the pointer goes down at the screen's centre and is dragged by `drag` world units
// (start minus end, as the launcher reads it) before the release.
struct Shot {
    Vec2 drag;
};

struct Outcome {
    bool cleared = false, gameOver = false, outOfMoves = false;
    bool progressed = false;  // a switch was thrown
    int shotsFired = 0;
};

struct Solution {
    bool found = false;
    std::vector<Shot> shots;
    nlohmann::json script;  // for --input
    std::string message;
};

struct SolverOptions {
    std::filesystem::path contentDir;
    int framesBeforeFirstShot = 20;
    int maxFramesPerShot = 420;
};

// Plays `shots` on a fresh engine from the level's start; `script`, when given, receives the
// input events in the runner's frame numbering.
Outcome playLevel(int buildIndex, const std::vector<Shot>& shots, const SolverOptions& o,
                  nlohmann::json* script = nullptr);

// Searches shot by shot: a shot that clears ends the search; otherwise one that throws a switch
// without ending the attempt is kept and the next shot is searched from there.
Solution solveLevel(int buildIndex, const SolverOptions& o);

}  // namespace hv
