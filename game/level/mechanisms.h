// The level mechanisms: switches that open lava gates and move a platform, portals, straight
// movers that vanish after 1.5 s, spawners, and magnets that pull the ball.
#pragma once

#include "platform/core/reflect.h"
#include "platform/physics/components.h"

namespace hv {

class Animator;

// A switch: the first collider to enter its trigger (anything, not only the ball) throws it.
class Interaction : public Behaviour {
  public:
    ObjectRef lavaL, lavaR, platform, button;  // objects carrying animators
    bool isOpen = false;

    void onTriggerEnter(GameObject& other) override;
    static void describe(ClassBuilder<Interaction>& c) {
        c.field("lavaL", &Interaction::lavaL)
            .field("lavaR", &Interaction::lavaR)
            .field("platform", &Interaction::platform)
            .field("button", &Interaction::button);
    }
};

class Interaction2 : public Behaviour {
  public:
    ObjectRef lavaLe, lavaRi, button2;
    bool isOpen = false;

    void onTriggerEnter(GameObject& other) override;
    static void describe(ClassBuilder<Interaction2>& c) {
        c.field("lavaLe", &Interaction2::lavaLe)
            .field("lavaRi", &Interaction2::lavaRi)
            .field("button2", &Interaction2::button2);
    }
};

// A portal: the ball entering it reappears at the exit point with the same velocity.
class Teleport : public Behaviour {
  public:
    ObjectRef portal;  // the exit point
    ObjectHandle player;

    void start() override;
    void onTriggerEnter(GameObject& other) override;
    static void describe(ClassBuilder<Teleport>& c) { c.field("portal", &Teleport::portal); }
};

// Straight movers: each physics step the object moves `speed` units per second in its
// direction; it is destroyed 1.5 s after its first step.
class Mover : public Behaviour {
  public:
    static constexpr double kLifetime = 1.5;
    float speed = 0;
    void fixedUpdate() override;

  protected:
    explicit Mover(Vec2 d) : direction_(d) {}
    template <class T>
    static void describeSpeed(ClassBuilder<T>& c) {
        c.field("speed", &Mover::speed);
    }

  private:
    Vec2 direction_;
};

class Move : public Mover {
  public:
    Move() : Mover({-1, 0}) {}
    static void describe(ClassBuilder<Move>& c) { describeSpeed(c); }
};
class MoveDown : public Mover {
  public:
    MoveDown() : Mover({0, -1}) {}
    static void describe(ClassBuilder<MoveDown>& c) { describeSpeed(c); }
};
class MoveRight : public Mover {
  public:
    MoveRight() : Mover({1, 0}) {}
    static void describe(ClassBuilder<MoveRight>& c) { describeSpeed(c); }
};
class MoveUp : public Mover {
  public:
    MoveUp() : Mover({0, 1}) {}
    static void describe(ClassBuilder<MoveUp>& c) { describeSpeed(c); }
};

// Creates a copy of a template at its own place, first after `spawnTime` s, then every
// `spawnDelay` s of game time.
class Spawner : public Behaviour {
  public:
    TemplateRef spawnee;
    float spawnTime = 1;
    float spawnDelay = 1;

    void start() override;
    void SpawnObject();
    static void describe(ClassBuilder<Spawner>& c) {
        c.field("spawnee", &Spawner::spawnee)
            .field("spawnTime", &Spawner::spawnTime)
            .field("spawnDelay", &Spawner::spawnDelay)
            .op("SpawnObject", &Spawner::SpawnObject);
    }
};

// Pulls the ball towards itself, once a frame, within `influenceRange`, with a force that falls
// off as 1 / distance.
class MagnetEffect : public Behaviour {
  public:
    ObjectHandle ballTransform;
    BehaviourHandle<Rigidbody> rb;
    float influenceRange = 3;
    float intensity = 10;
    float distanceToPlayer = 0;
    Vec2 pullForce;

    void start() override;
    void update() override;
    static void describe(ClassBuilder<MagnetEffect>& c) {
        c.field("influenceRange", &MagnetEffect::influenceRange)
            .field("intensity", &MagnetEffect::intensity);
    }
};

}  // namespace hv
