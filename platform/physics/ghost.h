// A ghost world: a bare Box2D world for one body that flies alone, as the aim prediction's
// ghost ball does. It keeps none of a scene world's bookkeeping (no objects to follow or write
// back to, no poses kept for drawing, no trigger scan, no contact events), and the ghost's body
// is made from a description learned once from a body built from the ghost's template, so no
// template is read while it flies. A fresh body is made for every flight and removed after it.
// In a world that holds nothing else the ghost can touch nothing, so its body needs no
// fixtures: its mass, damping and gravity scale decide its path, and they are the template's.
// Nothing touches it, so each step is only the integration Box2D gives a free body (gravity,
// damping, the speed limit, falling asleep): once learned, the ghost is flown by that
// integration written out here, without the island and solver set-up a world step makes for
// every body. It is used only after it has flown test flights exactly as the world does, to the
// last bit; otherwise (another Box2D) the world steps the ghost itself.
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
    // Whether flights are integrated here rather than stepped by the world (same path).
    bool integrated() const { return integrated_; }

    // A fresh ghost at rest at `at`, given `impulse`, stepped once by `dt` for each point of
    // `path`, which receives its position after each step (the first point is after one step).
    void fly(Vec2 at, Vec2 impulse, float dt, std::span<Vec2> path);

  private:
    b2Body* launch(Vec2 at, Vec2 impulse);
    void step(b2Body* ghost, float dt, std::span<Vec2> path);
    void integrate(b2Body* ghost, float dt, std::span<Vec2> path) const;

    b2World world_;
    b2BodyDef def_;
    b2MassData mass_{};
    bool learned_ = false;
    bool integrated_ = false;
};

}  // namespace hv
