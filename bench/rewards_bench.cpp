// Costs of the reward screens: a shop frame (its display pass over every skin), and drawing the
// shop page and the turning prize wheel with the software renderer.
// Run: build/bench_rewards
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <functional>

#include <cmath>

#include "game/register.h"
#include "game/rewards/wheel.h"
#include "platform/builtin.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/project.h"
#include "platform/prefs/store.h"
#include "platform/render/renderer.h"
#include "platform/render/scene_draw.h"
#include "tests/doubles.h"
#include "tools/levelcheck.h"

namespace hv {
namespace {

std::unique_ptr<Engine> scene(int index) {
    auto e = makeCheckEngine(HOOPVALE_CONTENT_DIR);
    e->settings().set("reachabilityUrl", "");
    e->prefs().setInt("firstland", 1);
    for (int n : {1, 4, 9, 16})
        e->prefs().setInt("haveBall" + std::to_string(n), 1);
    e->prefs().setInt("equipBall9", 1);
    e->loadSceneNow(*e->sceneTable().byIndex(index));
    for (int i = 0; i < 5; ++i)
        e->frame(1.0 / 60);
    return e;
}

void BM_ShopFrame(benchmark::State& state) {
    auto e = scene(46);
    for (auto _ : state)
        e->frame(1.0 / 60);
}
BENCHMARK(BM_ShopFrame)->Unit(benchmark::kMicrosecond);

// Drawn frames at 540x960 in software; `perFrame` runs before each one.
void render(benchmark::State& state, Engine& e, const std::function<void()>& perFrame = {}) {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, 540, 960, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(surface);
    {
        Renderer r(sdl, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
        for (auto _ : state) {
            if (perFrame) perFrame();
            drawScene(e, r);
            SDL_RenderPresent(sdl);
        }
    }
    SDL_DestroyRenderer(sdl);
    SDL_FreeSurface(surface);
}

void BM_ShopRenderedFrame(benchmark::State& state) {
    auto e = scene(46);
    render(state, *e);
}
BENCHMARK(BM_ShopRenderedFrame)->Unit(benchmark::kMicrosecond);

// The start scene with the wheel open and turning: a frame and its drawing.
void BM_TurningWheelFrame(benchmark::State& state) {
    auto e = scene(0);
    e->findByName("Wheel Button")->get<SpinnerTimer>()->Click();
    e->frame(1.0 / 60);
    WheelManager* m = e->findByName("Prize Wheel Face")->get<WheelManager>();
    auto w = std::make_unique<ScriptedSpinWheel>();  // keeps the wheel turning by hand
    m->useWheel(std::move(w));
    GameObject* face = e->findByName("Prize Wheel Face");
    render(state, *e, [&] {
        face->transform.rotation = std::fmod(face->transform.rotation + 13.f, 360.f);
        e->frame(1.0 / 60);
    });
}
BENCHMARK(BM_TurningWheelFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hv

BENCHMARK_MAIN();
