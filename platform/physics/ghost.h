// A ghost world: a bare Box2D world for one body that flies alone, as the aim prediction's
// ghost ball does. It keeps none of a scene world's bookkeeping (no objects to follow or write
// back to, no poses kept for drawing, no trigger scan, no contact events), and the ghost's body
// is made from a description learned once from a body built from the ghost's template, so no
// template is read while it flies. A fresh body is made for every flight and removed after it.
// In a world that holds nothing else the ghost can touch nothing, so its body needs no
// fixtures: its mass, damping and gravity scale decide its path, and they are the template's.
#pragma once

#include <box2d/box2d.h>

#include <span>

#include "platform/core/math.h"

namespace hv {

class Body;

class GhostWorld {
  public:
    explicit GhostWorld(Vec2 gravity);
    GhostWorld(const GhostWorld&) = delete;
    GhostWorld& operator=(const GhostWorld&) = delete;

    // Learns the ghost from a body built from its template. False (and nothing learned) when
    // that body is not a dynamic body in a world.
    bool learn(const Body& templateBody);
    bool learned() const { return learned_; }

    // A fresh ghost at rest at `at`, given `impulse`, stepped once by `dt` for each point of
    // `path`, which receives its position after each step (the first point is after one step).
    void fly(Vec2 at, Vec2 impulse, float dt, std::span<Vec2> path);

  private:
    b2World world_;
    b2BodyDef def_;
    b2MassData mass_{};
    bool learned_ = false;
};

}  // namespace hv
