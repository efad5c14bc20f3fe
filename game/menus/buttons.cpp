/*
 * Continues the game from saved progress and runs the start countdown. The start button also moves
 * the music between its menu and play volumes, and both classes hide their panels through a timed
 * routine.
 */
#include "game/menus/buttons.h"

#include <cmath>
#include <string>

#include "platform/prefs/store.h"

namespace hv {

namespace {
void setMusicVolume(float v) {
    if (AudioManager* a = AudioManager::Instance()) {
        if (AudioSource* m = a->musicSource()) m->setVolume(v);
    }
}
}  // namespace

void StartGameButton::start() {
    setMusicVolume(kMenuVolume);
}

void StartGameButton::StartGame() {
    setMusicVolume(kPlayVolume);
    playSfx("Click");
    const int u = engine().prefs().getInt("levelsUnlocked", 0);
    // A stored 0 falls outside the range and loads scene 1; 7 loads scene 7; 46, one past the last
    // level, shows the panel.
    if (u >= scenes::kFirstLevel && u <= scenes::kLastLevel) {
        engine().loadScene(u);
    } else if (u != scenes::kLastLevel + 1) {
        engine().loadScene(u + 1);
    } else {
        show(TBCPanel);
        startRoutine(ExT());
    }
}

Routine StartGameButton::ExT() {
    co_await wait(kPanelSeconds);
    show(TBCPanel, false);
}

void Strter::update() {
    count_ -= static_cast<float>(engine().time.deltaTime);
    // Rounded half to even, as the countdown's digits change at the half seconds.
    const float shown = std::nearbyint(count_);
    // The label reads 3 above 2.5, then 2 down to and including 1.5, then 1.
    setLabel(strtr, std::to_string(static_cast<int>(shown)));
    startRoutine(EX3());
}

Routine Strter::EX3() {
    co_await wait(kHideAfter);
    show(strtngPanel, false);
}

}  // namespace hv
