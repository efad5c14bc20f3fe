#include "platform/physics/components.h"

#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace hv {

namespace {

BodyType parseType(const std::string& s) {
    if (s == "kinematic") return BodyType::Kinematic;
    if (s == "static") return BodyType::Static;
    return BodyType::Dynamic;
}

Body& bodyOf(GameObject& o) {
    Body& b = o.ensureBody();
    if (!b.attached()) b.attach(o, *o.engine().worldOf(o.scene()));
    return b;
}

}  // namespace

void Rigidbody::describe(ClassBuilder<Rigidbody>& c) {
    c.field("bodyType", &Rigidbody::bodyType)
        .field("mass", &Rigidbody::mass)
        .field("gravityScale", &Rigidbody::gravityScale)
        .field("linearDamping", &Rigidbody::linearDamping)
        .field("angularDamping", &Rigidbody::angularDamping)
        .field("fixedRotation", &Rigidbody::fixedRotation)
        .field("bullet", &Rigidbody::bullet);
}

void Rigidbody::awake() {
    if (bodyType != "dynamic" && bodyType != "kinematic" && bodyType != "static") {
        logWarn("object '" + gameObject().name + "': unknown bodyType '" + bodyType +
                "', using dynamic");
    }
    Body& b = bodyOf(gameObject());
    b.configure(mass, gravityScale, linearDamping, angularDamping, fixedRotation, bullet);
    b.setType(parseType(bodyType));
}

void Rigidbody::onEnable() {
    if (Body* b = gameObject().body()) b->setEnabled(true);
}

void Rigidbody::onDisable() {
    if (Body* b = gameObject().body()) b->setEnabled(false);
}

GameObject* Collider::bodyOwner() const {
    for (GameObject* o = &gameObject(); o; o = o->parent()) {
        if (o->get<Rigidbody>()) return o;
    }
    return &gameObject();
}

Body* Collider::attachedBody() const {
    GameObject* owner = bodyOwner();
    return owner ? owner->body() : nullptr;
}

void Collider::awake() {
    GameObject& self = gameObject();
    GameObject* owner = bodyOwner();
    Body& b = bodyOf(*owner);
    // A collider on a child sits where the child sits relative to the body's object.
    Vec2 at = offset;
    Vec2 scale = self.worldScale();
    if (owner != &self) {
        const Vec3 w = self.worldPosition(), ow = owner->worldPosition();
        const float r = -owner->worldRotation() * 3.14159265f / 180.f;
        const float dx = w.x - ow.x, dy = w.y - ow.y;
        at = at + Vec2{dx * std::cos(r) - dy * std::sin(r), dx * std::sin(r) + dy * std::cos(r)};
    }
    Body::FixtureDesc desc;
    desc.collider = self.id();
    desc.density = density;
    desc.friction = friction;
    desc.restitution = bounciness;
    desc.sensor = isTrigger;
    fillShape(desc, at, scale);
    b.addFixture(desc);
}

void Collider::onEnable() {
    if (GameObject* o = bodyOwner(); o == &gameObject() && o->body()) o->body()->setEnabled(true);
}

void Collider::onDisable() {
    if (GameObject* o = bodyOwner(); o == &gameObject() && o->body()) o->body()->setEnabled(false);
}

void Collider::onDestroy() {
    // The body of another object loses this collider's part; an own body goes with the object.
    GameObject* owner = bodyOwner();
    if (owner != &gameObject() && owner->body()) owner->body()->removeFixturesOf(gameObject().id());
}

void CircleCollider::fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const {
    desc.kind = b2Shape::e_circle;
    desc.circle.m_p.Set(at.x, at.y);
    desc.circle.m_radius = radius * std::max(std::abs(scale.x), std::abs(scale.y));
}

void BoxCollider::fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const {
    desc.kind = b2Shape::e_polygon;
    desc.polygon.SetAsBox(std::abs(size.x * scale.x) / 2, std::abs(size.y * scale.y) / 2,
                          b2Vec2(at.x, at.y), 0);
}

void PolygonCollider::fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const {
    desc.kind = b2Shape::e_polygon;
    b2Vec2 pts[b2_maxPolygonVertices];
    const int n = static_cast<int>(std::min<std::size_t>(points.size(), b2_maxPolygonVertices));
    for (int i = 0; i < n; ++i)
        pts[i].Set(at.x + points[i].x * scale.x, at.y + points[i].y * scale.y);
    if (n >= 3) {
        desc.polygon.Set(pts, n);
    } else {
        desc.polygon.SetAsBox(0.05f, 0.05f, b2Vec2(at.x, at.y), 0);
        logWarn("object '" + gameObject().name + "': a polygon collider needs 3 to 8 points");
    }
}

void EdgeCollider::fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const {
    desc.kind = b2Shape::e_chain;
    desc.loop = loop && points.size() >= 3;
    desc.chain.clear();
    for (Vec2 p : points) {
        const b2Vec2 v{at.x + p.x * scale.x, at.y + p.y * scale.y};
        // Box2D refuses (aborts on) chain points closer than its tolerance.
        if (!desc.chain.empty() &&
            b2DistanceSquared(desc.chain.back(), v) <= 4 * b2_linearSlop * b2_linearSlop) {
            continue;
        }
        desc.chain.push_back(v);
    }
    if (desc.chain.size() < 2) {
        desc.chain = {{at.x - 0.01f, at.y}, {at.x + 0.01f, at.y}};
        logWarn("object '" + gameObject().name + "': an edge collider needs 2 or more points");
    }
}

}  // namespace hv
