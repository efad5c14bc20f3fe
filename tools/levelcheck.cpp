#include "tools/levelcheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>

#include "game/contest/contest.h"
#include "game/level/level_control.h"
#include "game/level/level_header.h"
#include "game/level/mechanisms.h"
#include "game/level/outcome.h"
#include "game/level/shots.h"
#include "game/register.h"
#include "game/shooting/ball_control.h"
#include "game/shooting/ball_control_yedek.h"
#include "platform/builtin.h"
#include "platform/core/log.h"
#include "platform/core/project.h"
#include "platform/physics/world.h"
#include "platform/render/animator.h"
#include "platform/render/camera.h"
#include "platform/sdl/input_script.h"
#include "platform/services/clock.h"

namespace hv {

namespace {

constexpr double kFrame = 1.0 / 60.0;
// Below this speed (world units per second, squared) the ball counts as still.
constexpr float kStillSpeedSquared = 0.01f;
// Every level's camera shows 20 world units over the design's 1920 pixels.
constexpr float kPixelsPerUnit = 96;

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

// Frames after a release within which a thrown ball leaves the ground; one still on it then
// was rolled.
constexpr int kRollFrames = 6;

// The solid fixtures (not sensors) the ball's body touches, and which of those it stands on
// (the touch's normal points up within 60 degrees: a floor, a ledge, a ramp).
struct Touches {
    std::vector<const b2Fixture*> all, ground;
};
Touches touchesOf(const Rigidbody& rb) {
    Touches t;
    const b2Body* body = rb.body().b2();
    for (const b2ContactEdge* c = body->GetContactList(); c; c = c->next) {
        b2Contact* k = c->contact;
        if (!k->IsTouching() || k->GetFixtureA()->IsSensor() || k->GetFixtureB()->IsSensor())
            continue;
        const bool ballIsB = k->GetFixtureB()->GetBody() == body;
        const b2Fixture* other = ballIsB ? k->GetFixtureA() : k->GetFixtureB();
        t.all.push_back(other);
        b2WorldManifold m;
        k->GetWorldManifold(&m);
        // The normal points from fixture A to B; up from the ground is towards the ball.
        if ((ballIsB ? m.normal.y : -m.normal.y) > 0.5f) t.ground.push_back(other);
    }
    return t;
}

// A level whose first shot can meet something on the move: its timing is worth searching.
bool hasTiming(Engine& e) {
    return first<Spawner>(e) || first<Mover>(e);
}

// An animation that moves something solid: the net, a portal's swirl and a magnet's rings only
// animate their looks.
bool movesByItself(const GameObject& o) {
    if (!o.get<Animator>()) return false;
    const GameObject* owner = o.parent() ? o.parent() : &o;
    for (const GameObject* g : {&o, owner}) {
        if (g->get<LevelControl>() || g->get<Teleport>() || g->get<MagnetEffect>()) return false;
    }
    return true;
}

// The level's outcome so far. The screens and switches live as long as the scene, so they are
// looked up once, after the level's first frame, by handle.
struct Watch {
    Engine& e;
    PlayResult& r;
    bool found = false;
    bool moving = false;  // something on the move can still reach a ball at rest
    ObjectHandle lc, go, oom, ball, hoop;
    std::vector<ObjectHandle> switches;

    void find() {
        found = true;
        auto handleOf = [](GameObject* o) { return o ? o->handle() : ObjectHandle{}; };
        lc = handleOf(e.findWithTag("LevelCleared"));
        go = handleOf(e.findWithTag("GameOverScreen"));
        oom = handleOf(e.findWithTag("OutOfMovesScreen"));
        hoop = handleOf(e.findByName("Hoop"));
        for (GameObject* o : e.objects()) {
            if (o->get<Interaction>() || o->get<Interaction2>()) switches.push_back(o->handle());
            moving = moving || o->get<Spawner>() || o->get<Mover>() || movesByItself(*o);
        }
    }
    GameObject* theBall() {
        if (!ball.alive()) {
            GameObject* b = e.findWithTag("Player");
            ball = b ? b->handle() : ObjectHandle{};
        }
        return ball.get();
    }
    GameObject* theHoop() { return hoop.get(); }
    template <class T>
    static const T* on(const ObjectHandle& h) {
        const GameObject* o = h.get();
        return o ? o->get<T>() : nullptr;
    }
    bool decided() {
        if (!found) find();
        const auto* c = on<LevelCleared>(lc);
        const auto* g = on<GameOverScreen>(go);
        const auto* m = on<OutOfMovesScreen>(oom);
        r.cleared = c && c->LC;
        r.hazard = g && g->GO;
        r.outOfMoves = m && m->OOM;
        for (std::size_t i = 0; i < switches.size() && !r.progressed; ++i) {
            const auto* a = on<Interaction>(switches[i]);
            const auto* b = on<Interaction2>(switches[i]);
            r.progressed = (a && a->isOpen) || (b && b->isOpen);
        }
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

void resetGameState() {
    BallControl::inputen = true;
    CamFollow::oneTime = false;
    Random::shared().seed(Random::kHeadlessSeed);
}

LevelSource loadLevel(const std::filesystem::path& contentDir, int buildIndex) {
    LevelSource src;
    src.contentDir = contentDir;
    auto e = makeCheckEngine(contentDir);
    const SceneEntry* entry = e->sceneTable().byIndex(buildIndex);
    if (!entry) {
        src.error = "no scene with build index " + std::to_string(buildIndex);
        return src;
    }
    src.entry = *entry;
    std::ifstream in(contentDir / "scenes" / entry->file);
    src.doc = nlohmann::json::parse(in, nullptr, false);
    if (src.doc.is_discarded()) src.error = "cannot read scenes/" + entry->file;
    return src;
}

PlayResult playFresh(const LevelSource& level, const std::vector<Shot>& shots, const PlayOptions& o,
                     const FrameObserver& observer, nlohmann::json* script) {
    // A new engine and fresh process-wide values for every run: the time scale an outcome
    // screen froze, the input switch and the random draws of one run never reach the next.
    auto e = makeCheckEngine(level.contentDir);
    resetGameState();
    if (!e->loadSceneFromJson(level.doc, level.entry.name, level.entry.index,
                              "scenes/" + level.entry.file))
        return {};
    return play(*e, shots, o, observer, script);
}

bool isStill(const LevelSource& level) {
    auto e = makeCheckEngine(level.contentDir);
    resetGameState();
    if (!e->loadSceneFromJson(level.doc, level.entry.name, level.entry.index,
                              "scenes/" + level.entry.file))
        return false;
    e->frame(kFrame);
    for (GameObject* o : e->objects()) {
        if (o->get<Spawner>() || o->get<Mover>() || o->get<Interaction>() || o->get<Interaction2>())
            return false;
        if (movesByItself(*o)) return false;
    }
    return true;
}

PlayResult playFrom(const LevelSource& level, Vec2 rest, int used, const Shot& shot) {
    auto e = makeCheckEngine(level.contentDir);
    resetGameState();
    if (!e->loadSceneFromJson(level.doc, level.entry.name, level.entry.index,
                              "scenes/" + level.entry.file))
        return {};
    e->frame(kFrame);  // the level starts: its ball exists
    GameObject* ball = e->findWithTag("Player");
    Rigidbody* rb = ball ? ball->get<Rigidbody>() : nullptr;
    if (!rb) return {};
    rb->setPosition(rest);
    rb->setVelocity({});
    if (Right3* budget = first<Right3>(*e)) budget->touches = used;
    if (Counter* counter = first<Counter>(*e)) counter->count -= used;
    Shot s = shot;
    s.wait = std::max(0, s.wait - 1);
    return play(*e, {s});
}

Launcher launcherOf(Engine& e) {
    GameObject* ball = e.findWithTag("Player");
    return ball && ball->get<BallControlYedek>() ? Launcher::DragPower : Launcher::Slingshot;
}

PlayResult play(Engine& e, const std::vector<Shot>& shots, const PlayOptions& o,
                const FrameObserver& observer, nlohmann::json* script) {
    PlayResult r;
    Watch watch{e, r, false, false, {}, {}, {}, {}, {}, {}};
    nlohmann::json events = nlohmann::json::array();
    uint64_t frame = 0;
    int shot = 0;
    auto step = [&](auto&& input) {
        e.input.beginFrame();
        input();
        e.frame(kFrame);
        ++frame;
        if (observer) observer(e, shot);
        if (GameObject* ball = watch.theBall()) {
            if (GameObject* hoop = watch.theHoop()) {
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
        const bool last = &s == &shots.back();
        int still = 0, after = 0, calm = 0, f = 0;
        // Where the throw ended: the first touch, after the ball left the ground, of each thing
        // it touched; a ball still on the ground shortly after the release was rolled. The
        // ground is what the ball stands on: a lob that brushes a wall on its way up has left it.
        std::map<const b2Fixture*, int> firstTouch;
        bool airborne = false, rolled = false;
        Touches touches;
        r.restFrames = r.waitFrames = -1;
        for (; f < o.maxFramesPerShot; ++f) {
            step([] {});
            if (watch.decided()) break;
            GameObject* ball = watch.theBall();
            const Rigidbody* rb = ball ? ball->get<Rigidbody>() : nullptr;
            const Vec2 v = rb ? rb->velocity() : Vec2{};
            const float speed2 = v.x * v.x + v.y * v.y;
            still = speed2 < kStillSpeedSquared ? still + 1 : 0;
            calm = speed2 < Right3::kRestSpeedSquared ? calm + 1 : 0;
            touches = rb ? touchesOf(*rb) : Touches{};
            airborne = airborne || touches.ground.empty();
            rolled = rolled || (!airborne && f == kRollFrames);
            if (airborne) {
                for (const b2Fixture* t : touches.all)
                    firstTouch.emplace(t, f);
            }
            if (still > o.settleFrames && r.restFrames < 0) r.restFrames = f - o.settleFrames;
            // The next shot comes once the ball rests; after the last one the watch goes on,
            // for a ball that creeps on or a hazard that arrives later.
            if (still > o.settleFrames && (!last || !watch.moving || ++after > o.afterRestFrames))
                break;
        }
        if (!watch.decided()) {
            // The wait runs from the end of the throw, the ball's first landing on what it rests
            // on (for a roll, the release), to where its last run at rest by the game's rule
            // began.
            const int end = std::min(f, o.maxFramesPerShot - 1);
            const int rested = calm > 0 ? end - calm + 1 : end;
            int over = rolled || !airborne ? 0 : -1;
            for (const b2Fixture* t : touches.ground.empty() ? touches.all : touches.ground) {
                const auto it = firstTouch.find(t);
                if (it != firstTouch.end() && (over < 0 || it->second < over)) over = it->second;
            }
            r.waitFrames = std::max(0, rested - std::max(over, 0));
        }
        r.waits.push_back(r.waitFrames);
        if (GameObject* ball = watch.theBall()) r.rest = ball->worldPosition().xy();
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
    const LevelSource level = loadLevel(contentDir, buildIndex);
    if (!level.error.empty()) return {};
    return playFresh(level, shots, {}, {}, script);
}

std::vector<Shot> shotGrid(Launcher l, float step) {
    std::vector<Shot> g;
    // Grid points sit on whole multiples of the step, so the grids of all levels line up.
    const auto from = [&](float lo) { return static_cast<int>(std::ceil(lo / step - 1e-3f)); };
    const auto to = [&](float hi) { return static_cast<int>(std::floor(hi / step + 1e-3f)); };
    // From the press point the release reaches the screen's edge on either side.
    const float side = (kDesignSize.x - kPressAt.x) / kPixelsPerUnit;
    if (l == Launcher::Slingshot) {
        // The slingshot throws opposite to the drag; it caps a pull to the left beyond 1.5 and
        // a pull down beyond 2.3, but not a pull to the right, which the grid follows to the
        // screen's edge. Pushes up throw the ball down, into the floor it rests on.
        for (int j = from(-2.3f); j <= to(0); ++j) {
            for (int i = from(-1.5f); i <= to(side); ++i)
                g.push_back({{i * step, j * step}});
        }
    } else {
        // The drag-power launcher throws towards the drag, harder up to 5 units of drag, and
        // only the direction changes beyond: the grid covers the upper half disc of 5 units and
        // a little below the horizontal.
        constexpr float kReach = 5.05f;
        for (int j = from(-1); j <= to(kReach); ++j) {
            for (int i = from(-kReach); i <= to(kReach); ++i) {
                const Vec2 d{i * step, j * step};
                if (d.length() <= kReach) g.push_back({d});
            }
        }
    }
    return g;
}

namespace {

// A clearing first shot and how many of its four neighbours along the axes clear too.
struct Window {
    Shot shot;
    int neighbours = 0;
};

// The winning first shots a player can repeat, from the clearing grid shots: those that clear
// together with all four neighbours. A level with none has a narrower window, and a player who
// clears it learns its widest part: the clearing shots with the most clearing neighbours (at
// least one: a lone clearing shot is a knife edge) and, on a level cleared in one shot, the
// solution's shot (the one the aim model aims at, in the middle of the window, or a finer
// grid's shot). `neighbours` gets how many clearing neighbours the window's shots have (4: the
// full test; -1: no first shot clears).
std::vector<Shot> repeatable(const std::vector<Window>& windows, const std::vector<Shot>& solution,
                             int& neighbours) {
    neighbours = -1;
    for (const Window& w : windows)
        neighbours = std::max(neighbours, w.neighbours);
    std::vector<Shot> out;
    for (const Window& w : windows) {
        if (w.neighbours == neighbours && neighbours >= 1) out.push_back(w.shot);
    }
    if (neighbours < 4 && solution.size() == 1) {
        neighbours = std::max(neighbours, 0);
        const Shot& s = solution[0];
        const bool listed = std::any_of(out.begin(), out.end(), [&](const Shot& o) {
            return o.wait == s.wait && (o.offset - s.offset).length() < 1e-3f;
        });
        if (!listed) out.push_back(s);
    }
    return out;
}

struct Search {
    const CheckOptions& o;
    const LevelSource& level;
    LevelReport& report;
    int planned = 0;

    PlayResult run(const std::vector<Shot>& shots) {
        ++report.plays;
        if (o.progress && report.plays % 25 == 0) o.progress(report.plays, planned);
        return playFresh(level, shots);
    }

    // Each clearing shot of `grid` with how many of its four neighbours along the axes, a grid
    // step away, clear too. A neighbour the grid lacks (past a launcher's cap, a pull that
    // throws the same) is played.
    std::vector<Window> windows(const std::vector<Shot>& grid, const std::vector<char>& cleared) {
        std::map<std::pair<int, int>, bool> at;
        auto cell = [&](Vec2 v) {
            return std::make_pair(static_cast<int>(std::lround(v.x / o.gridStep)),
                                  static_cast<int>(std::lround(v.y / o.gridStep)));
        };
        for (std::size_t i = 0; i < grid.size(); ++i)
            at[cell(grid[i].offset)] = cleared[i];
        std::vector<Window> out;
        for (std::size_t i = 0; i < grid.size(); ++i) {
            if (!cleared[i]) continue;
            int around = 0;
            for (Vec2 d : {Vec2{o.gridStep, 0}, Vec2{-o.gridStep, 0}, Vec2{0, o.gridStep},
                           Vec2{0, -o.gridStep}}) {
                const Shot n{grid[i].offset + d, grid[i].wait};
                const auto c = cell(n.offset);
                if (!at.count(c)) {
                    ++planned;
                    at[c] = run({n}).cleared;
                }
                around += at[c];
            }
            out.push_back({grid[i], around});
        }
        return out;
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
            if (keep && !r.decided())
                keep->push_back({r.closest - (r.progressed ? 100.f : 0.f), trial});
        }
        return false;
    }
};

// How many of a shot's neighbours on the grid (the eight around it) clear as well.
int clearingNeighbours(const std::vector<Shot>& grid, const std::vector<char>& cleared,
                       std::size_t i, float step) {
    int score = 0;
    for (std::size_t j = 0; j < grid.size(); ++j) {
        if (j != i && cleared[j] && std::abs(grid[j].offset.x - grid[i].offset.x) < 1.5f * step &&
            std::abs(grid[j].offset.y - grid[i].offset.y) < 1.5f * step)
            ++score;
    }
    return score;
}

// The clearing shot of `grid` a player's aim hits the level best from: the one with the most
// clearing shots around it, weighed by a Gaussian of about a careful player's spread (the
// eight nearest neighbours break ties). The replay then sits in the middle of the widest
// window rather than on the edge of a narrow one.
Shot mostRobust(const std::vector<Shot>& grid, const std::vector<char>& cleared, float step) {
    constexpr float kSpread = 0.2f;  // world units, about 19 design px
    const int reach = static_cast<int>(std::ceil(3 * kSpread / step));
    std::map<std::pair<int, int>, bool> at;
    auto cell = [&](Vec2 v) {
        return std::make_pair(static_cast<int>(std::lround(v.x / step)),
                              static_cast<int>(std::lround(v.y / step)));
    };
    for (std::size_t i = 0; i < grid.size(); ++i)
        at[cell(grid[i].offset)] = cleared[i];
    int best = -1;
    double bestScore = -1;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        if (!cleared[i]) continue;
        const auto [cx, cy] = cell(grid[i].offset);
        double score = 0;
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                const auto it = at.find({cx + dx, cy + dy});
                if (it == at.end() || !it->second) continue;
                const double d2 = (dx * dx + dy * dy) * step * step;
                score += std::exp(-d2 / (2 * kSpread * kSpread));
            }
        }
        score += 1e-3 * clearingNeighbours(grid, cleared, i, step);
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

CheckOptions quickOptions(CheckOptions o) {
    o.lives = 60;
    o.reaimBudget = 90;
    return o;
}

LevelReport checkLevel(int buildIndex, const CheckOptions& o) {
    const auto t0 = std::chrono::steady_clock::now();
    LevelReport report;
    report.index = buildIndex;
    const LevelSource level = loadLevel(o.contentDir, buildIndex);
    report.name = level.entry.name;
    if (!level.error.empty()) {
        report.error = level.error;
        return report;
    }
    auto e = makeCheckEngine(o.contentDir);
    resetGameState();
    if (!e->loadSceneFromJson(level.doc, level.entry.name, level.entry.index,
                              "scenes/" + level.entry.file)) {
        report.error = "cannot load: " + e->lastLoadError();
        return report;
    }
    e->frame(kFrame);  // the level starts: its ball exists
    const Right3* budget = first<Right3>(*e);
    report.shotLimit = budget ? budget->touchLimiter : 0;
    const Launcher launcher = launcherOf(*e);
    report.launcher = launcher;
    const bool timing = hasTiming(*e);
    // The shots the level is designed around, when its header names them.
    std::vector<Shot> plan;
    if (const LevelHeader* header = first<LevelHeader>(*e)) {
        for (Vec3 p : header->plan)
            plan.push_back({{p.x, p.y}, static_cast<int>(std::lround(p.z))});
    }
    e.reset();
    Search s{o, level, report};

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
        if (!r.decided())
            keep.push_back({r.closest - (r.progressed ? 100.f : 0.f), {grid[i]}});
        else if (!r.cleared && !r.hazard)
            keep.push_back({r.closest + 1000.f, {grid[i]}});  // refinable, not a prefix
    }
    report.firstClear = static_cast<double>(clears) / static_cast<double>(grid.size());
    report.firstHazard = static_cast<double>(hazards) / static_cast<double>(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        if (cleared[i]) report.clearingFirstShots.push_back(grid[i].offset);
    }
    std::vector<Window> windows = s.windows(grid, cleared);

    auto finish = [&] {
        // A solution that waits (for a lift, a mover, a spawner) is played at its timing too:
        // the robust shots are also those a player who waits as it does can repeat.
        const int wait = report.solution.empty() ? grid.front().wait : report.solution[0].wait;
        if (wait != grid.front().wait) {
            std::vector<Shot> later = grid;
            std::vector<char> hits(later.size(), 0);
            s.planned += static_cast<int>(later.size());
            for (std::size_t i = 0; i < later.size(); ++i) {
                later[i].wait = wait;
                hits[i] = s.run({later[i]}).cleared;
            }
            const std::vector<Window> more = s.windows(later, hits);
            windows.insert(windows.end(), more.begin(), more.end());
        }
        report.robustFirstShots = repeatable(windows, report.solution, report.robustNeighbours);
        if (report.shotsNeeded > 0) {
            playFresh(level, report.solution, {}, {}, &report.replay);
            for (float sigma : o.sigmas) {
                report.aim.push_back(measureAim(level, report.solution, report.shotLimit, launcher,
                                                sigma, o, report.plays));
            }
        }
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return report;
    };
    if (o.sharesOnly) return finish();
    // A designed plan is the player's intended shots. One that clears is the solution; one
    // that leaves the level open is its setup, and the search finds the finishing shots.
    int firstDepth = 2;
    if (!plan.empty()) {
        const PlayResult r = s.run(plan);
        if (r.cleared && r.shotsFired <= report.shotLimit) {
            s.found(plan);
            return finish();
        }
        if (r.decided() || static_cast<int>(plan.size()) >= report.shotLimit) {
            report.error = "the plan in LevelHeader does not clear the level (" +
                           std::string(r.hazard       ? "a hazard"
                                       : r.outOfMoves ? "out of shots"
                                                      : "no outcome") +
                           " after " + std::to_string(r.shotsFired) + " shot(s))";
            return finish();
        }
        keep = {{0.f, plan}};
        firstDepth = static_cast<int>(plan.size()) + 1;
    }
    if (plan.empty() && clears > 0 && report.shotLimit >= 1) {
        s.found({mostRobust(grid, cleared, o.gridStep)});
        return finish();
    }
    if (report.shotLimit < 1) return finish();

    // Refinement: a finer grid around the first shots that came nearest the hoop, and for a
    // level with things on the move, the same shots a little later.
    if (plan.empty()) {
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
    const int deepest = std::min(report.shotLimit, std::max(3, firstDepth));
    for (int depth = firstDepth; depth <= deepest && !keep.empty(); ++depth) {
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

// Frames from a contest round's start until the clock's first tick allows shots.
constexpr int kAfterCountdown = 150;

ContestReport findBaskets(const std::filesystem::path& contentDir, int buildIndex, int wanted,
                          float step) {
    ContestReport r;
    // The baskets scored by `shots` on a fresh round, drawing the hoops as a headless run does;
    // a basket counts here only when the ball came down into the ring from above, not when it
    // rose through the net from below and dropped back.
    auto score = [&](const std::vector<Shot>& shots, nlohmann::json* script,
                     std::vector<int>* waits = nullptr) {
        auto e = makeCheckEngine(contentDir);
        resetGameState();
        const SceneEntry* entry = e->sceneTable().byIndex(buildIndex);
        if (!entry || !e->loadSceneNow(*entry)) return -1;
        ContestMain* m = first<ContestMain>(*e);
        if (!m) return -1;
        int fair = 0, seen = 0, lastShot = -1;
        bool fromBelow = false;
        const PlayResult played = play(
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
        if (waits) *waits = played.waits;
        return fair;
    };
    const std::vector<Shot> grid = shotGrid(Launcher::Slingshot, step);
    // Shot by shot; a basket that leaves the ball where no shot scores the next one is
    // given up for another (a few per basket), since a ball at rest stays where it is.
    constexpr int kTriesPerBasket = 4;
    bool notContest = false;
    std::function<bool()> extend = [&]() -> bool {
        if (r.baskets >= wanted) return true;
        int tries = 0;
        for (Shot s : grid) {
            s.wait = r.solution.empty() ? kAfterCountdown : 20;
            r.solution.push_back(s);
            const int n = score(r.solution, nullptr);
            if (n < 0) {
                notContest = true;
                return false;
            }
            if (n > r.baskets) {
                ++r.baskets;
                if (extend()) return true;
                --r.baskets;
                if (notContest || ++tries >= kTriesPerBasket) {
                    r.solution.pop_back();
                    return false;
                }
            }
            r.solution.pop_back();
        }
        return false;
    };
    if (!extend()) {
        r.error = notContest ? "scene " + std::to_string(buildIndex) + " is not a contest"
                             : "no shots score " + std::to_string(wanted) + " baskets in a row";
        r.baskets = 0;
        r.solution.clear();
        return r;
    }
    score(r.solution, &r.replay, &r.waits);
    return r;
}

std::vector<int> contestWaits(const std::filesystem::path& contentDir, int buildIndex, float step) {
    std::vector<int> out;
    for (Shot s : shotGrid(Launcher::Slingshot, step)) {
        s.wait = kAfterCountdown;
        auto e = makeCheckEngine(contentDir);
        resetGameState();
        const SceneEntry* entry = e->sceneTable().byIndex(buildIndex);
        if (!entry || !e->loadSceneNow(*entry)) return {};
        PlayOptions opts;
        opts.afterRestFrames = 0;
        const PlayResult r = play(*e, {s}, opts);
        if (!r.waits.empty() && r.waits[0] >= 0) out.push_back(r.waits[0]);
    }
    return out;
}

}  // namespace hv
