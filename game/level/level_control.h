// The level goal on the basket: puts the equipped skin in play, detects the ball dropping through
// the net, unlocks the next level and shows the cleared screen.
#pragma once

#include "game/progress/skins.h"
#include "platform/core/reflect.h"

namespace hv {

class Adds;
class Animator;
class LevelCleared;

class LevelControl : public Behaviour {
  public:
    static constexpr float kDropSpeed = 0.1f;
    static constexpr float kNetSwing = 0.3f;
    static constexpr double kClearedDelay = 0.4;

    BehaviourHandle<LevelCleared> levelCleared;
    ObjectHandle bal;
    BehaviourHandle<Animator> animator;
    bool basketer = false;
    float basketerFloat = 0;
    SkinTemplates balls;
    float x = 0, y = 0, z = 0;
    BehaviourHandle<Adds> adds;

    void start() override;
    void update() override;
    void onTriggerEnter(GameObject& other) override;
    void Pass();

    // The template the equip keys choose: equipBall1, 3, 2, 4 … 19, else Default.
    const TemplateRef& chosenSkin();

    static void describe(ClassBuilder<LevelControl>& c);

  private:
    Routine completion();
};

}  // namespace hv
