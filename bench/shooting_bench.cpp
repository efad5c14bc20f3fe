// Costs of a held pointer: the aim prediction, a whole sandbox frame, a software-rendered frame.
// Run: build/bench_shooting
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "game/register.h"
#include "game/shooting/ball_control.h"
#include "platform/builtin.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/project.h"
#include "platform/render/renderer.h"
#include "tools/levelcheck.h"

namespace hv {
namespace {

std::unique_ptr<Engine> sandbox(bool onlyTheBall) {
    auto e = makeCheckEngine(HOOPVALE_CONTENT_DIR);
    if (onlyTheBall) {
        e->loadSceneFromJson(nlohmann::json::parse(R"({"objects":[
            {"name":"Main Camera","tag":"MainCamera","components":[{"type":"Camera","orthoSize":10}]},
            {"template":"Ball","position":[0,-5]}]})"),
                             "Bench");
    } else {
        e->loadSceneNow(*e->sceneTable().byName("Sandbox"));
    }
    for (int i = 0; i < 30; ++i)
        e->frame(1.0 / 60);
    e->input.press({540, 1200});
    e->frame(1.0 / 60);
    return e;
}

void holdFrame(Engine& e, int i) {
    e.input.beginFrame();
    e.input.move({540.f - static_cast<float>(i % 100), 1300.f + static_cast<float>(i % 50)});
    e.frame(1.0 / 60);
}

void percentiles(benchmark::State& state, std::vector<double>& ns) {
    std::sort(ns.begin(), ns.end());
    state.counters["median_us"] = ns[ns.size() / 2] / 1000;
    state.counters["p99_us"] = ns[ns.size() * 99 / 100] / 1000;
}

// Times held frames one by one, for the median and the 99th percentile.
void timeHeldFrames(benchmark::State& state, Engine& e) {
    std::vector<double> ns;
    ns.reserve(1 << 20);
    int i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        holdFrame(e, i++);
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                         .count());
    }
    percentiles(state, ns);
}

// Ghost creation, 50 steps of the prediction world and the ghost's destruction: a held frame
// with time frozen, so nothing else runs but the frame's own bookkeeping.
void BM_PredictionPerHeldFrame(benchmark::State& state) {
    auto e = sandbox(true);
    e->setTimeScale(0);
    timeHeldFrames(state, *e);
}
BENCHMARK(BM_PredictionPerHeldFrame)->Unit(benchmark::kMicrosecond);

// A whole sandbox frame with the pointer held: physics of the level, the audio manager, the
// prediction. No rendering.
void BM_SandboxHeldFrame(benchmark::State& state) {
    auto e = sandbox(false);
    timeHeldFrames(state, *e);
}
BENCHMARK(BM_SandboxHeldFrame)->Unit(benchmark::kMicrosecond);

// Drawing the sandbox (path visible) with the software renderer at 540 x 960.
void BM_SoftwareRenderedFrame(benchmark::State& state) {
    auto e = sandbox(false);
    holdFrame(*e, 0);
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, 540, 960, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(surface);

    {
        Renderer r(sdl, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
        for (auto _ : state) {
            e->render(r);
            SDL_RenderPresent(sdl);
        }
    }
    SDL_DestroyRenderer(sdl);
    SDL_FreeSurface(surface);
}
BENCHMARK(BM_SoftwareRenderedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hv

BENCHMARK_MAIN();
