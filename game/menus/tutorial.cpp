/*
 * Steps a new player through tutorial panels, with progress kept as integers in the preference
 * store. PanelManager opens the first panel unless its key already holds 1; after that a pointer
 * press closes the current panel, records it and moves to the next index. ControlTutorial and
 * FirstLand run independently of it, one on touch and frame time, the other on a stored flag.
 */
#include "game/menus/tutorial.h"

#include "platform/core/log.h"
#include "platform/prefs/store.h"

namespace hv {

void PanelManager::buildKey(int index) {
    panelShownKey_ = panelShownKeyPrefix_;
    panelShownKey_ += std::to_string(index);
}

bool PanelManager::IsPanelShown(int index) {
    buildKey(index);
    return engine().prefs().getInt(panelShownKey_, 0) == 1;
}

void PanelManager::MarkPanelAsShown(int index) {
    buildKey(index);
    engine().prefs().setInt(panelShownKey_, 1);
}

void PanelManager::ActivatePanel(int index) {
    if (index >= 0 && index < static_cast<int>(panels.size()))
        show(panels[static_cast<std::size_t>(index)]);
}

void PanelManager::DeactivatePanel(int index) {
    if (index < 0 || index >= static_cast<int>(panels.size())) return;
    show(panels[static_cast<std::size_t>(index)], false);
    MarkPanelAsShown(index);
    if (prefs_ == 0) playSfx("Equip");
}

void PanelManager::start() {
    if (IsPanelShown(currentPanelIndex_)) {
        show(button, false);
    } else {
        ActivatePanel(currentPanelIndex_);
    }
    // Relies on IsPanelShown having just left the first panel's key in panelShownKey_. A 0 here
    // lets DeactivatePanel play its sound for this whole run.
    prefs_ = engine().prefs().getInt(panelShownKey_, 0);
}

void PanelManager::update() {
    if (!engine().input.pointer.down) return;
    DeactivatePanel(currentPanelIndex_);
    ++currentPanelIndex_;
    if (currentPanelIndex_ >= static_cast<int>(panels.size())) {
        // Past the end: the message and the flag happen once over the installation's life.
        if (engine().prefs().getInt("panelFinisher", 0) == 0) {
            logInfo("No more panels");
            show(button, false);
            engine().prefs().setInt("panelFinisher", 1);
        }
        return;
    }
    // A panel recorded in an earlier run stays closed but still uses up one press.
    if (!IsPanelShown(currentPanelIndex_)) ActivatePanel(currentPanelIndex_);
}

void ControlTutorial::update() {
    if (engine().input.touchCount > 0) tutorialDestroyer = true;
    if (!tutorialDestroyer) return;
    tutorialFloat += static_cast<float>(engine().time.deltaTime);
    if (tutorialFloat >= kLinger) gameObject().setActive(false);
}

void FirstLand::start() {
    if (engine().prefs().getInt("firstland", 0) == 0) engine().loadScene(1);
}

}  // namespace hv
