// The browser's runner: the page calls back once per display refresh, and the game steps its
// 1/60 s frames from there; the canvas follows the page's size; the progress store is flushed
// within a second of a write (and when the page is hidden) and copied to IndexedDB.
#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/audio/clips.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/prefs/store.h"
#include "platform/sdl/runner.h"
#include "platform/sdl/window.h"

namespace hv {

namespace {

Engine* webEngine = nullptr;
double webFrameMs = 0;  // a running average of the time a refresh takes
// Every refresh that ran a game frame, and their time in all (for a mean over a stretch).
uint64_t webRefreshes = 0;
double webRefreshMs = 0;
// Of that time: the game's frames, the drawing (into the picture, and copying out what
// changed), and the page's canvas taking the changed rectangles.
double webStepMs = 0, webDrawMs = 0, webShowMs = 0;
double webShownPixels = 0;  // the changed rectangles' pixels, in all

// The log asks the time at every line and every frame (is a flush a second due?), and each
// reading is a call out to the page: it reads the time the refresh began instead.
std::chrono::steady_clock::time_point webRefreshBegan = std::chrono::steady_clock::now();
std::chrono::steady_clock::time_point webRefreshClock() {
    return webRefreshBegan;
}

// The page (web/pre.js) copies the data folder to the browser's IndexedDB.
EM_JS(void, webSaveData, (), { Module.hvSaveData(); });
// The page fetches a sound rendered at build time and decodes it off the main loop
// (web/pre.js); hv_web_sound hands it over.
EM_JS(void, webFetchSound, (const char* name), { Module.hvFetchSound(UTF8ToString(name)); });
// Shows the changed rectangles of the game's picture on the canvas, through its 2D context: a
// copy of those pixels and nothing else (no GPU commands, no full-canvas upload per refresh).
// The ImageData is a view of the picture in the game's memory, made again when the memory
// grew (a new buffer) or the picture moved.
EM_JS(void, webShowPixels, (const uint8_t* rgba, int w, int h, const SDL_Rect* rects, int n), {
    const c = Module.canvas;
    const s = Module.hvShown || (Module.hvShown = {});
    if (s.canvas != c) {
        s.canvas = c;
        s.ctx = c.getContext('2d', {alpha : false});
        s.image = null;
    }
    if (!s.ctx) return;
    // (Plain != here: the C++ formatter would split a strict one.)
    const same = s.image && s.at == rgba && s.image.width == w && s.image.height == h;
    if (!same || s.image.data.buffer != HEAPU8.buffer) {
        s.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, w * h * 4), w, h);
        s.at = rgba;
    }
    for (let i = 0; i < n; i++) {
        const r = (rects >> 2) + 4 * i;
        s.ctx.putImageData(s.image, 0, 0, HEAP32[r], HEAP32[r + 1], HEAP32[r + 2], HEAP32[r + 3]);
    }
});
// The page's size in CSS pixels.
EM_JS(int, webPageWidth, (), { return Math.max(1, window.innerWidth | 0); });
EM_JS(int, webPageHeight, (), { return Math.max(1, window.innerHeight | 0); });

// After a flush of the progress store wrote something, copy the data folder to IndexedDB, so
// that a reload (or a closed tab) keeps what a flush on the desktop keeps.
void webAfterFrames(Engine& engine) {
    static uint64_t seen = 0;
    const uint64_t now = engine.prefs().flushesWritten();
    if (now != seen) {
        seen = now;
        webSaveData();
    }
}

// The page changed its size since the canvas last followed it (see hv_web_page_changed).
bool webPageChanged = true;

// A resize or a turn of the phone: the window (the canvas) takes the page's new size and the
// renderer letterboxes the design into it on the next draw. Asked only after the page said it
// changed: reading the page's size every refresh costs more than the rest of the loop's glue.
void webFollowPage(SDL_Window* w) {
    if (!w || !webPageChanged) return;
    webPageChanged = false;
    int cw = 0, ch = 0;
    SDL_GetWindowSize(w, &cw, &ch);
    const int pw = webPageWidth(), ph = webPageHeight();
    if (pw != cw || ph != ch) SDL_SetWindowSize(w, pw, ph);
}

}  // namespace

RunResult runWindow(Engine& engine, const RunOptions& o) {
    // The sounds come from the page's files: made here, they would take the frames' time.
    ClipLibrary::get().fetchRenderedWith(webFetchSound);
    // Lives as long as the page: the main loop below never returns.
    static RunResult r;
    // The game's own software renderer draws (the picture the desktop draws, with its cached
    // background), and the page's 2D canvas is given only the rectangles that changed: a
    // refresh with a few moving things is a few small copies. HOOPVALE_RENDERER=gpu (the page's
    // ?renderer=gpu) draws through SDL's WebGL renderer instead.
    const char* forced = std::getenv("HOOPVALE_RENDERER");
    const bool webgl = forced && std::string(forced) == "gpu";
    ShowChanges show;
    if (!webgl) {
        show = [](const uint8_t* rgba, int w, int h, std::span<const SDL_Rect> changed) {
            const double t = emscripten_get_now();
            webShowPixels(rgba, w, h, changed.data(), static_cast<int>(changed.size()));
            webShowMs += emscripten_get_now() - t;
            for (const SDL_Rect& r : changed)
                webShownPixels += static_cast<double>(r.w) * r.h;
        };
    }
    // The page hands its events to SDL as they come, so a poll needs no end-of-poll marker
    // (each one is an event pushed and a clock read every frame).
    SDL_SetHint(SDL_HINT_POLL_SENTINEL, "0");
    static std::unique_ptr<GameWindow> window = GameWindow::open(engine, o, r, true, show);
    if (!window) return r;
    // The canvas keeps its pixels until the page draws again; a page's sound starts from the
    // player's first touch (opening it costs a frame's time, and browsers ask for a gesture).
    window->keepShownFrames();
    window->openSoundOnFirstTouch();
    // Game rules still run in 1/60 s frames, so a 120 Hz screen plays at the speed of a 60 Hz
    // one and a replay plays frame for frame as it does headless.
    static double last = emscripten_get_now() / 1000.0;
    static double owed = 0;
    // Fast-forwarded (?speed=N, for tests), a refresh owes N times the frames.
    static const int speed = std::max(1, o.framesPerRefresh);
    Log::get().setClock(&webRefreshClock);
    static std::function<void()> tick = [&engine] {
        const double now = emscripten_get_now() / 1000.0;
        // The same clock the steady clock reads here (the page's monotonic milliseconds).
        webRefreshBegan = std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(now)));
        // A hidden tab does not race.
        owed = std::min(owed + (now - last) * speed, 4 * kFrameTime * speed);
        last = now;
        bool stepped = false;
        // A refresh a little early still counts as a frame: timer jitter must not turn one
        // frame a refresh into none, then two.
        while (owed > 0.75 * kFrameTime && window->more()) {
            window->step();
            owed -= kFrameTime;
            stepped = true;
            ++window->frame;
        }
        if (owed < -0.5 * kFrameTime) owed = -0.5 * kFrameTime;
        if (stepped) {
            const double drawn = emscripten_get_now();
            webStepMs += drawn - now * 1000.0;
            window->draw();
            // What a refresh costs the page (game frames and drawing), for its benchmark.
            const double spent = emscripten_get_now() - now * 1000.0;
            webDrawMs += now * 1000.0 + spent - drawn;
            webFrameMs = webFrameMs == 0 ? spent : 0.95 * webFrameMs + 0.05 * spent;
            ++webRefreshes;
            webRefreshMs += spent;
        }
        webFollowPage(window ? window->sdlWindow() : nullptr);
        webAfterFrames(engine);
        if (!window->more()) {
            emscripten_cancel_main_loop();
            window.reset();
        }
    };
    webEngine = &engine;
    // Never returns: the page keeps running the loop.
    emscripten_set_main_loop_arg([](void* t) { (*static_cast<std::function<void()>*>(t))(); },
                                 &tick, 0, 1);
    return r;
}

// The page's resize event (web/pre.js): the canvas follows at the next refresh.
extern "C" EMSCRIPTEN_KEEPALIVE void hv_web_page_changed() {
    webPageChanged = true;
}

// Writes sit in the store's memory until a flush, and a reload or a closed tab would lose
// them: the page calls this on a timer (so writes reach IndexedDB within a second, also while
// animation frames are throttled) and when it is hidden or left.
extern "C" EMSCRIPTEN_KEEPALIVE void hv_web_flush() {
    if (!webEngine) return;
    if (webEngine->prefs().pendingWrites() > 0) webEngine->prefs().flush();
    webAfterFrames(*webEngine);
}

// A sound the page fetched and decoded (mono, at the game's rate), or none (frames 0): that
// one is made by the game instead.
extern "C" EMSCRIPTEN_KEEPALIVE void hv_web_sound(const char* name, const float* samples,
                                                  int frames) {
    const std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    ClipLibrary::get().deliver(name, std::vector<float>(samples, samples + n));
}

// What the page's tests read: the running scene and the progress that must survive a reload.
extern "C" EMSCRIPTEN_KEEPALIVE const char* hv_web_state() {
    static std::string text;
    nlohmann::json j;
    if (webEngine) {
        const Scene* s = webEngine->activeScene();
        j["scene"] = s ? s->name : "";
        j["buildIndex"] = s ? s->buildIndex : -1;
        PrefStore& p = webEngine->prefs();
        j["TotalCoins"] = p.getInt("TotalCoins", 0);
        j["levelsUnlocked"] = p.getInt("levelsUnlocked", 1);
        j["pendingWrites"] = p.pendingWrites();
        j["timeScale"] = webEngine->time.timeScale;
        j["frames"] = webEngine->time.frameCount;
        j["frameMs"] = webFrameMs;
        j["refreshes"] = webRefreshes;
        j["refreshMs"] = webRefreshMs;
        j["stepMs"] = webStepMs;
        j["drawMs"] = webDrawMs - webShowMs;
        j["showMs"] = webShowMs;
        j["shownPixels"] = webShownPixels;
        j["music"] = ClipLibrary::get().musicSource();
        std::vector<std::string> shown;
        for (const GameObject* o : webEngine->objects()) {
            if (o->activeInHierarchy() && o->name.find("Panel") != std::string::npos)
                shown.push_back(o->name);
        }
        j["panels"] = shown;
    }
    text = j.dump();
    return text.c_str();
}

}  // namespace hv
