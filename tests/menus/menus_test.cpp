// The start flow, menus, tutorial, sound toggles and level-select pages on the real scenes.
#include <gmock/gmock.h>

#include "game/audio/audio_manager.h"
#include "game/audio/toggles.h"
#include "game/level/select_look.h"
#include "game/menus/buttons.h"
#include "game/menus/tutorial.h"
#include "game/shooting/ball_control.h"
#include "platform/audio/audio.h"
#include "platform/render/ui.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using nlohmann::json;

// Fixture for the tests below, which load scenes by build index: 0 is the start scene, 21 and 22
// are the two level-select pages, 46 is the shop and 47 the contest, so the levels run 1 to 20 and
// 23 to 45.
struct Menus : GameSceneTest {
    void load(int index) { loadScene(index); }
    // Marks the player as having started a level. Without it, loading scene 0 goes straight on to
    // level 1, so a test that wants to stay on the start scene must call this first.
    void returning() { e->prefs().setInt("firstland", 1); }
    // Reads each panel's own active flag in order 0, 1, 2, so a result can be compared with a list
    // such as {false, true, false}.
    std::vector<bool> panelsShown() {
        std::vector<bool> v;
        for (int i = 0; i < 3; ++i)
            v.push_back(obj(numbered("Tutorial Panel ", i)).activeSelf());
        return v;
    }
};

// The tutorial's three panels, stepped through by taps away from them: a new player lands in
// level 1 with the first panel up and hears a chime at each; a player who left midway (panel 0
// dismissed while panel 1 showed) comes back to no panel until the next tap, without chimes.
TEST_F(Menus, TheTutorialShowsOnlyUntilSteppedThroughAndResumesWhereItWasLeft) {
    struct Case {
        const char* what;
        bool newPlayer;
        std::vector<bool> first;  // the panels shown before the first tap
        // "Equip" plays expected over the whole pass: a new player hears one per panel, hence 3.
        std::size_t chimes;
    };
    const Case cases[] = {
        {"a new player", true, {true, false, false}, 3},
        {"left midway", false, {false, false, false}, 0},
    };
    const Vec2 away{540, 1500};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty record. The first case ends with the tutorial finished, and
        // carried over that would keep panel 1 from showing in the second.
        fresh();
        if (c.newPlayer) {
            load(0);
            frames(2);
            EXPECT_EQ(scene(), 1) << "never started a level: straight into level 1";
        } else {
            // A record with panel 0 alone dismissed is what a player who left midway has, so the
            // next tap must bring up panel 1 rather than panel 0.
            e->prefs().setInt("PanelShown_0", 1);
            returning();
            load(1);
            frames(1);
        }
        EXPECT_EQ(panelsShown(), c.first);
        EXPECT_EQ(obj("Tutorial Caption").activeSelf(), c.newPlayer);
        // Both cases meet here. For a new player the three taps go 0 to 1, 1 to 2, 2 to none; for
        // the returning one they go none to 1, 1 to 2, 2 to none.
        tapAt(away);
        EXPECT_THAT(panelsShown(), ::testing::ElementsAre(false, true, false));
        tapAt(away);
        tapAt(away);
        EXPECT_THAT(panelsShown(), ::testing::ElementsAre(false, false, false));
        EXPECT_FALSE(obj("Tutorial Caption").activeSelf());
        EXPECT_EQ(e->prefs().getInt("panelFinisher", 0), 1);
        EXPECT_EQ(audio(*e).countPlayed("Equip"), c.chimes) << "chimes on a first visit only";
    }
}

TEST_F(Menus, ASteppedThroughTutorialEndsOnceForTheInstallation) {
    load(0);
    frames(2);
    const Vec2 away{540, 1500};
    for (int i = 0; i < 3; ++i)
        tapAt(away);
    EXPECT_EQ(Log::get().count("No more panels"), 1u);
    tapAt(away);
    EXPECT_EQ(Log::get().count("No more panels"), 1u) << "once over the installation's life";

    // The restart keeps the saved record, so the game now has to remember both that a level was
    // started and that the tutorial is over.
    restart();
    load(0);
    frames(2);
    EXPECT_EQ(scene(), 0) << "a level was started before: the start scene stays";
    load(1);
    frames(1);
    EXPECT_THAT(panelsShown(), ::testing::ElementsAre(false, false, false));
    EXPECT_FALSE(obj("Tutorial Caption").activeSelf());
    tapAt(away);
    EXPECT_EQ(audio(*e).countPlayed("Equip"), 0u);
}

TEST_F(Menus, HintOverlayHidesOneAndAHalfSecondsAfterTheFirstTouch) {
    returning();
    load(1);
    // 120 frames are 2 s, longer than the hint's 1.5 s delay, which shows that the delay counts
    // from the touch and not from the scene's load.
    frames(120);
    EXPECT_TRUE(obj("Hand Hint").activeSelf()) << "no touch: it stays";
    // The touch is built by hand so that it lasts exactly two frames, one down and one up. The
    // frame counts below include both.
    e->input.beginFrame();
    e->input.press({540, 1500});
    e->input.touchCount = 1;
    e->frame(kFrame);
    e->input.beginFrame();
    e->input.release({540, 1500});
    e->input.touchCount = 0;
    e->frame(kFrame);
    frames(86);  // 88 frames since the touch: just under 1.5 s
    EXPECT_TRUE(obj("Hand Hint").activeSelf());
    // 91 frames since the touch, about 1.52 s, so the delay has just run out.
    frames(3);
    EXPECT_FALSE(obj("Hand Hint").activeSelf());
}

TEST_F(Menus, StartButtonContinuesWhereThePlayerIs) {
    struct Case {
        // An empty value means that levelsUnlocked is not written at all, which must behave like 0
        // and 1 and open level 1.
        std::optional<int> unlocked;
        int loads;  // -1: nothing is loaded
    };
    // The case with no record has to come first, because the restart in the loop keeps the
    // preferences and a later case would still see the earlier number. The value 46 lies past the
    // last level, 45, and is also the shop's build index, so loading by number alone would open
    // the shop.
    for (const Case& c :
         {Case{std::nullopt, 1}, Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{45, 45}, Case{46, -1}}) {
        SCOPED_TRACE(c.unlocked.value_or(-1));
        restart();
        returning();
        if (c.unlocked) e->prefs().setInt("levelsUnlocked", *c.unlocked);
        load(0);
        frames(1);
        // The pointer is used again after the press has loaded another scene, so this relies on
        // the manager's music source outliving the load.
        AudioSource* music = AudioManager::Instance()->musicSource();
        EXPECT_FLOAT_EQ(music->volume(), 0.4f);
        Log::get().clearRecent();
        tap("Play Button");
        frames(1);
        // Pressing Play halves the music volume, also in the case where no level is left to load.
        EXPECT_FLOAT_EQ(music->volume(), 0.2f);
        EXPECT_EQ(audio(*e).countPlayed("Click"), 1u);
        if (c.loads > 0) {
            EXPECT_EQ(scene(), c.loads);
        } else {
            EXPECT_EQ(scene(), 0);
            EXPECT_TRUE(obj("To Be Continued").activeSelf());
            // With the frame above this makes 231 frames, 3.85 s at 60 frames a second. The 15
            // further on bring it to 246, or 4.1 s, so the two checks stand on either side of the
            // 4 s mark.
            frames(230);
            EXPECT_TRUE(obj("To Be Continued").activeSelf());
            frames(15);
            EXPECT_FALSE(obj("To Be Continued").activeSelf()) << "hidden 4 s later";
        }
    }
}

TEST_F(Menus, EveryButtonClicksBeforeItActsExceptNextPage) {
    returning();
    struct Case {
        int scene;
        const char* button;
        // With -1 the test expects the scene it loaded to be still active after the press.
        int goesTo;  // -1: stays
        const char* opens;
        bool clicks;
    };
    const Case cases[] = {
        {0, "Levels Button", 21, nullptr, true},
        {0, "Shop Button", 46, nullptr, true},
        {0, "Endless Button", 47, nullptr, true},
        {0, "Settings Button", -1, "Settings Panel", true},
        {0, "Achievements Button", -1, "Achievements Panel", true},
        {0, "Leaderboard Button", -1, "Leaderboard Panel", true},
        {21, "Next Page Button", 22, nullptr, false},
        {22, "Previous Page Button", 21, nullptr, true},
        {21, "Home Button", 0, nullptr, true},
        {1, "HUD Home", 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        load(c.scene);
        frames(1);
        // Dropping the sounds heard so far makes the count below belong to this press alone. It is
        // not cleared again before the panel closes, so the total there is 2: one click to open
        // and one to close.
        audio(*e).clearPlayed();
        tap(c.button);
        frames(1);
        EXPECT_EQ(audio(*e).countPlayed("Click"), c.clicks ? 1u : 0u);
        EXPECT_EQ(scene(), c.goesTo >= 0 ? c.goesTo : c.scene);
        if (c.opens) {
            EXPECT_TRUE(obj(c.opens).activeSelf());
            // The close button's name is built from the panel's, as in "Settings Panel Close", so
            // renaming a panel in the scene means renaming its button too.
            tap(std::string(c.opens) + " Close");
            EXPECT_FALSE(obj(c.opens).activeSelf());
            EXPECT_EQ(audio(*e).countPlayed("Click"), 2u) << "closing clicks too";
        }
    }
}

TEST_F(Menus, HomeUnfreezesTime) {
    returning();
    load(1);
    frames(1);
    // Stands for a level frozen behind an outcome screen. The press has to work while the time
    // scale is 0, and the start scene must not inherit the freeze.
    e->setTimeScale(0);
    tap("HUD Home");
    frames(1);
    EXPECT_EQ(scene(), 0);
    EXPECT_EQ(e->time.timeScale, 1.f);
}

TEST_F(Menus, MutedMusicSurvivesARestartAndTheFirstPressKeepsItMuted) {
    returning();
    load(0);
    frames(1);
    tap("Settings Button");
    tap("Music Toggle");
    frames(1);
    EXPECT_TRUE(AudioManager::Instance()->musicSource()->mute());
    EXPECT_EQ(obj("Music Toggle").get<Button>()->label, "Music: off");
    // The toggle keeps its state in a static flag besides the source's own mute. The two agree
    // here but can differ after a restart, which the second half of this test pins down.
    EXPECT_FALSE(ChangeImage::isOn);

    restart();
    load(0);
    frames(1);
    EXPECT_TRUE(AudioManager::Instance()->musicSource()->mute()) << "restored from the record";
    tap("Settings Button");
    EXPECT_EQ(obj("Music Toggle").get<Button>()->label, "Music: off")
        << "the toggle reads the source";
    // The mute came back from the record, but a press acts on isOn, which does not start out as
    // muted. The first press therefore sets the mute that is already there, and the second one
    // lifts it.
    tap("Music Toggle");
    EXPECT_TRUE(AudioManager::Instance()->musicSource()->mute()) << "the first press follows isOn";
    EXPECT_EQ(obj("Music Toggle").get<Button>()->label, "Music: off");
    tap("Music Toggle");
    EXPECT_FALSE(AudioManager::Instance()->musicSource()->mute());
    EXPECT_EQ(obj("Music Toggle").get<Button>()->label, "Music: on");

    tap("Effects Toggle");  // effects off: the music toggle's click is silent
    audio(*e).clearPlayed();
    tap("Music Toggle");
    ASSERT_FALSE(audio(*e).played().empty());
    // A sound played through a muted source is still recorded, so silence shows in the entry's
    // muted flag and not in a missing entry.
    EXPECT_TRUE(audio(*e).played().back().muted);
}

TEST_F(Menus, LevelSelectOpensLevelsOneAtATimeAcrossBothPages) {
    // Loads the page anew, so that its buttons are set from the current record, and returns one
    // character per level, '1' for pressable. Levels 1 to 4 with two open give "1100".
    auto pressable = [&](int index, int firstLevel, int lastLevel) {
        load(index);
        frames(1);
        std::string s;
        for (int n = firstLevel; n <= lastLevel; ++n)
            s += obj(numbered("Level ", n)).get<Button>()->interactable ? '1' : '0';
        return s;
    };
    struct Case {
        std::optional<int> unlocked;
        std::string page1;  // levels 1..20
        std::string page2;  // levels 23..45
    };
    // The first `open` of `n` buttons pressable.
    auto first = [](std::size_t open, std::size_t n) {
        return std::string(open, '1').append(n - open, '0');
    };
    // Page 1 opens as many buttons as the number says, up to 20. Clearing 20 stores 21, which is a
    // page's index and not a level, so level 23 opens. From 24 on, page 2 opens the number less
    // 22: 24 gives 2 (levels 23 and 24) and 44 gives 22. The value 46 is held at the page's 23
    // buttons.
    const Case cases[] = {
        {std::nullopt, first(1, 20), first(0, 23)},
        {2, first(2, 20), first(0, 23)},
        {4, first(4, 20), first(0, 23)},
        {20, first(20, 20), first(0, 23)},
        {21, first(20, 20), first(1, 23)},  // cleared 20: 23 opens
        {24, first(20, 20), first(2, 23)},  // cleared 23: 24
        {25, first(20, 20), first(3, 23)},  // cleared 24: 25
        {44, first(20, 20), first(22, 23)},
        {46, first(20, 20), first(23, 23)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unlocked.value_or(-1));
        // The preferences last through the loop, so the case that leaves the number unset must
        // stay first.
        if (c.unlocked) e->prefs().setInt("levelsUnlocked", *c.unlocked);
        EXPECT_EQ(pressable(21, 1, 20), c.page1);
        EXPECT_EQ(pressable(22, 23, 45), c.page2);
        // This looks at page 2, which the call just above left loaded, so it has to follow that
        // call. It must hold even when none of the page's levels is open.
        EXPECT_TRUE(obj("Previous Page Button").get<Button>()->interactable)
            << "the last entry stays pressable";
    }
    e->prefs().setInt("levelsUnlocked", 3);
    load(21);
    frames(1);
    tap("Level 2");
    frames(1);
    EXPECT_EQ(scene(), 2);
    EXPECT_EQ(audio(*e).countPlayed("Click"), 0u) << "a level button plays no sound";
    load(21);
    frames(1);
    tap("Level 4");  // locked
    frames(1);
    EXPECT_EQ(scene(), 21);
}

TEST_F(Menus, CountdownShowsThreeTwoOneAndHidesItsPanelAt2Point4Seconds) {
    // A scene with just the countdown's parts, so nothing else can touch the text or the panel.
    // The component is given its text and its panel by object name, so the names in the JSON must
    // match.
    ASSERT_TRUE(e->loadSceneFromJson(json::parse(R"({"objects":[
      {"name":"Countdown Panel","children":[{"name":"Countdown","components":[{"type":"Text"}]}]},
      {"name":"Starter","components":[{"type":"Strter","strtr":"Countdown","strtngPanel":"Countdown Panel"}]}]})"),
                                     "Countdown"));
    // Pairs of frame number and new text, added when the text differs from the frame before. At 60
    // frames a second the expected run is "3" at frame 1, "2" near 31 (0.5 s later) and "1" near
    // 91 (1.5 s later).
    std::vector<std::pair<int, std::string>> changes;
    std::string last;
    int hiddenAt = -1;
    // 160 frames are about 2.7 s, enough to go past the hiding expected near frame 145.
    for (int f = 1; f <= 160; ++f) {
        frames(1);
        const std::string t = obj("Countdown").get<Text>()->text;
        if (t != last) changes.push_back({f, t});
        last = t;
        // The test for a negative value keeps the first hidden frame; later frames leave it alone.
        if (hiddenAt < 0 && !obj("Countdown Panel").activeSelf()) hiddenAt = f;
    }
    // Has to stop the test when it fails, since the lines below index the first three entries.
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[0], std::make_pair(1, std::string("3")));
    EXPECT_EQ(changes[1].second, "2");
    EXPECT_NEAR(changes[1].first, 31, 1) << "the digit changes at the half second";
    EXPECT_EQ(changes[2].second, "1");
    EXPECT_NEAR(changes[2].first, 91, 1);
    EXPECT_NEAR(hiddenAt, 145, 1) << "2.4 s after the first frame";
}

TEST_F(Menus, BackgroundMusicObjectKeepsOneAcrossScenes) {
    returning();
    load(0);
    frames(1);
    load(21);
    frames(1);
    EXPECT_EQ(e->findAllWithTag("GameMusic").size(), 1u);
    // Coming back to the start scene must not put a second music object beside the one that has
    // lived on since the first visit.
    load(0);
    frames(1);
    EXPECT_EQ(e->findAllWithTag("GameMusic").size(), 1u);
}

TEST_F(Menus, SceneSoundPlayersUseTheirOwnSourcesEvenWithEffectsMuted) {
    ASSERT_TRUE(e->loadSceneFromJson(json::parse(R"({"objects":[
      {"template":"AudioManager"},
      {"name":"Boing Source","components":[{"type":"AudioSource","clip":"Boing"}]},
      {"name":"Spring","position":[0,-2],"components":[{"type":"BoxCollider","size":[4,1]},{"type":"JumpSound","Boing":"Boing Source"}]},
      {"template":"BallPrediction","name":"Drop","position":[0,0]}]})"),
                                     "Sounds"));
    frames(1);
    // Mutes the manager's shared effects source, not the "Boing Source" that the spring names. The
    // ball is dropped from above the spring and lands in the frames that follow.
    AudioManager::Instance()->sfxSource()->setMute(true);
    frames(60);
    // Stops the test if the ball never sounded the spring, because the loop below would otherwise
    // pass without checking anything.
    ASSERT_GE(audio(*e).countPlayed("Boing"), 1u);
    for (const auto& r : audio(*e).played()) {
        if (r.clip == "Boing") {
            EXPECT_FALSE(r.muted);
        }
    }
}

TEST_F(Menus, TheBackKeyGoesOneStepBack) {
    returning();
    // Holds the back key for one frame, then runs another so that what it set off, such as a scene
    // load, is in place before the checks.
    auto back = [&] {
        e->input.beginFrame();
        e->input.back = true;
        e->frame(kFrame);
        frames(1);
    };
    // From a level frozen behind an outcome screen: home, with time running again.
    load(1);
    frames(1);
    e->setTimeScale(0);
    back();
    EXPECT_EQ(scene(), 0);
    EXPECT_EQ(e->time.timeScale, 1.f);

    // On the start scene an open panel closes first, with its close button's click.
    // The wheel's close collects the prize and plays no click of its own.
    const std::pair<const char*, std::size_t> openers[] = {{"Settings Button", 1},
                                                           {"Achievements Button", 1},
                                                           {"Leaderboard Button", 1},
                                                           {"Wheel Button", 0}};
    for (const auto& [opener, clicks] : openers) {
        SCOPED_TRACE(opener);
        tap(opener);
        // Leaves out the opener's own click, so the count below is that of closing alone.
        audio(*e).clearPlayed();
        back();
        EXPECT_FALSE(obj("Settings Panel").activeSelf());
        EXPECT_FALSE(obj("Achievements Panel").activeSelf());
        EXPECT_FALSE(obj("Leaderboard Panel").activeSelf());
        EXPECT_FALSE(obj("Prize Wheel").activeSelf());
        // One back press must do one step: it closes the open panel and does not also bring up the
        // quit question.
        EXPECT_FALSE(obj("Quit Panel").activeSelf());
        EXPECT_EQ(audio(*e).countPlayed("Click"), clicks);
        EXPECT_EQ(scene(), 0);
    }
    // With nothing open it asks whether to quit; back again stays, "Quit" ends the run.
    back();
    EXPECT_TRUE(obj("Quit Panel").activeSelf());
    back();
    EXPECT_FALSE(obj("Quit Panel").activeSelf());
    EXPECT_FALSE(e->quitRequested());
    back();
    // Quitting is a request flag that the test reads. The engine itself goes on, which lets the
    // steps below use it further.
    tap("Quit Leave");
    EXPECT_TRUE(e->quitRequested());
    EXPECT_EQ(scene(), 0);

    // From the contest (frozen at its end), the first level-select page or the shop: home,
    // with time running; from the second level-select page: the first.
    const std::pair<int, int> steps[] = {{47, 0}, {21, 0}, {46, 0}, {22, 21}};
    for (const auto& [from, to] : steps) {
        load(from);
        frames(1);
        e->setTimeScale(0);
        back();
        EXPECT_EQ(scene(), to) << from;
        // Running time is required on the way home; for the step from page 22 to page 21 the test
        // checks the destination alone.
        if (to == 0) {
            EXPECT_EQ(e->time.timeScale, 1.f) << from;
        }
    }
}

TEST_F(Menus, LevelSelectShowsClearedAndNextAndALockedPressShakesAndLoadsNothing) {
    returning();
    e->prefs().setInt("levelsUnlocked", 3);  // levels 1 and 2 cleared, 3 next, 4 on locked
    load(21);
    frames(1);
    const LevelSelectLook* look = obj("Level Select").get<LevelSelectLook>();
    ASSERT_NE(look, nullptr);
    // The colours are read from the scene's own component, so a new palette does not break the
    // test. They are copied because the look is read before the buttons are compared.
    const Color cleared = look->clearedColor, next = look->nextColor;
    struct Case {
        int level;
        bool pressable;
        std::string label;
        // Left empty for the locked level, whose colour is not checked.
        std::optional<Color> color;
    } cases[] = {
        {1, true, "1 \xE2\x9C\x93", cleared},
        {2, true, "2 \xE2\x9C\x93", cleared},
        {3, true, "3", next},
        {4, false, "4", std::nullopt},
    };
    for (const Case& c : cases) {
        const Button* b = obj(numbered("Level ", c.level)).get<Button>();
        EXPECT_EQ(b->interactable, c.pressable) << c.level;
        EXPECT_EQ(b->label, c.label) << c.level;
        if (c.color) {
            EXPECT_EQ(b->color, *c.color) << c.level;
        }
    }
    GameObject& locked = obj("Level 4");
    const float x = locked.transform.position.x;
    // The load count catches what the scene index cannot: a press that loaded scene 21 again would
    // leave the index at 21.
    const uint64_t loads = e->sceneLoadCount();
    audio(*e).clearPlayed();
    tap("Level 4");
    frames(3);
    EXPECT_EQ(look->shakes(), 1);
    EXPECT_EQ(audio(*e).countPlayed("Locked"), 1u);
    EXPECT_NE(locked.transform.position.x, x) << "shaking";
    frames(30);
    // An exact comparison, so the shake has to put the button back on its starting position; a
    // small leftover offset would fail here.
    EXPECT_EQ(locked.transform.position.x, x) << "back in place";
    EXPECT_EQ(scene(), 21) << "a locked level loads nothing";
    EXPECT_EQ(e->sceneLoadCount(), loads);
    tap("Level 3");
    frames(1);
    EXPECT_EQ(scene(), 3);
}

}  // namespace
}  // namespace hv::test
