// The two ways to drive the engine: a real window (SDL2, mouse and touch, paced at 60 Hz) and a
// headless run (no display, no audio device, fixed 1/60 s frames, software-rendered PNGs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace hv {

class Engine;
class InputScript;

// Game frames last 1/60 s in every run, so a level plays the same on every screen.
inline constexpr double kFrameTime = 1.0 / 60.0;

struct RunOptions {
    uint64_t frames = 0;  // window: 0 runs until the window closes
    std::set<uint64_t> shots;
    std::filesystem::path screenshotDir;
    std::filesystem::path audioOut;  // headless: the mixed sound, written as a WAV file
    std::filesystem::path fontFile;
    int width = 540, height = 960;
    InputScript* script = nullptr;  // scripted pointer input (a replay), headless or in a window
    // Headless: the number of the first frame, so that a run can go on where another stopped
    // (the script's frames and the shots count from 0 all the same).
    uint64_t firstFrame = 0;
    // Window: the settings file that keeps the window's size, place and fullscreen state from
    // one run to the next (empty: neither read nor written). `sizeGiven`: the size above wins
    // over the remembered one.
    std::filesystem::path settingsFile;
    bool sizeGiven = false;
    // Window: game frames per display refresh (a fast-forward for tests; shots fall on drawn
    // frames only).
    int framesPerRefresh = 1;
};

struct RunResult {
    int exitCode = 0;
    uint64_t frames = 0;
    int screenshots = 0;
    std::string error;
};

RunResult runHeadless(Engine& engine, const RunOptions& options);
// Defined by the desktop runner (runner.cpp) and by the browser's (web/web_runner.cpp).
RunResult runWindow(Engine& engine, const RunOptions& options);

}  // namespace hv
