#include "platform/physics/ghost.h"

#include <cstring>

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
    // Test flights, integrated here and stepped by the world: a throw, a drop from rest (which
    // falls asleep where gravity does not pull), and one fast enough for the speed limit.
    integrated_ = false;
    constexpr float kDt = 1.0f / 60.0f;
    const float m = mass_.mass > 0 ? mass_.mass : 1.0f;
    bool same = true;
    for (const Vec2 impulse :
         {Vec2{3.1f * m, 9.7f * m}, Vec2{0.004f * m, 0.0f}, Vec2{-180.0f * m, 260.0f * m}}) {
        Vec2 stepped[60], integrated[60];
        b2Body* ghost = launch({0.7f, -1.3f}, impulse);
        integrate(ghost, kDt, integrated);
        step(ghost, kDt, stepped);
        world_.DestroyBody(ghost);
        for (int i = 0; i < 60; ++i)
            same = same && std::memcmp(&stepped[i], &integrated[i], sizeof(Vec2)) == 0;
    }
    integrated_ = same;
    return true;
}

b2Body* GhostWorld::launch(Vec2 at, Vec2 impulse) {
    def_.position.Set(at.x, at.y);
    b2Body* ghost = world_.CreateBody(&def_);
    ghost->SetMassData(&mass_);
    ghost->ApplyLinearImpulseToCenter({impulse.x, impulse.y}, true);
    return ghost;
}

void GhostWorld::step(b2Body* ghost, float dt, std::span<Vec2> path) {
    for (Vec2& p : path) {
        world_.Step(dt, kVelocityIterations, kPositionIterations);
        const b2Vec2 q = ghost->GetPosition();
        p = {q.x, q.y};
    }
}

// One world step of a dynamic body that touches nothing, written out in Box2D's order of
// operations: velocity from gravity (no force, no torque: it keeps its angle and turns not at
// all), damping, the per-step translation limit, the move; it falls asleep (and stays where it
// is) after lying still for the world's sleep time.
void GhostWorld::integrate(b2Body* ghost, float dt, std::span<Vec2> path) const {
    const float h = dt;
    const b2Vec2 gravity = world_.GetGravity();
    const float mass = ghost->GetMass();
    const float invMass = 1.0f / mass;
    const float gravityScale = ghost->GetGravityScale();
    const float damping = 1.0f / (1.0f + h * ghost->GetLinearDamping());
    const b2Rot q = ghost->GetTransform().q;
    const b2Vec2 local = ghost->GetLocalCenter();
    const bool mayRest =
        world_.GetAllowSleeping() && ghost->IsSleepingAllowed() && kPositionIterations > 0;
    const b2Vec2 force(0.0f, 0.0f);
    b2Vec2 c = ghost->GetWorldCenter();
    b2Vec2 v = ghost->GetLinearVelocity();
    float still = 0.0f;
    bool asleep = false;
    Vec2 at{ghost->GetPosition().x, ghost->GetPosition().y};
    for (Vec2& p : path) {
        if (!asleep) {
            v += h * invMass * (gravityScale * mass * gravity + force);
            v *= damping;
            const b2Vec2 translation = h * v;
            if (b2Dot(translation, translation) > b2_maxTranslationSquared) {
                const float ratio = b2_maxTranslation / translation.Length();
                v *= ratio;
            }
            c += h * v;
            at = {c.x - (q.c * local.x - q.s * local.y), c.y - (q.s * local.x + q.c * local.y)};
            if (mayRest) {
                if (b2Dot(v, v) > b2_linearSleepTolerance * b2_linearSleepTolerance) {
                    still = 0.0f;
                } else {
                    still += h;
                    asleep = still >= b2_timeToSleep;
                }
            }
        }
        p = at;
    }
}

void GhostWorld::fly(Vec2 at, Vec2 impulse, float dt, std::span<Vec2> path) {
    if (!learned_) return;
    b2Body* ghost = launch(at, impulse);
    if (integrated_) {
        integrate(ghost, dt, path);
    } else {
        step(ghost, dt, path);
    }
    world_.DestroyBody(ghost);
}

}  // namespace hv
