#include "game/shooting/ball_control.h"

#include <algorithm>

#include "game/audio/audio_manager.h"
#include "platform/render/camera.h"

namespace hv {

void BallControl::describe(ClassBuilder<BallControl>& c) {
    c.field("force", &BallControl::force).field("ballPrediction", &BallControl::ballPrediction);
}

void BallControl::awake() {
    rb = gameObject().get<Rigidbody>();
    line_ = gameObject().get<LineRenderer>();
}

void BallControl::start() {
    // From now on no world advances by itself: this launcher steps the main world.
    physics(engine()).setAutoSimulation(false);
    sceneMain = engine().createScene("AnaScene", false);
    sceneMainPhysics = physics(engine()).worldOf(sceneMain);
    scenePrediction = engine().createScene("TahminScene", true);
    scenePredictionPhysics = physics(engine()).worldOf(scenePrediction);
    // Only the ghost ever flies there: continuous collision would buy nothing.
    scenePredictionPhysics->setContinuous(false);
}

Vec2 BallControl::getMousePosition() const {
    return screenToWorld(engine(), engine().input.pointer.screen);
}

Vec2 BallControl::dragImpulse(Vec2 s, Vec2 p) const {
    // Upper bounds only: pulling left or down is capped, pushing right or up is not.
    const float dx = std::min(s.x - p.x, kMaxDragX);
    const float dy = std::min(s.y - p.y, kMaxDragY);
    return {dx * force, dy * force};
}

void BallControl::update() {
    if (!inputen) return;
    const Pointer& ptr = engine().input.pointer;
    if (ptr.down) startPoint = getMousePosition();
    if (ptr.held) predict(dragImpulse(startPoint, getMousePosition()));
    if (ptr.up) {
        if (line_) line_->setPositionCount(0);
        const Vec2 p = getMousePosition();
        if (rb) rb->addForce(dragImpulse(startPoint, p), ForceMode::Impulse);
    }
}

void BallControl::predict(Vec2 impulse) {
    if (!ballPrediction || !scenePredictionPhysics) return;
    const Vec3 at = gameObject().worldPosition();
    if (!ghost_) {
        // The template is read once: its first instance, built in the prediction scene, is
        // what the ghost world learns the ghost from (and is destroyed at the end of the frame).
        GameObject* first =
            engine().instantiate(ballPrediction, Vec3{at.x, at.y, at.z}, scenePrediction);
        if (!first) return;
        const b2Vec2 g = scenePredictionPhysics->world().GetGravity();
        ghost_ = std::make_unique<GhostWorld>(Vec2{g.x, g.y});
        if (first->get<Rigidbody>() && bodyOf(*first)) ghost_->learn(*bodyOf(*first));
        engine().destroy(*first);
    }
    // A ghost without a rigid body cannot fly: no path.
    if (!ghost_->learned()) return;
    // A fresh ghost at rest at the ball's position, alone in its world, 50 fixed steps ahead.
    ghost_->fly(at.xy(), impulse, static_cast<float>(engine().time.fixedDeltaTime), path_);
    if (!line_) return;
    line_->setPositionCount(kPredictedPoints);
    for (std::size_t i = 0; i < path_.size(); ++i)
        line_->setPosition(i, {path_[i].x, path_[i].y, kPointDepth});
}

void BallControl::fixedUpdate() {
    if (sceneMainPhysics) sceneMainPhysics->step(static_cast<float>(engine().time.fixedDeltaTime));
}

void BallControl::onCollisionEnter(const Collision& c) {
    AudioManager* audio = AudioManager::Instance();
    if (!audio) return;
    audio->PlaySFX("Bounce");
    if (c.other && c.other->tag == "Jump") audio->PlaySFX("Boing");
}

void CamFollow::start() {
    oneTime = false;
}

void CamFollow::update() {
    if (!ball.alive() && !oneTime) {
        GameObject* found = engine().findWithTag("Player");
        ball = found ? found->handle() : ObjectHandle{};
    } else {
        oneTime = true;
    }
    if (GameObject* b = ball.get()) {
        Transform& t = gameObject().transform;
        t.position = {t.position.x, b->worldPosition().y + kHeight, 0};
    }
}

}  // namespace hv
