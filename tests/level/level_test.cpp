// Level mode end to end on the real level scenes, driven by the scripts in docs/examples and
// the recorded replays.
#include <gmock/gmock.h>

#include "game/fx/fx.h"
#include "game/level/joystick.h"
#include "game/level/level_control.h"
#include "game/level/mechanisms.h"
#include "game/level/navigation.h"
#include "game/level/outcome.h"
#include "game/level/shots.h"
#include "game/progress/wallet.h"
#include "game/services/adds.h"
#include "game/shooting/ball_control.h"
#include "platform/audio/audio.h"
#include "platform/render/animator.h"
#include "platform/render/sprites.h"
#include "platform/render/ui.h"
#include "platform/sdl/input_script.h"
#include "tests/canvas.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using nlohmann::json;

// Both script folders are reached by stepping up from the content directory, so docs and tests
// have to stay its siblings on disk.
const std::filesystem::path kExamples =
    std::filesystem::path(HOOPVALE_CONTENT_DIR) / ".." / "docs" / "examples";
// The levels' winning throws, as the level checker recorded them.
const std::filesystem::path kReplays =
    std::filesystem::path(HOOPVALE_CONTENT_DIR) / ".." / "tests" / "replays";

// Fixture for tests that look parts up by tag or name at the moment of use. The lookups are
// dereferenced unchecked, so a scene under test must hold the tagged object with that component; a
// missing one crashes the test instead of failing an expectation.
struct Level : GameSceneTest {
    // With no script name an empty path is handed on; the tests that place the ball or feed the
    // input themselves load a level this way. A name is resolved against the examples unless a
    // test passes kReplays.
    void load(int index, const char* scriptName = nullptr,
              const std::filesystem::path& from = kExamples) {
        loadScene(index, scriptName ? from / scriptName : std::filesystem::path());
    }
    template <class T>
    T& tagged(const char* tag) {
        // The search is repeated on each call, so after a restart or a new load the result is the
        // new scene's behaviour. A reference kept from before would point at a destroyed one.
        return *e->findWithTag(tag)->get<T>();
    }
    LevelCleared& cleared() { return tagged<LevelCleared>("LevelCleared"); }
    GameOverScreen& over() { return tagged<GameOverScreen>("GameOverScreen"); }
    OutOfMovesScreen& oom() { return tagged<OutOfMovesScreen>("OutOfMovesScreen"); }
    std::string label(const char* name) { return e->findByName(name)->get<Text>()->text; }
};

TEST_F(Level, ScoringShotClearsPaysTenCoinsUnlocksAndFreezes) {
    // Starting from 40 tells a payment that adds to the balance (40 + 10 = 50) from one that
    // overwrites it with 10.
    e->prefs().setInt("TotalCoins", 40);
    load(1, "level1.json", kReplays);
    ASSERT_GE(runUntil([&] { return cleared().LC; }), 0) << "the scripted shot scores";
    EXPECT_EQ(Log::get().count("nextlevel"), 1u);
    EXPECT_EQ(e->time.timeScale, 1.f) << "the game runs on for 0.4 s";
    EXPECT_EQ(e->prefs().getInt("levelsUnlocked", 0), 2);
    // LC goes up at the basket and the freeze follows later, so the gap is taken in game time from
    // here. At 60 frames a second 0.4 s is about 24 frames, hence the check for more than 20.
    const double at = e->time.time;
    const int frames = runUntil([&] { return e->time.timeScale == 0; });
    EXPECT_NEAR(e->time.time - at, 0.4, 1.5 * kFrame);
    EXPECT_GT(frames, 20);
    EXPECT_TRUE(shown("Cleared Panel"));
    EXPECT_EQ(label("Coins Won"), "+ 10 coins");
    // A second store opened on the same file sees what has reached the disk, which the running
    // game's own prefs object could not prove.
    EXPECT_EQ(PrefStore(dir / "prefs.sqlite").getInt("TotalCoins", 0), 50) << "paid and flushed";
    cleared().Next();  // a second completion wait falling due
    EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), 50) << "paid once in the level's life";
    EXPECT_EQ(audio(*e).countPlayed("Net"), 1u);
    // Level 1 allows six shots, as the taps test shows by reaching x0 after six; the one scripted
    // throw leaves five.
    EXPECT_EQ(label("Shots Label"), "x5");
    // The first outcome wins.
    over().Setup();
    oom().Setup();
    EXPECT_FALSE(over().GO);
    EXPECT_FALSE(oom().OOM);
}

TEST_F(Level, HazardEndsTheAttemptPlaysCutAndStopsTheCounter) {
    load(1, "level1-hazard.json");
    ASSERT_GE(runUntil([&] { return over().GO; }), 0);
    EXPECT_EQ(e->time.timeScale, 0.f);
    EXPECT_TRUE(shown("Game Over Panel"));
    EXPECT_EQ(audio(*e).countPlayed("Cut"), 1u);
    EXPECT_EQ(ads.count("loadInterstitial"), 2u)
        << "one at level start, one for the game-over screen";
    // With Counter disabled the label has nothing to update it, which the press and release below
    // confirm.
    EXPECT_FALSE(e->findWithTag("MainCamera")->get<Counter>()->enabled());
    Finger f{*e};
    f.press({-4, 6});  // away from the panel's buttons
    f.release({-4, 6});
    EXPECT_EQ(label("Shots Label"), "x5") << "releases no longer count on the display";
    // The mirror of the first test: there a cleared level refuses the other two screens, here a
    // game over refuses the clear and its coins.
    cleared().Next();
    EXPECT_FALSE(cleared().LC) << "refused: the game-over screen came first";
    EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), 0);
}

// The level's parts keep handles to each other's behaviours: one whose screen was taken away
// mid-level finds nothing there instead of reaching a destroyed behaviour.
TEST_F(Level, AHazardAfterItsGameOverScreenIsGoneStillCutsAndShowsNoScreen) {
    load(1, "level1-hazard.json");
    run(2);
    GameObject& screen = *e->findWithTag("GameOverScreen");
    e->destroy(screen);
    run(1);
    ASSERT_EQ(e->findWithTag("GameOverScreen"), nullptr);
    // The wait is on the sound and not on over().GO, because over() would dereference a null
    // lookup now that no object carries the tag.
    ASSERT_GE(runUntil([&] { return audio(*e).countPlayed("Cut") > 0; }), 0);
    EXPECT_EQ(e->time.timeScale, 1.f) << "no screen froze the game";
    EXPECT_FALSE(e->findWithTag("MainCamera")->get<Counter>()->enabled());
}

TEST_F(Level, SpentShotsShowOutOfMovesTwoSecondsAfterTheBallRests) {
    load(1, "level1-taps.json");
    run(73);  // six taps; the last is counted the frame after its release
    auto& budget = *e->findByName("Shot Budget")->get<Right3>();
    EXPECT_EQ(budget.touches, 6);
    EXPECT_EQ(label("Shots Label"), "x0");
    // The sixth touch is counted in one frame and input is closed by the next. The clock for the
    // two-second wait is read at that point, which is why the later check allows two frames of
    // slack.
    run(1);
    EXPECT_FALSE(BallControl::inputen);
    const double rest = e->time.time;
    ASSERT_GE(runUntil([&] { return oom().OOM; }), 0);
    EXPECT_NEAR(e->time.time - rest, 2.0, 2 * kFrame);
    EXPECT_TRUE(shown("Out Of Moves Panel"));
    EXPECT_EQ(e->time.timeScale, 0.f);
    // A release behind the frozen screen is still counted.
    Finger f{*e};
    f.press({-4, 6});  // away from the panel's buttons
    f.release({-4, 6});
    run(1);
    EXPECT_EQ(budget.touches, 7);
    // Left behind the frozen screen for a long while: waiting routines do not pile up.
    run(10);
    // The count is sampled after ten frames, once the screen has settled, and compared again after
    // 5 * 60 * 60 = 18000 frames. Equality catches a routine added per frame; the fixed limit of 4
    // catches a pile that had already grown before the sample.
    const std::size_t pending = e->scheduler().pending();
    run(5 * 60 * 60);
    EXPECT_EQ(e->scheduler().pending(), pending) << "five minutes frozen";
    EXPECT_LE(pending, 4u);
    EXPECT_TRUE(shown("Out Of Moves Panel"));
}

TEST_F(Level, RestartRebuildsTheLevelWithTimeRunning) {
    load(1, "level1-hazard.json");
    ASSERT_GE(runUntil([&] { return over().GO; }), 0);
    // A handle is kept instead of a reference, since the ball is destroyed by the rebuild and a
    // handle can still be asked whether its object is alive.
    const ObjectHandle oldBall = e->findWithTag("Player")->handle();
    // Sounds from the first attempt are dropped so that the Click count further down covers the
    // restart button alone.
    audio(*e).clearPlayed();
    tap("Game Over Restart");
    run(1);
    EXPECT_EQ(e->activeScene()->buildIndex, 1);
    EXPECT_FALSE(oldBall.alive());
    EXPECT_NE(e->findWithTag("Player"), nullptr);
    EXPECT_EQ(e->time.timeScale, 1.f);
    EXPECT_FALSE(over().GO);
    EXPECT_EQ(e->findByName("Shot Budget")->get<Right3>()->touches, 0) << "a fresh budget";
    // inputen is static and so is not recreated with the scene's objects; a restarted level needs
    // it to be true or the new ball could not be thrown.
    EXPECT_TRUE(BallControl::inputen);
    EXPECT_EQ(audio(*e).countPlayed("Click"), 1u);
}

TEST_F(Level, BallRisingThroughTheNetDoesNotClear) {
    load(1);
    run(5);
    GameObject& ball = *e->findWithTag("Player");
    const Vec3 hoop = e->findByName("Hoop")->worldPosition();
    // The ball is put 1.6 units under the hoop, slightly off centre, and sent up at 9 units a
    // second. It covers that distance in roughly a fifth of a second, well within the 60 frames
    // allowed.
    ball.get<Rigidbody>()->setPosition({hoop.x + 0.05f, hoop.y - 1.6f});
    ball.get<Rigidbody>()->setVelocity({0, 9});
    ASSERT_GE(runUntil([&] { return audio(*e).countPlayed("Net") > 0; }, 60), 0);
    // The Net sound has been heard by now, so a false LC means the pass was judged and refused,
    // not that the ball missed the net.
    EXPECT_FALSE(cleared().LC);
    EXPECT_TRUE(e->findByName("Hoop")->get<Animator>()->GetBool("basket"))
        << "the net still swings";
}

// Only a counted basket is celebrated: a burst at the rim, the win jingle and a camera shake,
// then coins counting up on the cleared panel. A ball rising through the net gets the net's
// sound and swing and nothing more; the outcomes stay as the rules have them.
TEST_F(Level, ACountedBasketCelebratesAndARisingPassOnlySwishes) {
    // startDy is the ball's height relative to the hoop and vy its vertical speed. Position and
    // direction change together, so one case enters the net from the top and the other from below.
    struct Case {
        const char* what;
        float startDy, vy;
        bool counts;
    } cases[] = {
        {"dropping in from above", 1.3f, -2, true},
        {"rising through from below", -1.6f, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(1);
        run(5);
        GameObject& ball = *e->findWithTag("Player");
        GameObject& hoop = *e->findByName("Hoop");
        const Vec3 at = hoop.worldPosition();
        ball.get<Rigidbody>()->setPosition({at.x + 0.05f, at.y + c.startDy});
        ball.get<Rigidbody>()->setVelocity({0, c.vy});
        audio(*e).clearPlayed();
        // The Net sound is the one event both cases share, so it serves as the common moment to
        // compare what else happened.
        ASSERT_GE(runUntil([&] { return audio(*e).countPlayed("Net") > 0; }, 90), 0);
        const Burst& burst = *hoop.get<Burst>();
        EXPECT_EQ(cleared().LC, c.counts);
        EXPECT_TRUE(hoop.get<Animator>()->GetBool("basket")) << "the net swings either way";
        EXPECT_EQ(audio(*e).countPlayed("Net"), 1u);
        EXPECT_EQ(audio(*e).countPlayed("Win"), c.counts ? 1u : 0u);
        EXPECT_EQ(burst.fired(), c.counts ? 1 : 0);
        EXPECT_EQ(burst.alive() > 0, c.counts);
        EXPECT_EQ(tagged<CameraShake>("MainCamera").shaking(), c.counts);
        // The rising pass leaves the game running, so there is no freeze, panel or coin count to
        // wait for.
        if (!c.counts) continue;
        // Time freezes behind the panel; the celebration and the count go on regardless.
        ASSERT_GE(runUntil([&] { return e->time.timeScale == 0; }, 60), 0);
        // Read at the freeze, while the shake may still displace the camera; that is why the later
        // comparison of y allows 0.2 and the one of x against its resting place allows almost
        // nothing.
        const Vec3 camera = e->findWithTag("MainCamera")->transform.position;
        // Six frames, a tenth of a second, land in the middle of the burst and the count. The
        // further 60 frames bring it to 1.1 s, by when both have to be finished.
        run(6);
        EXPECT_GT(burst.alive(), 0u);
        EXPECT_TRUE(e->findByName("Coins Won")->get<CoinCountUp>()->counting());
        EXPECT_NE(label("Coins Won"), "+ 10 coins") << "still counting up";
        run(60);
        EXPECT_EQ(burst.alive(), 0u);
        EXPECT_EQ(label("Coins Won"), "+ 10 coins") << "ends on the amount paid";
        // The counted case comes first in the table and starts from an empty balance, so the total
        // is exactly one payment.
        EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), 10);
        EXPECT_NEAR(e->findWithTag("MainCamera")->transform.position.x, 0, 1e-5)
            << "the camera is back in place";
        EXPECT_NEAR(camera.y, e->findWithTag("MainCamera")->transform.position.y, 0.2);
        EXPECT_FALSE(e->findWithTag("Player")->get<LineRenderer>()->enabled())
            << "no aim dots under the panel";
        EXPECT_EQ(e->findByName("Cleared Panel")->transform.position.y, 0) << "slid into place";
    }
}

TEST_F(Level, AHazardFlashesAndShakesBesideItsCut) {
    load(1, "level1-hazard.json");
    ASSERT_GE(runUntil([&] { return over().GO; }), 0);
    EXPECT_EQ(audio(*e).countPlayed("Cut"), 1u);
    EXPECT_EQ(audio(*e).countPlayed("Win"), 0u);
    EXPECT_TRUE(e->findByName("Hazard Flash")->get<ScreenFlash>()->flashing());
    EXPECT_TRUE(tagged<CameraShake>("MainCamera").shaking());
    // Forty frames are about two thirds of a second. Game time stands still throughout, so an
    // effect timed by it would still be active at the checks below.
    run(40);
    EXPECT_FALSE(e->findByName("Hazard Flash")->get<ScreenFlash>()->flashing())
        << "fades on unscaled time while the game is frozen";
    EXPECT_FALSE(tagged<CameraShake>("MainCamera").shaking());
}

// The HUD (level title, shots left, coins, home) has the top band of the screen to itself: no
// level object is drawn there, at the start or after any of its animations has played out.
TEST_F(Level, NoLevelObjectEntersTheHudBand) {
    constexpr float kBandBottom = 260;  // design pixels from the top
    int levels = 0;
    for (const SceneEntry& entry : builtScenes(*e)) {
        ASSERT_TRUE(e->loadSceneNow(entry)) << e->lastLoadError();
        // A scene counts as a level when it has both a hoop and a cleared screen; menus lack one
        // or the other. The total checked at the end keeps the test from passing because this
        // filter skipped everything.
        if (!e->findByName("Hoop") || !e->findWithTag("LevelCleared")) continue;  // not a level
        ++levels;
        run(2);
        // Measures the objects as they stand now, so it can be called again after each animation;
        // the text passed in names that moment in the failure message.
        auto check = [&](const std::string& when) {
            const Camera* cam = mainCamera(*e);
            for (GameObject* o : e->objects()) {
                if (!o->activeInHierarchy()) continue;
                const Shape* s = o->get<Shape>();
                // Screen-space shapes are the HUD and panels themselves, and negative layers lie
                // behind the play field, so neither can intrude on the band.
                if (!s || s->screen || s->layer < 0 || !s->enabled()) continue;  // backdrops
                const Vec2 c = s->drawPosition();
                const Vec2 k = o->worldScale();
                const float sx = std::abs(k.x), sy = std::abs(k.y);
                // Half extents in world units. A circle takes the larger of its two scales, so
                // scales of 1 and 2 with radius 0.5 give 1 both ways; other shapes start as half
                // their scaled size.
                Vec2 half = s->kind == "circle"
                                ? Vec2{s->radius * std::max(sx, sy), s->radius * std::max(sx, sy)}
                                : Vec2{s->size.x * sx / 2, s->size.y * sy / 2};
                // A turned box is replaced by a square that holds it at any angle: the longer half
                // side times just over the square root of two. Half sides of 2 and 0.5 give about
                // 2.83, while the true half diagonal is about 2.06.
                if (s->kind == "box" && o->worldRotation() != 0) {
                    const float r = std::max(half.x, half.y) * 1.4143f;
                    half = {r, r};
                }
                // A polygon's extents come from its farthest point on each axis, mirrored about
                // the draw position. Points reaching x = -1 and x = 3 at scale 1 count as 3 to
                // both sides.
                if (s->kind == "polygon") {
                    half = {0, 0};
                    for (Vec2 p : s->points)
                        half = {std::max(half.x, std::abs(p.x * sx)),
                                std::max(half.y, std::abs(p.y * sy))};
                }
                // The band, less a thin rim where the level's walls and ceiling frame it.
                const Vec2 lo = cam->worldToScreen({c.x - half.x, c.y + half.y});
                const Vec2 hi = cam->worldToScreen({c.x + half.x, c.y - half.y});
                // The margins are 12 px at the sides and 8 px at the top. A wall spanning x from 0
                // to 10 passes, while a shape reaching x = 20 with its top at y = 200 is reported.
                const bool inBand =
                    hi.x > 12 && lo.x < kDesignWidth - 12 && hi.y > 8 && lo.y < kBandBottom;
                EXPECT_FALSE(inBand) << entry.name << " / " << o->name << " " << when
                                     << ": keep level objects below the HUD band";
            }
        };
        check("at the start");
        // Play every animation of the level to its end (gates opening, platforms moving).
        std::vector<std::pair<Animator*, std::string>> states;
        // The states are listed first and played afterwards, so no frame is stepped while the
        // object list is being walked.
        for (GameObject* o : e->objects()) {
            if (Animator* a = o->get<Animator>(); a && o->name != "Hoop") {
                for (const auto& [name, st] : a->states)
                    states.emplace_back(a, name);
            }
        }
        for (auto& [animator, state] : states) {
            animator->Play(state);
            // 150 frames give an animation 2.5 s. The scene is not reloaded in between, so each
            // state is played on top of the positions the earlier ones left.
            run(150);
            check("after " + animator->gameObject().name + " played " + state);
        }
    }
    EXPECT_GE(levels, 3);
}

// Tutorial panels and hints sit where they cover neither the hoop nor the ball: every screen
// text and card of a level below the HUD band, shown or not, keeps clear of both.
TEST_F(Level, HintsAndTutorialsCoverNeitherHoopNorBall) {
    {
        // How large a text is drawn is known only after fitting it, and fit() needs a renderer;
        // the canvas supplies one.
        Canvas canvas;
        Renderer& r = canvas.r;
        r.setScreenSpace(true);
        struct Rect {
            Vec2 lo, hi;
            // The comparisons are strict, so rectangles that merely share an edge do not meet: x
            // from 0 to 10 and from 10 to 20 are clear of each other.
            bool meets(const Rect& o) const {
                return lo.x < o.hi.x && o.lo.x < hi.x && lo.y < o.hi.y && o.lo.y < hi.y;
            }
        };
        int levels = 0;
        for (const SceneEntry& entry : builtScenes(*e)) {
            ASSERT_TRUE(e->loadSceneNow(entry)) << e->lastLoadError();
            GameObject* hoop = e->findByName("Hoop");
            if (!hoop || !e->findWithTag("LevelCleared")) continue;
            ++levels;
            run(1);
            const Camera* cam = mainCamera(*e);
            // Turns a world-space centre and half size into a screen rectangle, with y flipped as
            // in the HUD band test, so it can be compared with texts and cards given in screen
            // pixels.
            auto onScreen = [&](Vec2 c, Vec2 half) {
                const Vec2 a = cam->worldToScreen({c.x - half.x, c.y + half.y});
                const Vec2 b = cam->worldToScreen({c.x + half.x, c.y - half.y});
                return Rect{a, b};
            };
            // The hoop: its rim, net and board (the pole and its shadow lie behind, layer < 0).
            std::vector<Rect> keepClear;
            // Walks the hoop and its descendants with an explicit stack. Children are stored as
            // ids, so each is looked up and skipped if nothing is found.
            std::vector<GameObject*> stack{hoop};
            while (!stack.empty()) {
                GameObject* o = stack.back();
                stack.pop_back();
                for (ObjectId id : o->children())
                    if (GameObject* c = e->find(id)) stack.push_back(c);
                const Shape* sh = o->get<Shape>();
                // This check comes after the children were pushed, so a part that is hidden from
                // the measurement, or has no shape, still has its own children visited.
                if (!sh || sh->layer < 0 || sh->screen) continue;
                const Vec2 k = o->worldScale();
                const Vec2 half = sh->kind == "circle" ? Vec2{sh->radius, sh->radius}
                                                       : Vec2{sh->size.x * std::abs(k.x) / 2,
                                                              sh->size.y * std::abs(k.y) / 2};
                keepClear.push_back(onScreen(sh->drawPosition(), half));
            }
            // The ball's size comes from its sprite, with 0.5 units as the fallback for a ball
            // that has none.
            if (GameObject* ball = e->findWithTag("Player")) {
                const float radius =
                    ball->get<BallSprite>() ? ball->get<BallSprite>()->radius : 0.5f;
                keepClear.push_back(onScreen(ball->worldPosition().xy(), {radius, radius}));
            }
            for (GameObject* o : e->objects()) {
                Rect box;
                // Elements on layer 90 and above are left out, for texts here and for shapes in
                // the other branch.
                if (Text* t = o->get<Text>(); t && t->screen && t->layer < 90) {
                    const TextFit& f = t->fit(r);
                    const Vec2 at = t->drawPosition();
                    // The draw position is the left edge, the right edge or the middle, depending
                    // on the alignment. A 200 px wide text at x = 540 starts at 540, 340 or 440.
                    const float left = t->align == "left"    ? at.x
                                       : t->align == "right" ? at.x - f.width
                                                             : at.x - f.width / 2;
                    box = {{left, at.y - f.height / 2}, {left + f.width, at.y + f.height / 2}};
                } else if (const Shape* sh = o->get<Shape>(); sh && sh->screen && sh->layer < 90) {
                    const Vec2 at = sh->drawPosition();
                    const Vec2 half =
                        sh->kind == "circle" ? Vec2{sh->radius, sh->radius} : sh->size * 0.5f;
                    box = {at - half, at + half};
                } else {
                    continue;
                }
                // A box whose lower edge is above 260 lies wholly inside the band. The number
                // matches kBandBottom in the HUD band test, and the two have to change together.
                if (box.hi.y < 260) continue;  // the HUD band
                for (const Rect& k : keepClear)
                    EXPECT_FALSE(box.meets(k))
                        << entry.name << " / " << o->name << " covers the hoop or the ball";
            }
        }
        EXPECT_GE(levels, 3);
    }
}

TEST_F(Level, EachLevelClearsWithItsScriptAndTheUnlocksChain) {
    for (int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        // The name is built as a temporary, which lives until the end of this statement; load()
        // may use the pointer during the call but must not keep it.
        load(level, numbered("level", level, ".json").c_str(), kReplays);
        ASSERT_GE(runUntil([&] { return cleared().LC; }), 0);
        // The store carries over from one level to the next in this loop, so the value climbs
        // through 2, 3 and 4.
        EXPECT_EQ(e->prefs().getInt("levelsUnlocked", 0), level + 1);
    }
}

TEST_F(Level, SwitchOpensTheGatesAndTheAnimatedBodiesTakeTheirColliders) {
    load(9, "level9.json", kReplays);
    GameObject& gate = *e->findByName("Gate Left");
    // Copied by value, since the body is about to move. The inequality at the end rules out a gate
    // that already stood at its open height.
    const Vec2 before = bodyOf(gate)->position();
    ASSERT_GE(runUntil([&] { return e->findByName("Switch")->get<Interaction>()->isOpen; }), 0);
    // One and a half seconds for the gate to finish rising after the switch opens.
    run(90);
    EXPECT_NEAR(gate.transform.position.y, 5.4f, 1e-3);
    EXPECT_NEAR(bodyOf(gate)->position().y, 5.4f, 1e-2) << "the collider went with the animation";
    EXPECT_NE(bodyOf(gate)->position(), before);
    EXPECT_EQ(e->findByName("Switch Button")->get<Animator>()->current(), "Lv15B1");
}

TEST_F(Level, ASpawnedKinematicMoverThrowsTheSwitch) {
    load(9);
    run(1);
    auto& sw = *e->findByName("Switch")->get<Interaction>();
    // A spiked bar (a kinematic trigger) flying right into the fixed switch trigger.
    ASSERT_NE(e->instantiate("Spikes", Vec3{-8, -4.5f, 0}), nullptr);
    // The bar travels 4 units a second, so five frames bring it only a third of a unit from its
    // start at -8.
    run(5);
    EXPECT_FALSE(sw.isOpen) << "not there yet";
    // Another 60 frames add 4 units, which has to be enough to reach the switch, and falls within
    // the bar's life of 1.5 s.
    ASSERT_GE(runUntil([&] { return sw.isOpen; }, 60), 0);
    EXPECT_EQ(e->findByName("Switch Button")->get<Animator>()->current(), "Lv15B1");
}

TEST_F(Level, EquipKeysPickTheSkinInTheOrderOneThreeTwoFour) {
    struct Case {
        std::vector<int> equipped;
        std::string expected;  // template the ball must look like
    };
    // With 2 and 3 equipped the 3 is asked first and wins; with 1 and 3 it is the 1. The pair 19
    // and 4 shows that the order within the list does not matter, as 4 still comes before 19.
    const Case cases[] = {
        {{}, "Default"}, {{2, 3}, "Ball3"}, {{1, 3}, "Ball1"}, {{7}, "Ball7"}, {{19, 4}, "Ball4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The new set has to replace the last one: with 1 and 3 left over from an earlier case,
        // the one with only 7 would show Ball1.
        equip(c.equipped);
        load(1);
        run(1);
        // A fresh copy of the expected template, placed far from the play field, serves as the
        // reference for the look.
        GameObject* want = e->instantiate(c.expected, Vec3{40, 40, 0});
        const BallSprite* inPlay = e->findWithTag("Player")->get<BallSprite>();
        EXPECT_EQ(inPlay->base, want->get<BallSprite>()->base);
        EXPECT_EQ(inPlay->pattern, want->get<BallSprite>()->pattern);
    }
}

TEST_F(Level, LevelStartRequestsOneAdAndThePauseReachesTheSdk) {
    load(1);
    run(2);
    EXPECT_EQ(ads.count("validate"), 1u);
    EXPECT_EQ(ads.count("init 4e09f2b58"), 1u);
    EXPECT_EQ(ads.count("loadInterstitial"), 1u);
    e->setPaused(true);
    e->setPaused(false);
    EXPECT_EQ(ads.count("pause 1"), 1u);
    EXPECT_EQ(ads.count("pause 0"), 1u);
    // Taken as the baseline for a single wrapper. If an old scene's wrapper stayed subscribed, the
    // count would be higher after the next load.
    const std::size_t handlers = ads.handlerCount();
    EXPECT_GT(handlers, 0u) << "the wrapper listens to the SDK's events";
    tagged<Adds>("MainCamera").ShowRewardedAd();
    EXPECT_EQ(ads.calls.back(), "showRewardedVideo");
    ads.emit(AdEvent::RewardedEarned, {"", "", "DefaultRewardedVideo"});
    EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), 0) << "a watched video grants nothing";

    load(2);  // the old wrapper's handlers go with it
    run(1);
    EXPECT_EQ(ads.handlerCount(), handlers) << "one wrapper's handlers, not two";
    // A static switch that outlives the scene. The checks up to where it is set back are EXPECTs,
    // which carry on after a failure; an ASSERT there could leave the test early with the switch
    // still off for later tests.
    Adds::active = false;
    e->settings().set("adAppKey", "a1b2c3d4e");
    load(3);
    run(1);
    // Levels 1 and 2 validated once each and level 3 did not, while the interstitial loads went on
    // to three.
    EXPECT_EQ(ads.count("validate"), 2u) << "inactive: no initialisation";
    EXPECT_EQ(ads.count("loadInterstitial"), 3u) << "but loads still pass";
    Adds::active = true;
    load(1);
    run(1);
    EXPECT_EQ(ads.count("init a1b2c3d4e"), 1u) << "the key comes from the settings";
}

// ---- the wallet --------------------------------------------------------------------------

TEST_F(Level, WalletReloadsEveryFrameAndDisplaysShowTheStoredBalances) {
    ASSERT_TRUE(e->loadSceneFromJson(json::parse(R"({"objects":[
      {"name":"W","components":[{"type":"CoinSystem"},{"type":"GemSystem"}]},
      {"name":"C","components":[{"type":"Text"},{"type":"CoinDisplay","totalCoinText":"C"}]},
      {"name":"G","components":[{"type":"Text"},{"type":"GemDisplay","totalGemText":"G"}]},
      {"name":"SC","components":[{"type":"Text"},{"type":"ShopCoinDisplay","totalCoinText":"SC"}]},
      {"name":"SG","components":[{"type":"Text"},{"type":"ShopGemDisplay","totalGemText":"SG"}]}]})"),
                                     "Wallet"));
    run(1);
    EXPECT_EQ(label("C"), "0 coins");
    EXPECT_EQ(label("G"), "0 gems");
    EXPECT_EQ(label("SC"), "0");
    EXPECT_EQ(label("SG"), "0");
    auto& coins = *e->findByName("W")->get<CoinSystem>();
    EXPECT_EQ(coins.totalCoins, 0);
    // Written behind the component's back. The frame that follows lets CoinSystem pick up the 40,
    // so adding 10 ends at 50 and not at 10.
    e->prefs().setInt("TotalCoins", 40);
    run(1);
    coins.AddCoins(10);
    EXPECT_EQ(PrefStore(dir / "prefs.sqlite").getInt("TotalCoins", 0), 50);
    run(1);
    EXPECT_EQ(label("C"), "50 coins");
    e->prefs().setInt("TotalCoins", 100);  // the shop writes the key directly
    run(1);
    EXPECT_EQ(coins.totalCoins, 100);
    coins.AddCoins(5);
    EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), 105);
    // A negative balance is shown as it is stored, neither clamped to zero nor hidden.
    e->prefs().setInt("TotalCoins", -300);
    run(1);
    EXPECT_EQ(label("C"), "-300 coins");
    EXPECT_EQ(label("SC"), "-300");

    // Balances stop at the largest value instead of wrapping negative.
    auto& gems = *e->findByName("W")->get<GemSystem>();
    // Five below the limit plus 10 would overshoot by five, and the gems start at the limit and
    // are given as much again. Both have to end exactly on the limit.
    e->prefs().setInt("TotalCoins", std::numeric_limits<int32_t>::max() - 5);
    e->prefs().setInt("Diamond", std::numeric_limits<int32_t>::max());
    run(1);
    coins.AddCoins(10);
    gems.AddGems(std::numeric_limits<int>::max());
    EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(e->prefs().getInt("Diamond", 0), std::numeric_limits<int32_t>::max());
}

// ---- mechanisms, one rule each ------------------------------------------------------------

TEST_F(Level, MoverTravelsSpeedTimesLifetimeAndVanishes) {
    load(1);
    run(1);
    GameObject* m = e->instantiate("Spikes", Vec3{-4, 0, 0});
    // The handle outlives the object. Once the mover has vanished, m must not be touched, so the
    // final checks go through h.
    ObjectHandle h = m->handle();
    run(60);
    EXPECT_NEAR(m->transform.position.x, -4 + 4 * 1.0, 0.1) << "4 units a second of game time";
    // Together 89 frames, about 1.48 s, just short of the end; three more make 92, about 1.53 s,
    // just past it.
    run(29);
    EXPECT_TRUE(h.alive());
    run(3);
    EXPECT_FALSE(h.alive()) << "gone 1.5 s after its first step, about 6 units on";
}

TEST_F(Level, SpawnerKeepsItsRhythmAndStopsWhenTimeFreezes) {
    ASSERT_TRUE(
        e->loadSceneFromJson(json::parse(R"({"objects":[{"name":"S","position":[3,3],"components":[
        {"type":"Spawner","spawnee":"BallPrediction","spawnTime":1,"spawnDelay":2}]}]})"),
                             "Spawn"));
    auto copies = [&] {
        int n = 0;
        for (GameObject* o : e->objects())
            n += o->name == "BallPrediction";
        return n;
    };
    // A first copy at spawnTime 1 and another every spawnDelay 2 give 1, 3 and 5 s.
    std::vector<double> at;  // game time of each new copy, from the spawner's start
    double started = -1;
    // 400 frames are about 6.7 s, enough for the third copy at 5 s, and they end the loop if the
    // spawner stalls.
    for (int i = 0; i < 400 && at.size() < 3; ++i) {
        const int before = copies();
        run(1);
        if (started < 0) started = e->time.time;
        if (copies() > before) at.push_back(e->time.time - started);
    }
    ASSERT_EQ(at.size(), 3u);
    EXPECT_NEAR(at[0], 1, kFrame);
    EXPECT_NEAR(at[1], 3, kFrame);
    EXPECT_NEAR(at[2], 5, kFrame);
    EXPECT_EQ(e->findByName("BallPrediction")->worldPosition().x, 3.f) << "made at the spawner";
    e->setTimeScale(0);
    // These frames would cover 5 s of running time, room for two more copies at a delay of 2 s.
    run(300);
    EXPECT_EQ(copies(), 3) << "none while time is frozen";
}

TEST_F(Level, MagnetPullsInsideItsRangeWithAForceFallingOffAsOneOverDistance) {
    ASSERT_TRUE(e->loadSceneFromJson(json::parse(R"({"objects":[
      {"template":"BallPrediction","name":"Ball","tag":"Player","position":[0,0],
       "components":[{"type":"Rigidbody","gravityScale":0}]},
      {"name":"Magnet","position":[3,0],"components":[{"type":"MagnetEffect","influenceRange":3,"intensity":12}]}]})"),
                                     "Magnet"));
    run(1);
    auto& m = *e->findByName("Magnet")->get<MagnetEffect>();
    GameObject& ball = *e->findByName("Ball");
    struct Case {
        float x;
        float force;  // expected |pull|
    };
    // The magnet stands at x = 3 with range 3 and intensity 12. At x = 0 the distance is exactly
    // 3, still inside, giving 12 / 3 = 4; at 1.5 it gives 12 / 1.5 = 8; at -0.01 the distance of
    // 3.01 is outside and gives 0.
    for (const Case& c : {Case{0, 12 / 3.f}, Case{1.5f, 12 / 1.5f}, Case{-0.01f, 0}}) {
        SCOPED_TRACE(c.x);
        // Cleared so that a case reads its own result; otherwise the out-of-range case could see
        // the 8 left from the one before.
        m.pullForce = {};
        ball.get<Rigidbody>()->setPosition({c.x, 0});
        ball.get<Rigidbody>()->setVelocity({0, 0});
        e->input.beginFrame();
        e->frame(kFrame);
        EXPECT_NEAR(m.pullForce.x, c.force, 0.01);
        EXPECT_NEAR(m.pullForce.y, 0.f, 1e-4);
    }
}

TEST_F(Level, PortalMovesTheBallToTheExitAndKeepsItsVelocity) {
    load(13);
    run(2);
    GameObject& ball = *e->findWithTag("Player");
    const Vec3 in = e->findByName("Portal In")->worldPosition();
    const Vec3 out = e->findByName("Portal Exit")->worldPosition();
    ball.get<Rigidbody>()->setPosition({in.x, in.y - 1.5f});
    ball.get<Rigidbody>()->setVelocity({0, 12});
    // The ball is thrown straight up at the entry's x, so arriving at the exit's x is the sign
    // that the portal moved it.
    ASSERT_GE(runUntil([&] { return std::abs(ball.transform.position.x - out.x) < 0.01f; }, 30), 0);
    EXPECT_NEAR(ball.transform.position.y, out.y, 0.3f);
    // It entered at up to 12 units a second; the lower bound of 9 leaves room for gravity on the
    // way.
    EXPECT_GT(ball.get<Rigidbody>()->velocity().y, 9) << "flies on with its velocity";
    EXPECT_EQ(ball.transform.position.z, 0.f);
}

// ---- UI and navigation --------------------------------------------------------------------

TEST_F(Level, LevelSelectEnablesButtonsByPosition) {
    json buttons = json::array();
    json objs = json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string n = numbered("B", i);
        // The last button alone is authored as pressable. It stays so in all four patterns, which
        // shows that the manager turns buttons on by position and does not switch the others off.
        objs.push_back(
            {{"name", n}, {"components", {{{"type", "Button"}, {"interactable", i == 19}}}}});
        buttons.push_back(n);
    }
    objs.push_back(
        {{"name", "Select"}, {"components", {{{"type", "LevelManager"}, {"buttons", buttons}}}}});
    // Writes the buttons as a string of ones and zeros in order, so a mismatch shows at a glance
    // which positions differ.
    auto pressable = [&] {
        std::string s;
        for (int i = 0; i < 20; ++i)
            s += e->findByName(numbered("B", i))->get<Button>()->interactable ? '1' : '0';
        return s;
    };
    struct Case {
        std::optional<int> unlocked;
        const char* pattern;
    };
    // A missing key counts as one unlocked level, 6 gives six leading ones, 0 gives none, and 99
    // enables the twenty there are without running past the list.
    for (const Case& c :
         {Case{std::nullopt, "10000000000000000001"}, Case{6, "11111100000000000001"},
          Case{0, "00000000000000000001"}, Case{99, "11111111111111111111"}}) {
        // The case without a value has to come first: the store keeps what earlier cases wrote,
        // and nothing here removes the key.
        if (c.unlocked) e->prefs().setInt("levelsUnlocked", *c.unlocked);
        ASSERT_TRUE(e->loadSceneFromJson({{"objects", objs}}, "Select"));
        run(1);
        EXPECT_EQ(pressable(), c.pattern);
    }
}

TEST_F(Level, ButtonsFireOnReleaseOverThemAndTheReleaseStillCountsAsAShot) {
    load(1);
    run(1);
    tap("HUD Home");
    run(1);
    EXPECT_EQ(e->activeScene()->buildIndex, 0) << "home";
    EXPECT_EQ(audio(*e).countPlayed("Click"), 1u);

    load(1);
    run(1);
    Button& home = *e->findByName("HUD Home")->get<Button>();
    // Press and release go into separate frames, so the button sees the finger go down on it and
    // then come up somewhere else.
    e->input.beginFrame();
    e->input.press(home.drawPosition());
    e->frame(kFrame);
    e->input.beginFrame();
    e->input.release({540, 1500});  // slid off the button
    e->frame(kFrame);
    run(2);
    EXPECT_EQ(e->activeScene()->buildIndex, 1);
    // The button refuses a release that slid off it, but the shot counter looks at releases alone
    // and not at where they happen.
    EXPECT_EQ(e->findByName("Shot Budget")->get<Right3>()->touches, 1) << "every release is a shot";
}

TEST_F(Level, NextLevelRequestsTheIndexThenTheName) {
    load(1);
    run(1);
    auto& next = *e->findByName("Next Level")->get<NextLevel>();
    next.index = 3;
    next.levelName = "Level2";
    // One call asks for scene 3 and then for Level2; both requests are made before the scene
    // changes in the next frame.
    next.PassNext();
    run(1);
    EXPECT_EQ(e->activeScene()->name, "Level2") << "the later request decides";
    // Looked up again because the scene change destroyed the behaviour that next refers to.
    auto& again = *e->findByName("Next Level")->get<NextLevel>();
    again.index = 3;
    again.levelName = "NoSuchScene";
    again.PassNext();
    run(1);
    // A name that matches no scene does not displace the earlier request, so index 3 stands.
    EXPECT_EQ(e->activeScene()->name, "Level3");
}

TEST_F(Level, JoystickKnobStaysWithinItsRadius) {
    ASSERT_TRUE(e->loadSceneFromJson(json::parse(R"({"objects":[
      {"name":"Knob","position":[200,1500],"components":[{"type":"Shape","kind":"circle","screen":true,"radius":40}]},
      {"name":"Ring","position":[200,1500],"components":[{"type":"Shape","kind":"circle","screen":true,"radius":160}]},
      {"name":"Stick","components":[{"type":"MovementJoystick","joystick":"Knob","joystickBG":"Ring"},
        {"type":"PointerArea","onPointerDown":[{"target":"Stick","call":"MovementJoystick.PointerDown"}],
         "onDrag":[{"target":"Stick","call":"MovementJoystick.Drag"}],
         "onPointerUp":[{"target":"Stick","call":"MovementJoystick.PointerUp"}]}]}]})"),
                                     "Stick"));
    run(1);
    auto& j = *e->findByName("Stick")->get<MovementJoystick>();
    GameObject& knob = *e->findByName("Knob");
    EXPECT_FALSE(knob.activeSelf());
    EXPECT_FLOAT_EQ(j.radius(), 80);  // a quarter of the ring's 320 px height
    // Plays one frame with a single pointer event: a press, a release or, with neither flag set, a
    // move. A press takes precedence if both are set.
    auto at = [&](Vec2 p, bool down = false, bool up = false) {
        e->input.beginFrame();
        if (down)
            e->input.press(p);
        else if (up)
            e->input.release(p);
        else
            e->input.move(p);
        e->frame(kFrame);
    };
    // The place of the press becomes the centre from which the following drags are measured.
    at({500, 900}, true);
    EXPECT_TRUE(knob.activeSelf());
    at({580, 900});  // exactly the radius
    EXPECT_EQ(knob.transform.position, Vec3(580, 900, 0));
    // The finger is 200 px above the centre, beyond the radius of 80, so the knob stops at 900 -
    // 80 = 820. Screen y grows downward, which makes the direction (0, -1).
    at({500, 700});  // further: on the rim, in the drag's direction
    EXPECT_EQ(j.joystickVec, Vec2(0, -1));
    EXPECT_EQ(knob.transform.position, Vec3(500, 820, 0));
    // Back on the centre there is no direction to normalise, and the vector has to come out as
    // zero.
    at({500, 900});
    EXPECT_EQ(j.joystickVec, Vec2(0, 0));
    at({500, 900}, false, true);
    EXPECT_FALSE(knob.activeSelf());
    // Letting go also returns the knob to where the scene placed it, not to where the last press
    // was.
    EXPECT_EQ(knob.transform.position, Vec3(200, 1500, 0));
}

}  // namespace
}  // namespace hv::test
