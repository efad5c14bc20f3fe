/*
 * Turns the command line into an Options value, or into a message and an exit code when the run
 * should end there. CLI11 fills most fields directly, while the frame count, shot list, size and
 * settings arrive as text and are checked by hand, with messages of their own. The later checks
 * weigh options against one another, and their order matters: the frame count is settled before
 * the last frame is picked as the default shot.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <sstream>

namespace hv {

namespace {

// The set sorts the numbers and merges duplicates, so "30,0,30" gives 0 and 30. When an item is
// bad, `out` keeps the ones read before it.
bool parseShots(const std::string& list, std::set<uint64_t>& out, std::string& err) {
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) {
        uint64_t v = 0;
        auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
        // from_chars stops at the first character it cannot use, so the end check is what refuses
        // "12x". A sign, a leading space, an overflowing number or an empty item, as in "0,,5", is
        // refused too.
        if (ec != std::errc() || p != item.data() + item.size() || item.empty()) {
            err = "--shots: '" + item + "' is not a frame number (use e.g. --shots 0,30,59)";
            return false;
        }
        out.insert(v);
    }
    if (out.empty()) {
        err = "--shots: give at least one frame number";
        return false;
    }
    return true;
}

}  // namespace

ParseOutcome parseOptions(int argc, char** argv) {
    CLI::App app{"Hoopvale: press, drag and release to shoot the ball into the hoop."};
    app.set_version_flag("--version", "hoopvale 0.1");
    Options o;
    std::string shots, size;
    std::vector<std::string> sets;
    app.add_flag("--notifications", o.notifications,
                 "List the reminder notifications that are pending, then exit");
    app.add_flag("--headless", o.headless,
                 "Run with no display and no audio device, at a fixed 1/60 s per frame");
    app.add_option("--scene", o.scene, "Start at this build index or scene name (default 0)");
    std::string frames;
    app.add_option("--frames", frames,
                   "Number of frames to run, 1 to " + std::to_string(Options::kMaxFrames) +
                       " (headless default 60; the window runs until closed)");
    app.add_option("--input", o.input, "Scripted pointer input (JSON, see docs/headless.md)")
        ->check(CLI::ExistingFile);
    app.add_option("--screenshot", o.screenshotDir, "Write PNG frames into this folder");
    app.add_option("--shots", shots, "Frames to capture, e.g. 0,30,59 (default: the last frame)");
    app.add_option("--data-dir", o.dataDir,
                   "Folder for the progress store and the log (default $XDG_DATA_HOME/hoopvale)");
    app.add_option("--dump-state", o.dumpState, "At exit, write the game's state as JSON here");
    app.add_option("--audio-out", o.audioOut,
                   "Headless: write the mixed sound of the run to this WAV file (mono 32-bit "
                   "float, 44100 Hz, exactly each frame's 1/60 s)");
    app.add_option("--content", o.contentDir, "Folder with scenes/ and templates/");
    app.add_option("--font", o.fontFile, "TrueType font for all text (or HOOPVALE_FONT)");
    app.add_option("--size", size, "Window or screenshot size in pixels, WxH (default 540x960)");
    app.add_option("--speed", o.speed,
                   "Window: game frames per display refresh, 1 to 50 (a fast-forward for tests)")
        ->check(CLI::Range(1, 50));
    app.add_option("--set", sets, "Override a setting, KEY=VALUE (e.g. --set adAppKey=...)");

    // The help and version exceptions derive from ParseError, so they must be caught before it;
    // otherwise both would end with code 2 and an error text.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return {std::nullopt, 0, app.help()};
    } catch (const CLI::CallForVersion&) {
        return {std::nullopt, 0, "hoopvale 0.1\n"};
    } catch (const CLI::ParseError& e) {
        return {
            std::nullopt, 2,
            std::string("hoopvale: ") + e.what() + "\nRun 'hoopvale --help' for the options.\n"};
    }
    std::string err;
    if (!frames.empty()) {
        auto [p, ec] = std::from_chars(frames.data(), frames.data() + frames.size(), o.frames);
        // Zero is refused because frames == 0 stands for "no count given" further down. Text such
        // as "1e3" fails since parsing stops at the "e", and the message quotes at most 40
        // characters of the input.
        if (ec != std::errc() || p != frames.data() + frames.size() || o.frames < 1 ||
            o.frames > Options::kMaxFrames) {
            return {std::nullopt, 2,
                    "hoopvale: --frames: expected a whole number from 1 to " +
                        std::to_string(Options::kMaxFrames) + ", got '" + frames.substr(0, 40) +
                        "'\n"};
        }
    }
    if (!shots.empty() && !parseShots(shots, o.shots, err)) {
        return {std::nullopt, 2, "hoopvale: " + err + "\n"};
    }
    if (!size.empty()) {
        int w = 0, h = 0;
        char x = 0;
        std::stringstream ss(size);
        // Reading the height up to the end of the text sets eof, so anything after it, as in
        // "540x960p", is refused. Each side must lie between 16 and 8192.
        if (!(ss >> w >> x >> h) || x != 'x' || w < 16 || h < 16 || w > 8192 || h > 8192 ||
            !ss.eof()) {
            return {std::nullopt, 2, "hoopvale: --size: expected WxH, e.g. 540x960\n"};
        }
        o.width = w;
        o.height = h;
    }
    for (const std::string& kv : sets) {
        // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c". An empty value is
        // accepted, an empty key is not.
        const auto eq = kv.find('=');
        if (eq == std::string::npos || eq == 0) {
            return {std::nullopt, 2, "hoopvale: --set: expected KEY=VALUE, got '" + kv + "'\n"};
        }
        o.settings.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    }
    // This has to run before the default shot is added below, while the set still holds only what
    // --shots asked for.
    if (!o.shots.empty() && o.screenshotDir.empty()) {
        return {std::nullopt, 2, "hoopvale: --shots needs --screenshot DIR\n"};
    }
    if (!o.audioOut.empty() && !o.headless) {
        return {std::nullopt, 2,
                "hoopvale: --audio-out needs --headless (a window plays to the sound card)\n"};
    }
    // A window run keeps 0 here, which means it has no set end.
    if (o.frames == 0 && o.headless) o.frames = 60;
    if (!o.screenshotDir.empty() && o.shots.empty()) {
        if (o.frames == 0) {
            return {std::nullopt, 2,
                    "hoopvale: --screenshot in a window needs --shots or --frames\n"};
        }
        // Frames count from 0: a headless run with --screenshot alone has 60 frames and captures
        // frame 59.
        o.shots.insert(o.frames - 1);
    }
    // The set is ordered, so checking its highest number covers the rest: with 60 frames, 59
    // passes and 60 is refused. A window run without a frame count has no limit to check against.
    if (o.frames > 0 && !o.shots.empty() && *o.shots.rbegin() >= o.frames) {
        return {std::nullopt, 2,
                "hoopvale: --shots: frame " + std::to_string(*o.shots.rbegin()) +
                    " is never reached (frames are numbered 0 to " + std::to_string(o.frames - 1) +
                    ")\n"};
    }
    return {o, 0, {}};
}

}  // namespace hv
