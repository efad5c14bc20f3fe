// The command line of the game binary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hv {

struct Options {
    bool headless = false;
    bool notifications = false;                            // list the pending reminders and exit
    std::string scene = "0";                               // build index or scene name
    static constexpr uint64_t kMaxFrames = 1'000'000'000;  // half a year at 60 frames a second
    uint64_t frames = 0;  // 0: headless default (60) / window runs until closed
    std::filesystem::path input;
    std::filesystem::path screenshotDir;
    std::set<uint64_t> shots;
    std::filesystem::path dataDir;
    std::filesystem::path dumpState;
    std::filesystem::path audioOut;  // headless: the mixed sound of the run, as a WAV file
    std::filesystem::path contentDir;
    std::filesystem::path fontFile;
    int width = 540, height = 960;
    // Window: game frames per display refresh, a fast-forward for tests (the game's rules still
    // step 1/60 s a frame, so a round plays the same).
    int speed = 1;
    std::vector<std::pair<std::string, std::string>> settings;  // --set KEY=VALUE
};

struct ParseOutcome {
    std::optional<Options> options;  // empty: exit with `exitCode` after printing `message`
    int exitCode = 0;
    std::string message;
};

ParseOutcome parseOptions(int argc, char** argv);

}  // namespace hv
