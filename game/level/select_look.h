// How the level-select page reads at a glance: cleared levels are green with their best stars, the
// next open level is bright and gently pulses, locked ones stay grey; a press on a locked level
// shakes its button with a short "Locked" buzz and loads nothing. It sits beside the page's
// LevelManager and only changes looks; which buttons open stays the LevelManager's rule.
#pragma once

#include <vector>

#include "game/common.h"

namespace hv {

class Button;
class LevelManager;

class LevelSelectLook : public Behaviour {
  public:
    static constexpr float kShakeSeconds = 0.35f;

    Color clearedColor{47, 209, 140, 255};
    Color nextColor{255, 140, 56, 255};

    void start() override;
    void update() override;
    // The level a button loads (its LoadLevel argument), or -1 for other buttons.
    static int levelOf(const Button& b);
    int shakes() const { return shakes_; }

    static void describe(ClassBuilder<LevelSelectLook>& c) {
        c.field("clearedColor", &LevelSelectLook::clearedColor)
            .field("nextColor", &LevelSelectLook::nextColor);
    }

  private:
    struct Entry {
        ObjectHandle object;
        int level;
        float baseX;
        std::string label;
        float shake = 0;  // seconds of shake left (unscaled time)
    };
    void restyle();
    Entry* lockedUnder(Vec2 screen);
    std::vector<Entry> entries_;
    ObjectHandle pressedLocked_;
    ObjectHandle next_;
    int shakes_ = 0;
};

}  // namespace hv
