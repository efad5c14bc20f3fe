// Costs of a held pointer: the aim prediction beside its anchor (a naive ghost in plain Box2D),
// a whole sandbox frame, a software-rendered frame. Run: build/bench_shooting
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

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
#include "platform/render/scene_draw.h"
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

// Times `run(i)` call by call, for the median and the 99th percentile.
template <class Run>
void timeEach(benchmark::State& state, Run run) {
    std::vector<double> ns;
    ns.reserve(1 << 20);
    int i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        run(i++);
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                         .count());
    }
    percentiles(state, ns);
}

void timeHeldFrames(benchmark::State& state, Engine& e) {
    timeEach(state, [&](int i) { holdFrame(e, i); });
}

// Ghost creation, 50 steps of the prediction world and the ghost's destruction: a held frame
// with time frozen, so nothing else runs but the frame's own bookkeeping.
void BM_PredictionPerHeldFrame(benchmark::State& state) {
    auto e = sandbox(true);
    e->setTimeScale(0);
    timeHeldFrames(state, *e);
}
BENCHMARK(BM_PredictionPerHeldFrame)->Unit(benchmark::kMicrosecond);

// The anchor: the prediction as a plain Box2D program would write it, against the same Box2D
// and its timers. One world kept from frame to frame (continuous collision off, as a world of
// one free body needs none); per frame a ghost body with the ghost template's circle, mass and
// damping, the same impulse, 50 steps reading its position, and the body destroyed again.
void BM_NaiveGhostKeptWorld(benchmark::State& state) {
    auto e = makeCheckEngine(HOOPVALE_CONTENT_DIR);
    b2World world({e->config().gravity.x, e->config().gravity.y});
    world.SetContinuousPhysics(false);
    const float dt = static_cast<float>(e->time.fixedDeltaTime);
    std::vector<b2Vec2> path(50);
    timeEach(state, [&](int i) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position.Set(0, -5);
        def.angularDamping = 0.3f;
        b2Body* ghost = world.CreateBody(&def);
        b2CircleShape circle;
        circle.m_radius = 0.45f;
        ghost->CreateFixture(&circle, 1);
        b2MassData md;
        ghost->GetMassData(&md);
        md.I *= 1 / md.mass;
        md.mass = 1;
        ghost->SetMassData(&md);
        ghost->ApplyLinearImpulseToCenter(
            {static_cast<float>(i % 100) * 0.1f, 10 + static_cast<float>(i % 50) * 0.1f}, true);
        for (b2Vec2& p : path) {
            world.Step(dt, 8, 3);
            p = ghost->GetPosition();
        }
        benchmark::DoNotOptimize(path.data());
        world.DestroyBody(ghost);
    });
}
BENCHMARK(BM_NaiveGhostKeptWorld)->Unit(benchmark::kMicrosecond);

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
            drawScene(*e, r);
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
