#include "platform/sdl/runner.h"

#include <SDL.h>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#endif
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "platform/audio/audio.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/prefs/store.h"
#include "platform/render/camera.h"
#include "platform/render/png.h"
#include "platform/render/renderer.h"
#include "platform/sdl/input_script.h"
#include "platform/services/clock.h"
#include "platform/services/http.h"

namespace hv {

namespace {

constexpr double kFrameTime = 1.0 / 60.0;

#ifdef __EMSCRIPTEN__
Engine* webEngine = nullptr;
double webFrameMs = 0;  // a running average of the time a refresh takes

// The page (web/pre.js) copies the data folder to the browser's IndexedDB.
EM_JS(void, webSaveData, (), { Module.hvSaveData(); });

// After a flush of the progress store, the store file changed: copy it to IndexedDB, so that a
// reload (or a closed tab) keeps what a flush on the desktop keeps.
void webAfterFrames(Engine& engine) {
    static std::filesystem::file_time_type seen{};
    static std::uintmax_t seenSize = 0;
    std::error_code ec;
    const auto& file = engine.config().prefsFile;
    const auto t = std::filesystem::last_write_time(file, ec);
    if (ec) return;
    const auto size = std::filesystem::file_size(file, ec);
    if (t != seen || size != seenSize) {
        seen = t;
        seenSize = size;
        webSaveData();
    }
}
#endif

std::filesystem::path shotPath(const std::filesystem::path& dir, uint64_t frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05llu.png", static_cast<unsigned long long>(frame));
    return dir / name;
}

bool prepareShotDir(const RunOptions& o, RunResult& r) {
    if (o.shots.empty()) return true;
    std::error_code ec;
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
        r.exitCode = 1;
        return false;
    }
    ++r.screenshots;
    return true;
}

// The window's renderer. A GPU draws through SDL's accelerated renderer. Without one, an
// accelerated renderer would be OpenGL emulated on the CPU: slower than SDL's own software
// renderer, and its libraries alone take tens of megabytes. So without a GPU render node
// (/dev/dri/renderD*) the software renderer presents straight to the window's surface.
// HOOPVALE_RENDERER=software or =gpu overrides the choice.
SDL_Renderer* createWindowRenderer(SDL_Window* window) {
    const char* forced = std::getenv("HOOPVALE_RENDERER");
    const std::string want = forced ? forced : "";
    bool gpu = want == "gpu";
#ifdef __EMSCRIPTEN__
    gpu = want != "software";  // a browser draws through WebGL
#endif
    if (want.empty() && !gpu) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
            if (entry.path().filename().string().rfind("renderD", 0) == 0) gpu = true;
        }
    }
#ifdef __EMSCRIPTEN__
    gpu = want != "software";  // a browser draws through WebGL
#endif
    if (gpu) {
        if (SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED)) return r;
    }
    // A window surface of its own, never one emulated through OpenGL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

// For start-up measurements (scripts/bench): with HOOPVALE_PRESENT_STAMP set, the moment the
// first frame is on screen goes to stderr on the monotonic clock, which the measuring process
// shares.
void stampFirstPresent() {
    if (!std::getenv("HOOPVALE_PRESENT_STAMP")) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(stderr, "first-present %lld\n",
                 static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

}  // namespace

RunResult runHeadless(Engine& engine, const RunOptions& o) {
    RunResult r;
    // Every headless run draws the same random numbers, so a scripted run plays the same.
    Random::shared().seed(Random::kHeadlessSeed);
    if (!prepareShotDir(o, r)) return r;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* sdl = nullptr;
    std::unique_ptr<Renderer> renderer;
    if (!o.shots.empty()) {
        // A software renderer on a surface needs no video driver and draws the same every run.
        surface =
            SDL_CreateRGBSurfaceWithFormat(0, o.width, o.height, 32, SDL_PIXELFORMAT_ARGB8888);
        sdl = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
        if (!sdl) {
            r.exitCode = 1;
            r.error = std::string("cannot create the software renderer: ") + SDL_GetError();
            if (surface) SDL_FreeSurface(surface);
            return r;
        }
        renderer = std::make_unique<Renderer>(sdl, o.fontFile);
    }
    for (uint64_t f = 0; f < o.frames && !quitRequested(); ++f) {
        engine.input.beginFrame();
        if (o.script) o.script->apply(f, engine.input);
        // Answers from the network arrive between frames; headless runs wait for them so that
        // every run plays the same.
        HttpClient::pumpShared(true);
        engine.frame(kFrameTime);
        ++r.frames;
        if (renderer && o.shots.count(f)) {
            engine.render(*renderer);
            SDL_RenderPresent(sdl);
            saveShot(surface, shotPath(o.screenshotDir, f), r);
        }
        if (engine.quitRequested()) break;
    }
    renderer.reset();
    if (sdl) SDL_DestroyRenderer(sdl);
    if (surface) SDL_FreeSurface(surface);
    engine.shutdown();
    return r;
}

RunResult runWindow(Engine& engine, const RunOptions& o) {
    RunResult r;
    if (!prepareShotDir(o, r)) return r;
    const char* forced = std::getenv("SDL_VIDEODRIVER");
    const bool chosen = forced && *forced;
#ifdef __linux__
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!chosen && !(x11 && *x11) && !(wayland && *wayland)) {
        r.exitCode = 1;
        r.error =
            "no display available (neither DISPLAY nor WAYLAND_DISPLAY is set); "
            "run with --headless to play without a window";
        return r;
    }
#endif
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        r.exitCode = 1;
        r.error = std::string("no display available (") + SDL_GetError() +
                  "); run with --headless to play without a window";
        return r;
    }
    // SDL falls back to an invisible driver when no display answers; that is no window at all.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!chosen && (driver == "offscreen" || driver == "dummy")) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        r.exitCode = 1;
        r.error = "no display available; run with --headless to play without a window";
        return r;
    }
    SDL_Window* window =
        SDL_CreateWindow("Hoopvale", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, o.width,
                         o.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        r.exitCode = 1;
        r.error = std::string("cannot open a window (") + SDL_GetError() +
                  "); run with --headless to play without a window";
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return r;
    }
    SDL_Renderer* sdl = createWindowRenderer(window);
    if (!sdl) {
        r.exitCode = 1;
        r.error = std::string("cannot create a renderer: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        return r;
    }
    // Sound once a window stands: without a display the run ends above with one clear line.
    engine.audio().openDevice();
    {
        // Portrait design resolution, letterboxed into whatever the window is: the renderer
        // maps design pixels to the output, and pointer positions are mapped back here.
        Renderer renderer(sdl, o.fontFile);
        auto design = [&](int x, int y) {
            int ww = 1, wh = 1, pw = 1, ph = 1;
            SDL_GetWindowSize(window, &ww, &wh);
            SDL_GetRendererOutputSize(sdl, &pw, &ph);
            const Vec2 px{static_cast<float>(x) * static_cast<float>(pw) / static_cast<float>(ww),
                          static_cast<float>(y) * static_cast<float>(ph) / static_cast<float>(wh)};
            return renderer.outputToDesign(px);
        };
        bool running = true;
        bool paused = false;
        int w = 0, h = 0;
        uint64_t f = 0;
        // One game frame: window events, the scripted pointer of a replay, the frame itself.
        auto step = [&] {
            engine.input.beginFrame();
            SDL_Event ev;
            while (SDL_PollEvent(&ev)) {
                switch (ev.type) {
                    case SDL_QUIT:
                        running = false;
                        break;
                    case SDL_KEYDOWN:
                        // Escape on a desktop, the back button on a phone: one step back.
                        if (!ev.key.repeat && (ev.key.keysym.scancode == SDL_SCANCODE_ESCAPE ||
                                               ev.key.keysym.scancode == SDL_SCANCODE_AC_BACK))
                            engine.input.back = true;
                        // F5 loads the running scene's file again, for trying a level as it is
                        // edited; a file that no longer loads is refused and the scene stays.
                        if (!ev.key.repeat && ev.key.keysym.scancode == SDL_SCANCODE_F5) {
                            if (const Scene* s = engine.activeScene()) {
                                logInfo("F5: reloading scene " + std::to_string(s->buildIndex));
                                engine.loadScene(s->buildIndex);
                            }
                        }
                        if (ev.key.keysym.scancode == SDL_SCANCODE_BACKSPACE)
                            ++engine.input.backspaces;
                        break;
                    case SDL_TEXTINPUT:
                        engine.input.text += ev.text.text;
                        break;
                    case SDL_MOUSEBUTTONDOWN:
                        if (ev.button.button == SDL_BUTTON_LEFT && !engine.input.pointer.held) {
                            engine.input.press(design(ev.button.x, ev.button.y));
                        }
                        break;
                    case SDL_MOUSEMOTION:
                        engine.input.move(design(ev.motion.x, ev.motion.y));
                        break;
                    case SDL_MOUSEBUTTONUP:
                        if (ev.button.button == SDL_BUTTON_LEFT && engine.input.pointer.held) {
                            engine.input.release(design(ev.button.x, ev.button.y));
                        }
                        break;
                    case SDL_WINDOWEVENT:
                        if (ev.window.event == SDL_WINDOWEVENT_MINIMIZED && !paused) {
                            paused = true;
                            engine.setPaused(true);
                        } else if ((ev.window.event == SDL_WINDOWEVENT_RESTORED ||
                                    ev.window.event == SDL_WINDOWEVENT_SHOWN) &&
                                   paused) {
                            paused = false;
                            engine.setPaused(false);
                        }
                        break;
                    case SDL_APP_WILLENTERBACKGROUND:
                        if (!paused) {
                            paused = true;
                            engine.setPaused(true);
                        }
                        break;
                    case SDL_APP_DIDENTERFOREGROUND:
                        if (paused) {
                            paused = false;
                            engine.setPaused(false);
                        }
                        break;
                    default:
                        break;
                }
            }
            if (o.script) o.script->apply(f, engine.input);
            // Touch screens: count the fingers of the first touch device.
            int touches = 0;
            if (SDL_GetNumTouchDevices() > 0)
                touches = SDL_GetNumTouchFingers(SDL_GetTouchDevice(0));
            engine.input.touchCount = touches > 0 ? touches : (engine.input.pointer.held ? 1 : 0);

            HttpClient::pumpShared();
            engine.frame(kFrameTime);
            ++r.frames;
            // The game quits, or a signal (SIGTERM, SIGINT) asks it to.
            if (engine.quitRequested() || quitRequested()) running = false;
        };
        // Draws what the last frame left, saves it when asked for, and presents it.
        bool presented = false;
        auto draw = [&] {
            engine.render(renderer);
            if (o.shots.count(f)) {
                SDL_GetRendererOutputSize(sdl, &w, &h);
                SDL_Surface* s =
                    SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
                if (s && SDL_RenderReadPixels(sdl, nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels,
                                              s->pitch) == 0) {
                    saveShot(s, shotPath(o.screenshotDir, f), r);
                }
                if (s) SDL_FreeSurface(s);
            }
            SDL_RenderPresent(sdl);
            if (!presented) {
                presented = true;
                stampFirstPresent();
            }
        };
        auto more = [&] { return running && (o.frames == 0 || f < o.frames); };
#ifdef __EMSCRIPTEN__
        // The browser calls back once per display refresh (its animation frames). Game rules
        // still run in 1/60 s frames, so a 120 Hz screen plays at the speed of a 60 Hz one and
        // a replay plays frame for frame as it does headless.
        double last = emscripten_get_now() / 1000.0;
        double owed = 0;
        std::function<void()> tick = [&] {
            const double now = emscripten_get_now() / 1000.0;
            owed = std::min(owed + (now - last), 4 * kFrameTime);  // a hidden tab does not race
            last = now;
            bool stepped = false;
            // A refresh a little early still counts as a frame: timer jitter must not turn
            // one frame a refresh into none, then two.
            while (owed > 0.75 * kFrameTime && more()) {
                step();
                owed -= kFrameTime;
                stepped = true;
                ++f;
            }
            if (owed < -0.5 * kFrameTime) owed = -0.5 * kFrameTime;
            if (stepped) {
                draw();
                // What a refresh costs the page (game frames and drawing), for its benchmark.
                const double spent = emscripten_get_now() - now * 1000.0;
                webFrameMs = webFrameMs == 0 ? spent : 0.95 * webFrameMs + 0.05 * spent;
            }
            webAfterFrames(engine);
            if (!more()) emscripten_cancel_main_loop();
        };
        webEngine = &engine;
        // Never returns: the page keeps running the loop (this stack frame stays in place).
        emscripten_set_main_loop_arg([](void* t) { (*static_cast<std::function<void()>*>(t))(); },
                                     &tick, 0, 1);
#else
        const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
        double next = static_cast<double>(SDL_GetPerformanceCounter()) / freq;
        for (; more(); ++f) {
            step();
            // Game rules run once per frame, so frames are paced at 60 Hz on every display.
            draw();
            next += kFrameTime;
            const double now = static_cast<double>(SDL_GetPerformanceCounter()) / freq;
            if (next > now) {
                SDL_Delay(static_cast<Uint32>((next - now) * 1000.0));
            } else if (now - next > 0.25) {
                next = now;  // far behind (a stall): start pacing afresh instead of racing
            }
        }
#endif
    }
    engine.shutdown();
    SDL_DestroyRenderer(sdl);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return r;
}

#ifdef __EMSCRIPTEN__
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
        j["timeScale"] = webEngine->time.timeScale;
        j["frames"] = webEngine->time.frameCount;
        j["frameMs"] = webFrameMs;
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
#endif

}  // namespace hv
