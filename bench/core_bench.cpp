// Engine and store costs per operation: `build/bench/bench_core`.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/prefs/store.h"

namespace hv {
namespace {

std::filesystem::path tempFile(const char* name) {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("hoopvale-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir / name;
}

void BM_PrefsGetInt(benchmark::State& state) {
    PrefStore s({});
    for (int i = 0; i < 100; ++i)
        s.setInt("equipBall" + std::to_string(i), i);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.getInt("equipBall17", 0));
}
BENCHMARK(BM_PrefsGetInt);

void BM_PrefsGetString(benchmark::State& state) {
    PrefStore s({});
    s.setString("LastTimeClicked", "638712345678901234");
    for (auto _ : state)
        benchmark::DoNotOptimize(s.getString("LastTimeClicked", ""));
}
BENCHMARK(BM_PrefsGetString);

void BM_PrefsSetInt(benchmark::State& state) {
    PrefStore s({});
    s.setInt("Music", 0);
    int v = 0;
    for (auto _ : state)
        s.setInt("Music", v++ & 1);
}
BENCHMARK(BM_PrefsSetInt);

// A flush of 20 changed keys to a real file (one transaction, full sync).
void BM_PrefsFlush20(benchmark::State& state) {
    const auto file = tempFile("prefs.sqlite");
    PrefStore s(file);
    int v = 0;
    for (auto _ : state) {
        for (int k = 0; k < 20; ++k)
            s.setInt("key" + std::to_string(k), v);
        ++v;
        s.flush();
    }
    std::filesystem::remove_all(file.parent_path());
}
BENCHMARK(BM_PrefsFlush20)->Unit(benchmark::kMicrosecond);

// A flush of 50 changed keys, as a scene load after a busy level writes them.
void BM_PrefsFlush50(benchmark::State& state) {
    const auto file = tempFile("prefs.sqlite");
    PrefStore s(file);
    std::vector<std::string> keys;
    for (int k = 0; k < 50; ++k)
        keys.push_back("key" + std::to_string(k));
    int v = 0;
    for (auto _ : state) {
        for (const std::string& k : keys)
            s.setInt(k, v);
        ++v;
        s.flush();
    }
    std::filesystem::remove_all(file.parent_path());
}
BENCHMARK(BM_PrefsFlush50)->Unit(benchmark::kMicrosecond);

void BM_EmptyFrame(benchmark::State& state) {
    Log::get().setStderr(false);
    Engine e({{}, {}});
    for (auto _ : state)
        e.frame(1.0 / 60.0);
}
BENCHMARK(BM_EmptyFrame);

class Sleeper : public Behaviour {};

// A frame while 100,000 routines wait for a time that has not come yet.
void BM_FrameWith100kPendingWaits(benchmark::State& state) {
    Log::get().setStderr(false);
    Engine e({{}, {}});
    GameObject& o = e.createObject("waiter");
    auto waitLong = []() -> Routine { co_await wait(1e9); };
    for (int i = 0; i < 100000; ++i)
        e.scheduler().start(o.id(), waitLong());
    for (auto _ : state)
        e.frame(1.0 / 60.0);
    state.counters["pending"] = static_cast<double>(e.scheduler().pending());
}
BENCHMARK(BM_FrameWith100kPendingWaits);

// One routine started per frame, each waiting 2 s: the steady state of a spawner-like rule.
void BM_FrameStartingOneWaitPerFrame(benchmark::State& state) {
    Log::get().setStderr(false);
    Engine e({{}, {}});
    GameObject& o = e.createObject("spawner");
    auto shortWait = []() -> Routine { co_await wait(2.0); };
    for (auto _ : state) {
        e.scheduler().start(o.id(), shortWait());
        e.frame(1.0 / 60.0);
    }
}
BENCHMARK(BM_FrameStartingOneWaitPerFrame);

}  // namespace
}  // namespace hv

BENCHMARK_MAIN();
