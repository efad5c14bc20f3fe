#include "game/level/navigation.h"

#include <algorithm>

#include "game/common.h"
#include "game/menus/buttons.h"
#include "platform/prefs/store.h"
#include "platform/render/ui.h"

namespace hv {

void LevelManager::start() {
    levelsUnlocked = engine().prefs().getInt("levelsUnlocked", 1);
    // Enabled by position: all but the last lose their state, then the first ones open. The
    // last entry keeps what the scene gave it (a control that must stay pressable).
    for (std::size_t i = 0; i + 1 < buttons.size(); ++i) {
        if (Button* b = buttons[i].get<Button>()) b->interactable = false;
    }
    const std::size_t open = std::min<std::size_t>(
        buttons.size(), static_cast<std::size_t>(std::max(0, levelsUnlocked)));
    for (std::size_t i = 0; i < open; ++i) {
        if (Button* b = buttons[i].get<Button>()) b->interactable = true;
    }
}

void LevelManager::update() {
    const Controls& c = engine().input.controls;
    const Scene* s = engine().activeScene();
    if (!s) return;
    // The same steps as the page buttons: the next page silently, the first with a click.
    if (c.wentDown(Control::PageNext) && s->buildIndex == scenes::kLevelSelect) {
        engine().loadScene(scenes::kLevelSelectPage2);
    } else if (c.wentDown(Control::PagePrevious) && s->buildIndex == scenes::kLevelSelectPage2) {
        playSfx("Click");
        engine().loadScene(scenes::kLevelSelect);
    }
}

void LevelManager::LoadLevel(int levelIndex) {
    engine().loadScene(levelIndex);
}

void NextLevel::PassNext() {
    engine().loadScene(index);
    // The later request decides; a name that is no scene is refused and the first one stays.
    if (!levelName.empty()) engine().loadScene(levelName);
}

void Restart::update() {
    if (!engine().input.controls.wentDown(Control::Restart)) return;
    const Button* b = gameObject().get<Button>();
    // One restart a frame, however many restart buttons the player could reach.
    static uint64_t lastFrame = 0;
    if (!b || !reachable(engine(), *b) || lastFrame == engine().time.frameCount) return;
    lastFrame = engine().time.frameCount;
    ResetTheGame();
}

void Restart::ResetTheGame() {
    playSfx("Click");
    if (const Scene* s = engine().activeScene()) engine().loadScene(s->buildIndex);
}

}  // namespace hv
