/*
 * Turns a press, drag and release into one impulse on a rigid body. The press stores startPoint,
 * and held frames measure dragDistance from it and redraw the aim line. The release takes its
 * direction from the pointer's position at that moment, but its strength from the last measured
 * dragDistance, through power().
 */
#include "game/shooting/ball_control_yedek.h"

#include <algorithm>
#include <cmath>

namespace hv {

// Caps only how far the end rises above the start: with an orthoSize of 5 and the default ratio, 5
// * 1.8 * 0.5 = 4.5 units.
void TrajectoryLine::RenderLine(Vec3 s, Vec3 e) {
    if (!lr) return;
    const Camera* cam = mainCamera(engine());
    const float ortho = cam ? cam->orthoSize : CameraView{}.orthoSize;
    const float h = ortho * kOrthoFactor * maxTrajectoryHeightRatio;
    lr->setPositionCount(2);
    lr->setPosition(0, s);
    lr->setPosition(1, {e.x, std::min(e.y, s.y + h), e.z});
}

void TrajectoryLine::EndLine() {
    if (lr) lr->setPositionCount(0);
}

void BallControlYedek::describe(ClassBuilder<BallControlYedek>& c) {
    c.field("rb", &BallControlYedek::rb)
        .field("minDragDistance", &BallControlYedek::minDragDistance)
        .field("maxDragDistance", &BallControlYedek::maxDragDistance)
        .field("minPower", &BallControlYedek::minPower)
        .field("maxPower", &BallControlYedek::maxPower);
}

void BallControlYedek::start() {
    tl = gameObject().get<TrajectoryLine>();
    cam = mainCamera(engine());
}

// Falls back to this object only when `rb` yields no object; one without a rigid body gives null,
// and the release then applies no impulse.
Rigidbody* BallControlYedek::body() const {
    if (GameObject* o = rb.get()) return o->get<Rigidbody>();
    return gameObject().get<Rigidbody>();
}

Vec2 BallControlYedek::pointerWorld() const {
    const Vec2 screen = engine().input.pointer.screen;
    return cam && cam->gameObject().handle().alive() ? cam->screenToWorld(screen)
                                                     : screenToWorld(engine(), screen);
}

// With the default limits a drag of 2.5 gives t = 0.5 and a power of 1 + 0.5 * 9 = 5.5. Equal
// distance limits give minPower instead of a division by zero.
float BallControlYedek::power() const {
    float t = 0;
    if (minDragDistance != maxDragDistance) {
        t = std::clamp((dragDistance - minDragDistance) / (maxDragDistance - minDragDistance), 0.f,
                       1.f);
    }
    return minPower + t * (maxPower - minPower);
}

void BallControlYedek::update() {
    const Pointer& ptr = engine().input.pointer;
    if (ptr.down) {
        const Vec2 p = pointerWorld();
        startPoint = {p.x, p.y, kPressDepth};
    }
    if (ptr.held) {
        const Vec2 p = pointerWorld();
        const float l = (Vec2{p.x, p.y} - startPoint.xy()).length();
        dragDistance = l < minDragDistance   ? minDragDistance
                       : l > maxDragDistance ? maxDragDistance
                                             : l;
        if (tl) tl->RenderLine(startPoint, {kEndFactor * p.x, kEndFactor * p.y, kEndDepth});
    }
    if (ptr.up) {
        const Vec2 p = pointerWorld();
        const Vec2 d = p - startPoint.xy();
        const float len = d.length();
        // A drag too short to have a direction gives a zero vector, so there is no impulse even
        // where power() returns minPower.
        const Vec2 dir = len > kMinDirection ? d * (1.f / len) : Vec2{0, 0};
        if (Rigidbody* b = body()) b->addForce(dir * power(), ForceMode::Impulse);
        if (tl) tl->EndLine();
    }
}

}  // namespace hv
