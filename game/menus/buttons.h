// The menu buttons and start screens: navigation between scenes, the settings, achievements and
// leaderboard panels, the start button's continue rule and the start countdown. Every press
// plays "Click" first, except the next-page button's.
#pragma once

#include "game/common.h"

namespace hv {

namespace scenes {
// Build indexes as loadScene takes them; they must follow the order of the scenes in the build.
constexpr int kStart = 0;
constexpr int kFirstLevel = 1;
// StartGame also uses this as a bound: a stored progress of kLastLevel + 1 means that no level is
// left to continue.
constexpr int kLastLevel = 45;
// Both select pages lie between kFirstLevel and kLastLevel, so being in that range does not by
// itself make an index a level.
constexpr int kLevelSelect = 21;
constexpr int kLevelSelectPage2 = 22;
constexpr int kShop = 46;
constexpr int kEndless = 47;
}  // namespace scenes

class LevelsButton : public Behaviour {
  public:
    void Levels() {
        playSfx("Click");
        engine().loadScene(scenes::kLevelSelect);
    }
    // The text given to op is the name under which a binding's operation is known, as
    // LevelSelectLook::levelOf shows by comparing it with "LoadLevel". Renaming the method alone
    // leaves that name unchanged.
    static void describe(ClassBuilder<LevelsButton>& c) { c.op("Levels", &LevelsButton::Levels); }
};

class NextPage : public Behaviour {
  public:
    void GoNextPage() { engine().loadScene(scenes::kLevelSelectPage2); }
    static void describe(ClassBuilder<NextPage>& c) { c.op("GoNextPage", &NextPage::GoNextPage); }
};

class ShopButton : public Behaviour {
  public:
    void Shop() {
        playSfx("Click");
        engine().loadScene(scenes::kShop);
    }
    static void describe(ClassBuilder<ShopButton>& c) { c.op("Shop", &ShopButton::Shop); }
};

class EndlessButton : public Behaviour {
  public:
    void Endless() {
        playSfx("Click");
        engine().loadScene(scenes::kEndless);
    }
    static void describe(ClassBuilder<EndlessButton>& c) {
        c.op("Endless", &EndlessButton::Endless);
    }
};

// The two panels are switched independently: opening the achievements does not close the settings,
// and closing one leaves the other as it is.
class SettingsButton : public Behaviour {
  public:
    ObjectRef settingsPanel;
    ObjectRef achievementsPanel;

    void Stngs() { clickAndShow(settingsPanel, true); }
    void CloseSettings() { clickAndShow(settingsPanel, false); }
    void Achievements() { clickAndShow(achievementsPanel, true); }
    void CloseAchievements() { clickAndShow(achievementsPanel, false); }

    static void describe(ClassBuilder<SettingsButton>& c) {
        c.field("settingsPanel", &SettingsButton::settingsPanel)
            .field("achievementsPanel", &SettingsButton::achievementsPanel)
            .op("Stngs", &SettingsButton::Stngs)
            .op("CloseSettings", &SettingsButton::CloseSettings)
            .op("Achievements", &SettingsButton::Achievements)
            .op("CloseAchievements", &SettingsButton::CloseAchievements);
    }

  private:
    // The single route for all four operations, so the click sound and the panel change stay
    // together.
    static void clickAndShow(const ObjectRef& panel, bool on) {
        playSfx("Click");
        show(panel, on);
    }
};

class LeaderButton : public Behaviour {
  public:
    // LeaderCloser holds a reference of its own; both must point to the same panel for Closer to
    // hide what Leader showed.
    ObjectRef leaderboard;
    void Leader() {
        playSfx("Click");
        show(leaderboard);
    }
    static void describe(ClassBuilder<LeaderButton>& c) {
        c.field("leaderboard", &LeaderButton::leaderboard).op("Leader", &LeaderButton::Leader);
    }
};

class LeaderCloser : public Behaviour {
  public:
    ObjectRef leaderboard;
    void Closer() {
        playSfx("Click");
        show(leaderboard, false);
    }
    static void describe(ClassBuilder<LeaderCloser>& c) {
        c.field("leaderboard", &LeaderCloser::leaderboard).op("Closer", &LeaderCloser::Closer);
    }
};

// The start button: continues where the player is ("levelsUnlocked"), or shows the
// to-be-continued panel once every level has been cleared.
class StartGameButton : public Behaviour {
  public:
    // Set whenever a scene with this button starts, so coming back from play raises the music from
    // kPlayVolume again.
    static constexpr float kMenuVolume = 0.4f;
    static constexpr float kPlayVolume = 0.2f;
    // How long ExT leaves the to-be-continued panel up before hiding it, with no press needed.
    static constexpr double kPanelSeconds = 4;

    ObjectRef TBCPanel;

    void start() override;
    void StartGame();
    static void describe(ClassBuilder<StartGameButton>& c) {
        c.field("TBCPanel", &StartGameButton::TBCPanel)
            .op("StartGame", &StartGameButton::StartGame);
    }

  private:
    Routine ExT();
};

// The start countdown: shows 3, 2, 1 and hides its panel 2.4 s after its first frame.
class Strter : public Behaviour {
  public:
    // At this point the count has about 0.6 left, which rounds to 1, so the panel goes before a 0
    // would be shown.
    static constexpr double kHideAfter = 2.4;
    ObjectRef strtr;
    ObjectRef strtngPanel;

    void update() override;
    // The unrounded value, which can differ from the digit on screen: 2.6 is shown as 3. Nothing
    // stops it at zero.
    float count() const { return count_; }
    static void describe(ClassBuilder<Strter>& c) {
        c.field("strtr", &Strter::strtr).field("strtngPanel", &Strter::strtngPanel);
    }

  private:
    Routine EX3();
    // Not registered in describe, unlike the two references, so the countdown's length is set
    // here. It belongs to the object, so a new Strter begins at 3 again.
    float count_ = 3.0f;
};

}  // namespace hv
