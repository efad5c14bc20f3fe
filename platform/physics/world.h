// A 2D physics world (Box2D underneath). Each loaded scene shares the default world; scenes
// created with a world of their own get a private one.
#pragma once

#include <box2d/box2d.h>

#include <memory>

#include "platform/core/math.h"

namespace hv {

class PhysicsWorld {
  public:
    explicit PhysicsWorld(Vec2 gravity);
    ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    void step(float dt);
    b2World& world() { return world_; }
    uint64_t stepCount() const { return steps_; }

  private:
    b2World world_;
    uint64_t steps_ = 0;
};

// A rigid body of an object (filled in with the physics layer).
class Body {
  public:
    virtual ~Body() = default;
};

}  // namespace hv
