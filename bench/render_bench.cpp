// A level's costs: a frame without drawing (pointer free or held), a frame drawn through the
// software renderer at the window's size and at the design size, the level load, and the PNG
// encoding of a screenshot. Run: build/bench_render (scripts/bench prints them with targets).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <filesystem>

#include "game/register.h"
#include "platform/builtin.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/project.h"
#include "platform/render/camera.h"
#include "platform/render/png.h"
#include "platform/render/renderer.h"
#include "tools/levelcheck.h"

namespace hv {
namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::unique_ptr<Engine> level(int index) {
    auto e = makeCheckEngine(HOOPVALE_CONTENT_DIR);
    e->loadSceneNow(*e->sceneTable().byIndex(index));
    for (int i = 0; i < 60; ++i)
        e->frame(1.0 / 60);
    return e;
}

// A level frame without drawing: the level's behaviours, its physics, and with the pointer held
// on the ball, the aim and its predicted path.
void BM_LevelFrame(benchmark::State& state) {
    auto e = level(2);
    const bool held = state.range(0) != 0;
    const GameObject* ball = e->findWithTag("Player");
    const Camera* cam = e->mainCamera();
    const Vec2 at = ball && cam ? cam->worldToScreen(ball->worldPosition().xy()) : Vec2{540, 1500};
    if (held) {
        e->input.beginFrame();
        e->input.press(at);
        e->frame(1.0 / 60);
    }
    int i = 0;
    for (auto _ : state) {
        e->input.beginFrame();
        if (held)
            e->input.move({at.x - static_cast<float>(i % 80), at.y + static_cast<float>(i % 60)});
        e->frame(1.0 / 60);
        ++i;
    }
}
BENCHMARK(BM_LevelFrame)->ArgName("held")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Loading a level scene from its file, as the level buttons do.
void BM_LevelLoad(benchmark::State& state) {
    auto e = level(1);
    const SceneEntry& entry = *e->sceneTable().byIndex(3);
    for (auto _ : state)
        e->loadSceneNow(entry);
}
BENCHMARK(BM_LevelLoad)->Unit(benchmark::kMillisecond);

// A software renderer on a surface, as headless runs and GPU-less windows draw.
struct Canvas {
    SDL_Surface* surface;
    SDL_Renderer* sdl;
    Canvas(int w, int h)
        : surface(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888)),
          sdl(SDL_CreateSoftwareRenderer(surface)) {}
    ~Canvas() {
        SDL_DestroyRenderer(sdl);
        SDL_FreeSurface(surface);
    }
};

// Drawing only: the level stands still between frames except for what moves on its own, as
// a level waiting for the player's shot does. The first frames paint the caches.
void BM_LevelFrameSoftware(benchmark::State& state) {
    auto e = level(static_cast<int>(state.range(0)));
    Canvas c(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    Renderer r(c.sdl, kFont);
    for (int i = 0; i < 40; ++i)
        e->render(r);
    for (auto _ : state) {
        e->render(r);
        SDL_RenderPresent(c.sdl);
    }
}
BENCHMARK(BM_LevelFrameSoftware)
    ->ArgNames({"level", "w", "h"})
    ->Args({1, 540, 960})
    ->Args({2, 540, 960})
    ->Args({3, 540, 960})
    ->Args({1, 1080, 1920})
    ->Unit(benchmark::kMillisecond);

void BM_PngEncode(benchmark::State& state) {
    auto e = level(1);
    Canvas c(540, 960);
    Renderer r(c.sdl, kFont);
    e->render(r);
    SDL_RenderPresent(c.sdl);
    std::vector<uint8_t> png;
    for (auto _ : state)
        benchmark::DoNotOptimize(encodePng(c.surface, png));
}
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hv

BENCHMARK_MAIN();
