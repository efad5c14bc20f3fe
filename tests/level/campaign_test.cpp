// The campaign's promises: the hoop is fair, every level's replay clears it, and the levels get
// harder along the campaign. All through the real engine, content and physics.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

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

// A court with nothing but the hoop: the ball starts low on the left.
json hoopCourt(Vec2 hoop) {
    auto wall = [](const char* name, Vec2 at, Vec2 scale) {
        return json{{"template", "Wall"},
                    {"name", name},
                    {"position", {at.x, at.y}},
                    {"scale", {scale.x, scale.y}}};
    };
    return {
        {"objects",
         {{{"template", "LevelCamera"}},
          {{"template", "ShotsLabel"}},
          {{"template", "AudioManager"}},
          {{"template", "LevelUI"}},
          {{"name", "Next Level"},
           {"components", {{{"type", "NextLevel"}, {"index", 2}, {"levelName", "Level2"}}}}},
          {{"name", "Shot Budget"}, {"components", {{{"type", "Right3"}, {"touchLimiter", 1}}}}},
          {{"template", "Hoop"},
           {"position", {hoop.x, hoop.y}},
           {"components", {{{"type", "LevelControl"}, {"x", -3.5}, {"y", -8.6}}}}},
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

TEST(Campaign, EveryLevelsReplayClearsIt) {
    auto e = makeCheckEngine(kContent);
    const auto all = replays();
    ASSERT_GE(all.size(), 3u);
    for (const Replay& r : all) {
        std::string why;
        EXPECT_TRUE(replayClears(*e, r, why)) << r.name << ": " << why;
    }
}

// The figures the checker recorded with each replay.
json figures(int index) {
    std::ifstream in(kReplays / "figures" / numbered("level", index, ".json"));
    return in ? json::parse(in, nullptr, false) : json();
}

// The campaign gets harder: level 1 forgives a miss, and the share of grid first shots that
// clear falls from the first third of the levels to the last, breathers and all.
TEST(Campaign, FirstShotsClearLessAndLessOverTheCampaign) {
    const std::vector<int> levels = builtLevels(kContent);
    std::vector<double> clear;
    for (int index : levels) {
        const json f = figures(index);
        ASSERT_TRUE(f.is_object())
            << "no figures for level " << index << ": run hoopvale-levelcheck " << index;
        clear.push_back(f.value("firstClear", 0.0));
    }
    EXPECT_LT(figures(1).value("firstHazard", 1.0), 0.05) << "level 1 forgives a miss";
    // The least-squares slope of the share over the campaign's order falls, and the first
    // third of the levels clears more than the last.
    const double n = static_cast<double>(clear.size());
    double mx = (n - 1) / 2, my = 0, sxy = 0, sxx = 0;
    for (double c : clear)
        my += c / n;
    for (std::size_t i = 0; i < clear.size(); ++i) {
        sxy += (static_cast<double>(i) - mx) * (clear[i] - my);
        sxx += (static_cast<double>(i) - mx) * (static_cast<double>(i) - mx);
    }
    EXPECT_LT(sxy / sxx, 0) << "the first-shot clear share must fall over the campaign";
    const std::size_t third = clear.size() / 3;
    ASSERT_GT(third, 0u);
    double early = 0, late = 0;
    for (std::size_t i = 0; i < third; ++i) {
        early += clear[i];
        late += clear[clear.size() - 1 - i];
    }
    EXPECT_GT(early, late) << "first third " << early / third << ", last third " << late / third;
    EXPECT_EQ(*std::max_element(clear.begin(), clear.end()), clear[0])
        << "level 1 is the most forgiving";

    // The recorded figures are those of today's levels: a fresh measure of the first, the
    // middle and the last level gives the same shares.
    for (int index : {levels.front(), levels[levels.size() / 2], levels.back()}) {
        SCOPED_TRACE(index);
        const json f = figures(index);
        CheckOptions o;
        o.contentDir = kContent;
        o.gridStep = f.value("gridStep", 0.1f);
        o.sharesOnly = true;
        const LevelReport r = checkLevel(index, o);
        EXPECT_NEAR(r.firstClear, f.value("firstClear", -1.0), 1e-9);
        EXPECT_NEAR(r.firstHazard, f.value("firstHazard", -1.0), 1e-9);
    }
}

// A hint goes once it has served: shown at the start, gone by the time the replay clears the
// level, whether it waited for a switch (thrown by anything), a portal or a magnet the ball
// passed close to, or a pad the ball bounced on.
TEST(Campaign, HintsGoOnceTheyHaveServed) {
    auto e = makeCheckEngine(kContent);
    for (const char* level : {"Level2", "Level3", "Level5", "Level10", "Level11"}) {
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
