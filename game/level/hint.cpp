/*
 * Funnels trigger entries, collisions and a distance check each frame into one latch, so the
 * hint's hiding is scheduled at most once.
 */
#include "game/level/hint.h"

#include <cmath>

#include "platform/core/engine.h"
#include "platform/physics/world.h"

namespace hv {

void HintHider::served(const GameObject& by) {
    if (served_ || (!anyCollider && by.tag != "Player")) return;
    served_ = true;
    if (!hint.get()) return;
    // The hint is looked up again when the timer runs, because it may be gone by then.
    engine().scheduler().after(gameObject().id(), delay, [this] {
        if (GameObject* g = hint.get()) g->setActive(false);
    });
}

void HintHider::update() {
    if (served_ || range <= 0) return;
    const GameObject* ball = engine().findWithTag("Player");
    if (!ball) return;
    const Vec3 b = ball->worldPosition(), m = gameObject().worldPosition();
    if (std::hypot(b.x - m.x, b.y - m.y) <= range) served(*ball);
}

void HintHider::onTriggerEnter(GameObject& other) {
    served(other);
}

void HintHider::onCollisionEnter(const Collision& c) {
    if (c.other) served(*c.other);
}

}  // namespace hv
