#include "platform/sdl/window.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/audio/audio.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/render/renderer.h"
#include "platform/render/scene_draw.h"
#include "platform/sdl/input_script.h"
#include "platform/sdl/session_bus.h"
#include "platform/sdl/shots.h"
#include "platform/sdl/stamps.h"
#include "platform/services/http.h"

namespace hv {

namespace {

// The window's renderer. A GPU draws through SDL's accelerated renderer. Without one, an
// accelerated renderer would be OpenGL emulated on the CPU: slower than SDL's own software
// renderer, and its libraries alone take tens of megabytes. So without a GPU the software
// renderer presents straight to the window's surface. HOOPVALE_RENDERER=software or =gpu
// overrides the choice.
SDL_Renderer* createWindowRenderer(SDL_Window* window, bool gpuByDefault) {
    const char* forced = std::getenv("HOOPVALE_RENDERER");
    const std::string want = forced ? forced : "";
    const bool gpu = want.empty() ? gpuByDefault : want == "gpu";
    if (gpu) {
        if (SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED)) return r;
    }
    // A window surface of its own, never one emulated through OpenGL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

// Why a window cannot open, or an empty text when a display is there to try.
std::string displayMissing(bool chosen) {
#ifdef __linux__
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!chosen && !(x11 && *x11) && !(wayland && *wayland))
        return "no display available (neither DISPLAY nor WAYLAND_DISPLAY is set); "
               "run with --headless to play without a window";
#else
    (void)chosen;
#endif
    return {};
}

}  // namespace

bool hasGpuRenderNode() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
}

GameWindow::GameWindow(Engine& engine, const RunOptions& options, RunResult& result)
    : engine_(engine), options_(options), result_(result) {}

std::unique_ptr<GameWindow> GameWindow::open(Engine& engine, const RunOptions& o, RunResult& r,
                                             bool gpuByDefault, ShowChanges show) {
    if (!prepareShotDir(o, r)) return nullptr;
    const char* forced = std::getenv("SDL_VIDEODRIVER");
    const bool chosen = forced && *forced;
    auto fail = [&](std::string why) {
        r.exitCode = 1;
        r.error = std::move(why);
        return nullptr;
    };
    if (std::string why = displayMissing(chosen); !why.empty()) return fail(why);
    refuseSessionBusLaunch();
    // High-density screens report their real pixels (a no-op where the system never scales).
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return fail(std::string("no display available (") + SDL_GetError() +
                    "); run with --headless to play without a window");
    // SDL falls back to an invisible driver when no display answers; that is no window at all.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!chosen && (driver == "offscreen" || driver == "dummy")) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return fail("no display available; run with --headless to play without a window");
    }
    std::unique_ptr<GameWindow> w(new GameWindow(engine, o, r));
    WindowPlace& place = w->place_;
    place.width = o.width;
    place.height = o.height;
    if (!o.settingsFile.empty()) {
        place = rememberedPlace(engine.settings(), place, currentDisplays());
        if (o.sizeGiven) {
            place.width = o.width;
            place.height = o.height;
        }
    }
    // High-density screens: the window asks for real pixels, and the renderer draws at the
    // output's pixel size (design() maps window points to those pixels).
    w->window_ = SDL_CreateWindow("Hoopvale", place.x, place.y, place.width, place.height,
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w->window_)
        return fail(std::string("cannot open a window (") + SDL_GetError() +
                    "); run with --headless to play without a window");
    w->keepPlace();
    if (place.fullscreen) {
        place.fullscreen = false;
        w->toggleFullscreen();
    }
    if (show) {
        // Drawn into a target texture (resized with the window without losing the textures
        // made for this renderer); the renderer's own surface is never drawn to.
        w->show_ = std::move(show);
        w->base_ = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_ARGB8888);
        if (w->base_) w->sdl_ = SDL_CreateSoftwareRenderer(w->base_);
    } else {
        w->sdl_ = createWindowRenderer(w->window_, gpuByDefault);
    }
    if (!w->sdl_) return fail(std::string("cannot create a renderer: ") + SDL_GetError());
    // Portrait design resolution, letterboxed into whatever the window is: the renderer maps
    // design pixels to the output, and pointer positions are mapped back by design().
    w->renderer_ = std::make_unique<Renderer>(w->sdl_, o.fontFile);
    if (w->show_) {
        w->renderer_->keepPixels(true);
        w->fitPicture();
        if (!w->picture_) return fail(std::string("cannot create a picture: ") + SDL_GetError());
    }
    // SDL's software renderer draws into the window's own surface and puts it on screen at each
    // present (1-4 ms through the X server even when the frame is the last one again): a frame
    // that would show exactly what the window shows is not drawn or presented again. The
    // window's pixels are put back when it is exposed.
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(w->sdl_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE)) {
        w->keepShown_ = true;
        // The window's surface keeps its pixels too: a frame is drawn again only where it
        // changed, and only those rectangles are put on screen.
        if (!w->show_) w->renderer_->keepPixels(true);
    }
    engine.holdUntilShown();
    return w;
}

GameWindow::~GameWindow() {
    if (window_ && !options_.settingsFile.empty()) {
        keepPlace();
        if (std::string err = saveWindowPlace(options_.settingsFile, place_); !err.empty())
            logWarn("the window's place is not kept: " + err);
    }
    const bool opened = renderer_ != nullptr;
    renderer_.reset();
    if (opened) engine_.shutdown();
    if (picture_) SDL_DestroyTexture(picture_);
    if (sdl_) SDL_DestroyRenderer(sdl_);
    if (base_) SDL_FreeSurface(base_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

Vec2 GameWindow::design(int x, int y) const {
    int ww = 1, wh = 1, pw = 1, ph = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(sdl_, &pw, &ph);
    const Vec2 px{static_cast<float>(x) * static_cast<float>(pw) / static_cast<float>(ww),
                  static_cast<float>(y) * static_cast<float>(ph) / static_cast<float>(wh)};
    return renderer_->outputToDesign(px);
}

void GameWindow::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    pauseDrawn_ = false;
    if (renderer_) renderer_->outputLost();  // the picture changes (dimmed, or no longer)
    logInfo(paused ? "paused: the window is left" : "resumed");
    // Keys let go while the window was away never arrive: nothing stays held.
    if (paused) engine_.input.controls.releaseAll();
    audio(engine_).setHeld(paused);
    engine_.setPaused(paused);
}

// Paused while the window is minimised, in the background or without the focus. A replay
// plays on: it needs no player.
void GameWindow::updatePause() {
#ifdef __EMSCRIPTEN__
    // A page plays on without the keyboard focus (a click into the browser's own bar); the
    // browser itself stops a hidden tab.
    const bool away = minimized_ || background_;
#else
    const bool away = !focused_ || minimized_ || background_;
#endif
    setPaused(!options_.script && away);
}

void GameWindow::keepPlace() {
    if (SDL_GetWindowFlags(window_) &
        (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED))
        return;
    SDL_GetWindowPosition(window_, &place_.x, &place_.y);
    SDL_GetWindowSize(window_, &place_.width, &place_.height);
    // A new window is placed by its frame: the place kept is the frame's, so that the window
    // opens where it was and does not creep by its title bar at every start.
    int top = 0, left = 0;
    if (SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr) == 0) {
        place_.x -= left;
        place_.y -= top;
    }
}

// Desktop fullscreen: the window covers its display at the display's own mode, and the
// renderer letterboxes the portrait design into it. Leaving it restores the window as it was.
void GameWindow::toggleFullscreen() {
    const bool on = !place_.fullscreen;
    if (on) keepPlace();
    if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        logWarn(std::string("cannot switch fullscreen: ") + SDL_GetError());
        return;
    }
    place_.fullscreen = on;
    pauseDrawn_ = false;
    if (!on) {
        int top = 0, left = 0;
        SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr);
        SDL_SetWindowSize(window_, place_.width, place_.height);
        SDL_SetWindowPosition(window_, place_.x + left, place_.y + top);
    }
    logInfo(on ? "fullscreen" : "windowed");
}

void GameWindow::onKeyDown(const SDL_KeyboardEvent& key) {
    const SDL_Scancode code = key.keysym.scancode;
    // F5 loads the running scene's file again, for trying a level as it is edited; a file that
    // no longer loads is refused and the scene stays.
    if (!key.repeat && code == SDL_SCANCODE_F5) {
        if (const Scene* s = engine_.activeScene()) {
            logInfo("F5: reloading scene " + std::to_string(s->buildIndex));
            engine_.loadScene(s->buildIndex);
        }
    }
}

void GameWindow::onMouseButton(const SDL_MouseButtonEvent& button, bool down) {
    if (button.button != SDL_BUTTON_LEFT) return;
    Input& in = engine_.input;
    if (down && !in.pointer.held) in.press(design(button.x, button.y));
    if (!down && in.pointer.held) in.release(design(button.x, button.y));
}

void GameWindow::onWindowEvent(const SDL_WindowEvent& window) {
    switch (window.event) {
        case SDL_WINDOWEVENT_MINIMIZED:
            minimized_ = true;
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
            minimized_ = false;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            focused_ = false;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            focused_ = true;
            break;
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            keepPlace();
            pauseDrawn_ = false;
            // A canvas or window surface set to a size, even its own, is blank until it is
            // drawn whole again; a moved window is shown whole again too.
            renderer_->outputLost();
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            pauseDrawn_ = false;
            renderer_->outputLost();  // what the window showed may be gone: drawn again
            break;
        default:
            break;
    }
    updatePause();
}

void GameWindow::pollEvents() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_KEYDOWN || ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_FINGERDOWN)
            touched_ = true;
        switch (ev.type) {
            case SDL_QUIT:
                running_ = false;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                WindowAction action = WindowAction::None;
                devices_.handle(ev, engine_.input, &action);
                if (action == WindowAction::ToggleFullscreen) toggleFullscreen();
                if (ev.type == SDL_KEYDOWN) onKeyDown(ev.key);
                break;
            }
            case SDL_TEXTINPUT:
                engine_.input.text += ev.text.text;
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                onMouseButton(ev.button, ev.type == SDL_MOUSEBUTTONDOWN);
                break;
            case SDL_MOUSEMOTION:
                engine_.input.move(design(ev.motion.x, ev.motion.y));
                break;
            case SDL_WINDOWEVENT:
                onWindowEvent(ev.window);
                break;
            case SDL_APP_WILLENTERBACKGROUND:
                background_ = true;
                updatePause();
                break;
            case SDL_APP_DIDENTERFOREGROUND:
                background_ = false;
                updatePause();
                break;
            default:
                devices_.handle(ev, engine_.input);  // game controllers
                break;
        }
    }
}

// Touch screens: count the fingers of the first touch device.
void GameWindow::countTouches() {
    Input& in = engine_.input;
    int touches = 0;
    if (SDL_GetNumTouchDevices() > 0) touches = SDL_GetNumTouchFingers(SDL_GetTouchDevice(0));
    in.touchCount = touches > 0 ? touches : (in.pointer.held ? 1 : 0);
}

void GameWindow::step() {
    stamps_.frameBegan();
    engine_.input.beginFrame();
    pollEvents();
    // Paused, the game's time stands still: no frame runs until the window is back (a signal
    // still ends the run).
    if (paused_) {
        if (quitRequested()) running_ = false;
        return;
    }
    if (options_.script) options_.script->apply(frame, engine_.input);
    countTouches();
    HttpClient::pumpShared();
    engine_.frame(kFrameTime);
    ++result_.frames;
    // The game quits, or a signal (SIGTERM, SIGINT) asks it to.
    if (engine_.quitRequested() || quitRequested()) running_ = false;
}

void GameWindow::openSoundWhenDue() {
    // Sound once the first frame is on screen (the device takes milliseconds to open; the
    // voices moved on with the frames until then, so nothing is late), and where sound may
    // start only from a touch (a page), at the first touch.
    if (soundOpened_ || !presented_ || (soundOnTouch_ && !touched_)) return;
    soundOpened_ = true;
    audio(engine_).openDevice();
}

void GameWindow::fitPicture() {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    w = std::max(1, w);
    h = std::max(1, h);
    int pw = 0, ph = 0;
    if (picture_ && SDL_QueryTexture(picture_, nullptr, nullptr, &pw, &ph) == 0 && pw == w &&
        ph == h)
        return;
    SDL_SetRenderTarget(sdl_, nullptr);
    if (picture_) SDL_DestroyTexture(picture_);
    picture_ = SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!picture_) {
        logError(std::string("cannot create a picture to draw into: ") + SDL_GetError());
        return;
    }
    SDL_SetRenderTarget(sdl_, picture_);
    // Left as it comes: every rectangle is copied in before it is shown, and the first frame
    // is shown whole (filling megabytes a byte at a time was a tenth of a page's start).
    shownBytes_ = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    shown_.reset(new uint8_t[shownBytes_]);
    renderer_->outputLost();
}

// The changed rectangles, copied out of the picture in the byte order a page's canvas takes.
void GameWindow::showPicture() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(sdl_, &w, &h);
    if (shownBytes_ != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) return;
    const std::span<const SDL_Rect> changed = renderer_->changes();
    for (const SDL_Rect& r : changed) {
        uint8_t* at = shown_.get() + (static_cast<std::size_t>(r.y) * static_cast<std::size_t>(w) +
                                      static_cast<std::size_t>(r.x)) *
                                         4;
        SDL_RenderReadPixels(sdl_, &r, SDL_PIXELFORMAT_ABGR8888, at, w * 4);
    }
    show_(shown_.get(), w, h, changed);
}

void GameWindow::saveFrame() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(sdl_, &w, &h);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (s &&
        SDL_RenderReadPixels(sdl_, nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels, s->pitch) == 0) {
        saveShot(s, shotPath(options_.screenshotDir, frame), result_);
    }
    if (s) SDL_FreeSurface(s);
}

void GameWindow::draw() {
    openSoundWhenDue();
    if (paused_ && pauseDrawn_) return;  // the paused picture stays as it is
    if (show_) {
        fitPicture();
        if (!picture_) return;
    }
    // A frame the output still shows is not drawn again (where it keeps its pixels), unless
    // it is to be saved.
    const bool shot = options_.shots.count(frame) != 0;
    renderer_->keepShownFrames(keepShown_ && !shot);
    // The software renderer draws into the window's surface: big shades are blended there.
    if (!show_ && renderer_->keepsPixels()) renderer_->directOutput(SDL_GetWindowSurface(window_));
    if (!drawScene(engine_, *renderer_)) {
        // Nothing changed where the output keeps its pixels: it holds the frame to save.
        if (shot) saveFrame();
        return;
    }
    if (paused_) {
        renderer_->shown(0);
        // The game as it stood, dimmed, and a word that it waits.
        renderer_->setScreenSpace(true);
        renderer_->fillRect({540, 960}, {1080, 1920}, 0, Color{8, 12, 28, 150});
        renderer_->text("Paused", {540, 900}, 120, Color{255, 255, 255, 255});
        renderer_->text("Come back to play on", {540, 1030}, 52, Color{200, 210, 240, 255});
        renderer_->setScreenSpace(false);
        pauseDrawn_ = true;
    }
    if (shot) saveFrame();
    if (show_) {
        showPicture();
    } else if (renderer_->keepsPixels()) {
        // Only what changed goes to the screen (the whole window after an expose or a resize).
        const std::span<const SDL_Rect> changed = renderer_->changes();
        SDL_RenderFlush(sdl_);
        SDL_UpdateWindowSurfaceRects(window_, changed.data(), static_cast<int>(changed.size()));
    } else {
        SDL_RenderPresent(sdl_);
    }
    ++presents_;
    stamps_.framePresented();
    if (!presented_) {
        // Game controllers once the first frame is on screen (they take milliseconds to open;
        // those already plugged in arrive as events of the next frame).
        presented_ = true;
        devices_.open();
        engine_.firstShown();
    }
    openSoundWhenDue();
}

bool GameWindow::more() const {
    return running_ && (options_.frames == 0 || frame < options_.frames);
}

}  // namespace hv
