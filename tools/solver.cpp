/*
 * Searches by brute force for shots that clear a level. solveLevel scans a grid of drags and hands
 * each trial to playLevel, which loads the scene into a new engine, feeds in the pointer events
 * and steps until the ball rests, an end screen shows or the frame limit runs out. The returned
 * Outcome decides whether a trial wins, becomes a prefix or is dropped. Trials share no engine, so
 * a prefix is played again in full for each one.
 */
#include "tools/solver.h"

#include "game/level/mechanisms.h"
#include "game/level/outcome.h"
#include "game/register.h"
#include "platform/core/builtin.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/project.h"
#include "platform/render/camera.h"

namespace hv {

namespace {

constexpr double kFrame = 1.0 / 60.0;
constexpr Vec2 kPressAt{540, 1200};

template <class T>
T* tagged(Engine& e, const char* tag) {
    GameObject* o = e.findWithTag(tag);
    return o ? o->get<T>() : nullptr;
}

bool anySwitchOpen(Engine& e) {
    for (GameObject* o : e.objects()) {
        if (auto* s = o->get<Interaction>(); s && s->isOpen) return true;
        if (auto* s = o->get<Interaction2>(); s && s->isOpen) return true;
    }
    return false;
}

}  // namespace

// If the scene cannot be loaded, the default Outcome comes back and script is left untouched.
Outcome playLevel(int buildIndex, const std::vector<Shot>& shots, const SolverOptions& o,
                  nlohmann::json* script) {
    registerPlatformClasses();
    registerGameClasses();
    Log::get().setStderr(false);
    EngineConfig cfg{o.contentDir, {}};
    loadProjectSettings(cfg.contentDir / "project.json", cfg);
    Engine e(cfg);
    Outcome out;
    const SceneEntry* entry = e.sceneTable().byIndex(buildIndex);
    if (!entry || !e.loadSceneNow(*entry)) return out;
    nlohmann::json events = nlohmann::json::array();
    uint64_t frame = 0;
    // Input goes between beginFrame and frame so that this frame sees it. The counter rises
    // afterwards, so an event recorded just before a step carries the number of the frame that
    // consumes it.
    auto step = [&](auto&& input) {
        e.input.beginFrame();
        input();
        e.frame(kFrame);
        ++frame;
    };
    auto check = [&]() {
        const auto* lc = tagged<LevelCleared>(e, "LevelCleared");
        const auto* go = tagged<GameOverScreen>(e, "GameOverScreen");
        const auto* oom = tagged<OutOfMovesScreen>(e, "OutOfMovesScreen");
        out.cleared = lc && lc->LC;
        out.gameOver = go && go->GO;
        out.outOfMoves = oom && oom->OOM;
        // Progress latches, so a switch that closes again still counts, while the three flags
        // above are read anew each time.
        out.progressed = out.progressed || anySwitchOpen(e);
        return out.cleared || out.gameOver || out.outOfMoves;
    };
    for (int i = 0; i < o.framesBeforeFirstShot; ++i)
        step([] {});
    // Drags are in world units, pointer positions in pixels with y downward. At 100 pixels per
    // unit, a drag of (0.5, 1) would end at (490, 1300).
    const float ppu = CameraView{}.pixelsPerUnit();
    for (const Shot& s : shots) {
        // The launcher shoots opposite to the drag: the pointer ends at start - drag.
        const Vec2 end{kPressAt.x - s.drag.x * ppu, kPressAt.y + s.drag.y * ppu};
        events.push_back(
            {{"frame", frame}, {"action", "press"}, {"x", kPressAt.x}, {"y", kPressAt.y}});
        step([&] { e.input.press(kPressAt); });
        events.push_back({{"frame", frame}, {"action", "move"}, {"x", end.x}, {"y", end.y}});
        step([&] { e.input.move(end); });
        events.push_back({{"frame", frame}, {"action", "release"}});
        step([&] { e.input.release(end); });
        ++out.shotsFired;
        int still = 0;
        for (int f = 0; f < o.maxFramesPerShot; ++f) {
            step([] {});
            if (check()) break;
            GameObject* ball = e.findWithTag("Player");
            const Rigidbody* rb = ball ? ball->get<Rigidbody>() : nullptr;
            const Vec2 v = rb ? rb->velocity() : Vec2{};
            // Compares squared speed, so the limit is about 0.22 units per second. One faster
            // frame restarts the count; a missing ball counts as still, ending the wait after 21
            // frames.
            still = v.x * v.x + v.y * v.y < 0.05f ? still + 1 : 0;
            if (still > 20) break;
        }
        // The break above leaves only the inner loop; this one stops further shots once the level
        // has ended.
        if (check()) break;
    }
    // Let the cleared screen come up (0.4 s) before the run ends.
    for (int i = 0; i < 40; ++i)
        step([] {});
    check();
    if (script)
        *script = {{"comment", "Clears level " + std::to_string(buildIndex) +
                                   "; found by tools/level_solver."},
                   {"events", events}};
    return out;
}

Solution solveLevel(int buildIndex, const SolverOptions& o) {
    Solution sol;
    // Breadth over a few promising prefixes: each shot that throws a switch without ending the
    // attempt becomes a prefix for the next shot's search.
    std::vector<std::vector<Shot>> prefixes{{}};
    for (int depth = 0; depth < 3 && !prefixes.empty(); ++depth) {
        std::vector<std::vector<Shot>> next;
        const float stepSize = depth == 0 ? 0.1f : 0.15f;
        for (const auto& prefix : prefixes) {
            const bool alreadyOpen = !prefix.empty() && playLevel(buildIndex, prefix, o).progressed;
            for (float dy = 2.3f; dy >= 0.35f; dy -= stepSize) {
                // The bound of 1.51 leaves room for float drift, so 1.5 is still tried.
                for (float dx = -2.0f; dx <= 1.51f; dx += stepSize) {
                    std::vector<Shot> trial = prefix;
                    trial.push_back({{dx, dy}});
                    const Outcome r = playLevel(buildIndex, trial, o);
                    if (r.cleared) {
                        sol.found = true;
                        sol.shots = trial;
                        playLevel(buildIndex, trial, o, &sol.script);
                        sol.message = "cleared with " + std::to_string(trial.size()) + " shot(s)";
                        return sol;
                    }
                    // Once the prefix has opened a switch, progress is true for every trial built
                    // on it and says nothing about the new shot. The cap of six is shared by all
                    // prefixes of a round, first found first kept.
                    if (!alreadyOpen && r.progressed && !r.gameOver && !r.outOfMoves &&
                        next.size() < 6) {
                        next.push_back(trial);
                    }
                }
            }
        }
        prefixes = std::move(next);
    }
    sol.message = "no way found to clear level " + std::to_string(buildIndex);
    return sol;
}

}  // namespace hv
