/*
 * Keeps Box2D bodies and engine objects in step. Each step carries object poses into the bodies,
 * runs Box2D, writes awake dynamic bodies back to their objects, and then tells behaviours about
 * contacts that began. The synced pose is the one both sides last agreed on, so a difference means
 * game code moved the object. Box2D locks its world during callbacks, so contacts are queued there
 * and delivered once the step is over. Bodies and fixtures carry object ids, not pointers, and
 * these are looked up again on delivery.
 */
#include "platform/physics/world.h"

#include <algorithm>
#include <cmath>

#include "platform/core/engine.h"

namespace hv {

namespace {
constexpr float kDegPerRad = 57.29577951f;
b2BodyType toB2(BodyType t) {
    switch (t) {
        case BodyType::Dynamic:
            return b2_dynamicBody;
        case BodyType::Kinematic:
            return b2_kinematicBody;
        default:
            return b2_staticBody;
    }
}
}  // namespace

// ---- Body ----------------------------------------------------------------------------------

Body::~Body() {
    detach();
}

// Does nothing when a body exists. Type, mass and damping set beforehand are kept in the members
// and go into the new body, but fixtures can only be added afterwards.
void Body::attach(GameObject& owner, PhysicsWorld& world) {
    if (body_) return;
    owner_ = &owner;
    fixtures_.clear();
    const Vec3 p = owner.worldPosition();
    createB2(world, p.xy(), owner.worldRotation() / kDegPerRad);
}

// Shared by attach() and moveTo(). It makes the body without fixtures or velocity; moveTo() puts
// those back itself.
void Body::createB2(PhysicsWorld& world, Vec2 pos, float angleRad) {
    world_ = &world;
    b2BodyDef def;
    def.type = toB2(type_);
    def.position.Set(pos.x, pos.y);
    def.angle = angleRad;
    def.gravityScale = gravityScale_;
    def.linearDamping = linearDamping_;
    def.angularDamping = angularDamping_;
    def.fixedRotation = fixedRotation_;
    def.bullet = bullet_;
    def.enabled = enabled_;
    def.userData.pointer = PhysicsWorld::pack(owner_->id());
    body_ = world.world().CreateBody(&def);
    world.add(this);
    syncedPos_ = pos;
    syncedRot_ = angleRad * kDegPerRad;
}

// Besides destroying the Box2D body, this returns the settings to their defaults, so a later
// attach() starts as an enabled static body of mass 1 unless it is configured again. moveTo()
// avoids it for that reason.
void Body::detach() {
    if (!body_) return;
    world_->remove(this);
    world_->world().DestroyBody(body_);
    body_ = nullptr;
    world_ = nullptr;
    fixtures_.clear();
    type_ = BodyType::Static;
    mass_ = 1;
    gravityScale_ = 1;
    linearDamping_ = 0;
    angularDamping_ = 0.05f;
    fixedRotation_ = bullet_ = false;
    enabled_ = true;
}

void Body::setType(BodyType t) {
    type_ = t;
    if (!body_) return;
    body_->SetType(toB2(t));
    // Box2D recomputes the mass from the fixtures on a type change, so the configured mass has to
    // be set again.
    applyMass();
}

void Body::configure(float mass, float gravityScale, float linearDamping, float angularDamping,
                     bool fixedRotation, bool bullet) {
    mass_ = mass;
    gravityScale_ = gravityScale;
    linearDamping_ = linearDamping;
    angularDamping_ = angularDamping;
    fixedRotation_ = fixedRotation;
    bullet_ = bullet;
    if (!body_) return;
    body_->SetGravityScale(gravityScale);
    body_->SetLinearDamping(linearDamping);
    body_->SetAngularDamping(angularDamping);
    body_->SetFixedRotation(fixedRotation);
    body_->SetBullet(bullet);
    // Must come after SetFixedRotation(), which makes Box2D recompute the mass from the fixtures.
    applyMass();
}

void Body::setEnabled(bool on) {
    enabled_ = on;
    if (body_ && body_->IsEnabled() != on) body_->SetEnabled(on);
}

void Body::applyMass() {
    // The mass is set, not derived from the colliders' sizes: a bigger ball is not heavier.
    if (!body_ || type_ != BodyType::Dynamic || mass_ <= 0) return;
    // Starts again from the fixtures' own mass, or the ratio below would be taken against a mass
    // set earlier.
    body_->ResetMassData();
    b2MassData md;
    body_->GetMassData(&md);
    if (md.mass > 0) {
        md.I *= mass_ / md.mass;
    } else {
        md.I = 0;
    }
    md.mass = mass_;
    if (fixedRotation_) md.I = 0;
    body_->SetMassData(&md);
}

// Box2D clones the shape when the fixture is made, so the definition may point into `desc` or at
// the local chain. The body must exist.
void Body::createFixture(FixtureDesc& desc) {
    b2FixtureDef def;
    b2ChainShape chain;
    switch (desc.kind) {
        case b2Shape::e_circle:
            def.shape = &desc.circle;
            break;
        case b2Shape::e_polygon:
            def.shape = &desc.polygon;
            break;
        default:
            if (desc.loop) {
                chain.CreateLoop(desc.chain.data(), static_cast<int32>(desc.chain.size()));
            } else {
                const b2Vec2 first = desc.chain.front(), last = desc.chain.back();
                chain.CreateChain(desc.chain.data(), static_cast<int32>(desc.chain.size()), first,
                                  last);
            }
            def.shape = &chain;
            break;
    }
    def.density = desc.density;
    def.friction = desc.friction;
    def.restitution = desc.restitution;
    def.isSensor = desc.sensor;
    // The collider's id is how removeFixturesOf() finds its fixtures and how events name the
    // object that was touched.
    def.userData.pointer = PhysicsWorld::pack(desc.collider);
    body_->CreateFixture(&def);
}

void Body::addFixture(const FixtureDesc& desc) {
    if (!body_) return;
    // The description is kept so that moveTo() can build the fixture again in another world.
    fixtures_.push_back(desc);
    createFixture(fixtures_.back());
    applyMass();
}

void Body::removeFixturesOf(ObjectId collider) {
    if (!body_) return;
    for (b2Fixture* f = body_->GetFixtureList(); f;) {
        // Read before the fixture is destroyed, since its link goes with it.
        b2Fixture* next = f->GetNext();
        if (PhysicsWorld::unpack(f->GetUserData().pointer) == collider) body_->DestroyFixture(f);
        f = next;
    }
    std::erase_if(fixtures_, [&](const FixtureDesc& s) { return s.collider == collider; });
    applyMass();
}

// A Box2D body cannot change worlds, so it is destroyed and built again from the stored settings
// and fixture descriptions, keeping its pose and velocities. Any b2Body pointer taken before the
// call is dead afterwards.
void Body::moveTo(PhysicsWorld& world) {
    if (!body_ || world_ == &world) return;
    const b2Vec2 p = body_->GetPosition();
    const float a = body_->GetAngle();
    const b2Vec2 v = body_->GetLinearVelocity();
    const float w = body_->GetAngularVelocity();
    world_->remove(this);
    world_->world().DestroyBody(body_);
    createB2(world, {p.x, p.y}, a);
    for (FixtureDesc& desc : fixtures_)
        createFixture(desc);
    applyMass();
    body_->SetLinearVelocity(v);
    body_->SetAngularVelocity(w);
}

Vec2 Body::position() const {
    const b2Vec2 p = body_ ? body_->GetPosition() : b2Vec2(0, 0);
    return {p.x, p.y};
}

float Body::angle() const {
    return body_ ? body_->GetAngle() * kDegPerRad : 0;
}

// Moves body and object together and records the new position, keeping the object's z and the
// body's angle and velocity.
void Body::setPosition(Vec2 p) {
    if (!body_) return;
    body_->SetTransform({p.x, p.y}, body_->GetAngle());
    body_->SetAwake(true);
    const Vec3 old = owner_->worldPosition();
    owner_->setWorldPosition({p.x, p.y, old.z});
    syncedPos_ = p;
}

Vec2 Body::velocity() const {
    const b2Vec2 v = body_ ? body_->GetLinearVelocity() : b2Vec2(0, 0);
    return {v.x, v.y};
}

void Body::setVelocity(Vec2 v) {
    if (body_) body_->SetLinearVelocity({v.x, v.y});
}

float Body::angularVelocity() const {
    return body_ ? body_->GetAngularVelocity() * kDegPerRad : 0;
}

void Body::setAngularVelocity(float degPerSec) {
    if (body_) body_->SetAngularVelocity(degPerSec / kDegPerRad);
}

// An impulse changes the velocity at once by f / mass: 4 on a mass of 2 adds 2. A force acts over
// the next step instead. Both wake the body, and bodies that are not dynamic ignore them.
void Body::addForce(Vec2 f, ForceMode mode) {
    if (!body_ || type_ != BodyType::Dynamic) return;
    if (mode == ForceMode::Impulse) {
        body_->ApplyLinearImpulseToCenter({f.x, f.y}, true);
    } else {
        body_->ApplyForceToCenter({f.x, f.y}, true);
    }
}

float Body::mass() const {
    return body_ ? body_->GetMass() : 0;
}

void Body::beforeStep(float dt) {
    const Vec3 p3 = owner_->worldPosition();
    const Vec2 p = p3.xy();
    const float rot = owner_->worldRotation();
    // Exact comparison works because afterStep() stores the pose as read back from the object, so
    // an untouched object gives the same numbers.
    const bool moved = p != syncedPos_ || rot != syncedRot_;
    if (type_ == BodyType::Kinematic) {
        // Reach the transform by the end of the step with a velocity, so whatever the body
        // meets on its way is pushed rather than overlapped.
        const b2Vec2 cur = body_->GetPosition();
        // From x = 1 to a target of 1.5 with dt 0.02 this is 25 units per second. An object that
        // stays put gives zero, which stops the body.
        body_->SetLinearVelocity({(p.x - cur.x) / dt, (p.y - cur.y) / dt});
        body_->SetAngularVelocity((rot / kDegPerRad - body_->GetAngle()) / dt);
        syncedPos_ = p;
        syncedRot_ = rot;
        return;
    }
    if (moved) {
        // Game code moved the object: the body jumps there and keeps its velocity.
        body_->SetTransform({p.x, p.y}, rot / kDegPerRad);
        body_->SetAwake(true);
        syncedPos_ = p;
        syncedRot_ = rot;
    }
    // The pose the step starts from (after any jump, so a teleport is never drawn as a glide).
    prevPos_ = syncedPos_;
    prevRot_ = syncedRot_;
    stepped_ = false;
}

// Blends the poses before and after the last step: from x = 2 to x = 4, alpha 0.25 gives 2.5. It
// returns false and leaves the outputs alone when the body is not dynamic, has not stepped, or its
// object was moved since.
bool Body::drawnPose(float alpha, Vec2& position, float& rotationDeg) const {
    if (!stepped_ || type_ != BodyType::Dynamic || !owner_) return false;
    if (owner_->worldPosition().xy() != syncedPos_ || owner_->worldRotation() != syncedRot_)
        return false;
    position = prevPos_ + (syncedPos_ - prevPos_) * alpha;
    rotationDeg = prevRot_ + (syncedRot_ - prevRot_) * alpha;
    return true;
}

void Body::afterStep() {
    if (type_ != BodyType::Dynamic) return;
    stepped_ = true;
    // A sleeping body does not move, so its object needs no write. stepped_ is already set, so
    // drawnPose() still answers for it.
    if (!body_->IsAwake()) return;
    const b2Vec2 p = body_->GetPosition();
    const float z = owner_->worldPosition().z;
    owner_->setWorldPosition({p.x, p.y, z});
    owner_->transform.rotation = body_->GetAngle() * kDegPerRad;
    // Read back from the object rather than copied from the body: rounding on the way through a
    // parent's transform would otherwise look like a move by game code at the next step.
    syncedPos_ = owner_->worldPosition().xy();
    syncedRot_ = owner_->worldRotation();
}

// ---- PhysicsWorld --------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld(Engine* engine, Vec2 gravity)
    : engine_(engine), world_(b2Vec2(gravity.x, gravity.y)) {
    // A function-local static, so the call runs once per process, when the first world is made.
    static const bool quiet = box2dProfilingDisabled();
    (void)quiet;
    world_.SetContactListener(this);
}

// The loop walks a copy because detach() takes each body out of bodies_.
PhysicsWorld::~PhysicsWorld() {
    // Bodies still attached (objects outliving their world) let go without touching Box2D.
    for (Body* b : std::vector<Body*>(bodies_))
        b->detach();
}

// Fills the gap with the last body, so the order changes: removing B from A, B, C, D leaves A, D,
// C.
void PhysicsWorld::remove(Body* b) {
    auto it = std::find(bodies_.begin(), bodies_.end(), b);
    if (it != bodies_.end()) {
        *it = bodies_.back();
        bodies_.pop_back();
    }
}

void PhysicsWorld::step(float dt) {
    for (std::size_t i = 0; i < bodies_.size(); ++i)
        bodies_[i]->beforeStep(dt);
    world_.Step(dt, kVelocityIterations, kPositionIterations);
    for (std::size_t i = 0; i < bodies_.size(); ++i)
        bodies_[i]->afterStep();
    ++steps_;
    // Adds its events to those BeginContact() queued during the step, so one dispatch() delivers
    // both kinds.
    findStillTriggers();
    dispatch();
}

// Box2D makes contacts only where at least one body is dynamic, so a sensor meeting a kinematic or
// static body would go unnoticed. This scan finds those pairs and queues an event for each one
// that was not overlapping at the previous scan.
void PhysicsWorld::findStillTriggers() {
    // Only a kinematic body can bring two non-dynamic fixtures together.
    bool anyKinematic = false;
    for (const Body* b : bodies_)
        anyKinematic = anyKinematic || (b->type() == BodyType::Kinematic && b->b2() &&
                                        b->b2()->GetFixtureList() && b->b2()->IsEnabled());
    // With pairs left from before, the scan still runs, so that they are forgotten and count as
    // new if they meet again.
    if (!anyKinematic && overlapsBefore_.empty()) return;
    overlaps_.clear();
    struct Query : b2QueryCallback {
        b2Fixture* sensor = nullptr;
        int32 child = 0;
        std::vector<Overlap>* out = nullptr;
        bool ReportFixture(b2Fixture* f) override {
            b2Body* sb = sensor->GetBody();
            b2Body* ob = f->GetBody();
            // Pairs with a dynamic body already come through BeginContact(), and reporting them
            // here would deliver them twice. Returning true carries on with the query.
            if (ob == sb || ob->GetType() == b2_dynamicBody || !ob->IsEnabled()) return true;
            if (sb->GetType() != b2_kinematicBody && ob->GetType() != b2_kinematicBody) return true;
            for (int32 c = 0; c < f->GetShape()->GetChildCount(); ++c) {
                // The query matches bounding boxes only, so the real shapes are tested here. One
                // touching child is enough, and the loop then stops.
                if (b2TestOverlap(sensor->GetShape(), child, f->GetShape(), c, sb->GetTransform(),
                                  ob->GetTransform())) {
                    Overlap o{sensor->GetUserData().pointer, f->GetUserData().pointer,
                              sb->GetUserData().pointer, ob->GetUserData().pointer};
                    // Two sensors meeting are one pair, found from both sides.
                    if (f->IsSensor() && o.other < o.sensor) {
                        std::swap(o.sensor, o.other);
                        std::swap(o.sensorBody, o.otherBody);
                    }
                    out->push_back(o);
                    break;
                }
            }
            return true;
        }
    } query;
    query.out = &overlaps_;
    for (const Body* b : bodies_) {
        b2Body* body = b->b2();
        if (!body || body->GetType() == b2_dynamicBody || !body->IsEnabled()) continue;
        for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
            if (!f->IsSensor()) continue;
            query.sensor = f;
            for (int32 c = 0; c < f->GetShape()->GetChildCount(); ++c) {
                query.child = c;
                world_.QueryAABB(&query, f->GetAABB(c));
            }
        }
    }
    // Sorting brings duplicates together for unique() and lets the next scan search this list by
    // bisection.
    std::sort(overlaps_.begin(), overlaps_.end());
    overlaps_.erase(std::unique(overlaps_.begin(), overlaps_.end()), overlaps_.end());
    for (const Overlap& o : overlaps_) {
        // A pair that stays together for ten steps is reported in the first one only.
        if (std::binary_search(overlapsBefore_.begin(), overlapsBefore_.end(), o)) continue;
        Event e;
        e.a = unpack(o.sensor);
        e.b = unpack(o.other);
        e.bodyA = unpack(o.sensorBody);
        e.bodyB = unpack(o.otherBody);
        e.sensor = true;
        events_.push_back(e);
    }
    overlapsBefore_.swap(overlaps_);
}

// Runs inside Box2D's step, so it only records what dispatch() will need.
void PhysicsWorld::BeginContact(b2Contact* contact) {
    b2Fixture* fa = contact->GetFixtureA();
    b2Fixture* fb = contact->GetFixtureB();
    Event e;
    e.a = unpack(fa->GetUserData().pointer);
    e.b = unpack(fb->GetUserData().pointer);
    e.bodyA = unpack(fa->GetBody()->GetUserData().pointer);
    e.bodyB = unpack(fb->GetBody()->GetUserData().pointer);
    e.sensor = fa->IsSensor() || fb->IsSensor();
    b2WorldManifold wm;
    contact->GetWorldManifold(&wm);
    const int n = contact->GetManifold()->pointCount;
    // Sensor contacts have no manifold points, so the position of body B stands in.
    e.point = n > 0 ? Vec2{wm.points[0].x, wm.points[0].y}
                    : Vec2{fb->GetBody()->GetPosition().x, fb->GetBody()->GetPosition().y};
    e.normal = {wm.normal.x, wm.normal.y};
    const b2Vec2 va = fa->GetBody()->GetLinearVelocity(), vb = fb->GetBody()->GetLinearVelocity();
    // The velocity of B as seen from A, taken before this contact is resolved: A at 2 and B at -1
    // along x gives -3.
    e.relVel = {vb.x - va.x, vb.y - va.y};
    events_.push_back(e);
}

void PhysicsWorld::dispatch() {
    if (events_.empty() || !engine_) return;
    // Handlers run while this list is walked, so it is kept apart from events_, where new contacts
    // are added.
    dispatching_.swap(events_);
    // Tells one side about the other. The stored normal points from A to B and the velocity is B's
    // relative to A, so flipping both for B lets each receiver see them from its own side.
    auto deliver = [&](ObjectId to, ObjectId toBody, ObjectId from, const Event& e, bool flip) {
        GameObject* other = engine_->find(from);
        // An earlier handler may have destroyed the other object, and then the event is dropped.
        if (!other) return;
        Collision c{other, e.point, flip ? e.normal * -1.f : e.normal,
                    flip ? e.relVel * -1.f : e.relVel};
        auto send = [&](ObjectId target) {
            GameObject* o = engine_->find(target);
            if (!o || !o->activeInHierarchy()) return;
            // The size is read again on each pass because a handler may add or remove behaviours.
            for (std::size_t i = 0; i < o->behaviours().size(); ++i) {
                Behaviour& b = *o->behaviours()[i];
                if (!b.enabled()) continue;
                if (e.sensor)
                    b.onTriggerEnter(*other);
                else
                    b.onCollisionEnter(c);
                // The handler may have destroyed its own object, which would leave `o` dangling.
                if (!engine_->find(target)) return;
            }
        };
        send(to);
        // A collider on a child object also reports to the object that owns the body, but one
        // object is not told twice.
        if (toBody != to) send(toBody);
    };
    for (const Event& e : dispatching_) {
        deliver(e.a, e.bodyA, e.b, e, false);
        deliver(e.b, e.bodyB, e.a, e, true);
    }
    dispatching_.clear();
}

}  // namespace hv
