// Scene-facing physics behaviours: the rigid body and the colliders.
#pragma once

#include <string>
#include <vector>

#include "platform/core/reflect.h"
#include "platform/physics/physics.h"

namespace hv {

// Makes its object's body dynamic, kinematic or static and gives it mass and damping. Without a
// rigid body, colliders make a static body of their own object.
class Rigidbody : public Behaviour {
  public:
    std::string bodyType = "dynamic";  // "dynamic", "kinematic", "static"
    float mass = 1;
    float gravityScale = 1;
    float linearDamping = 0;
    float angularDamping = 0.05f;
    bool fixedRotation = false;
    bool bullet = false;  // continuous collision against everything (the ball)

    void awake() override;
    void onEnable() override;
    void onDisable() override;

    Body& body() const { return *bodyOf(gameObject()); }
    Vec2 velocity() const { return body().velocity(); }
    void setVelocity(Vec2 v) { body().setVelocity(v); }
    void addForce(Vec2 f, ForceMode mode = ForceMode::Force) { body().addForce(f, mode); }
    Vec2 position() const { return body().position(); }
    void setPosition(Vec2 p) { body().setPosition(p); }
    float angularVelocity() const { return body().angularVelocity(); }
    float getMass() const { return body().mass(); }

    static void describe(ClassBuilder<Rigidbody>& c);
    // What the physics library cannot take among the values (negative mass or damping), or
    // empty.
    std::string problem() const;
};

class Collider : public Behaviour {
  public:
    bool isTrigger = false;
    float bounciness = 0;
    float friction = 0.4f;
    float density = 1;
    Vec2 offset;

    void awake() override;
    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;

    // The body this collider belongs to: its own object's, or the nearest ancestor's rigid body.
    Body* attachedBody() const;
    // What the physics library cannot take in this collider under `scale` (a shape without
    // area, a concave polygon, a negative density), or empty. Checked when a scene loads, and
    // again when the collider wakes: a collider with a problem makes no fixture.
    std::string problem(Vec2 scale) const;

  protected:
    virtual void fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const = 0;
    virtual std::string shapeProblem(Vec2 scale) const = 0;
    template <class T>
    static void describeCommon(ClassBuilder<T>& c) {
        c.field("isTrigger", &Collider::isTrigger)
            .field("bounciness", &Collider::bounciness)
            .field("friction", &Collider::friction)
            .field("density", &Collider::density)
            .field("offset", &Collider::offset)
            .check([](const T& t) { return t.problem(t.gameObject().worldScale()); });
    }

  private:
    GameObject* bodyOwner() const;
};

class CircleCollider : public Collider {
  public:
    float radius = 0.5f;
    static void describe(ClassBuilder<CircleCollider>& c) {
        describeCommon(c);
        c.field("radius", &CircleCollider::radius);
    }

  protected:
    void fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const override;
    std::string shapeProblem(Vec2 scale) const override;
};

class BoxCollider : public Collider {
  public:
    Vec2 size{1, 1};
    static void describe(ClassBuilder<BoxCollider>& c) {
        describeCommon(c);
        c.field("size", &BoxCollider::size);
    }

  protected:
    void fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const override;
    std::string shapeProblem(Vec2 scale) const override;
};

// A convex polygon of up to 8 points.
class PolygonCollider : public Collider {
  public:
    std::vector<Vec2> points;
    static void describe(ClassBuilder<PolygonCollider>& c) {
        describeCommon(c);
        c.field("points", &PolygonCollider::points);
    }

  protected:
    void fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const override;
    std::string shapeProblem(Vec2 scale) const override;
};

// A chain of edges (open, or closed with `loop`): floors, walls and ramps.
class EdgeCollider : public Collider {
  public:
    std::vector<Vec2> points;
    bool loop = false;
    static void describe(ClassBuilder<EdgeCollider>& c) {
        describeCommon(c);
        c.field("points", &EdgeCollider::points).field("loop", &EdgeCollider::loop);
    }

  protected:
    void fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const override;
    std::string shapeProblem(Vec2 scale) const override;
};

}  // namespace hv
