// A game window: opening it, turning its events into the engine's input, one game frame, and
// drawing. The desktop runner (runner.cpp) and the browser runner (web/) pace it each their way.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/core/math.h"
#include "platform/sdl/devices.h"
#include "platform/sdl/runner.h"
#include "platform/sdl/stamps.h"
#include "platform/sdl/window_place.h"

namespace hv {

class Engine;
class Renderer;

// Shows frames that are drawn into a picture of our own (a page's canvas): `rgba` holds the
// picture's `width` x `height` pixels, bytes in R, G, B, A order, rows without padding; only
// the `changed` rectangles differ from what was shown before.
using ShowChanges = std::function<void(const uint8_t* rgba, int width, int height,
                                       std::span<const SDL_Rect> changed)>;

class GameWindow {
  public:
    // Opens the window, its renderer and the sound device. On failure returns null with the
    // reason in `result`. `gpuByDefault`: draw through an accelerated renderer unless
    // HOOPVALE_RENDERER=software says otherwise. With `show`, frames are drawn by the software
    // renderer into a picture of the window's pixel size that keeps its pixels, and each
    // frame's changes go to `show` instead of SDL's presenting.
    static std::unique_ptr<GameWindow> open(Engine& engine, const RunOptions& options,
                                            RunResult& result, bool gpuByDefault,
                                            ShowChanges show = {});
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    // One game frame of number `frame`: window events, the scripted pointer of a replay, the
    // engine's frame.
    void step();
    // Draws what the last frame left, saves it when frame `frame` is asked for, presents it.
    void draw();
    // The window is still open and frames remain.
    bool more() const;
    // The game stands still: the window lost the focus or is minimised.
    bool paused() const { return paused_; }
    // Frames put on screen so far (a frame the window already shows is not presented again).
    uint64_t presents() const { return presents_; }

    uint64_t frame = 0;
    SDL_Window* sdlWindow() const { return window_; }
    // The output keeps showing the last frame presented until the next (a browser's canvas;
    // on the desktop, set for SDL's software renderer): a frame that would draw it again is
    // left out.
    void keepShownFrames() { keepShown_ = true; }
    // Sound may start only from a touch, a click or a key (a page): the sound device opens
    // then, not with the first frame.
    void openSoundOnFirstTouch() { soundOnTouch_ = true; }

  private:
    GameWindow(Engine& engine, const RunOptions& options, RunResult& result);
    void pollEvents();
    void onKeyDown(const SDL_KeyboardEvent& key);
    void onMouseButton(const SDL_MouseButtonEvent& button, bool down);
    void onWindowEvent(const SDL_WindowEvent& window);
    void setPaused(bool paused);
    void updatePause();
    void toggleFullscreen();
    void keepPlace();  // the windowed size and place, while not fullscreen
    void countTouches();
    // A window pixel in design pixels (the renderer letterboxes the design into the window).
    Vec2 design(int x, int y) const;
    // With show_: the picture frames are drawn into follows the window's pixel size.
    void fitPicture();
    void showPicture();
    void saveFrame();  // the output as it stands, as frame `frame`

    Engine& engine_;
    const RunOptions& options_;
    RunResult& result_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    std::unique_ptr<Renderer> renderer_;
    ShowChanges show_;
    SDL_Surface* base_ = nullptr;       // the software renderer's own surface (unused: it draws
    SDL_Texture* picture_ = nullptr;    // into this target texture of the window's pixel size)
    std::unique_ptr<uint8_t[]> shown_;  // the picture's pixels as handed to show_
    std::size_t shownBytes_ = 0;
    bool running_ = true;
    bool paused_ = false;
    FrameStamps stamps_;
    bool focused_ = true, minimized_ = false, background_ = false;
    bool pauseDrawn_ = false;  // the paused picture is on screen
    bool soundOpened_ = false;
    bool keepShown_ = false;  // see keepShownFrames(); on for SDL's software renderer
    uint64_t presents_ = 0;
    bool soundOnTouch_ = false, touched_ = false, presented_ = false;
    void openSoundWhenDue();
    Devices devices_;
    WindowPlace place_;
};

// A GPU render node (/dev/dri/renderD*) is present.
bool hasGpuRenderNode();

}  // namespace hv
