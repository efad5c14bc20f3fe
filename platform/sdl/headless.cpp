// The headless run: fixed 1/60 s frames, no display, software-rendered screenshots.
#include "platform/sdl/runner.h"

#include <SDL.h>

#include <memory>
#include <string>

#include "platform/audio/audio.h"
#include "platform/audio/wav.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/render/renderer.h"
#include "platform/render/scene_draw.h"
#include "platform/sdl/input_script.h"
#include "platform/sdl/shots.h"
#include "platform/services/clock.h"
#include "platform/services/http.h"

namespace hv {

RunResult runHeadless(Engine& engine, const RunOptions& o) {
    RunResult r;
    // Every headless run draws the same random numbers, so a scripted run plays the same.
    if (o.firstFrame == 0) Random::shared().seed(Random::kHeadlessSeed);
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
    // The mixed sound, frame by frame: each frame adds exactly its 1/60 s of samples.
    WavWriter wav;
    if (!o.audioOut.empty()) {
        if (std::string err = wav.open(o.audioOut, kSampleRate); !err.empty()) {
            r.exitCode = 1;
            r.error = err;
            renderer.reset();
            if (sdl) SDL_DestroyRenderer(sdl);
            if (surface) SDL_FreeSurface(surface);
            return r;
        }
        audio(engine).capture([&wav](const float* s, std::size_t n) { wav.write(s, n); });
    }
    for (uint64_t f = o.firstFrame; f < o.firstFrame + o.frames && !quitRequested(); ++f) {
        engine.input.beginFrame();
        if (o.script) o.script->apply(f, engine.input);
        // Answers from the network arrive between frames; headless runs wait for them so that
        // every run plays the same.
        HttpClient::pumpShared(true);
        engine.frame(kFrameTime);
        ++r.frames;
        if (renderer && o.shots.count(f)) {
            drawScene(engine, *renderer);
            SDL_RenderPresent(sdl);
            saveShot(surface, shotPath(o.screenshotDir, f), r);
        }
        if (engine.quitRequested()) break;
    }
    if (!o.audioOut.empty()) {
        audio(engine).capture({});
        if (std::string err = wav.close(); !err.empty()) {
            r.exitCode = 1;
            r.error = err;
        }
    }
    renderer.reset();
    if (sdl) SDL_DestroyRenderer(sdl);
    if (surface) SDL_FreeSurface(surface);
    engine.shutdown();
    return r;
}

}  // namespace hv
