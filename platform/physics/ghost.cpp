#include "platform/physics/ghost.h"

#include "platform/physics/world.h"

namespace hv {

GhostWorld::GhostWorld(Vec2 gravity) : world_(b2Vec2(gravity.x, gravity.y)) {
    // One free-flying body: continuous collision would buy nothing.
    world_.SetContinuousPhysics(false);
}

bool GhostWorld::learn(const Body& templateBody) {
    const b2Body* b = templateBody.b2();
    if (!b || b->GetType() != b2_dynamicBody) return false;
    def_ = b2BodyDef();
    def_.type = b2_dynamicBody;
    def_.angle = b->GetAngle();
    def_.gravityScale = b->GetGravityScale();
    def_.linearDamping = b->GetLinearDamping();
    def_.angularDamping = b->GetAngularDamping();
    def_.fixedRotation = b->IsFixedRotation();
    def_.bullet = b->IsBullet();
    b->GetMassData(&mass_);
    learned_ = true;
    return true;
}

void GhostWorld::fly(Vec2 at, Vec2 impulse, float dt, std::span<Vec2> path) {
    if (!learned_) return;
    def_.position.Set(at.x, at.y);
    b2Body* ghost = world_.CreateBody(&def_);
    ghost->SetMassData(&mass_);
    ghost->ApplyLinearImpulseToCenter({impulse.x, impulse.y}, true);
    for (Vec2& p : path) {
        world_.Step(dt, kVelocityIterations, kPositionIterations);
        const b2Vec2 q = ghost->GetPosition();
        p = {q.x, q.y};
    }
    world_.DestroyBody(ghost);
}

}  // namespace hv
