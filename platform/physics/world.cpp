#include "platform/physics/world.h"

namespace hv {

PhysicsWorld::PhysicsWorld(Vec2 gravity) : world_(b2Vec2(gravity.x, gravity.y)) {}
PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::step(float dt) {
    // Box2D's recommended iteration counts for a game of this scale.
    world_.Step(dt, 8, 3);
    ++steps_;
}

}  // namespace hv
