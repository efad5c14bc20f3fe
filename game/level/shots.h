// The shot budget (Right3): counts releases, switches input off at the limit, and asks for the
// out-of-moves screen 2 s after the ball first rests. And the shots-left display (Counter), which
// counts the same releases on its own.
#pragma once

#include "platform/core/reflect.h"

namespace hv {

class OutOfMovesScreen;

class Right3 : public Behaviour {
  public:
    static constexpr float kRestSpeedSquared = 0.1f;
    static constexpr double kOutOfMovesDelay = 2.0;

    int touches = 0;
    int touchLimiter = 0;
    BehaviourHandle<OutOfMovesScreen> outOfMovesScreen;

    void start() override;
    void update() override;
    static void describe(ClassBuilder<Right3>& c) {
        c.field("touches", &Right3::touches).field("touchLimiter", &Right3::touchLimiter);
    }

  private:
    Routine countShot();
    Routine outOfMoves();
    bool restWaitPending_ = false;
};

class Counter : public Behaviour {
  public:
    ObjectRef counterText;
    int count = 0;

    void update() override;
    static void describe(ClassBuilder<Counter>& c) {
        c.field("counterText", &Counter::counterText).field("count", &Counter::count);
    }
};

}  // namespace hv
