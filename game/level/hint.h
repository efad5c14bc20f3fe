// A level hint that goes once it has served: placed on the thing the hint explains (a switch, a
// portal, a magnet, a launcher), it hides the hint when the ball enters that thing's trigger or
// touches its collider, or comes within `range` of it.
#pragma once

#include "platform/core/reflect.h"

namespace hv {

class HintHider : public Behaviour {
  public:
    ObjectRef hint;            // the hint to hide
    bool anyCollider = false;  // anything entering counts, as for a switch, not only the ball
    float range = 0;           // > 0: the ball coming this close also counts
    float delay = 0.3f;        // seconds of game time the hint stays after it has served

    void update() override;
    void onTriggerEnter(GameObject& other) override;
    void onCollisionEnter(const Collision& c) override;
    static void describe(ClassBuilder<HintHider>& c) {
        c.field("hint", &HintHider::hint)
            .field("anyCollider", &HintHider::anyCollider)
            .field("range", &HintHider::range)
            .field("delay", &HintHider::delay);
    }

  private:
    void served(const GameObject& by);
    bool served_ = false;
};

}  // namespace hv
