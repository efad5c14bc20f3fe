#include "platform/render/drawable.h"

#include <algorithm>
#include <cmath>

#include "platform/core/engine.h"
#include "platform/physics/physics.h"
#include "platform/render/camera.h"

namespace hv {

namespace {

struct Blend {
    Vec2 pivot;  // the body's position now
    Vec2 drawn;  // where the body is drawn
    float turn;  // drawn rotation minus the rotation now, degrees
};

// The blend of the nearest dynamic body carrying `o` (its own or an ancestor's), if any.
bool blendOf(const GameObject& o, Blend& out) {
    const Engine& e = o.engine();
    const double step = e.time.fixedDeltaTime;
    if (step <= 0) return false;
    const float alpha = static_cast<float>(std::clamp(e.time.accumulator / step, 0.0, 1.0));
    for (const GameObject* g = &o; g; g = g->parent()) {
        const Body* b = bodyOf(*g);
        if (!b || b->type() != BodyType::Dynamic) continue;
        float rot = 0;
        if (!b->drawnPose(alpha, out.drawn, rot)) return false;
        out.pivot = g->worldPosition().xy();
        out.turn = rot - g->worldRotation();
        return true;
    }
    return false;
}

}  // namespace

Vec2 Drawable::drawPosition() const {
    const Vec2 p = gameObject().worldPosition().xy();
    if (screen) return {anchor.x * kDesignWidth + p.x, anchor.y * kDesignHeight + p.y};
    Blend b;
    if (!blendOf(gameObject(), b)) return p;
    // A child of the body turns with it about the body's centre.
    const float a = b.turn * 3.14159265f / 180.f;
    const Vec2 d = p - b.pivot;
    return {b.drawn.x + d.x * std::cos(a) - d.y * std::sin(a),
            b.drawn.y + d.x * std::sin(a) + d.y * std::cos(a)};
}

float Drawable::drawRotation() const {
    const float r = gameObject().worldRotation();
    Blend b;
    if (screen || !blendOf(gameObject(), b)) return r;
    return r + b.turn;
}

}  // namespace hv
