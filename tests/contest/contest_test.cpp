// The endless contest end to end on its real scene: the countdown, the clock, baskets moving the
// hoop, the stored best, the round's end and its payout.
#include <gmock/gmock.h>

#include <map>

#include "game/contest/contest.h"
#include "game/fx/fx.h"
#include "game/menus/buttons.h"
#include "game/progress/wallet.h"
#include "game/services/adds.h"
#include "game/shooting/ball_control.h"
#include "platform/audio/audio.h"
#include "platform/render/sprites.h"
#include "platform/render/ui.h"
#include "platform/sdl/input_script.h"
#include "platform/services/clock.h"
#include "tests/support.h"

namespace hv::test {
namespace {

// The input scripts lie beside the content folder, not in it. The ".." is resolved by the file
// system, so the compiled-in content folder must exist for the path to open.
const std::filesystem::path kExamples =
    std::filesystem::path(HOOPVALE_CONTENT_DIR) / ".." / "docs" / "examples";

// At 60 frames a second, 2.4 * 60 = 144. Tests add or subtract a few frames to land on one side of
// the countdown's end, so a change to either number shifts them all.
constexpr int kCountdownFrames = 144;  // 2.4 s

// The helpers look objects up by name on each call and keep no pointers, so they still work after
// a test loads a scene a second time. References a test takes from them do not outlive that load.
struct Contest : GameSceneTest {
    void load(const char* scriptName = nullptr) {
        loadScene(scenes::kEndless, scriptName ? kExamples / scriptName : std::filesystem::path());
    }
    std::string label(const std::string& name) { return obj(name).get<Text>()->text; }
    ContestMain& main() { return *obj("Contest").get<ContestMain>(); }
    Timer& timer() { return *obj("Clock").get<Timer>(); }
    GameObject& hoop(int i) { return obj(numbered("Hoop ", i)); }
    GameObject& ball() { return *main().ball(); }
    // Reads the active flags of the five hoops, "Hoop 0" to "Hoop 4", in index order. Returning a
    // list instead of one index lets a test catch two hoops shown at once, or none.
    std::vector<int> shownHoops() {
        std::vector<int> v;
        for (int i = 0; i < 5; ++i)
            if (hoop(i).activeSelf()) v.push_back(i);
        return v;
    }
    // Drops the ball through the shown hoop's net from just above its rim.
    void dropThroughShownHoop(float vy = -3) {
        // Takes the target from rand, so call it again after a basket to follow the hoop. A
        // negative vy starts 0.6 above the rim and falls; any other starts 1.6 below it and rises,
        // which reaches the net from the wrong side.
        const Vec3 rim = hoop(main().rand).worldPosition();
        Rigidbody& rb = *ball().get<Rigidbody>();
        rb.setPosition({rim.x - 0.05f, rim.y + (vy < 0 ? 0.6f : -1.6f)});
        rb.setVelocity({0, vy});
    }
};

// Plays one whole round in order, each part building on the state the last one left. The 40 coins
// stored before loading show that the payout is added to the balance: 40 + 3 = 43.
TEST_F(Contest, CountdownHoldsShotsThenTheClockRunsDownToOneRoundEndThatPaysTheScore) {
    e->prefs().setInt("TotalCoins", 40);
    load();
    EXPECT_THAT(shownHoops(), ::testing::ElementsAre(0)) << "hoop 0 first, one at a time";
    run(2);
    const Vec3 spawn = ball().worldPosition();
    EXPECT_FALSE(BallControl::inputen);
    // A full drag and release during the countdown throws nothing.
    Finger f{*e};
    f.press({0, 0});
    f.hold({-1, -2});
    f.release({-1, -2});
    ++frame;
    // Stops a few frames short of the countdown's 144, so the checks below still see the waiting
    // state. The run(6) further down then crosses the end.
    run(kCountdownFrames - 8);
    EXPECT_FALSE(BallControl::inputen);
    EXPECT_EQ(timer().countdown(), 90.f) << "no tick yet";
    EXPECT_EQ(label("Clock Label"), "1:30") << "the scene's text stays";
    EXPECT_LT(std::abs(ball().worldPosition().x - spawn.x), 0.05f);
    EXPECT_TRUE(obj("Start Panel").activeSelf());
    run(6);
    EXPECT_TRUE(BallControl::inputen) << "the first tick allows shots";
    EXPECT_LT(timer().countdown(), 90.f);
    EXPECT_FALSE(obj("Start Panel").activeSelf()) << "the countdown panel went with it";

    // The clock text at the sample times: the text changes at the half seconds.
    struct Sample {
        float left;
        const char* text;
    };
    // The samples must go downwards, since the clock does and runUntil would stop at once on a
    // value already passed. Each keeps about 0.1 s from a half second, because the clock may be up
    // to a frame below the mark when sampled: 59.4 rounds to 59 and reads "0:59".
    for (const Sample& s : {Sample{89.6f, "1:30"}, Sample{89.4f, "1:29"}, Sample{65.2f, "1:05"},
                            Sample{59.7f, "1:00"}, Sample{59.4f, "0:59"}, Sample{10.4f, "0:10"},
                            Sample{9.7f, "0:10"}, Sample{9.4f, "0:09"}}) {
        SCOPED_TRACE(s.text);
        ASSERT_GE(runUntil([&] { return timer().countdown() <= s.left; }, 6000), 0);
        EXPECT_EQ(label("Clock Label"), s.text);
    }
    // Setting the field skips the basket code, so the payout sees 3 while the stored best stays at
    // 0, as checked below.
    main().score = 3;  // as if three baskets were scored
    // Works back to the moment the clock stood at 90: with 9.4 s left, 80.6 s have gone, so that
    // much is taken off the current time.
    const double started = e->time.time - (90 - timer().countdown());
    ASSERT_GE(runUntil([&] { return timer().ended(); }, 1000), 0);
    EXPECT_NEAR(e->time.time - started, 90, 2 * kFrame) << "90 s of ticks";
    EXPECT_NEAR(e->time.time, 92.4, 3 * kFrame) << "after the 2.4 s countdown";
    EXPECT_EQ(e->time.timeScale, 0.f);
    EXPECT_EQ(label("Clock Label"), "0:00");
    EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), 43);
    EXPECT_EQ(label("Coins Won"), "+ 3 coins");
    EXPECT_TRUE(obj("Result Panel").activeSelf());
    EXPECT_TRUE(BallControl::inputen) << "left on at the end";
    run(1);
    EXPECT_EQ(label("Your Score"), "Your Score:  3");
    EXPECT_EQ(label("High Score"), "High Score:  0") << "the best is stored by baskets only";

    // Frozen behind the result panel: nothing more is paid, and no routine piles up.
    const std::size_t pending = e->scheduler().pending();
    const std::size_t objects = e->objectCount();
    run(3000);
    EXPECT_EQ(e->scheduler().pending(), pending);
    EXPECT_LE(pending, static_cast<std::size_t>(kCountdownFrames + 4));
    EXPECT_EQ(e->objectCount(), objects);
    EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), 43);
    EXPECT_EQ(label("Clock Label"), "0:00");
    // A second store opened on the same file reads what reached the disk, which asking the
    // engine's own store would not prove.
    EXPECT_EQ(PrefStore(dir / "prefs.sqlite").getInt("TotalCoins", 0), 43) << "paid and stored";

    // Play again: a fresh round with time running.
    tap("Play Again");
    run(1);
    EXPECT_EQ(e->activeScene()->buildIndex, scenes::kEndless);
    EXPECT_EQ(e->time.timeScale, 1.f);
    EXPECT_EQ(main().score, 0);
    EXPECT_FALSE(BallControl::inputen);
}

// With at most 0.2 s left, the first 0.5 s step already takes the clock below zero, to about -0.3.
// The other ticks due in that frame must find the round ended; a second payout would make 8 coins
// out of 4.
TEST_F(Contest, TicksFallingDueInOneFrameEndTheRoundOnceAndPayOnce) {
    load();
    main().score = 4;
    ASSERT_GE(runUntil([&] { return timer().countdown() <= 0.2f; }, 6000), 0);
    // The frame is driven by hand because it needs its own length, so the input's frame has to be
    // begun here too.
    e->input.beginFrame();
    e->frame(0.5);  // a stalled frame: about thirty ticks fall due in it, each a 0.5 s step
    EXPECT_TRUE(timer().ended());
    EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), 4);
    run(60);
    EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), 4) << "paid once";
    EXPECT_EQ(label("Coins Won"), "+ 4 coins");
    EXPECT_EQ(label("Clock Label"), "0:00");
}

// Halves are exact in a float, so these are true ties: 69.5 goes up to 70 and 68.5 down to 68.
// Rounding comes before the split into minutes, so 59.5 reads "1:00" and not "0:60". No scene is
// loaded, as clockText is static.
TEST_F(Contest, ClockTextRoundsHalvesToEvenAndNeverGoesBelowZero) {
    struct Case {
        float left;
        const char* text;
    };
    const Case cases[] = {
        {90, "1:30"},    {89.5f, "1:30"}, {70.5f, "1:10"}, {69.5f, "1:10"}, {68.5f, "1:08"},
        {65.2f, "1:05"}, {60.5f, "1:00"}, {59.7f, "1:00"}, {59.5f, "1:00"}, {58.5f, "0:58"},
        {10.4f, "0:10"}, {9.7f, "0:10"},  {9.5f, "0:10"},  {9.4f, "0:09"},  {1.5f, "0:02"},
        {0.5f, "0:00"},  {0, "0:00"},     {-0.7f, "0:00"}, {-3, "0:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Timer::clockText(c.left), c.text) << c.left;
}

TEST_F(Contest, ScriptedBasketScoresMovesTheHoopStoresTheBestAndPaysAtTheEnd) {
    load("endless.json");
    ASSERT_GE(runUntil([&] { return main().score == 1; }, 900), 0) << "the scripted shot scores";
    EXPECT_FALSE(hoop(0).activeSelf());
    ASSERT_EQ(shownHoops().size(), 1u);
    EXPECT_NE(main().rand, 0);
    // After one move, rand2 holds the hoop just left, here 0, and rand the one now shown.
    EXPECT_EQ(main().rand2, 0);
    EXPECT_EQ(shownHoops()[0], main().rand);
    EXPECT_EQ(label("Score Label"), "Score: 1");
    EXPECT_EQ(audio(*e).countPlayed("Net"), 1u);
    EXPECT_EQ(obj("Basket Burst").get<Burst>()->fired(), 1) << "celebrated where it scored";
    // The scoring hoop is hidden by now but keeps its position, so this tells a burst at the old
    // hoop from one at the new.
    EXPECT_NEAR(obj("Basket Burst").transform.position.x, hoop(0).worldPosition().x, 1e-4);
    EXPECT_EQ(e->prefs().getInt("high", 0), 1) << "stored at the basket";
    ASSERT_GE(runUntil([&] { return timer().ended(); }, 6000), 0);
    // Read from the game rather than fixed at 1, since more baskets may fall before the clock runs
    // out. With no best or coins stored beforehand, both end up equal to this score.
    const int score = main().score;
    EXPECT_GE(score, 1);
    run(1);
    EXPECT_EQ(label("Coins Won"), numbered("+ ", score, " coins"));
    EXPECT_EQ(label("Your Score"), numbered("Your Score:  ", score));
    EXPECT_EQ(label("High Score"), numbered("High Score:  ", score));
    EXPECT_EQ(PrefStore(dir / "prefs.sqlite").getInt("high", 0), score) << "flushed with the pay";

    // A new process on the same data folder keeps the payout and the best.
    restart();
    EXPECT_EQ(e->prefs().getInt("TotalCoins", 0), score);
    EXPECT_EQ(e->prefs().getInt("high", 0), score);
}

TEST_F(Contest, OnlyTheBallFallingThroughTheShownNetScoresAndOnlyABeatenBestIsWritten) {
    e->prefs().setInt("high", 2);
    load();
    run(kCountdownFrames + 2);
    struct Case {
        const char* what;
        float vy;       // the ball's vertical speed through the net
        bool untagged;  // the ball has lost its "Player" tag
        int score;      // afterwards
        int high;       // stored afterwards
    };
    // The order matters: score and best carry over from case to case. Starting from a best of 2,
    // the first two cases add nothing, the next two reach 1 and 2, and the fifth makes 3 and
    // replaces the best.
    const Case cases[] = {
        {"rising through the net", 9, false, 0, 2},
        {"not the player", -3, true, 0, 2},
        {"first basket", -3, false, 1, 2},
        {"equals the best: not written", -3, false, 2, 2},
        {"beats the best", -3, false, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ball().tag = c.untagged ? "Untagged" : "Player";
        // Bursts and sounds add up over the loop, so each case compares against the counts from
        // just before its drop.
        const int hoopBefore = main().rand, scoreBefore = main().score;
        const int burstsBefore = obj("Basket Burst").get<Burst>()->fired();
        const std::size_t winsBefore = audio(*e).countPlayed("Win");
        dropThroughShownHoop(c.vy);
        // Half a second: at 3 units a second or faster, a falling ball covers at least 1.5, well
        // past the rim from 0.6 above it.
        run(30);  // through the net, and not yet back down for a rising ball
        EXPECT_EQ(main().score, c.score);
        // Only a counted basket is celebrated: the burst and the jingle.
        const bool counted = c.score > scoreBefore;
        EXPECT_EQ(obj("Basket Burst").get<Burst>()->fired() - burstsBefore, counted ? 1 : 0);
        EXPECT_EQ(audio(*e).countPlayed("Win") - winsBefore, counted ? 1u : 0u);
        EXPECT_EQ(e->prefs().getInt("high", 0), c.high);
        EXPECT_EQ(main().rand != hoopBefore, c.score > scoreBefore) << "moves on a basket only";
        // The braces build a list holding this one index; parentheses would build a list of that
        // many zeros.
        EXPECT_EQ(shownHoops(), std::vector<int>{main().rand});
        EXPECT_EQ(label("Score Label"), numbered("Score: ", c.score));
    }
}

// Calls the basket handler directly, with no ball involved. 2000 moves leave each of the 5 hoops
// about 400 times and split 4 ways, so about 100 per pair; the floor of 60 leaves room for chance.
// The check against repeats makes 20 pairs mean 5 * 4 different moves.
TEST_F(Contest, DrawsNeverRepeatTheHoopAndReachEveryOther) {
    load();
    run(1);
    std::map<std::pair<int, int>, int> moves;
    for (int i = 0; i < 2000; ++i) {
        const int from = main().rand;
        main().Func();
        ASSERT_NE(main().rand, from);
        ASSERT_EQ(shownHoops(), std::vector<int>{main().rand});
        ++moves[{from, main().rand}];
    }
    EXPECT_EQ(moves.size(), 20u) << "every hoop reaches each of the four others";
    for (const auto& [move, n] : moves)
        EXPECT_GT(n, 60) << move.first << " -> " << move.second << ": about 1 in 4 of 400";
    EXPECT_EQ(main().score, 2000);
    EXPECT_EQ(e->prefs().getInt("high", 0), 2000);
}

TEST_F(Contest, EverySkinIsSpawnedAndEveryHoopGatesOnTheBallInPlay) {
    struct Case {
        std::vector<int> equipped;
        std::string expected;
    };
    // With several skins equipped one wins, and not simply the lowest or highest number: 3 beats
    // 2, yet 1 beats 3.
    std::vector<Case> cases{{{}, "Default"}, {{2, 3}, "Ball3"}, {{1, 3}, "Ball1"}};
    for (int n = 1; n <= 19; ++n)
        cases.push_back({{n}, numbered("Ball", n)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Must come before load(), which starts the scene that spawns the ball. It also has to
        // replace the previous case's list, or {2} after {1, 3} could not give "Ball2".
        equip(c.equipped);
        load();
        run(1);
        EXPECT_EQ(main().bal().name, c.expected);
        // A reference copy for comparing sprites, put far off at (40, 40). It carries the "Player"
        // tag too, so the hoop checks below also show that a hoop picks the spawned ball and not
        // just any tagged object.
        GameObject* want = e->instantiate(c.expected, Vec3{40, 40, 0});
        EXPECT_EQ(ball().get<BallSprite>()->base, want->get<BallSprite>()->base);
        EXPECT_EQ(ball().get<BallSprite>()->pattern, want->get<BallSprite>()->pattern);
        EXPECT_EQ(e->findAllWithTag("Player").size(), 2u) << "the spawned ball and our copy";
        for (int i = 0; i < 5; ++i) {
            // A hidden hoop is switched on and given a frame before it is asked for its ball.
            hoop(i).setActive(true);
            run(1);
            EXPECT_EQ(hoop(i).get<ContestHoop>()->bal(), &ball()) << "hoop " << i;
        }
    }
}

TEST_F(Contest, StartRequestsAnAdAndUnfreezesTimeAndHomeLeavesTheFrozenResult) {
    e->prefs().setInt("firstland", 1);  // a returning player: home stays on the start scene
    // Time is frozen before loading, so the scale of 1 below can only come from the scene's start.
    e->setTimeScale(0);
    load();
    run(1);
    EXPECT_EQ(e->time.timeScale, 1.f);
    EXPECT_EQ(ads.count("loadInterstitial"), 1u);
    ASSERT_GE(runUntil([&] { return timer().ended(); }, 6000), 0);
    run(1);
    EXPECT_EQ(label("Your Score"), "Your Score:  0");
    EXPECT_EQ(label("Coins Won"), "+ 0 coins");
    // The default of -1 tells a stored 0 from a key that was not written.
    EXPECT_EQ(e->prefs().getInt("TotalCoins", -1), 0) << "a round without baskets pays 0";
    // Clears the round's sounds, so the single "Click" counted below belongs to the tap.
    audio(*e).clearPlayed();
    tap("Result Home");
    run(1);
    EXPECT_EQ(e->activeScene()->buildIndex, scenes::kStart);
    EXPECT_EQ(e->time.timeScale, 1.f);
    EXPECT_EQ(audio(*e).countPlayed("Click"), 1u);
}

}  // namespace
}  // namespace hv::test
