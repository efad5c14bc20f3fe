#include "platform/sdl/runner.h"

#include <SDL.h>

#include <memory>

#include "platform/sdl/window.h"

namespace hv {

// The desktop paces frames at 60 Hz itself: game rules run once per frame, so a level plays the
// same on every display.
RunResult runWindow(Engine& engine, const RunOptions& o) {
    RunResult r;
    std::unique_ptr<GameWindow> window = GameWindow::open(engine, o, r, hasGpuRenderNode());
    if (!window) return r;
    const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
    double next = static_cast<double>(SDL_GetPerformanceCounter()) / freq;
    for (; window->more(); ++window->frame) {
        // Fast-forwarded, the refresh draws (and saves a shot of) the last of its frames.
        for (int i = 1; i < o.framesPerRefresh && window->more(); ++i, ++window->frame)
            window->step();
        if (!window->more()) break;
        window->step();
        window->draw();
        next += kFrameTime;
        const double now = static_cast<double>(SDL_GetPerformanceCounter()) / freq;
        if (next > now) {
            SDL_Delay(static_cast<Uint32>((next - now) * 1000.0));
        } else if (now - next > 0.25) {
            next = now;  // far behind (a stall): start pacing afresh instead of racing
        }
    }
    return r;
}

}  // namespace hv
