// How the courts look and answer the ball, on the real scenes: the look each scene picks, what
// it dresses, the net and the trail in real shots, the HUD's restart button.
#include <gmock/gmock.h>

#include <fstream>
#include <set>

#include "game/fx/court.h"
#include "game/level/mechanisms.h"
#include "game/level/outcome.h"
#include "game/level/shots.h"
#include "game/level/stars.h"
#include "game/services/adds.h"
#include "game/shooting/ball_control.h"
#include "platform/render/ui.h"
#include "platform/sdl/input_script.h"
#include "tests/support.h"

namespace hv::test {
namespace {

const std::filesystem::path kReplays =
    std::filesystem::path(HOOPVALE_CONTENT_DIR) / ".." / "tests" / "replays";
const std::filesystem::path kExamples =
    std::filesystem::path(HOOPVALE_CONTENT_DIR) / ".." / "docs" / "examples";

nlohmann::json readJsonFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in);
}

struct Look : GameSceneTest {
    void load(int index, const std::filesystem::path& input = {}) { loadScene(index, input); }
    // From frame 0: the events `before`, then level 1's recorded winning throw `shift` frames
    // later than it was recorded.
    void playLevelOneAfter(nlohmann::json before, uint64_t shift, const std::string& what) {
        const nlohmann::json replay = readJsonFile(kReplays / "level1.json");
        for (nlohmann::json ev : replay["events"]) {
            ev["frame"] = ev["frame"].get<uint64_t>() + shift;
            before.push_back(ev);
        }
        ASSERT_EQ(script.parse({{"events", before}}, what), "");
        frame = 0;
    }
    template <class T>
    std::vector<T*> all() {
        std::vector<T*> out;
        for (GameObject* o : e->objects())
            if (T* t = o->get<T>(); t && o->activeInHierarchy()) out.push_back(t);
        return out;
    }
    CourtTheme* theme() {
        auto t = all<CourtTheme>();
        return t.empty() ? nullptr : t.front();
    }
};

// Every level and the contest wear a look; the campaign's quarters and the contest differ.
TEST_F(Look, EveryCourtPicksALookByItsPlaceInTheGame) {
    const struct {
        int scene;
        const char* look;
    } cases[] = {{1, "Gym"},    {11, "Gym"},   {12, "Park"},  {20, "Park"},  {23, "Beach"},
                 {33, "Beach"}, {34, "Arena"}, {45, "Arena"}, {47, "Finals"}};
    for (const auto& c : cases) {
        load(c.scene);
        run(2);
        ASSERT_NE(theme(), nullptr) << c.scene;
        ASSERT_NE(theme()->current(), nullptr) << c.scene;
        EXPECT_EQ(theme()->current()->name, c.look) << c.scene;
        EXPECT_EQ(mainCamera(*e)->background, theme()->current()->band) << c.scene;
    }
    for (const SceneEntry& s : builtScenes(*e)) {
        if (s.name.rfind("Level", 0) != 0 || s.name.rfind("LevelSelect", 0) == 0) continue;
        load(s.index);
        run(1);
        ASSERT_NE(theme(), nullptr) << s.name;
        EXPECT_NE(theme()->current(), nullptr) << s.name;
    }
}

// The look dresses the court: no plain wall or lava colour is left, the plain backdrop gives
// way, and hazards, switches and magnets carry their marks (not colour alone).
TEST_F(Look, TheLookDressesWallsHazardsSwitchesAndMagnets) {
    for (int scene : {2, 12, 14, 45, 47}) {
        load(scene);
        run(2);
        const CourtTheme& t = *theme();
        const CourtLook& l = *t.current();
        for (Shape* s : all<Shape>()) {
            const std::string& n = s->gameObject().name;
            if (n == "Backdrop" || n == "Court" || n == "Floor" || n == "Left Wall" ||
                n == "Right Wall" || n == "Ceiling") {
                EXPECT_FALSE(s->enabled()) << scene << " " << n;
                continue;
            }
            EXPECT_TRUE(l.wall == t.plainWall || s->color != t.plainWall) << scene << " " << n;
            EXPECT_TRUE(l.hazard == t.plainLava || s->color != t.plainLava) << scene << " " << n;
        }
        auto marked = [&](GameObject& o, const char* kind) {
            const Pattern* p = o.get<Pattern>();
            return p && p->kind == kind;
        };
        for (BulletRestart* h : all<BulletRestart>()) {
            const Shape* s = h->gameObject().get<Shape>();
            if (s && s->kind == "box") {
                EXPECT_TRUE(marked(h->gameObject(), "hatch")) << scene;
            }
        }
        for (MagnetEffect* m : all<MagnetEffect>())
            EXPECT_TRUE(marked(m->gameObject(), "horseshoe")) << scene;
        for (Interaction* i : all<Interaction>()) {
            bool any = false;
            for (ObjectId id : i->gameObject().children())
                any = any || marked(*e->find(id), "grip");
            EXPECT_TRUE(any) << scene;
        }
    }
}

// Restart sits in every level's HUD and in the contest, and starts the attempt over.
TEST_F(Look, TheHudRestartButtonReloadsTheRunningCourt) {
    for (int scene : {1, 23, 47}) {
        load(scene);
        run(5);
        GameObject* b = e->findByName("HUD Restart");
        ASSERT_NE(b, nullptr) << scene;
        const uint64_t loads = e->sceneLoadCount();
        Finger{*e}.tapScreen(b->get<Button>()->drawPosition());
        run(1);
        EXPECT_EQ(e->sceneLoadCount(), loads + 1) << scene;
        EXPECT_EQ(e->activeScene()->buildIndex, scene);
    }
}

// A new player who follows level 1's panels throws a real shot at every tap they ask for:
// each press that moves the tutorial on is an aimed throw, and the level clears with every
// release spent on the ball. Cases: the first throw scores; a short hop, then the scoring throw.
TEST_F(Look, ANewPlayerFollowingTheTutorialSpendsNoShotOnReading) {
    const nlohmann::json hop = nlohmann::json::parse(R"([
        {"frame": 20, "action": "press", "x": 540, "y": 1200},
        {"frame": 24, "action": "move", "x": 540, "y": 1230},
        {"frame": 26, "action": "release"}])");
    const struct {
        const char* what;
        int shots;
    } cases[] = {{"first throw scores", 1}, {"a hop, then the scoring throw", 2}};
    for (const auto& c : cases) {
        fresh();
        load(0);
        run(2);
        ASSERT_EQ(e->activeScene()->buildIndex, 1) << c.what;
        playLevelOneAfter(c.shots == 2 ? hop : nlohmann::json::array(), c.shots == 2 ? 220 : 0,
                          c.what);
        std::vector<int> panelAtPress;
        auto shownPanel = [&] {
            for (int i = 0; i < 3; ++i)
                if (e->findByName(numbered("Tutorial Panel ", i))->activeSelf()) return i;
            return -1;
        };
        EXPECT_EQ(shownPanel(), 0) << c.what;
        const LevelCleared& lc = *e->findWithTag("LevelCleared")->get<LevelCleared>();
        const int at = runUntil([&] {
            if (e->input.pointer.down) panelAtPress.push_back(shownPanel());
            return lc.LC;
        });
        ASSERT_GE(at, 0) << c.what;
        run(2);
        EXPECT_EQ(all<Right3>().front()->touches, c.shots) << c.what;
        // Each throw's press brought the next panel up while the player aims.
        for (int i = 0; i < c.shots; ++i)
            EXPECT_EQ(panelAtPress[static_cast<std::size_t>(i)], i + 1) << c.what;
    }
}

// The name window is modal on its card: a press on the card where the window has no control of
// its own reaches nothing drawn beneath it (here the Play button under the card), while its own
// controls work. A press beside the card closes the window and still does what it was aimed at
// (claims beside the window pay), and the close control closes it too; a closed window asks
// again on the next visit.
TEST_F(Look, TheNameWindowKeepsPressesOnItsCardAndLetsThoseBesideItGoOn) {
    e->prefs().setInt("firstland", 1);
    e->prefs().setInt("high", 30);
    load(0);
    run(5);
    GameObject& window = *e->findByName("Name Window");
    auto ask = [&] {
        e->prefs().setInt("nameAccepter", 1);  // what a login without a name sets
        run(30);
        ASSERT_TRUE(window.activeSelf());
    };
    auto tapAt = [&](Vec2 at) {
        Finger{*e}.tapScreen(at);
        run(2);
    };
    auto at = [&](const char* name) { return e->findByName(name)->get<Button>()->drawPosition(); };
    const Shape& card = *e->findByName("Name Window Card")->get<Shape>();
    auto onCard = [&](Vec2 p) {
        return std::abs(p.x - card.drawPosition().x) < card.size.x / 2 &&
               std::abs(p.y - card.drawPosition().y) < card.size.y / 2;
    };
    ask();
    // The left end of Play: beneath the card, clear of the window's OK button.
    const Button& playButton = *e->findByName("Play Button")->get<Button>();
    const Vec2 play = playButton.drawPosition() - Vec2{playButton.size.x / 2 - 30, 0};
    ASSERT_TRUE(onCard(play)) << "the case needs a menu button beneath the card";
    ASSERT_FALSE(e->findByName("Name Submit")->get<Button>()->contains(play));
    tapAt(play);
    run(30);
    EXPECT_EQ(e->activeScene()->name, "Start") << "the press on the card reached Play beneath it";
    EXPECT_TRUE(window.activeSelf()) << "a tap on the card keeps the window";
    tapAt(e->findByName("Name Window Title")->get<Text>()->drawPosition());
    EXPECT_TRUE(window.activeSelf());
    // Its own text field, drawn on the card, takes the press and the typing.
    tapAt(e->findByName("Name Input")->get<TextInput>()->drawPosition());
    EXPECT_TRUE(e->findByName("Name Input")->get<TextInput>()->focused());
    tapAt(at("Achievements Button"));
    EXPECT_FALSE(window.activeSelf());
    EXPECT_TRUE(e->findByName("Achievements Panel")->activeSelf()) << "and the tap went on";
    for (int entry : {1, 2}) {
        ask();
        const Vec2 claim = at(numbered("Achievement ", entry, " Claim").c_str());
        ASSERT_FALSE(onCard(claim)) << entry;
        const int before = e->prefs().getInt("TotalCoins", 0);
        tapAt(claim);
        EXPECT_FALSE(window.activeSelf()) << entry;
        EXPECT_GT(e->prefs().getInt("TotalCoins", 0), before) << "the claim paid: " << entry;
    }
    ask();
    tapAt(at("Name Close"));
    EXPECT_FALSE(window.activeSelf());
    EXPECT_EQ(e->prefs().getInt("nameAccepter", 0), 0);
}

// An open panel takes every press beneath its dim: a press on its card over the Play button does
// nothing, a press on the dim beside the card (over the wheel's button) closes the panel and
// opens nothing beneath it; the panel's own buttons still work.
TEST_F(Look, AnOpenPanelKeepsPressesFromTheMenuBeneathIt) {
    e->prefs().setInt("firstland", 1);
    load(0);
    run(5);
    auto at = [&](const char* name) { return e->findByName(name)->get<Button>()->drawPosition(); };
    auto tapAt = [&](Vec2 p) {
        Finger{*e}.tapScreen(p);
        run(30);
    };
    GameObject& panel = *e->findByName("Achievements Panel");
    const Vec2 play = at("Play Button"), wheel = at("Wheel Button");
    tapAt(at("Achievements Button"));
    ASSERT_TRUE(panel.activeSelf());
    tapAt(play);
    EXPECT_EQ(e->activeScene()->name, "Start") << "Play fired through the panel's card";
    EXPECT_TRUE(panel.activeSelf()) << "a press on the card keeps the panel";
    tapAt(wheel);
    EXPECT_FALSE(e->findByName("Prize Wheel")->activeSelf()) << "the wheel opened through the dim";
    EXPECT_FALSE(panel.activeSelf()) << "a press beside the card closes the panel";
    tapAt(at("Achievements Button"));
    ASSERT_TRUE(panel.activeSelf());
    tapAt(at("Achievements Panel Close"));
    EXPECT_FALSE(panel.activeSelf());
    tapAt(play);
    EXPECT_NE(e->activeScene()->name, "Start") << "with the panel closed Play plays";
}

TEST(Stars, ShotsUsedGiveOneToThreeStarsByTheLevelsThresholds) {
    const std::vector<StarThreshold> table{{4, 1, 3}, {10, 3, 4}};
    const struct {
        int level, shots, stars;
    } cases[] = {{4, 1, 3},  {4, 2, 2},  {4, 3, 2}, {4, 4, 1}, {10, 3, 3},
                 {10, 4, 2}, {10, 5, 1}, {7, 1, 1}, {4, 0, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(LevelStars::earned(table, c.level, c.shots), c.stars)
            << "level " << c.level << ", " << c.shots << " shots";
    EXPECT_EQ(LevelStars::key(12), "StarsLevel12");
    EXPECT_EQ(LevelStars::glyphs(2), "\xE2\x98\x85\xE2\x98\x85\xE2\x98\x86");
}

// Every level's thresholds can be met: three stars within what the level checker needs, two
// within the shot limit the level file sets.
TEST_F(Look, EveryLevelHasStarThresholdsItsShotsCanMeet) {
    for (const SceneEntry& s : builtScenes(*e)) {
        const auto figures = kReplays / "figures" / numbered("level", s.index, ".json");
        if (!std::filesystem::exists(figures)) continue;
        const int needed = readJsonFile(figures)["shotsNeeded"];
        load(s.index);
        run(1);
        const LevelStars* stars = nullptr;
        for (GameObject* o : e->objects())
            stars = stars ? stars : o->get<LevelStars>();
        ASSERT_NE(stars, nullptr) << s.name;
        const auto& t = stars->thresholds;
        auto row = std::find_if(t.begin(), t.end(),
                                [&](const StarThreshold& r) { return r.level == s.index; });
        ASSERT_NE(row, t.end()) << s.name;
        EXPECT_GE(row->three, needed) << s.name;
        EXPECT_LE(row->two, all<Right3>().front()->touchLimiter) << s.name;
    }
}

// A real shot, cleared in the shots the checker needs: the ball leaves a trail while it flies,
// which is gone once it rests, and the net swings when the ball drops through it and hangs still
// again afterwards. Three stars pop in one by one on the panel, the best is kept, a worse clear
// later does not lower it, and the level select shows it.
TEST_F(Look, AClearTrailsTheBallSwingsTheNetAndEarnsStarsThatShowOnLevelSelect) {
    e->prefs().setInt("firstland", 1);
    load(1, kReplays / "level1.json");
    BallTrail* trail = all<BallTrail>().front();
    NetSway* net = all<NetSway>().front();
    std::size_t most = 0;
    float swing = 0;
    auto watch = [&] {
        most = std::max(most, trail->points());
        swing = std::max(swing, std::abs(net->angle()));
    };
    ASSERT_GE(runUntil([&] {
                  watch();
                  return e->findByName("Cleared Panel")->activeSelf();
              }),
              0);
    const LevelStars& stars = *all<LevelStars>().front();
    EXPECT_EQ(stars.stars(), 3);
    std::vector<int> seen;
    for (int i = 0; i < 90; ++i) {
        if (seen.empty() || seen.back() != stars.shown()) seen.push_back(stars.shown());
        watch();
        run(1);
    }
    EXPECT_THAT(seen, ::testing::ElementsAre(0, 1, 2, 3));
    EXPECT_GT(most, 5u);
    EXPECT_GE(net->touches(), 1);
    EXPECT_GT(swing, 1.f);
    run(300);
    EXPECT_EQ(net->angle(), 0.f);
    EXPECT_EQ(e->prefs().getInt("StarsLevel1", 0), 3);
    EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), 10) << "coins stay as they were";

    e->prefs().setInt("StarsLevel2", 2);
    e->prefs().setInt("levelsUnlocked", 3);
    load(21);
    run(2);
    EXPECT_EQ(e->findByName("Level 1")->get<Button>()->label,
              "1 \xE2\x98\x85\xE2\x98\x85\xE2\x98\x85");
    EXPECT_EQ(e->findByName("Level 2")->get<Button>()->label,
              "2 \xE2\x98\x85\xE2\x98\x85\xE2\x98\x86");

    // Five zero shots just before the scoring one (a zero shot moves nothing): one star, and
    // the record keeps the three. (A fresh run of the game on the same record.)
    restart();
    load(1);
    nlohmann::json zeros = nlohmann::json::array();
    for (uint64_t i = 0; i < 5; ++i) {
        zeros.push_back({{"frame", 10 + 2 * i}, {"action", "press"}, {"x", 540}, {"y", 1200}});
        zeros.push_back({{"frame", 11 + 2 * i}, {"action", "release"}});
    }
    playLevelOneAfter(zeros, 0, "late");
    ASSERT_GE(runUntil([&] { return e->findByName("Cleared Panel")->activeSelf(); }), 0);
    EXPECT_EQ(all<LevelStars>().front()->stars(), 1);
    EXPECT_EQ(e->prefs().getInt("StarsLevel1", 0), 3);
}

}  // namespace
}  // namespace hv::test
