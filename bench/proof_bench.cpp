// Proven contest rounds: what a check costs. BM_CheckRound plays a 90-second round's proof again
// in-process, as one checker process does (a fresh engine, the contest scene, every frame), on
// one thread: its rate is the checks per second one core gives. BM_RoundEndToAcceptance is the
// time from a round's end to its acceptance: the proof posted over HTTP on 127.0.0.1 to the
// leaderboard service, played again in its checker process, the verdict back.
// Run: build/bench_proof
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <random>

#include "game/contest/round.h"
#include "game/menus/buttons.h"
#include "platform/core/engine.h"
#include "platform/sdl/input_script.h"
#include "server/service.h"
#include "tools/levelcheck.h"
#include "tools/replay_check.h"

namespace hv {
namespace {

const std::filesystem::path kContent = HOOPVALE_CONTENT_DIR;
const std::filesystem::path kScript = HOOPVALE_EXAMPLES_DIR "/endless.json";

// The service's data folder for one run, removed after it.
struct TempFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("hoopvale-bench-" + std::to_string(std::random_device{}()));
    TempFolder() { std::filesystem::create_directories(path); }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A contest round played from the two-basket script, as a player's game records it (offline:
// no service is set, so the seed is the game's own).
RoundProof recordRound() {
    auto e = makeCheckEngine(kContent);
    resetGameState();
    InputScript script;
    if (std::string err = script.load(kScript); !err.empty()) throw std::runtime_error(err);
    e->loadSceneNow(*e->sceneTable().byIndex(scenes::kEndless));
    RoundRecorder* rec = e->extension<RoundRecorder>();
    for (uint64_t f = 0; f < 8000; ++f) {
        e->input.beginFrame();
        script.apply(f, e->input);
        e->input.touchCount = e->input.pointer.held ? 1 : 0;
        e->frame(1.0 / 60);
        if (f > 10 && !rec->active()) break;
    }
    if (rec->active() || rec->proof().frames == 0)
        throw std::runtime_error("the scripted round did not end");
    return rec->proof();
}

const RoundProof& theRound() {
    static const RoundProof p = recordRound();
    return p;
}

// The recording played with another seed: the proof a round with that seed gives.
RoundProof withSeed(uint32_t seed) {
    RoundProof p = theRound();
    p.seed = seed;
    auto e = makeCheckEngine(kContent);
    p.score = replayRound(*e, p).score;
    return p;
}

void BM_CheckRound(benchmark::State& state) {
    // As the checker reads it: one line of text.
    const nlohmann::json proof = nlohmann::json::parse(theRound().toJson().dump());
    int64_t frames = 0;
    for (auto _ : state) {
        const nlohmann::json v = server::checkRound(proof, kContent);
        if (!v.value("ran", false) || v.value("score", -1) != theRound().score) {
            state.SkipWithError(("the round played differently: " + v.dump()).c_str());
            break;
        }
        frames += theRound().frames;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CheckRound)->Unit(benchmark::kMillisecond);

void BM_RoundEndToAcceptance(benchmark::State& state) {
    TempFolder dir;
    server::ServiceConfig c;
    c.dataDir = dir.path;
    c.checker = HOOPVALE_REPLAY_BIN;
    c.checkers = 1;
    server::Service service(c);
    std::string error;
    const int port = service.startInBackground(error);
    if (port <= 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    httplib::Client client("127.0.0.1", port);
    auto post = [&](const char* path, const nlohmann::json& body, const std::string& ticket) {
        httplib::Headers h;
        if (!ticket.empty()) h.emplace("Authorization", "Bearer " + ticket);
        auto res = client.Post(path, h, body.dump(), "application/json");
        return res ? std::pair{res->status, nlohmann::json::parse(res->body, nullptr, false)}
                   : std::pair{0, nlohmann::json()};
    };
    auto [ls, login] =
        post("/v1/login", {{"customId", std::string(40, 'c')}, {"createAccount", true}}, "");
    const std::string ticket = ls == 200 ? login.value("sessionTicket", "") : "";
    if (ticket.empty()) {
        state.SkipWithError("no login");
        return;
    }
    for (auto _ : state) {
        // The round handed out and played (untimed); its end is where the timing starts.
        state.PauseTiming();
        auto [rs, round] = post("/v1/rounds/start", nlohmann::json::object(), ticket);
        RoundProof p = withSeed(round.value("seed", 0u));
        p.roundId = round.value("roundId", "");
        p.offline = false;
        const nlohmann::json body = p.toJson();
        state.ResumeTiming();
        auto [fs, verdict] = post("/v1/rounds/finish", body, ticket);
        if (rs != 200 || fs != 200) {
            state.SkipWithError(("not accepted: " + verdict.dump()).c_str());
            break;
        }
    }
    service.stop();
}
BENCHMARK(BM_RoundEndToAcceptance)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace hv

BENCHMARK_MAIN();
