/*
 * Draws shapes, texts and polylines through the Renderer, and digests their looks so that still
 * ones can be painted into the cached background. Each look() has to cover whatever its draw()
 * reads: a field that changes the picture but is left out of the digest would leave a stale image
 * in the background. Shape also decides which screen presses it takes, and Text lays out its lines
 * through a cached fit that draw() then scales and places.
 */
#include "platform/render/components.h"

#include <algorithm>
#include <cmath>

#include "platform/physics/physics.h"
#include "platform/render/camera.h"
#include "platform/render/renderer.h"

namespace hv {

void Shape::describe(ClassBuilder<Shape>& c) {
    c.field("kind", &Shape::kind)
        .field("radius", &Shape::radius)
        .field("size", &Shape::size)
        .field("points", &Shape::points)
        .field("color", &Shape::color)
        .field("cornerRadius", &Shape::cornerRadius)
        .field("presses", &Shape::presses);
    describeDrawable(c);
}

bool Shape::takesPressAt(Vec2 p) const {
    if (!screen || kind != "box" || presses == "pass") return false;
    const Vec2 c = drawPosition();
    const Vec2 half = size * (0.5f * std::abs(gameObject().worldScale().x));
    if (std::abs(p.x - c.x) > half.x || std::abs(p.y - c.y) > half.y) return false;
    // Tested before the alpha, so a "block" box takes presses even when fully transparent. "auto"
    // needs the box to reach all four edges: 1080 x 1920 centred on (540, 960) at scale 1 just
    // does.
    if (presses == "block") return true;
    // A shade faded out completely is no longer there to press on.
    return color.a > 0 && c.x - half.x <= 0 && c.x + half.x >= kDesignWidth && c.y - half.y <= 0 &&
           c.y + half.y >= kDesignHeight;
}

void Shape::draw(Renderer& r) {
    const GameObject& o = gameObject();
    const Vec2 p = drawPosition();
    const Vec2 s = o.worldScale();
    const float rot = drawRotation();
    if (kind == "circle") {
        // The larger scale is used, so a circle stays round under uneven scaling.
        r.fillCircle(p, radius * std::max(std::abs(s.x), std::abs(s.y)), color);
    } else if (kind == "polygon") {
        const float a = rot * 3.14159265f / 180.f;
        const float cs = std::cos(a), sn = std::sin(a);
        std::vector<Vec2> pts;
        pts.reserve(points.size());
        for (Vec2 q : points) {
            // Scale first, then rotate, then move; turning before an uneven scale would skew the
            // polygon.
            const float x = q.x * s.x, y = q.y * s.y;
            pts.push_back({p.x + x * cs - y * sn, p.y + x * sn + y * cs});
        }
        r.fillPolygon(pts, color);
    } else if (cornerRadius > 0 && rot == 0) {
        // Corners are rounded only without rotation; a turned box is drawn with square corners.
        r.fillRoundedRect(p, {size.x * s.x, size.y * s.y}, cornerRadius * std::abs(s.y), color);
    } else {
        r.fillRect(p, {size.x * s.x, size.y * s.y}, rot, color);
    }
}

uint64_t Shape::look() const {
    KeyHash k;
    k.add(kind).add(radius).add(size).add(color).add(cornerRadius).add(screen).add(anchor);
    for (Vec2 p : points)
        k.add(p);
    k.add(drawPosition()).add(drawRotation()).add(gameObject().worldScale());
    // The low bit is forced on because 0 means the look cannot be told.
    return k.h | 1;
}

// World shapes that no body carries are the scene's scenery (sky, floor, poles): they go into
// the background from the first frame rather than as sprites of their own until they have held
// still for a while. One that moves after all leaves the background again at its first change.
bool Shape::stillFromStart() const {
    if (screen) return false;
    // A body on any ancestor can move the shape, so the whole parent chain is checked.
    for (const GameObject* g = &gameObject(); g; g = g->parent()) {
        if (bodyOf(*g)) return false;
    }
    return true;
}

// Rotation is left out because draw() doesn't use it.
uint64_t Text::look() const {
    KeyHash k;
    k.add(text).add(size).add(color).add(align).add(box).add(screen).add(anchor);
    k.add(drawPosition()).add(gameObject().worldScale());
    return k.h | 1;
}

void Text::describe(ClassBuilder<Text>& c) {
    c.field("text", &Text::text)
        .field("size", &Text::size)
        .field("color", &Text::color)
        .field("align", &Text::align)
        .field("box", &Text::box);
    describeDrawable(c);
}

Vec2 Text::fitBox() const {
    // Only a screen text without a box width gets one worked out here. Centred at x = 300 it may
    // reach 300 to either side, so the room is 600, less two margins of 24: 552. Near an edge the
    // result stops at 0.
    if (box.x > 0 || !screen) return box;
    const float x = drawPosition().x;
    const float room = align == "left"    ? kDesignWidth - x
                       : align == "right" ? x
                                          : 2 * std::min(x, kDesignWidth - x);
    return {std::max(0.f, room - 2 * kScreenMargin), box.y};
}

const TextFit& Text::fit(Renderer& r) {
    const Vec2 b = fitBox();
    // Measuring and wrapping are repeated only when the text, box or size changes. Colour and
    // scale don't affect the layout.
    if (text != fitText_ || b != fitBox_ || size != fitSize_) {
        fit_ = fitText(text, size, b,
                       [&r](std::string_view t, float sz) { return r.textWidth(t, sz); });
        fitText_ = text;
        fitBox_ = b;
        fitSize_ = size;
    }
    return fit_;
}

void Text::draw(Renderer& r) {
    if (text.empty()) return;
    const TextAlign a = align == "left"    ? TextAlign::Left
                        : align == "right" ? TextAlign::Right
                                           : TextAlign::Center;
    // Laid out at the text's own size; the object's scale (a panel sliding or popping in)
    // scales the finished layout, so an animation never re-flows the lines.
    const TextFit& f = fit(r);
    const float k = gameObject().worldScale().y;
    const Vec2 p = drawPosition();
    // The step is positive on screen, where y points down, and negative in the world, where y
    // points up, so lines read downwards in both.
    const float step = f.size * kLineSpacing * k * (screen ? 1.f : -1.f);
    // Centres the block on the position: three lines with a step of 40 sit at -40, 0 and 40.
    const float first = -0.5f * static_cast<float>(f.lines.size() - 1) * step;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        r.text(f.lines[i], {p.x, p.y + first + static_cast<float>(i) * step}, f.size * k, color, a);
    }
}

// The points are already in world space and draw() ignores the object's place, so the digest does
// too.
uint64_t LineRenderer::look() const {
    KeyHash k;
    k.add(width).add(color).add(dots).add(fade).add(screen).add(anchor).add(points_.size());
    for (const Vec3& p : points_)
        k.add(p.xy());
    return k.h | 1;
}

void LineRenderer::describe(ClassBuilder<LineRenderer>& c) {
    c.field("width", &LineRenderer::width)
        .field("color", &LineRenderer::color)
        .field("dots", &LineRenderer::dots)
        .field("fade", &LineRenderer::fade);
    describeDrawable(c);
}

void LineRenderer::draw(Renderer& r) {
    const std::size_t n = points_.size();
    if (n == 0) return;
    // Alpha falls evenly to 15 percent at the last point. The n < 2 test avoids dividing by zero.
    auto alphaAt = [&](std::size_t i) {
        if (!fade || n < 2) return color.a;
        const float t = static_cast<float>(i) / static_cast<float>(n - 1);
        return static_cast<uint8_t>(color.a * (1.f - 0.85f * t));
    };
    if (dots) {
        for (std::size_t i = 0; i < n; ++i) {
            // Divides by n, not n - 1: the last of five dots is drawn at 0.6 of its size.
            const float shrink =
                fade ? 1.f - 0.5f * static_cast<float>(i) / static_cast<float>(n) : 1.f;
            r.fillCircle(points_[i].xy(), width * 0.5f * shrink, color.withAlpha(alphaAt(i)));
        }
        return;
    }
    if (!fade) {
        // The buffer is a member so that its storage is reused from frame to frame.
        scratch_.clear();
        for (const Vec3& p : points_)
            scratch_.push_back(p.xy());
        r.line(scratch_, width, color);
        return;
    }
    // Each segment has one alpha, taken from its starting point, so a fading line is drawn piece
    // by piece. A single point draws nothing.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        r.line(points_[i].xy(), points_[i + 1].xy(), width, color.withAlpha(alphaAt(i)));
    }
}

}  // namespace hv
