// The level checker: plays levels headless through the real engine and physics, searches for a
// sequence of shots that clears each within its shot limit, measures how forgiving its first
// shot is and how often a player with a human's aim clears it in one life, and turns the
// winning shots into an input script (a replay). It also finds baskets in a row in the endless
// contest.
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
inline constexpr Vec2 kDesignSize{1080, 1920};

// A shot: `wait` frames after the previous shot ended (or after the level started), the pointer
// goes down at kPressAt and is released `offset` world units away (release minus press).
struct Shot {
    Vec2 offset;
    int wait = 20;
};

enum class Launcher { Slingshot, DragPower };

struct PlayOptions {
    // A shot is watched until its outcome is decided, or the ball has rested for settleFrames
    // (then the next shot comes), at most maxFramesPerShot. After the last shot, on a level
    // with something on the move, the watch goes on for afterRestFrames more: a hazard that
    // arrives later counts.
    int maxFramesPerShot = 900;
    int settleFrames = 20;
    int afterRestFrames = 240;
};

struct PlayResult {
    bool cleared = false, hazard = false, outOfMoves = false;
    bool progressed = false;  // a switch was thrown
    int shotsFired = 0;
    float closest = 1e9f;  // nearest the ball came to the hoop's rim centre
    Vec2 rest;             // where the ball was when the last shot ended
    int restFrames = -1;   // frames from the last release until the ball rested (-1: it did not)
    // What a player waits for after the last shot: frames from the end of the throw (the ball's
    // first touch of anything after it left the ground; a roll's release) until the ball is at
    // rest by the game's own rule and stays so. A ball still moving when the watch ends gives
    // the frames watched. -1 when the shot decided the attempt.
    int waitFrames = -1;
    std::vector<int> waits;  // waitFrames after each shot fired
    bool decided() const { return cleared || hazard || outOfMoves; }
};

// Called after every frame with the engine; `shot` counts from 0.
using FrameObserver = std::function<void(Engine& e, int shot)>;

// An engine on `contentDir` with the game's classes and project settings, nothing loaded.
std::unique_ptr<Engine> makeCheckEngine(const std::filesystem::path& contentDir);

// Puts back the process-wide values a previous run may have changed (input switch, camera
// follower flag, the random generator), so each run starts as a fresh game does.
void resetGameState();

// Plays `shots` on `e`, whose level scene has just been loaded. `script`, when given, receives
// the pointer events in the headless runner's frame numbering.
PlayResult play(Engine& e, const std::vector<Shot>& shots, const PlayOptions& o = {},
                const FrameObserver& observer = {}, nlohmann::json* script = nullptr);

// A level read once from disk, played on a fresh engine for every run.
struct LevelSource {
    std::filesystem::path contentDir;
    SceneEntry entry;
    nlohmann::json doc;
    std::string error;  // empty when the level loads
};
LevelSource loadLevel(const std::filesystem::path& contentDir, int buildIndex);
PlayResult playFresh(const LevelSource& level, const std::vector<Shot>& shots,
                     const PlayOptions& o = {}, const FrameObserver& observer = {},
                     nlohmann::json* script = nullptr);

// A level with nothing that moves or changes by itself or by a throw (no movers, spawners,
// switches or animations besides the net): a ball at rest there is all the state there is.
bool isStill(const LevelSource& level);

// On a still level: one shot from the ball resting at `rest`, with `used` shots spent already.
PlayResult playFrom(const LevelSource& level, Vec2 rest, int used, const Shot& shot);

// Loads level `buildIndex` on a fresh engine and plays `shots`.
PlayResult playLevel(const std::filesystem::path& contentDir, int buildIndex,
                     const std::vector<Shot>& shots, nlohmann::json* script = nullptr);

// What the level's ball shoots with (read after the level started).
Launcher launcherOf(Engine& e);

// The first shots over which a level's shares are measured: a grid over every drag the
// launcher tells apart from the fixed press point, `step` world units apart.
std::vector<Shot> shotGrid(Launcher l, float step);

// A player's aim: the intended shot released with Gaussian error of `sigmaPx` design pixels on
// both axes of the release point.
struct AimFigures {
    float sigmaPx = 0;
    int lives = 0, clears = 0;
    int deadSpots = 0;             // lives that reached a resting place no shot left clears from
    std::vector<Vec2> deadPlaces;  // a few of those places
    // The waits between shots (see PlayResult::waitFrames): the longest, in seconds, how many
    // were measured and how many were over 3 s.
    double longestWait = 0;
    int waits = 0, longWaits = 0;
    double clear() const { return lives ? static_cast<double>(clears) / lives : 0; }
    // The 95 % Wilson interval of the clear chance.
    double low() const;
    double high() const;
    // Lives a player spends on the level until it is cleared (1 / clear chance).
    double expectedLives() const;
};

struct LevelReport {
    int index = 0;
    std::string name;
    int shotLimit = 0;
    int shotsNeeded = 0;                     // 0: no clear found
    double firstClear = 0, firstHazard = 0;  // shares of the grid's first shots
    double seconds = 0;
    int plays = 0;
    Launcher launcher = Launcher::Slingshot;
    std::vector<Shot> solution;
    std::vector<Vec2> clearingFirstShots;  // the grid's first shots that clear
    // The winning first shots a player can repeat: grid shots that clear with their four
    // neighbours along the axes, a step away (a neighbour off the grid is played too). Measured
    // at the grid's wait, and on a level with something on the move also at the wait of the
    // solution's first shot. A level without such a shot has its widest window here instead:
    // the clearing shots with the most clearing neighbours and, when one shot clears it, the
    // solution's. `robustNeighbours` is that count (4 for the full test, -1 when no first shot
    // clears).
    std::vector<Shot> robustFirstShots;
    int robustNeighbours = -1;
    std::vector<AimFigures> aim;  // one per sigma measured
    nlohmann::json replay;
    std::string error;
};

struct CheckOptions {
    std::filesystem::path contentDir;
    float gridStep = 0.1f;
    bool sharesOnly = false;  // measure the first shots, search nothing
    // The aim model: the sigmas to measure (none: skip it), lives per sigma, and for every
    // re-aim after a miss at most about `reaimBudget` plays.
    std::vector<float> sigmas = {15, 30};
    int lives = 200;
    int reaimBudget = 220;
    uint32_t seed = 7;
    // Reports the number of plays done and planned so far, now and then.
    std::function<void(int done, int planned)> progress;
};

// The quick measure for CI: fewer lives and a smaller re-aim budget.
CheckOptions quickOptions(CheckOptions o);

// Measures the first-shot shares and searches: the grid, then a finer grid around the shots
// that came closest, then later shots from the places earlier ones left the ball. Then plays
// the aim model on the solution.
LevelReport checkLevel(int buildIndex, const CheckOptions& o);

// Plays the aim model on `plan` (the intended shots) over `lives` lives.
AimFigures measureAim(const LevelSource& level, const std::vector<Shot>& plan, int shotLimit,
                      Launcher launcher, float sigmaPx, const CheckOptions& o, int& plays);

// The endless contest: searches shot by shot for `wanted` baskets in a row, each at the hoop the
// headless runs' fixed random draws show; the first shot waits for the start countdown.
struct ContestReport {
    int baskets = 0;
    std::vector<Shot> solution;
    std::vector<int> waits;  // frames waited after each of the solution's shots (see PlayResult)
    nlohmann::json replay;
    std::string error;
};
ContestReport findBaskets(const std::filesystem::path& contentDir, int buildIndex, int wanted,
                          float step = 0.1f);
// The waits (frames, see PlayResult) after every shot of the grid fired as a round's first shot:
// what a player waits for between shots in the contest, whatever the throw.
std::vector<int> contestWaits(const std::filesystem::path& contentDir, int buildIndex,
                              float step = 0.1f);

// Plays a replay file the way the headless runner does, on `e` (best a fresh engine): the
// script's events frame by frame, then 8 s for the ball to settle. True when the level is
// cleared; otherwise `why` says what went wrong.
bool replayClears(Engine& e, int buildIndex, const std::filesystem::path& file, std::string& why);

// The built levels of the scene table: "Level" and a number, with a scene file.
std::vector<int> builtLevels(const std::filesystem::path& contentDir);

// Throws that clear more than one level: every grid throw with the levels that a clearing first
// shot within `withinPx` design pixels of it clears.
struct SharedThrow {
    Vec2 offset;
    std::vector<int> levels;
};
struct LevelThrows {
    int level = 0;
    Launcher launcher = Launcher::Slingshot;
    std::vector<Vec2> clearing;
};
std::vector<SharedThrow> sharedThrows(const std::vector<LevelThrows>& levels, float step,
                                      float withinPx, float pixelsPerUnit);
// A level's throws from its recorded figures (or a check's result): its robust winning first
// shots, or with `allClears` every clearing grid shot.
LevelThrows throwsOf(const nlohmann::json& figures, bool allClears);

}  // namespace hv
