// Aiming without a mouse: the arrow keys (or WASD), the d-pad and the left stick drag the
// primary pointer away from the ball, exactly as a mouse held down on the ball would, so the
// launchers read it as any drag and the predicted path shows; Space, Enter or the gamepad's
// south button goes down and up as the mouse button does, and its release shoots. Shift gives
// finer steps. While a panel covers the game a press is a plain tap (it turns a tutorial page).
#pragma once

#include "platform/core/extension.h"
#include "platform/core/math.h"

namespace hv {

class Engine;
class GameObject;

class KeyAim : public EngineExtension {
  public:
    // Design pixels per frame: a key held, with Shift, and a stick pushed all the way.
    static constexpr float kKeyStep = 4;
    static constexpr float kFineStep = 1;
    static constexpr float kStickStep = 8;
    static constexpr float kReach = 1200;  // the farthest a drag goes from the ball, each way

    void frameBegun(Engine& e) override;
    bool aiming() const { return aiming_; }
    // The ball that keys and sticks aim now: the player's ball, shown, its launcher taking
    // input, and no panel over the game.
    static GameObject* target(Engine& e);

  private:
    bool aiming_ = false;
    bool releaseNext_ = false;
    Vec2 anchor_, offset_;
};

}  // namespace hv
