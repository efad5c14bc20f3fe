#include "tools/levelcheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>

#include "game/contest/contest.h"
#include "game/level/mechanisms.h"
#include "game/level/outcome.h"
#include "game/level/shots.h"
#include "game/register.h"
#include "game/shooting/ball_control.h"
#include "game/shooting/ball_control_yedek.h"
#include "platform/builtin.h"
#include "platform/core/log.h"
#include "platform/core/project.h"
#include "platform/render/camera.h"
#include "platform/sdl/input_script.h"
#include "platform/services/clock.h"

namespace hv {

namespace {

constexpr double kFrame = 1.0 / 60.0;

template <class T>
T* tagged(Engine& e, const char* tag) {
    GameObject* o = e.findWithTag(tag);
    return o ? o->get<T>() : nullptr;
}

template <class T>
T* first(Engine& e) {
    for (GameObject* o : e.objects()) {
        if (T* t = o->get<T>()) return t;
    }
    return nullptr;
}

bool anySwitchOpen(Engine& e) {
    for (GameObject* o : e.objects()) {
        if (auto* s = o->get<Interaction>(); s && s->isOpen) return true;
        if (auto* s = o->get<Interaction2>(); s && s->isOpen) return true;
    }
    return false;
}

// A level whose first shot can meet something on the move: its timing is worth searching.
bool hasTiming(Engine& e) {
    return first<Spawner>(e) || first<Mover>(e);
}

// Ball inside its trigger or the level's outcome decided.
struct Watch {
    Engine& e;
    PlayResult& r;
    bool decided() {
        const auto* lc = tagged<LevelCleared>(e, "LevelCleared");
        const auto* go = tagged<GameOverScreen>(e, "GameOverScreen");
        const auto* oom = tagged<OutOfMovesScreen>(e, "OutOfMovesScreen");
        r.cleared = lc && lc->LC;
        r.hazard = go && go->GO;
        r.outOfMoves = oom && oom->OOM;
        r.progressed = r.progressed || anySwitchOpen(e);
        return r.cleared || r.hazard || r.outOfMoves;
    }
};

}  // namespace

std::unique_ptr<Engine> makeCheckEngine(const std::filesystem::path& contentDir) {
    registerPlatformClasses();
    registerGameClasses();
    Log::get().setStderr(false);
    EngineConfig cfg{contentDir, {}};
    loadProjectSettings(cfg.contentDir / "project.json", cfg);
    return std::make_unique<Engine>(cfg);
}

Launcher launcherOf(Engine& e) {
    GameObject* ball = e.findWithTag("Player");
    return ball && ball->get<BallControlYedek>() ? Launcher::DragPower : Launcher::Slingshot;
}

PlayResult play(Engine& e, const std::vector<Shot>& shots, const PlayOptions& o,
                const FrameObserver& observer, nlohmann::json* script) {
    PlayResult r;
    Watch watch{e, r};
    nlohmann::json events = nlohmann::json::array();
    uint64_t frame = 0;
    int shot = 0;
    auto step = [&](auto&& input) {
        e.input.beginFrame();
        input();
        e.frame(kFrame);
        ++frame;
        if (observer) observer(e, shot);
        if (GameObject* ball = e.findWithTag("Player")) {
            if (GameObject* hoop = e.findByName("Hoop")) {
                const Vec3 b = ball->worldPosition(), h = hoop->worldPosition();
                r.closest = std::min(r.closest, std::hypot(b.x - h.x, b.y - h.y));
            }
        }
    };
    const Camera* cam = mainCamera(e);
    const float ppu = (cam ? cam->view() : CameraView{}).pixelsPerUnit();
    for (const Shot& s : shots) {
        for (int i = 0; i < s.wait; ++i)
            step([] {});
        if (watch.decided()) break;
        const Vec2 end{kPressAt.x + s.offset.x * ppu, kPressAt.y - s.offset.y * ppu};
        events.push_back(
            {{"frame", frame}, {"action", "press"}, {"x", kPressAt.x}, {"y", kPressAt.y}});
        step([&] { e.input.press(kPressAt); });
        events.push_back({{"frame", frame}, {"action", "move"}, {"x", end.x}, {"y", end.y}});
        step([&] { e.input.move(end); });
        events.push_back({{"frame", frame}, {"action", "release"}});
        step([&] { e.input.release(end); });
        ++r.shotsFired;
        int still = 0;
        for (int f = 0; f < o.maxFramesPerShot; ++f) {
            step([] {});
            if (watch.decided()) break;
            GameObject* ball = e.findWithTag("Player");
            const Rigidbody* rb = ball ? ball->get<Rigidbody>() : nullptr;
            const Vec2 v = rb ? rb->velocity() : Vec2{};
            still = v.x * v.x + v.y * v.y < 0.05f ? still + 1 : 0;
            if (still > o.settleFrames) break;
        }
        if (GameObject* ball = e.findWithTag("Player")) r.rest = ball->worldPosition().xy();
        ++shot;
        if (watch.decided()) break;
    }
    // Let the cleared screen come up (0.4 s) before the run ends.
    for (int i = 0; i < 40; ++i)
        step([] {});
    watch.decided();
    if (script)
        *script = {{"comment", "cleared by frame " + std::to_string(frame)}, {"events", events}};
    return r;
}

PlayResult playLevel(const std::filesystem::path& contentDir, int buildIndex,
                     const std::vector<Shot>& shots, nlohmann::json* script) {
    auto e = makeCheckEngine(contentDir);
    const SceneEntry* entry = e->sceneTable().byIndex(buildIndex);
    if (!entry || !e->loadSceneNow(*entry)) return {};
    return play(*e, shots, {}, {}, script);
}

std::vector<Shot> shotGrid(Launcher l, float step) {
    std::vector<Shot> g;
    const auto count = [&](float span) { return static_cast<int>(std::lround(span / step)); };
    if (l == Launcher::Slingshot) {
        // The slingshot throws opposite to the drag; pulls beyond 1.5 left or right and 2.3
        // down add nothing (the launcher caps them), so the grid stops there.
        for (int j = 0, nj = count(2.0f); j <= nj; ++j) {
            for (int i = 0, ni = count(3.0f); i <= ni; ++i)
                g.push_back({{-1.5f + i * step, -0.3f - j * step}});
        }
    } else {
        // The drag-power launcher throws towards the drag, harder up to 5 units of drag.
        for (int j = 0, nj = count(4.5f); j <= nj; ++j) {
            for (int i = 0, ni = count(8.0f); i <= ni; ++i)
                g.push_back({{-4.0f + i * step, 0.5f + j * step}});
        }
    }
    return g;
}

namespace {

struct Search {
    const CheckOptions& o;
    Engine& e;
    const SceneEntry& entry;
    nlohmann::json doc;
    LevelReport& report;
    int planned = 0;

    PlayResult run(const std::vector<Shot>& shots) {
        BallControl::inputen = true;
        e.loadSceneFromJson(doc, entry.name, entry.index, "scenes/" + entry.file);
        ++report.plays;
        if (o.progress && report.plays % 25 == 0) o.progress(report.plays, planned);
        return play(e, shots);
    }

    bool found(const std::vector<Shot>& shots) {
        report.solution = shots;
        report.shotsNeeded = static_cast<int>(shots.size());
        return true;
    }

    // Tries `cands` after `prefix`; returns true on a clear and keeps up to `keep` promising
    // continuations (no outcome yet, a switch thrown or nearest the hoop first).
    bool tryAll(const std::vector<Shot>& prefix, const std::vector<Shot>& cands,
                std::vector<std::pair<float, std::vector<Shot>>>* keep) {
        planned += static_cast<int>(cands.size());
        for (const Shot& s : cands) {
            std::vector<Shot> trial = prefix;
            trial.push_back(s);
            const PlayResult r = run(trial);
            if (r.cleared) return found(trial);
            if (keep && !r.hazard && !r.outOfMoves)
                keep->push_back({r.closest - (r.progressed ? 100.f : 0.f), trial});
        }
        return false;
    }
};

// The shots of `grid` with the most clearing neighbours first: the replay then sits in the
// middle of a window rather than on its edge.
Shot mostRobust(const std::vector<Shot>& grid, const std::vector<char>& cleared, float step) {
    int best = -1, bestScore = -1;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        if (!cleared[i]) continue;
        int score = 0;
        for (std::size_t j = 0; j < grid.size(); ++j) {
            if (cleared[j] && std::abs(grid[j].offset.x - grid[i].offset.x) < 1.5f * step &&
                std::abs(grid[j].offset.y - grid[i].offset.y) < 1.5f * step)
                ++score;
        }
        if (score > bestScore) bestScore = score, best = static_cast<int>(i);
    }
    return grid[static_cast<std::size_t>(best)];
}

void bestFirst(std::vector<std::pair<float, std::vector<Shot>>>& v, std::size_t n) {
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (v.size() > n) v.resize(n);
}

}  // namespace

LevelReport checkLevel(int buildIndex, const CheckOptions& o) {
    const auto t0 = std::chrono::steady_clock::now();
    LevelReport report;
    report.index = buildIndex;
    auto e = makeCheckEngine(o.contentDir);
    const SceneEntry* entry = e->sceneTable().byIndex(buildIndex);
    if (!entry) {
        report.error = "no scene with build index " + std::to_string(buildIndex);
        return report;
    }
    report.name = entry->name;
    std::ifstream in(o.contentDir / "scenes" / entry->file);
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() ||
        !e->loadSceneFromJson(doc, entry->name, entry->index, "scenes/" + entry->file)) {
        report.error = "cannot load: " + e->lastLoadError();
        return report;
    }
    e->frame(kFrame);  // the level starts: its ball exists
    const Right3* budget = first<Right3>(*e);
    report.shotLimit = budget ? budget->touchLimiter : 0;
    const Launcher launcher = launcherOf(*e);
    const bool timing = hasTiming(*e);
    Search s{o, *e, *entry, doc, report};

    // The grid of first shots: the level's shares, and often its solution.
    const std::vector<Shot> grid = shotGrid(launcher, o.gridStep);
    std::vector<char> cleared(grid.size(), 0);
    std::vector<std::pair<float, std::vector<Shot>>> keep;
    int clears = 0, hazards = 0;
    s.planned = static_cast<int>(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const PlayResult r = s.run({grid[i]});
        cleared[i] = r.cleared;
        clears += r.cleared;
        hazards += r.hazard;
        if (!r.cleared && !r.hazard && !r.outOfMoves)
            keep.push_back({r.closest - (r.progressed ? 100.f : 0.f), {grid[i]}});
        else if (!r.cleared && !r.hazard)
            keep.push_back({r.closest + 1000.f, {grid[i]}});  // refinable, not a prefix
    }
    report.firstClear = static_cast<double>(clears) / static_cast<double>(grid.size());
    report.firstHazard = static_cast<double>(hazards) / static_cast<double>(grid.size());

    auto finish = [&] {
        if (report.shotsNeeded > 0)
            playLevel(o.contentDir, buildIndex, report.solution, &report.replay);
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return report;
    };
    if (o.sharesOnly) return finish();
    if (clears > 0 && report.shotLimit >= 1) {
        s.found({mostRobust(grid, cleared, o.gridStep)});
        return finish();
    }
    if (report.shotLimit < 1) return finish();

    // Refinement: a finer grid around the first shots that came nearest the hoop, and for a
    // level with things on the move, the same shots a little later.
    {
        auto near = keep;
        for (auto& k : near) {
            if (k.first >= 1000.f) k.first -= 1000.f;
            if (k.first < 0) k.first += 100.f;
        }
        bestFirst(near, 10);
        const float h = o.gridStep / 4;
        std::vector<Shot> fine;
        for (const auto& [score, shots] : near) {
            for (int dj = -2; dj <= 2; ++dj) {
                for (int di = -2; di <= 2; ++di) {
                    if (di || dj)
                        fine.push_back({shots[0].offset + Vec2{di * h, dj * h}, shots[0].wait});
                }
            }
            if (timing) {
                for (int w : {35, 50, 65, 80, 95, 110})
                    fine.push_back({shots[0].offset, w});
            }
        }
        if (s.tryAll({}, fine, nullptr)) return finish();
    }

    // Later shots: from where the best first shots left the ball.
    std::erase_if(keep, [](const auto& k) { return k.first >= 1000.f; });
    bestFirst(keep, 6);
    const std::vector<Shot> coarse = shotGrid(launcher, o.gridStep * 2);
    for (int depth = 2; depth <= std::min(report.shotLimit, 3) && !keep.empty(); ++depth) {
        // Every prefix gets a coarse grid, then the two best the full one.
        const bool deeper = depth < report.shotLimit;
        std::vector<std::pair<float, std::vector<Shot>>> next, nextFine;
        for (const auto& [score, prefix] : keep) {
            if (s.tryAll(prefix, coarse, deeper ? &next : nullptr)) return finish();
        }
        for (std::size_t k = 0; k < std::min<std::size_t>(2, keep.size()); ++k) {
            if (s.tryAll(keep[k].second, grid, deeper ? &nextFine : nullptr)) return finish();
        }
        bestFirst(next, 4);
        bestFirst(nextFine, 2);
        next.insert(next.end(), nextFine.begin(), nextFine.end());
        keep = std::move(next);
    }
    return finish();
}

bool replayClears(Engine& e, int buildIndex, const std::filesystem::path& file, std::string& why) {
    InputScript script;
    if (std::string err = script.load(file); !err.empty()) {
        why = err;
        return false;
    }
    BallControl::inputen = true;
    const SceneEntry* entry = e.sceneTable().byIndex(buildIndex);
    if (!entry || !e.loadSceneNow(*entry)) {
        why = entry ? e.lastLoadError() : "no such scene";
        return false;
    }
    // Past the last event, the ball has 8 s to settle into a clear.
    const uint64_t frames = script.events().empty() ? 0 : script.events().back().frame + 480;
    for (uint64_t f = 0; f < frames; ++f) {
        e.input.beginFrame();
        script.apply(f, e.input);
        e.frame(kFrame);
    }
    const GameObject* lc = e.findWithTag("LevelCleared");
    if (lc && lc->get<LevelCleared>()->LC) return true;
    why = "the replay does not clear it";
    return false;
}

std::vector<int> builtLevels(const std::filesystem::path& contentDir) {
    auto e = makeCheckEngine(contentDir);
    std::vector<int> out;
    for (const SceneEntry& s : e->sceneTable().entries()) {
        if (s.name.rfind("Level", 0) != 0 || s.name.size() == 5 ||
            s.name.find_first_not_of("0123456789", 5) != std::string::npos)
            continue;
        if (std::filesystem::exists(contentDir / "scenes" / s.file)) out.push_back(s.index);
    }
    std::sort(out.begin(), out.end());
    return out;
}

ContestReport findBaskets(const std::filesystem::path& contentDir, int buildIndex, int wanted,
                          float step) {
    constexpr int kAfterCountdown = 150;  // frames: the clock's first tick allows shots
    ContestReport r;
    // The baskets scored by `shots` on a fresh round, drawing the hoops as a headless run does;
    // a basket counts here only when the ball came down into the ring from above, not when it
    // rose through the net from below and dropped back.
    auto score = [&](const std::vector<Shot>& shots, nlohmann::json* script) {
        auto e = makeCheckEngine(contentDir);
        Random::shared().seed(Random::kHeadlessSeed);
        const SceneEntry* entry = e->sceneTable().byIndex(buildIndex);
        if (!entry || !e->loadSceneNow(*entry)) return -1;
        ContestMain* m = first<ContestMain>(*e);
        if (!m) return -1;
        int fair = 0, seen = 0, lastShot = -1;
        bool fromBelow = false;
        play(
            *e, shots, {},
            [&](Engine&, int shot) {
                if (shot != lastShot) fromBelow = false;
                lastShot = shot;
                GameObject* ball = m->ball();
                GameObject* hoop = m->rand >= 0 && m->rand < static_cast<int>(m->hoopArr.size())
                                       ? m->hoopArr[static_cast<std::size_t>(m->rand)].get()
                                       : nullptr;
                if (m->score > seen) {
                    seen = m->score;
                    fair += !fromBelow;
                    fromBelow = false;
                }
                if (!ball || !hoop) return;
                const Vec3 b = ball->worldPosition(), h = hoop->worldPosition();
                const Rigidbody* rb = ball->get<Rigidbody>();
                if (rb && rb->velocity().y > 0 && std::abs(b.x - h.x) < 0.8f && b.y < h.y &&
                    b.y > h.y - 1.6f)
                    fromBelow = true;
            },
            script);
        return fair;
    };
    const std::vector<Shot> grid = shotGrid(Launcher::Slingshot, step);
    while (r.baskets < wanted) {
        bool scored = false;
        // Later shots may also wait longer, for the ball to roll somewhere else.
        const std::vector<int> waits =
            r.solution.empty() ? std::vector<int>{kAfterCountdown} : std::vector<int>{20, 90, 180};
        for (std::size_t w = 0; w < waits.size() && !scored; ++w) {
            for (Shot s : grid) {
                s.wait = waits[w];
                r.solution.push_back(s);
                const int n = score(r.solution, nullptr);
                if (n < 0) {
                    r.error = "scene " + std::to_string(buildIndex) + " is not a contest";
                    return r;
                }
                scored = n > r.baskets;
                if (scored) break;
                r.solution.pop_back();
            }
        }
        if (!scored) {
            r.error = "no shot scores basket " + std::to_string(r.baskets + 1);
            break;
        }
        ++r.baskets;
    }
    score(r.solution, &r.replay);
    return r;
}

}  // namespace hv
