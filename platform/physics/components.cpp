/*
 * Turns the fields of rigidbody and collider components into physics bodies and fixtures. A
 * rigidbody sets up the body of its own object; a collider looks up the parent chain for the
 * object whose body it should join, checks its values under the world scale, and adds one fixture
 * there. The base collider handles placement and material, and the shape classes supply their own
 * check and geometry. Both kinds of component get the body through ensureBody when they wake, and
 * elsewhere use bodyOf, whose result is tested for null.
 */
#include "platform/physics/components.h"

#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/limits.h"
#include "platform/core/log.h"
#include "platform/physics/physics.h"

namespace hv {

namespace {

// Any other text falls through to dynamic, in step with the warning that Rigidbody::awake logs.
BodyType parseType(const std::string& s) {
    if (s == "kinematic") return BodyType::Kinematic;
    if (s == "static") return BodyType::Static;
    return BodyType::Dynamic;
}

}  // namespace

void Rigidbody::describe(ClassBuilder<Rigidbody>& c) {
    c.field("bodyType", &Rigidbody::bodyType)
        .field("mass", &Rigidbody::mass)
        .field("gravityScale", &Rigidbody::gravityScale)
        .field("linearDamping", &Rigidbody::linearDamping)
        .field("angularDamping", &Rigidbody::angularDamping)
        .field("fixedRotation", &Rigidbody::fixedRotation)
        .field("bullet", &Rigidbody::bullet)
        .check([](const Rigidbody& r) { return r.problem(); });
}

std::string Rigidbody::problem() const {
    if (mass < 0) return "mass must not be negative";
    if (linearDamping < 0 || angularDamping < 0) return "damping must not be negative";
    // The limit applies to the magnitude, so negative values, which reverse gravity, are allowed
    // within the same range.
    if (std::fabs(gravityScale) > kMaxGravity) return "gravityScale is too large";
    return {};
}

void Rigidbody::awake() {
    if (bodyType != "dynamic" && bodyType != "kinematic" && bodyType != "static") {
        logWarn("object '" + gameObject().name + "': unknown bodyType '" + bodyType +
                "', using dynamic");
    }
    Body& b = ensureBody(gameObject());
    b.configure(mass, gravityScale, linearDamping, angularDamping, fixedRotation, bullet);
    b.setType(parseType(bodyType));
}

void Rigidbody::onEnable() {
    if (Body* b = bodyOf(gameObject())) b->setEnabled(true);
}

void Rigidbody::onDisable() {
    if (Body* b = bodyOf(gameObject())) b->setEnabled(false);
}

// The search starts at the collider's own object, so the nearest rigidbody wins. With none in the
// chain the collider's own object is the owner, hence the result is never null.
GameObject* Collider::bodyOwner() const {
    for (GameObject* o = &gameObject(); o; o = o->parent()) {
        if (o->get<Rigidbody>()) return o;
    }
    return &gameObject();
}

Body* Collider::attachedBody() const {
    GameObject* owner = bodyOwner();
    return owner ? bodyOf(*owner) : nullptr;
}

// Returns the first problem found, or an empty string. The scale is passed in because a shape that
// is valid by itself can collapse under it.
std::string Collider::problem(Vec2 scale) const {
    if (density < 0 || friction < 0 || bounciness < 0)
        return "density, friction and bounciness must not be negative";
    if (std::fabs(offset.x) > kWorldBound || std::fabs(offset.y) > kWorldBound)
        return "offset is beyond the world bound";
    return shapeProblem(scale);
}

void Collider::awake() {
    GameObject& self = gameObject();
    if (std::string p = problem(self.worldScale()); !p.empty()) {
        // Scene loads refuse these; a scale set by game code can still make one.
        logError("object '" + self.name + "': collider left out: " + p);
        return;
    }
    GameObject* owner = bodyOwner();
    Body& b = ensureBody(*owner);
    // The offset is in the object's own frame, so it follows the object's scale (a mirrored
    // object mirrors it); a collider on a child sits where the child sits relative to the
    // body's object.
    Vec2 scale = self.worldScale();
    // An offset of (1, 0) on an object scaled by (-2, 1) lands at (-2, 0).
    Vec2 at{offset.x * scale.x, offset.y * scale.y};
    if (owner != &self) {
        const Vec3 w = self.worldPosition(), ow = owner->worldPosition();
        // The negative angle undoes the owner's rotation, which turns the world displacement into
        // the body's frame. With the owner at 90 degrees and the child 1 m away along world y, the
        // child's position in that frame is (1, 0).
        const float r = -owner->worldRotation() * 3.14159265f / 180.f;
        const float dx = w.x - ow.x, dy = w.y - ow.y;
        at = at + Vec2{dx * std::cos(r) - dy * std::sin(r), dx * std::sin(r) + dy * std::cos(r)};
    }
    Body::FixtureDesc desc;
    // The id is that of the collider's object. onDestroy hands the same id to removeFixturesOf to
    // find the parts to take off.
    desc.collider = self.id();
    desc.density = density;
    desc.friction = friction;
    desc.restitution = bounciness;
    desc.sensor = isTrigger;
    fillShape(desc, at, scale);
    b.addFixture(desc);
}

// Only a body on the collider's own object is switched. A collider on a child leaves the shared
// body alone, since switching it would affect the other colliders attached there.
void Collider::onEnable() {
    if (GameObject* o = bodyOwner(); o == &gameObject() && bodyOf(*o)) bodyOf(*o)->setEnabled(true);
}

void Collider::onDisable() {
    if (GameObject* o = bodyOwner(); o == &gameObject() && bodyOf(*o))
        bodyOf(*o)->setEnabled(false);
}

void Collider::onDestroy() {
    // The body of another object loses this collider's part; an own body goes with the object.
    GameObject* owner = bodyOwner();
    if (owner != &gameObject() && bodyOf(*owner))
        bodyOf(*owner)->removeFixturesOf(gameObject().id());
}

namespace {
// Formats a limit for a message: to_string gives six decimals, so 0.500000 becomes "0.5" and
// 20.000000 becomes "20" once the bare point is dropped too.
std::string sizeText(float v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}
}  // namespace

std::string CircleCollider::shapeProblem(Vec2 scale) const {
    // Written as a negated comparison so that NaN, which fails every comparison, is refused as
    // well.
    if (!(radius > 0) || radius > kMaxShapeSize)
        return "radius must be more than 0 and at most " + sizeText(kMaxShapeSize) + " m";
    if (!(radius * std::max(std::abs(scale.x), std::abs(scale.y)) > 0))
        return "radius under the object's scale is 0";
    return {};
}

std::string BoxCollider::shapeProblem(Vec2 scale) const {
    if (!(size.x > 0 && size.y > 0) || size.x > kMaxShapeSize || size.y > kMaxShapeSize)
        return "size must be more than 0 and at most " + sizeText(kMaxShapeSize) + " m a side";
    // The absolute value lets a mirrored box pass, while a scale of 0 on either axis fails.
    if (!(std::fabs(size.x * scale.x * size.y * scale.y) >= kMinShapeArea))
        return "the box has no area under the object's scale";
    return {};
}

std::string PolygonCollider::shapeProblem(Vec2 scale) const {
    const std::size_t n = points.size();
    if (n < 3 || n > static_cast<std::size_t>(b2_maxPolygonVertices))
        return "a polygon needs 3 to " + std::to_string(b2_maxPolygonVertices) + " points";
    std::vector<b2Vec2> p(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (std::fabs(points[i].x) > kMaxShapeSize || std::fabs(points[i].y) > kMaxShapeSize)
            return "point " + std::to_string(i) + " is beyond " + sizeText(kMaxShapeSize) + " m";
        p[i].Set(points[i].x * scale.x, points[i].y * scale.y);
    }
    // Box2D merges polygon points closer than half its linear slop, which could leave fewer than
    // three corners. The points are compared after scaling, as that is how they reach the library.
    const float weld = 0.5f * b2_linearSlop;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (b2DistanceSquared(p[i], p[j]) < weld * weld)
                return "points " + std::to_string(i) + " and " + std::to_string(j) +
                       " are in one place (under the object's scale)";
        }
    }
    // Sums the signed area and counts the turn at every corner, in double to limit rounding. The
    // unit square (0,0), (1,0), (1,1), (0,1) gives an area of 1 and four left turns; listed
    // backwards it gives -1 and four right turns. Either direction is accepted, so a mirroring
    // scale does no harm.
    double area = 0;
    int turnsLeft = 0, turnsRight = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const b2Vec2 a = p[i], b = p[(i + 1) % n], c = p[(i + 2) % n];
        area += 0.5 * (double(a.x) * b.y - double(b.x) * a.y);
        const double turn = double(b.x - a.x) * (c.y - b.y) - double(b.y - a.y) * (c.x - b.x);
        // Points on a straight side give a turn of 0 and count for neither direction.
        if (turn > 0) ++turnsLeft;
        if (turn < 0) ++turnsRight;
    }
    if (turnsLeft > 0 && turnsRight > 0) return "the polygon is not convex";
    if (!(std::fabs(area) >= kMinShapeArea)) return "the polygon has no area";
    return {};
}

std::string EdgeCollider::shapeProblem(Vec2 scale) const {
    if (points.size() < 2) return "an edge chain needs 2 or more points";
    b2Vec2 first(points[0].x * scale.x, points[0].y * scale.y);
    bool apart = false;
    for (Vec2 q : points) {
        if (std::fabs(q.x) > kMaxShapeSize || std::fabs(q.y) > kMaxShapeSize)
            return "a point is beyond " + sizeText(kMaxShapeSize) + " m";
        const b2Vec2 v(q.x * scale.x, q.y * scale.y);
        // Uses the distance at which fillShape merges points, twice the slop. One point farther
        // than that from the first is enough for the built chain to keep at least two.
        apart = apart || b2DistanceSquared(first, v) > 4 * b2_linearSlop * b2_linearSlop;
    }
    if (!apart) return "the edge chain has no length under the object's scale";
    return {};
}

void CircleCollider::fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const {
    desc.kind = b2Shape::e_circle;
    desc.circle.m_p.Set(at.x, at.y);
    // A circle cannot become an ellipse, so the larger axis decides: radius 0.5 under scale (2,
    // -3) gives 1.5. shapeProblem uses the same product.
    desc.circle.m_radius = radius * std::max(std::abs(scale.x), std::abs(scale.y));
}

void BoxCollider::fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const {
    desc.kind = b2Shape::e_polygon;
    // SetAsBox takes half sizes, and the absolute values keep them positive on a mirrored object.
    // A 2 by 1 box under scale (-1, 3) gives 1 and 1.5.
    desc.polygon.SetAsBox(std::abs(size.x * scale.x) / 2, std::abs(size.y * scale.y) / 2,
                          b2Vec2(at.x, at.y), 0);
}

void PolygonCollider::fillShape(Body::FixtureDesc& desc, Vec2 at, Vec2 scale) const {
    desc.kind = b2Shape::e_polygon;
    b2Vec2 pts[b2_maxPolygonVertices];
    // Capped at the size of the fixed array above, whatever the number of points.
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
    desc.chain.clear();
    for (Vec2 p : points) {
        const b2Vec2 v{at.x + p.x * scale.x, at.y + p.y * scale.y};
        // Box2D refuses (aborts on) chain points closer than its tolerance.
        if (!desc.chain.empty() &&
            b2DistanceSquared(desc.chain.back(), v) <= 4 * b2_linearSlop * b2_linearSlop) {
            // The comparison is with the last point kept, not the last one read, so a run of tiny
            // steps still advances. With a slop of 0.005, points at 0, 0.006 and 0.012 along a
            // line keep the first and the third.
            continue;
        }
        desc.chain.push_back(v);
    }
    // A loop closes by itself: a last point on the first goes. It needs three points once near
    // ones are merged; fewer make an open chain.
    if (loop && desc.chain.size() > 3 &&
        b2DistanceSquared(desc.chain.front(), desc.chain.back()) <=
            4 * b2_linearSlop * b2_linearSlop) {
        // A square given as five points, the last on the first, goes on with four.
        desc.chain.pop_back();
    }
    desc.loop = loop && desc.chain.size() >= 3;
    if (desc.chain.size() < 2) {
        // The substitute is 0.02 long, above the merge distance, so Box2D accepts it as a chain.
        desc.chain = {{at.x - 0.01f, at.y}, {at.x + 0.01f, at.y}};
        logWarn("object '" + gameObject().name + "': an edge collider needs 2 or more points");
    }
}

}  // namespace hv
