// 2D physics on Box2D: worlds, the body of an object, and the contact and trigger events that
// a step collects (Box2D's world is locked inside its callbacks) and delivers right after it.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

#include "platform/core/ids.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace hv {

class Engine;
class GameObject;
class PhysicsWorld;

enum class BodyType { Static, Kinematic, Dynamic };
enum class ForceMode { Force, Impulse };

// What a behaviour hears when its object's collider begins touching another.
struct Collision {
    GameObject* other = nullptr;  // the object of the other collider
    Vec2 point;                   // a contact point in the world
    Vec2 normal;                  // from this object towards the other
    Vec2 relativeVelocity;        // the other's velocity minus this one's, at first touch
};

// The physics body of one object. Rigid bodies and colliders create it; the owner keeps its
// storage when the object is recycled.
class Body : public ObjectPart {
  public:
    Body() = default;
    ~Body() override;
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    void attach(GameObject& owner, PhysicsWorld& world);
    void detach();
    void release() override { detach(); }
    bool attached() const { return body_ != nullptr; }

    void setType(BodyType t);
    BodyType type() const { return type_; }
    void configure(float mass, float gravityScale, float linearDamping, float angularDamping,
                   bool fixedRotation, bool bullet);
    void setEnabled(bool on);

    struct FixtureDesc {
        ObjectId collider;  // the object carrying the collider (the owner or a child)
        b2Shape::Type kind = b2Shape::e_circle;
        b2CircleShape circle;
        b2PolygonShape polygon;
        std::vector<b2Vec2> chain;  // edge chains
        bool loop = false;
        float density = 1, friction = 0.4f, restitution = 0;
        bool sensor = false;
    };
    void addFixture(const FixtureDesc& desc);
    void removeFixturesOf(ObjectId collider);
    // Re-creates the body with its fixtures, position and velocity in another world.
    void moveTo(PhysicsWorld& world);

    Vec2 position() const;
    float angle() const;       // degrees
    void setPosition(Vec2 p);  // a teleport: velocity stays
    Vec2 velocity() const;
    void setVelocity(Vec2 v);
    float angularVelocity() const;  // degrees per second
    void setAngularVelocity(float degPerSec);
    void addForce(Vec2 f, ForceMode mode);
    float mass() const;

    PhysicsWorld* world() const { return world_; }
    b2Body* b2() const { return body_; }
    GameObject* owner() const { return owner_; }

    // Around each step: kinematic and moved bodies follow their transforms, dynamic bodies
    // write their motion back.
    void beforeStep(float dt);
    void afterStep();

    // Where a dynamic body is drawn `alpha` (0..1) of the way from its pose before the last
    // step to its pose after it, so motion looks smooth when frames and steps do not line up.
    // False when there is nothing to blend: no step yet, not dynamic, or game code has moved
    // the object since (it is then drawn where it is).
    bool drawnPose(float alpha, Vec2& position, float& rotationDeg) const;

  private:
    void createB2(PhysicsWorld& world, Vec2 pos, float angleRad);
    void createFixture(FixtureDesc& desc);
    void applyMass();

    GameObject* owner_ = nullptr;
    PhysicsWorld* world_ = nullptr;
    b2Body* body_ = nullptr;
    BodyType type_ = BodyType::Static;
    float mass_ = 1, gravityScale_ = 1, linearDamping_ = 0, angularDamping_ = 0.05f;
    bool fixedRotation_ = false, bullet_ = false, enabled_ = true;
    std::vector<FixtureDesc> fixtures_;
    Vec2 syncedPos_;
    float syncedRot_ = 0;
    Vec2 prevPos_;  // before the last step, for drawing
    float prevRot_ = 0;
    bool stepped_ = false;
};

// True when Box2D's per-step profiling timers are switched off (box2d_timer.cpp).
bool box2dProfilingDisabled();

// Box2D's recommended iteration counts for a game of this scale, for every world.
inline constexpr int kVelocityIterations = 8;
inline constexpr int kPositionIterations = 3;

class PhysicsWorld : private b2ContactListener {
  public:
    PhysicsWorld(Engine* engine, Vec2 gravity);
    ~PhysicsWorld() override;
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // One step: bodies follow their transforms, Box2D steps, bodies write back, and the
    // contacts and trigger entries of the step reach the behaviours of both objects.
    void step(float dt);
    b2World& world() { return world_; }
    uint64_t stepCount() const { return steps_; }
    std::size_t bodyCount() const { return bodies_.size(); }
    // Continuous collision costs time; a world holding a single free-flying body needs none.
    void setContinuous(bool on) { world_.SetContinuousPhysics(on); }

    void add(Body* b) { bodies_.push_back(b); }
    void remove(Body* b);

    // Box2D's user data holds a whole object id (index and generation): 64 bits. On a 32-bit
    // target (the browser) Box2D is built with 64-bit user data to make room for it.
    using UserData = decltype(b2BodyUserData::pointer);
    static_assert(sizeof(UserData) >= 8, "Box2D's user data must hold 64 bits");
    static UserData pack(ObjectId id) {
        return (static_cast<UserData>(id.generation) << 32) | id.index;
    }
    static ObjectId unpack(UserData v) {
        return {static_cast<uint32_t>(v & 0xffffffffu), static_cast<uint32_t>(v >> 32)};
    }

  private:
    void BeginContact(b2Contact* contact) override;
    // Box2D makes no contact between two bodies that are not dynamic, so a fixed trigger would
    // never see a kinematic mover: after each step, sensors on such bodies look for what
    // overlaps them and report what is new.
    void findStillTriggers();
    void dispatch();

    struct Event {
        ObjectId a, b;          // collider objects
        ObjectId bodyA, bodyB;  // their bodies' owners
        bool sensor;
        Vec2 point, normal, relVel;  // relVel: B's velocity minus A's
    };

    Engine* engine_;
    b2World world_;
    std::vector<Body*> bodies_;
    std::vector<Event> events_, dispatching_;
    struct Overlap {
        UserData sensor, other;          // packed collider ids
        UserData sensorBody, otherBody;  // their bodies' owners
        bool operator==(const Overlap& o) const { return sensor == o.sensor && other == o.other; }
        bool operator<(const Overlap& o) const {
            return sensor != o.sensor ? sensor < o.sensor : other < o.other;
        }
    };
    std::vector<Overlap> overlaps_, overlapsBefore_;
    uint64_t steps_ = 0;
};

}  // namespace hv
