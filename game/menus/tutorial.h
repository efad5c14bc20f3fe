// The first experience: tutorial panels shown one per tap and remembered once dismissed, a hint
// overlay that hides itself after the first touch, and the jump into level 1 for a new player.
#pragma once

#include <string>
#include <vector>

#include "game/common.h"

namespace hv {

class PanelManager : public Behaviour {
  public:
    std::vector<ObjectRef> panels;
    ObjectRef button;

    void start() override;
    void update() override;
    int currentPanelIndex() const { return currentPanelIndex_; }
    static void describe(ClassBuilder<PanelManager>& c) {
        c.field("panels", &PanelManager::panels).field("button", &PanelManager::button);
    }

  private:
    bool IsPanelShown(int index);
    void MarkPanelAsShown(int index);
    void ActivatePanel(int index);
    void DeactivatePanel(int index);
    void buildKey(int index);

    int currentPanelIndex_ = 0;
    std::string panelShownKeyPrefix_ = "PanelShown_";
    int prefs_ = 0;
    std::string panelShownKey_;
};

class ControlTutorial : public Behaviour {
  public:
    static constexpr float kLinger = 1.5f;
    bool tutorialDestroyer = false;
    float tutorialFloat = 0;

    void start() override { tutorialDestroyer = false; }
    void update() override;
    static void describe(ClassBuilder<ControlTutorial>& c) {
        c.field("tutorialFloat", &ControlTutorial::tutorialFloat);
    }
};

class FirstLand : public Behaviour {
  public:
    void start() override;
};

}  // namespace hv
