#include "app/app.h"

#include <SDL.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/instance_lock.h"
#include "app/online.h"
#include "app/options.h"
#include "app/paths.h"
#include "game/register.h"
#include "platform/audio/audio.h"
#include "platform/builtin.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/project.h"
#include "platform/core/settings.h"
#include "platform/dump.h"
#include "platform/prefs/store.h"
#include "platform/render/components.h"
#include "platform/sdl/input_script.h"
#include "platform/sdl/runner.h"
#include "platform/services/clock.h"
#include "platform/services/notifications.h"

namespace hv {

namespace {

std::filesystem::path defaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg) / "hoopvale";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share" / "hoopvale";
    }
    return std::filesystem::current_path() / "hoopvale-data";
}

std::filesystem::path pick(const std::filesystem::path& given, const char* env,
                           const std::filesystem::path& fallback) {
    if (!given.empty()) return given;
    if (const char* v = std::getenv(env); v && *v) return v;
    return fallback;
}

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "hoopvale: %s\n", message.c_str());
    return code;
}

// --notifications: what the reminder store in the data folder holds, soonest first.
int listNotifications(const std::filesystem::path& dataDir) {
    SqliteNotifications store(dataDir / "notifications.sqlite");
    if (!store.error().empty()) return fail(1, store.error());
    const auto pending = store.pending();
    if (pending.empty()) {
        std::printf("hoopvale: no notification pending\n");
        return 0;
    }
    std::printf("hoopvale: %zu notification(s) pending\n", pending.size());
    for (const auto& p : pending)
        std::printf("  #%d due %s on %s: \"%s\" %s\n", p.id, formatLocalTime(p.fireTime).c_str(),
                    p.channel.c_str(), p.title.c_str(), p.text.c_str());
    return 0;
}

}  // namespace

int runApp(int argc, char** argv) {
    ParseOutcome parsed = parseOptions(argc, argv);
    if (!parsed.options) {
        std::fputs(parsed.message.c_str(), parsed.exitCode == 0 ? stdout : stderr);
        return parsed.exitCode;
    }
    const Options& o = *parsed.options;

    const auto dataDir = o.dataDir.empty() ? defaultDataDir() : o.dataDir;
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    if (ec)
        return fail(1, "cannot create the data folder " + dataDir.string() + ": " + ec.message());
    // First, so a kill or a crash from here on leaves the log whole.
    installSignalHandlers();
    if (o.notifications) return listNotifications(dataDir);
    // Held to the end of the process: a second game on this folder is refused.
    InstanceLock lock(dataDir);
    if (!lock.held()) return fail(3, lock.error());
    Log::get().open(dataDir / "hoopvale.log");
    logInfo(std::string("hoopvale starting") + (o.headless ? " headless" : ""));

    const ContentSearch content = findContentDir(o.contentDir, HOOPVALE_CONTENT_DIR);
    if (content.found.empty()) return fail(1, content.error());
    const auto& contentDir = content.found;
    logInfo("content from " + contentDir.string());
    // --set takes only the settings the game has: a misspelt key would otherwise change nothing
    // without a word.
    if (!o.settings.empty()) {
        Settings shipped;
        if (std::string err = shipped.loadFile(contentDir / "settings.json"); !err.empty())
            return fail(1, err);
        for (const auto& kv : o.settings) {
            if (shipped.values().count(kv.first)) continue;
            std::string known;
            for (const auto& [key, value] : shipped.values())
                known += (known.empty() ? "" : ", ") + key;
            return fail(
                2, "--set: unknown setting '" + kv.first + "' (the settings are " + known + ")");
        }
    }
    const auto font =
        pick(o.fontFile, "HOOPVALE_FONT", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    // Every drawn frame needs the font: a run that draws stops here rather than show no text.
    const bool draws = !o.headless || !o.shots.empty();
    if (draws && !std::filesystem::is_regular_file(font)) {
        return fail(1, "font not found: " + font.string() +
                           " (install fonts-dejavu-core, or pick a TrueType file with --font FILE "
                           "or HOOPVALE_FONT)");
    }

    registerPlatformClasses();
    registerGameClasses();

    InputScript script;
    if (!o.input.empty()) {
        if (std::string err = script.load(o.input); !err.empty()) return fail(2, err);
    }

    if (SDL_Init(0) != 0) return fail(1, std::string("SDL: ") + SDL_GetError());
    int code = 0;
    bool saved = true;
    {
        EngineConfig config{contentDir, dataDir / "prefs.sqlite"};
        if (std::string err = loadProjectSettings(contentDir / "project.json", config);
            !err.empty()) {
            SDL_Quit();
            return fail(1, err);
        }
        Engine engine(config);
        // A data folder deleted under the game and made again by the store is this game's again
        // before anything is written into it, and its log goes there too.
        engine.prefs().setFolderClaim([&lock, &dataDir] {
            std::string why = lock.reclaim();
            if (why.empty()) Log::get().open(dataDir / "hoopvale.log");
            return why;
        });
        // A bad settings file of the player's must not keep the game from starting.
        for (const std::string& problem :
             engine.settings().loadOverrides(dataDir / "settings.json"))
            logWarn(problem);
        engine.settings().loadEnvironment();
        for (const auto& [k, v] : o.settings)
            engine.settings().set(k, v);
        OnlineServices online(engine.settings(), dataDir);
        SqliteNotifications reminders(dataDir / "notifications.sqlite");
        if (!reminders.error().empty()) {
            logWarn("reminders: " + reminders.error());
        } else {
            LocalNotifications::setShared(&reminders);
            // The desktop shows a reminder that fell due while the game was closed.
            if (!o.headless) reminders.deliverDue(Clock::shared().localTicks());
        }
        struct Unshare {
            ~Unshare() { LocalNotifications::setShared(nullptr); }
        } unshare;
        const SceneEntry* entry = nullptr;
        int index = 0;
        auto [p, perr] = std::from_chars(o.scene.data(), o.scene.data() + o.scene.size(), index);
        if (perr == std::errc() && p == o.scene.data() + o.scene.size()) {
            entry = engine.sceneTable().byIndex(index);
        } else {
            entry = engine.sceneTable().byName(o.scene);
        }
        if (!entry) {
            SDL_Quit();
            return fail(2, "--scene: there is no scene '" + o.scene + "' in the scene table");
        }
        if (!engine.loadSceneNow(*entry)) {
            SDL_Quit();
            return fail(1, "cannot start: " + engine.lastLoadError());
        }

        RunOptions run;
        run.frames = o.frames;
        run.shots = o.shots;
        run.screenshotDir = o.screenshotDir;
        run.audioOut = o.audioOut;
        run.fontFile = font;
        run.width = o.width;
        run.height = o.height;
        run.script = o.input.empty() ? nullptr : &script;
        run.framesPerRefresh = o.speed;
        // A window the player plays in keeps its size and place; runs of a set length or a
        // replay open as asked, every time the same.
        if (!o.headless && o.frames == 0 && o.input.empty())
            run.settingsFile = dataDir / "settings.json";
        run.sizeGiven = o.width != Options{}.width || o.height != Options{}.height;
        RunResult result = o.headless ? runHeadless(engine, run) : runWindow(engine, run);
        code = result.exitCode;
        engine.shutdown();
        saved = engine.prefs().pendingWrites() == 0;
        if (!result.error.empty()) std::fprintf(stderr, "hoopvale: %s\n", result.error.c_str());

        if (!o.dumpState.empty()) {
            std::filesystem::create_directories(o.dumpState.parent_path().empty()
                                                    ? std::filesystem::path(".")
                                                    : o.dumpState.parent_path(),
                                                ec);
            std::ofstream out(o.dumpState);
            // Log lines may quote bytes of a bad file: invalid UTF-8 is replaced, not thrown.
            out << dumpState(engine).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                << '\n';
            if (!out) code = fail(1, "cannot write " + o.dumpState.string());
        }
        if (o.headless) {
            const Scene* s = engine.activeScene();
            std::printf(
                "hoopvale: %llu frames headless; scene %d \"%s\"; %zu objects; %d screenshot(s)\n",
                static_cast<unsigned long long>(result.frames), s ? s->buildIndex : -1,
                s ? s->name.c_str() : "", engine.objectCount(), result.screenshots);
        }
    }
    if (quitRequested()) {
        if (saved)
            logInfo("stopped by a signal; progress saved");
        else
            logWarn("stopped by a signal; progress could not be saved (see above)");
    }
    SDL_Quit();
    Log::get().close();
    return code;
}

}  // namespace hv
