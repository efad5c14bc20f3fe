// The level checker: plays levels headless through the real engine and physics, searches for a
// sequence of shots that clears each within its shot limit, measures how forgiving its first
// shot is, and turns the winning shots into an input script (a replay). It also finds baskets
// in a row in the endless contest.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"

namespace hv {

// Every shot presses at the same screen point, so a replay reads like a player's thumb.
inline constexpr Vec2 kPressAt{540, 1200};

// A shot: `wait` frames after the previous shot ended (or after the level started), the pointer
// goes down at kPressAt and is released `offset` world units away (release minus press).
struct Shot {
    Vec2 offset;
    int wait = 20;
};

enum class Launcher { Slingshot, DragPower };

struct PlayOptions {
    int maxFramesPerShot = 420;
    int settleFrames = 20;  // the ball counts as resting after this many still frames
};

struct PlayResult {
    bool cleared = false, hazard = false, outOfMoves = false;
    bool progressed = false;  // a switch was thrown
    int shotsFired = 0;
    float closest = 1e9f;  // nearest the ball came to the hoop's rim centre
    Vec2 rest;             // where the ball was when the last shot ended
};

// Called after every frame with the engine; `shot` counts from 0.
using FrameObserver = std::function<void(Engine& e, int shot)>;

// An engine on `contentDir` with the game's classes and project settings, nothing loaded.
std::unique_ptr<Engine> makeCheckEngine(const std::filesystem::path& contentDir);

// Plays `shots` on `e`, whose level scene has just been loaded. `script`, when given, receives
// the pointer events in the headless runner's frame numbering.
PlayResult play(Engine& e, const std::vector<Shot>& shots, const PlayOptions& o = {},
                const FrameObserver& observer = {}, nlohmann::json* script = nullptr);

// Loads level `buildIndex` on a fresh engine and plays `shots`.
PlayResult playLevel(const std::filesystem::path& contentDir, int buildIndex,
                     const std::vector<Shot>& shots, nlohmann::json* script = nullptr);

// What the level's ball shoots with (read after the level started).
Launcher launcherOf(Engine& e);

// The first shots over which a level's shares are measured: a grid over the whole useful range
// of the launcher, `step` world units apart.
std::vector<Shot> shotGrid(Launcher l, float step);

struct LevelReport {
    int index = 0;
    std::string name;
    int shotLimit = 0;
    int shotsNeeded = 0;                     // 0: no clear found
    double firstClear = 0, firstHazard = 0;  // shares of the grid's first shots
    double seconds = 0;
    int plays = 0;
    std::vector<Shot> solution;
    nlohmann::json replay;
    std::string error;
};

struct CheckOptions {
    std::filesystem::path contentDir;
    float gridStep = 0.1f;
    bool sharesOnly = false;  // measure the first shots, search nothing
    // Reports the number of plays done and planned so far, now and then.
    std::function<void(int done, int planned)> progress;
};

// Measures the first-shot shares and searches: the grid, then a finer grid around the shots
// that came closest, then later shots from the places earlier ones left the ball.
LevelReport checkLevel(int buildIndex, const CheckOptions& o);

// The endless contest: searches shot by shot for `wanted` baskets in a row, each at the hoop the
// headless runs' fixed random draws show; the first shot waits for the start countdown.
struct ContestReport {
    int baskets = 0;
    std::vector<Shot> solution;
    nlohmann::json replay;
    std::string error;
};
ContestReport findBaskets(const std::filesystem::path& contentDir, int buildIndex, int wanted,
                          float step = 0.1f);

// Plays a replay file the way the headless runner does, on `e` (best a fresh engine): the
// script's events frame by frame, then 8 s for the ball to settle. True when the level is
// cleared; otherwise `why` says what went wrong.
bool replayClears(Engine& e, int buildIndex, const std::filesystem::path& file, std::string& why);

// The built levels of the scene table: "Level" and a number, with a scene file.
std::vector<int> builtLevels(const std::filesystem::path& contentDir);

}  // namespace hv
