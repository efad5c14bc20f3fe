// The campaign's promises: the hoop is fair, every level's replay clears it, and the levels get
// harder along the campaign. All through the real engine, content and physics.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "game/level/outcome.h"
#include "game/shooting/ball_control.h"
#include "platform/prefs/store.h"
#include "platform/render/ui.h"
#include "platform/sdl/input_script.h"
#include "tests/support.h"
#include "tools/levelcheck.h"

namespace hv::test {
namespace {

using nlohmann::json;

const std::filesystem::path kContent = HOOPVALE_CONTENT_DIR;
const std::filesystem::path kReplays = kContent / ".." / "tests" / "replays";

// A court with nothing but the hoop and a budget of `shots`: the ball starts low on the left
// (or at `ball`).
json hoopCourt(Vec2 hoop, int shots = 1, Vec2 ball = {-3.5f, -8.6f}) {
    auto wall = [](const char* name, Vec2 at, Vec2 scale) {
        return json{{"template", "Wall"},
                    {"name", name},
                    {"position", {at.x, at.y}},
                    {"scale", {scale.x, scale.y}}};
    };
    return {{"objects",
             {{{"template", "LevelCamera"}},
              {{"template", "ShotsLabel"}},
              {{"template", "AudioManager"}},
              {{"template", "LevelUI"}},
              {{"name", "Next Level"},
               {"components", {{{"type", "NextLevel"}, {"index", 2}, {"levelName", "Level2"}}}}},
              {{"name", "Shot Budget"},
               {"components", {{{"type", "Right3"}, {"touchLimiter", shots}}}}},
              {{"template", "Hoop"},
               {"position", {hoop.x, hoop.y}},
               {"components", {{{"type", "LevelControl"}, {"x", ball.x}, {"y", ball.y}}}}},
              wall("Floor", {0, -9.6f}, {12, 1}),
              wall("Ceiling", {0, 10.5f}, {12, 1}),
              wall("Left Wall", {-6.1f, 0}, {1, 22}),
              wall("Right Wall", {6.1f, 0}, {1, 22})}}};
}

// Every flight whose ball centre crosses the rim line downwards between the two rim ends clears
// the level, also after touching the rim or the board; no other flight does. (One corner is left
// by the rule that a ball slower than 0.1 upwards counts: a ball thrown up into the net from
// below that peaks exactly at the trigger. The long net sides keep that to near-vertical throws
// peaking within one physics step of it.)
TEST(Campaign, TheHoopCountsExactlyTheBallsThatDropThroughTheRing) {
    auto e = makeCheckEngine(kContent);
    struct Placement {
        Vec2 hoop;
        Vec2 from, to;  // the corner offsets of the shot grid
    };
    const Placement placements[] = {
        {{2.4f, 2.5f}, {-0.8f, -2.3f}, {-0.2f, -1.8f}},
        {{-0.5f, 3.0f}, {-0.5f, -2.3f}, {0.1f, -1.8f}},
    };
    int crossings = 0, flights = 0;
    for (const Placement& p : placements) {
        const json court = hoopCourt(p.hoop);
        for (float y = p.from.y; y <= p.to.y + 1e-3f; y += 0.02f) {
            for (float x = p.from.x; x <= p.to.x + 1e-3f; x += 0.02f) {
                BallControl::inputen = true;
                ASSERT_TRUE(e->loadSceneFromJson(court, "Court", 1)) << e->lastLoadError();
                e->frame(kFrame);
                const float rimY = e->findByName("Rim Front")->worldPosition().y;
                const float front = e->findByName("Rim Front")->worldPosition().x;
                const float back = e->findByName("Rim Back")->worldPosition().x;
                bool crossed = false;
                Vec2 last{-100, -100};
                const PlayResult r = play(*e, {{{x, y}}}, {}, [&](Engine& eng, int) {
                    const GameObject* ball = eng.findWithTag("Player");
                    if (!ball) return;
                    const Vec2 b = ball->worldPosition().xy();
                    if (last.y > rimY && b.y <= rimY) {
                        const float t = (last.y - rimY) / (last.y - b.y);
                        const float at = last.x + t * (b.x - last.x);
                        crossed = crossed || (at > front && at < back);
                    }
                    last = b;
                });
                ++flights;
                crossings += crossed;
                EXPECT_EQ(r.cleared, crossed)
                    << "hoop at " << p.hoop.x << "," << p.hoop.y << ", shot " << x << "," << y;
            }
        }
    }
    EXPECT_GT(crossings, 50) << "of " << flights << ": the grid must hold many baskets";
}

// A ball comes to rest: rolled along the floor at any strength a player gives it, or back on
// the floor after a high throw, it is still within 3 s, so the next shot never waits long; and
// the checker measures that wait as a player has it.
TEST(Campaign, ARollingOrBouncingBallRestsWithinThreeSeconds) {
    auto e = makeCheckEngine(kContent);
    struct Case {
        const char* what;
        Vec2 drag;
        float ballX = -3.5f;  // where the ball starts on the floor
    };
    const Case cases[] = {
        {"a tap to the right", {-0.4f, 0}},
        {"a firm roll to the right", {-1.5f, 0}},
        {"a flat throw to the right", {-1.5f, -0.6f}},
        {"a lob straight up", {0, -2.3f}},
        {"a hard throw to the left", {3.0f, -1.0f}},
        {"a long low throw to the left", {5.0f, -0.3f}},
        // Brushing the wall on its way up, it is thrown, not rolled: its flight is no wait.
        {"a lob up along the left wall", {0.05f, -2.3f}, -5.15f},
    };
    constexpr float kNearFloor = -8.0f;  // the ball rests at -8.65
    for (const Case& c : cases) {
        // Walled with the levels' own Wall; shots are left, so the attempt goes on after it.
        const json court = hoopCourt({2.4f, 3.0f}, 3, {c.ballX, -8.6f});
        BallControl::inputen = true;
        ASSERT_TRUE(e->loadSceneFromJson(court, "Court", 1)) << e->lastLoadError();
        e->frame(kFrame);
        int moving = 0, still = 0;
        bool flying = false, back = false;
        const PlayResult r = play(*e, {{c.drag}}, {}, [&](Engine& eng, int) {
            const GameObject& ball = *eng.findWithTag("Player");
            const Vec2 v = ball.get<Rigidbody>()->velocity();
            still = v.x * v.x + v.y * v.y < 0.01f ? still + 1 : 0;
            // A throw's flight is not waiting: the count starts when it is back on the floor,
            // and goes on through the bounces after.
            if (ball.worldPosition().y > kNearFloor)
                flying = true;
            else if (flying)
                back = true;
            if (still == 0 && (back || !flying)) ++moving;
        });
        EXPECT_FALSE(r.hazard) << c.what;
        EXPECT_LE(moving, 180) << c.what << ": the ball moved for " << moving / 60.0 << " s";
        // The checker's wait is the same span, ended by the game's looser rest rule: the
        // flight before the landing is not in it, the roll after a tap is.
        if (r.decided()) continue;
        EXPECT_GT(r.waitFrames, 0) << c.what;
        EXPECT_LE(r.waitFrames, moving) << c.what;
    }
}

// The checker watches a shot until its outcome is decided: a hazard that reaches the ball after
// it came to rest still ends the attempt, and one that stops short of it does not.
TEST(Campaign, TheCheckerCountsAHazardThatArrivesAfterTheBallRests) {
    struct Case {
        const char* what;
        float stopsAt;  // where the sliding lava's centre ends, on the floor
        bool hazard;
    };
    const Case cases[] = {
        {"lava that slides onto the resting ball", -3.5f, true},
        {"lava that stops a court's width short of it", 3.5f, false},
    };
    auto e = makeCheckEngine(kContent);
    for (const Case& c : cases) {
        // Shots are left after the one played: the game itself does not end the attempt.
        json court = hoopCourt({2.4f, 3.0f}, 3);
        // It starts at the right wall and takes 4 s, well after a short lob has come to rest.
        court["objects"].push_back({{"template", "Lava"},
                                    {"name", "Sliding Lava"},
                                    {"position", {5.0f, -8.6f}},
                                    {"scale", {0.6f, 0.6f}},
                                    {"components",
                                     {{{"type", "Rigidbody"}, {"bodyType", "kinematic"}},
                                      {{"type", "Animator"},
                                       {"initial", "Slide"},
                                       {"states",
                                        {{"Slide",
                                          {{"tracks",
                                            {{{"property", "position"},
                                              {"from", {5.0f, -8.6f}},
                                              {"to", {c.stopsAt, -8.6f}},
                                              {"duration", 4.0f},
                                              {"ease", "linear"}}}}}}}}}}}});
        resetGameState();
        ASSERT_TRUE(e->loadSceneFromJson(court, "Court", 1)) << e->lastLoadError();
        e->frame(kFrame);
        const PlayResult r = play(*e, {{{0, -0.8f}}});
        EXPECT_GE(r.restFrames, 0) << c.what << ": the ball rests before the lava comes";
        EXPECT_LT(r.restFrames, 200) << c.what;
        EXPECT_EQ(r.hazard, c.hazard) << c.what;
        EXPECT_FALSE(r.cleared) << c.what;
    }
}

struct Replay {
    int index;
    std::string name;
    std::filesystem::path file;
};

std::vector<Replay> replays() {
    auto e = makeCheckEngine(kContent);
    std::vector<Replay> out;
    for (int index : builtLevels(kContent)) {
        out.push_back({index, e->sceneTable().byIndex(index)->name,
                       kReplays / numbered("level", index, ".json")});
    }
    return out;
}

bool replayClears(Engine& e, const Replay& r, std::string& why) {
    return replayClears(e, r.index, r.file, why);
}

// Each replay on a fresh game, as the headless runner plays it.
TEST(Campaign, EveryLevelsReplayClearsIt) {
    const auto all = replays();
    ASSERT_GE(all.size(), 3u);
    for (const Replay& r : all) {
        auto e = makeCheckEngine(kContent);
        resetGameState();
        std::string why;
        EXPECT_TRUE(replayClears(*e, r, why)) << r.name << ": " << why;
    }
}

// The figures the checker recorded with each replay.
json figures(int index) {
    std::ifstream in(kReplays / "figures" / numbered("level", index, ".json"));
    return in ? json::parse(in, nullptr, false) : json();
}

// The aim figures the checker recorded for a level at a sigma (15 or 30), or null.
json aimAt(const json& f, int sigma) {
    for (const json& a : f.value("aim", json::array())) {
        if (a.value("sigma", 0) == sigma) return a;
    }
    return nullptr;
}

double clearAt(const json& f, int sigma) {
    const json a = aimAt(f, sigma);
    return a.is_object() ? a.value("clear", 0.0) : 0.0;
}

// Where one level must sit on the curve, at sigma 15: the bounds for its place in the campaign.
struct Band {
    double low = 0.20, high = 1.0;
};
Band bandOf(int level, std::size_t place, std::size_t count) {
    Band b;
    if (place < 5) b.low = 0.85;
    if (level < 30) b.low = std::max(b.low, 0.30);
    if (place + 5 >= count) b.high = 0.45;
    return b;
}

// A level may leave a player in a spot from which the shots left cannot clear it in at most
// this share of lives (sigma 15).
constexpr double kDeadSpotShare = 0.10;

// Levels known to sit off the designed curve until they are retuned, by target. A level that
// reaches its target must leave the list, and no other level may join it. A throw shared by
// more than two levels puts each of those levels on the list; "quick figures" are levels whose
// figures were recorded with --quick (re-record them without it).
const std::map<std::string, std::set<int>> kNotYetOnTheCurve = {
    {"sigma 30, levels 1-3", {}},
    {"sigma 15 band", {}},
    {"breather every 8 levels", {}},
    {"expected lives", {}},
    {"figures from an older checker", {}},
    {"throws shared by more than two levels", {}},
    {"wait over 3 s", {}},
    {"dead spots", {}},
    {"quick figures", {}},
};

// The campaign's curve from the recorded figures: a gentle start, no wall, a falling trend with
// breathers, a hard but fair end, and each level's own winning throws.
TEST(Campaign, TheRecordedFiguresFollowTheDesignedCurve) {
    const std::vector<int> levels = builtLevels(kContent);
    std::vector<json> figs;
    for (int index : levels) {
        figs.push_back(figures(index));
        ASSERT_TRUE(aimAt(figs.back(), 15).is_object())
            << "no aim figures for level " << index << ": run hoopvale-levelcheck " << index;
    }
    std::map<std::string, std::set<int>> off;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const double c15 = clearAt(figs[i], 15), c30 = clearAt(figs[i], 30);
        if (i < 3 && c30 < 0.90) off["sigma 30, levels 1-3"].insert(levels[i]);
        const Band b = bandOf(levels[i], i, levels.size());
        if (c15 < b.low || c15 > b.high) off["sigma 15 band"].insert(levels[i]);
    }
    // A breather (at least 80 %) in every eight levels in a row.
    for (std::size_t i = 0; i + 8 <= levels.size(); ++i) {
        bool any = false;
        for (std::size_t k = i; k < i + 8; ++k)
            any = any || clearAt(figs[k], 15) >= 0.80;
        if (!any) off["breather every 8 levels"].insert(0);
    }
    double lives = 0;
    for (const json& f : figs) {
        const json a = aimAt(f, 15);
        lives += a["expectedLives"].is_null() ? 1e9 : a.value("expectedLives", 0.0);
    }
    if (lives > 100) off["expected lives"].insert(0);
    // Each level asks for its own shot: no throw a player can repeat (near a repeatable winning
    // first shot) clears more than two levels.
    // Figures from an older checker lack today's wait or the repeatable shots (a list; on a
    // level without a shot that clears with all four neighbours, its widest window): run
    // hoopvale-levelcheck on the level again.
    auto current = [&](std::size_t i) {
        const json robust = figs[i].value("robustFirstShots", json());
        return robust.is_array() && (!robust.empty() || figs[i].contains("robustNeighbours") ||
                                     figs[i].value("clearingFirstShots", json::array()).empty());
    };
    std::vector<LevelThrows> throws;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (current(i))
            throws.push_back(throwsOf(figs[i], false));
        else
            off["figures from an older checker"].insert(levels[i]);
    }
    for (const SharedThrow& s : sharedThrows(throws, 0.1f, 10, 96)) {
        if (s.levels.size() > 2)
            off["throws shared by more than two levels"].insert(s.levels.begin(), s.levels.end());
    }
    // The figures are a full measure (200 lives a sigma, the full re-aim budget), not the
    // quick one CI re-measures with.
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (figs[i].value("quick", false)) off["quick figures"].insert(levels[i]);
    }
    // No long wait between shots, and few lives that end in a spot no shot left clears from.
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const json a = aimAt(figs[i], 15);
        if (current(i) && a.value("longestWait", 0.0) > 3.0) off["wait over 3 s"].insert(levels[i]);
        if (a.value("deadSpots", 0) > kDeadSpotShare * a.value("lives", 0))
            off["dead spots"].insert(levels[i]);
    }
    // The moving average over five levels falls from the first levels to the last.
    auto average = [&](std::size_t from) {
        double sum = 0;
        for (std::size_t k = from; k < from + 5; ++k)
            sum += clearAt(figs[k], 15);
        return sum / 5;
    };
    ASSERT_GE(levels.size(), 10u);
    EXPECT_GT(average(0), average(levels.size() - 5)) << "the curve falls";

    for (const auto& [target, known] : kNotYetOnTheCurve) {
        const std::set<int>& now = off[target];
        for (int l : now)
            EXPECT_TRUE(known.count(l)) << target << ": level " << l << " falls off the curve";
        for (int l : known)
            EXPECT_TRUE(now.count(l))
                << target << ": level " << l << " is on the curve now; take it off the list";
    }
}

// The figures are today's: the model, re-measured quickly on the first level, the first level
// that needs more than one shot and the last level, agrees with them and keeps each level in
// its band.
TEST(Campaign, AQuickMeasureOfTheModelAgreesWithTheRecordedFigures) {
    const std::vector<int> levels = builtLevels(kContent);
    std::vector<std::size_t> places = {0, levels.size() - 1};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (figures(levels[i]).value("shotsNeeded", 1) > 1) {
            places.push_back(i);
            break;
        }
    }
    CheckOptions o = quickOptions({});
    o.contentDir = kContent;
    for (std::size_t place : places) {
        const int level = levels[place];
        SCOPED_TRACE("level " + std::to_string(level));
        const json f = figures(level);
        std::vector<Shot> plan;
        for (const json& s : f.value("shots", json::array()))
            plan.push_back({{s[0].get<float>(), s[1].get<float>()}, s[2].get<int>()});
        ASSERT_FALSE(plan.empty());
        int plays = 0;
        const AimFigures a = measureAim(
            loadLevel(kContent, level), plan, f.value("shotLimit", 0),
            f.value("launcher", "") == "drag-power" ? Launcher::DragPower : Launcher::Slingshot, 15,
            o, plays);
        const double recorded = clearAt(f, 15);
        EXPECT_GE(recorded, a.low() - 0.1) << "the recorded figure is higher than today's level";
        EXPECT_LE(recorded, a.high() + 0.1) << "the recorded figure is lower than today's level";
        const Band b = bandOf(level, place, levels.size());
        if (!kNotYetOnTheCurve.at("sigma 15 band").count(level)) {
            EXPECT_GE(a.high(), b.low) << "level " << level << " got harder than its place allows";
            EXPECT_LE(a.low(), b.high) << "level " << level << " got easier than its place allows";
        }
    }
}

// A hint goes once it has served: shown at the start, gone by the time the replay clears the
// level, whether it waited for a switch (thrown by anything), a portal or a magnet the ball
// passed close to, or a pad the ball bounced on.
TEST(Campaign, HintsGoOnceTheyHaveServed) {
    auto e = makeCheckEngine(kContent);
    for (const char* level : {"Level5", "Level9", "Level10", "Level11", "Level12", "Level13"}) {
        SCOPED_TRACE(level);
        const SceneEntry& entry = *e->sceneTable().byName(level);
        BallControl::inputen = true;
        ASSERT_TRUE(e->loadSceneNow(entry));
        InputScript script;
        ASSERT_EQ(script.load(kReplays / numbered("level", entry.index, ".json")), "");
        const GameObject& hint = *e->findByName("Hint");
        const auto& cleared = *e->findWithTag("LevelCleared")->get<LevelCleared>();
        bool shownAtStart = false;
        for (uint64_t f = 0; f < 3000 && !(cleared.LC && e->time.timeScale == 0); ++f) {
            e->input.beginFrame();
            script.apply(f, e->input);
            e->frame(kFrame);
            if (f == 0) shownAtStart = hint.activeSelf();
        }
        EXPECT_TRUE(shownAtStart);
        EXPECT_TRUE(cleared.LC);
        EXPECT_FALSE(hint.activeSelf());
    }
}

// A player goes through the whole campaign in order: each level cleared with its replay, the
// next one reached by the cleared panel's Next level button, and every fifth one through the
// home screen and the level-select pages instead; progress lives in a real store file.
TEST(Campaign, APlayerGoesFromTheFirstLevelToTheLastInOrder) {
    TempDir dir;
    const auto store = dir / "prefs.sqlite";
    auto e = makeGameEngine(store);
    BallControl::inputen = true;
    const std::vector<int> levels = builtLevels(kContent);
    auto frame = [&](InputScript* script, uint64_t f) {
        e->input.beginFrame();
        if (script) script->apply(f, e->input);
        e->frame(kFrame);
    };
    auto tap = [&](const char* button) {
        GameObject* b = e->findByName(button);
        ASSERT_NE(b, nullptr) << button << " in scene " << e->activeScene()->name;
        Finger{*e}.tapScreen(b->get<Button>()->drawPosition());
        frame(nullptr, 0);  // the load requested by the tap happens at the end of a frame
    };
    auto at = [&] { return e->activeScene()->buildIndex; };

    ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0)));
    frame(nullptr, 0);  // a new player goes straight to level 1
    std::size_t reached = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const int level = levels[i];
        ASSERT_EQ(at(), level) << "expected " << e->sceneTable().byIndex(level)->name;
        InputScript script;
        ASSERT_EQ(script.load(kReplays / numbered("level", level, ".json")), "");
        const GameObject& panel = *e->findByName("Cleared Panel");
        uint64_t f = 0;
        for (; f < 3000 && !(panel.activeInHierarchy() && e->time.timeScale == 0); ++f)
            frame(&script, f);
        ASSERT_TRUE(panel.activeInHierarchy()) << "level " << level << " not cleared";
        EXPECT_EQ(PrefStore(store).getInt("levelsUnlocked", 0), level + 1) << "level " << level;
        ++reached;
        if (i + 1 == levels.size()) break;
        const int next = levels[i + 1];
        if (i % 5 != 4) {
            tap("Next Button");
            continue;
        }
        tap("Cleared Home");
        tap("Levels Button");
        if (next >= 23) tap("Next Page Button");
        tap(numbered("Level ", next).c_str());
    }
    EXPECT_EQ(reached, levels.size());
    if (levels.size() == 43) {
        EXPECT_EQ(PrefStore(store).getInt("levelsUnlocked", 0), 46) << "the whole campaign";
    }
}

}  // namespace
}  // namespace hv::test
