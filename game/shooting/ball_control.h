// The ball launcher: press, drag and release to throw the ball opposite to the drag, with the
// predicted flight drawn while the pointer is held. It also steps the main physics world.
// And the follower that keeps the camera a fixed height above the ball.
#pragma once

#include <array>
#include <memory>

#include "platform/core/engine.h"
#include "platform/core/reflect.h"
#include "platform/physics/components.h"
#include "platform/physics/ghost.h"
#include "platform/render/components.h"

namespace hv {

class BallControl : public Behaviour {
  public:
    // Player input on or off, for every launcher in every scene.
    static inline bool inputen = true;

    static constexpr float kMaxDragX = 1.5f;
    static constexpr float kMaxDragY = 2.3f;
    static constexpr int kPredictedPoints = 50;
    static constexpr float kPointDepth = 15;

    float force = 10;
    TemplateRef ballPrediction;

    Rigidbody* rb = nullptr;
    Vec2 startPoint;
    SceneId sceneMain;
    PhysicsWorld* sceneMainPhysics = nullptr;
    SceneId scenePrediction;
    PhysicsWorld* scenePredictionPhysics = nullptr;

    void awake() override;
    void start() override;
    void update() override;
    void fixedUpdate() override;
    void onCollisionEnter(const Collision& c) override;

    // The impulse a drag from `start` to the pointer at `pointer` gives (both world positions).
    Vec2 dragImpulse(Vec2 start, Vec2 pointer) const;
    Vec2 getMousePosition() const;
    // The ghost world once the first held frame has made it (null before).
    const GhostWorld* ghost() const { return ghost_.get(); }

    static void describe(ClassBuilder<BallControl>& c);

  private:
    void predict(Vec2 impulse);
    LineRenderer* line_ = nullptr;
    // The prediction scene's ghost: learned from the first instance of `ballPrediction` built
    // in the prediction scene, then flown fresh every held frame.
    std::unique_ptr<GhostWorld> ghost_;
    std::array<Vec2, kPredictedPoints> path_{};
};

class CamFollow : public Behaviour {
  public:
    static constexpr float kHeight = 4;
    // Set once a follower has seen a ball; shared by all followers.
    static inline bool oneTime = false;

    ObjectHandle ball;

    void start() override;
    void update() override;
};

}  // namespace hv
