// The drag-power launcher: shoots in the direction of the drag with a power that grows with
// its length, and shows a straight two-point aim line whose end stays below a height limit.
#pragma once

#include "platform/core/engine.h"
#include "platform/core/reflect.h"
#include "platform/physics/components.h"
#include "platform/render/camera.h"
#include "platform/render/components.h"

namespace hv {

class TrajectoryLine : public Behaviour {
  public:
    static constexpr float kOrthoFactor = 1.8f;

    LineRenderer* lr = nullptr;
    float maxTrajectoryHeightRatio = 0.5f;

    void awake() override { lr = gameObject().get<LineRenderer>(); }
    void RenderLine(Vec3 startPoint, Vec3 endPoint);
    void EndLine();

    static void describe(ClassBuilder<TrajectoryLine>& c) {
        c.field("maxTrajectoryHeightRatio", &TrajectoryLine::maxTrajectoryHeightRatio);
        c.op("EndLine", &TrajectoryLine::EndLine);
    }
};

class BallControlYedek : public Behaviour {
  public:
    static constexpr float kPressDepth = 15;
    static constexpr float kEndFactor = 1.16f;
    static constexpr float kEndDepth = 17.4f;
    static constexpr float kMinDirection = 0.00001f;

    ObjectRef rb;  // the object whose rigid body receives the shot (empty: this one)
    float minDragDistance = 0;
    float maxDragDistance = 5;
    float minPower = 1;
    float maxPower = 10;

    TrajectoryLine* tl = nullptr;
    Camera* cam = nullptr;
    Vec3 startPoint;
    float dragDistance = 0;

    void start() override;
    void update() override;

    // The impulse strength of a release after a held frame measured `dragDistance`.
    float power() const;

    static void describe(ClassBuilder<BallControlYedek>& c);

  private:
    Rigidbody* body() const;
    Vec2 pointerWorld() const;
};

}  // namespace hv
