// Moving between levels: the level select (LevelManager), the next-level button (NextLevel) and
// the restart button (Restart). They only load scenes; each level sets itself up again.
#pragma once

#include <string>
#include <vector>

#include "platform/core/reflect.h"

namespace hv {

class LevelManager : public Behaviour {
  public:
    int levelsUnlocked = 1;
    std::vector<ObjectRef> buttons;  // the level buttons, in level order

    void start() override;
    void update() override;  // the shoulder buttons and Page Up/Down turn the page
    void LoadLevel(int levelIndex);
    static void describe(ClassBuilder<LevelManager>& c) {
        c.field("buttons", &LevelManager::buttons).op("LoadLevel", &LevelManager::LoadLevel);
    }
};

class NextLevel : public Behaviour {
  public:
    int index = 0;
    std::string levelName;
    void PassNext();
    static void describe(ClassBuilder<NextLevel>& c) {
        c.field("index", &NextLevel::index)
            .field("levelName", &NextLevel::levelName)
            .op("PassNext", &NextLevel::PassNext);
    }
};

class Restart : public Behaviour {
  public:
    void update() override;  // R or the gamepad's north button, while this button is reachable
    void ResetTheGame();
    static void describe(ClassBuilder<Restart>& c) { c.op("ResetTheGame", &Restart::ResetTheGame); }
};

}  // namespace hv
