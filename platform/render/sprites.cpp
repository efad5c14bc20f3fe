#include "platform/render/sprites.h"

#include <cmath>

#include "platform/render/components.h"
#include "platform/render/renderer.h"

namespace hv {

namespace {
constexpr float kPi = 3.14159265f;

Color times(Color c, Color k) {
    auto m = [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a * b / 255); };
    return {m(c.r, k.r), m(c.g, k.g), m(c.b, k.b), m(c.a, k.a)};
}
}  // namespace

void BallSprite::describe(ClassBuilder<BallSprite>& c) {
    c.field("radius", &BallSprite::radius)
        .field("base", &BallSprite::base)
        .field("seam", &BallSprite::seam)
        .field("pattern", &BallSprite::pattern)
        .field("accent", &BallSprite::accent)
        .field("glow", &BallSprite::glow)
        .field("color", &BallSprite::color);
    describeDrawable(c);
}

void BallSprite::draw(Renderer& r) {
    const GameObject& o = gameObject();
    const Vec2 c = drawPosition();
    const float rad = radius * std::abs(o.worldScale().x);
    const float a = drawRotation() * kPi / 180.f;
    const Color base = times(this->base, color), seam = times(this->seam, color),
                accent = times(this->accent, color);
    // Points on the ball in its own frame, turned with the body.
    auto at = [&](float x, float y) {
        return Vec2{c.x + (x * std::cos(a) - y * std::sin(a)) * rad,
                    c.y + (x * std::sin(a) + y * std::cos(a)) * rad};
    };
    if (glow > 0) {
        for (int i = 3; i >= 1; --i) {
            r.fillCircle(c, rad * (1 + glow * static_cast<float>(i) / 3),
                         base.withAlpha(static_cast<uint8_t>(40 / i)));
        }
    }
    r.fillCircle(c, rad * 1.04f, seam);  // outline
    r.fillCircle(c, rad, base);
    // A highlight, fixed to the light (upper left), not to the ball's turn.
    r.fillCircle({c.x - rad * 0.35f, c.y + rad * 0.38f}, rad * 0.28f,
                 times(Color{255, 255, 255, 46}, color));
    const float w = rad * 0.09f;
    if (pattern == "plain") return;
    if (pattern == "dots") {
        for (int i = 0; i < 6; ++i) {
            const float t = static_cast<float>(i) * kPi / 3;
            r.fillCircle(at(0.55f * std::cos(t), 0.55f * std::sin(t)), rad * 0.13f, accent);
        }
        r.fillCircle(at(0, 0), rad * 0.15f, accent);
        return;
    }
    if (pattern == "rings") {
        for (float k : {0.72f, 0.42f}) {
            Vec2 ring[33];
            for (int i = 0; i <= 32; ++i) {
                const float t = static_cast<float>(i) * 2 * kPi / 32;
                ring[i] = at(k * std::cos(t), k * std::sin(t));
            }
            r.line(ring, w * 1.2f, accent);
        }
        return;
    }
    if (pattern == "stripes") {
        for (float y : {-0.5f, 0.f, 0.5f}) {
            const float half = std::sqrt(1 - y * y) * 0.98f;
            r.line(at(-half, y), at(half, y), rad * 0.16f, accent);
        }
        return;
    }
    // The classic basketball: one straight seam each way and two curved ones.
    r.line(at(-0.98f, 0), at(0.98f, 0), w, seam);
    r.line(at(0, -0.98f), at(0, 0.98f), w, seam);
    for (float side : {-1.f, 1.f}) {
        Vec2 arc[17];
        for (int i = 0; i <= 16; ++i) {
            const float t = -0.5f * kPi + static_cast<float>(i) * kPi / 16;
            const float x = side * (0.98f - 0.42f * std::cos(t));
            arc[i] = at(x, 0.92f * std::sin(t));
        }
        r.line(arc, w, seam);
    }
}

}  // namespace hv
