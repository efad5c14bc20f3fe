/*
 * Paints a ball with cairo and draws it through the renderer's picture cache, keyed by everything
 * the painting depends on. Drawing and look() both start from the same radius, the same quantised
 * turn and the same picture key, so a ball that would paint alike is blitted, not painted again.
 * look() adds the placement to that key, which lets drawScene() tell when the ball has held still
 * long enough to join the background.
 */
#include "platform/render/sprites.h"

#include <cmath>

#include "platform/render/components.h"
#include "platform/render/renderer.h"

namespace hv {

namespace {
constexpr float kPi = 3.14159265f;
constexpr int kTurnSteps = 64;

// Multiplies channel by channel with 255 as one, rounding down: 128 times 128 gives 64.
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
    const float rad = radius * std::abs(o.worldScale().x);
    // A zero radius would also give paint() a scale that cairo cannot invert.
    if (rad <= 0) return;
    const int step = turnStep();
    const double a = 2 * kPi * step / kTurnSteps;
    // The margin covers the outline at 1.04 radii and any halo: a glow of 0.5 reaches 1.5 radii
    // inside an extent of 1.56.
    const float extent = rad * (1.06f + std::max(0.f, glow));
    r.picture(pictureKey(rad, step), drawPosition(), extent,
              [&](cairo_t* cr) { paint(cr, rad, a); });
}

// The ball turns in steps of 1/64 of a turn: each step is rasterised once, then blitted.
int BallSprite::turnStep() const {
    // Taking off the floor wraps negative turns too: -90 degrees becomes 0.75, step 48. Rounding
    // can reach 64 (359 degrees does), which the modulo brings back to 0.
    const float turns = drawRotation() / 360.f;
    return static_cast<int>(std::lround((turns - std::floor(turns)) * kTurnSteps)) % kTurnSteps;
}

// Whatever paint() reads must be hashed here, or a changed ball would keep showing its old cached
// picture.
uint64_t BallSprite::pictureKey(float rad, int step) const {
    return KeyHash()
        .add(rad)
        .add(base)
        .add(seam)
        .add(pattern)
        .add(accent)
        .add(glow)
        .add(color)
        .add(step)
        .h;
}

// A turn too small to change the step leaves the look unchanged. The low bit is set because
// drawScene() takes 0 as a look that never holds still.
uint64_t BallSprite::look() const {
    const float rad = radius * std::abs(gameObject().worldScale().x);
    KeyHash k;
    k.add(pictureKey(rad, turnStep())).add(drawPosition()).add(screen).add(anchor);
    return k.h | 1;
}

void BallSprite::paint(cairo_t* cr, float rad, double angle) const {
    // These tinted locals hide the fields of the same names for the rest of the method.
    const Color base = times(this->base, color), seam = times(this->seam, color),
                accent = times(this->accent, color);
    const Color light = times(Color{255, 255, 255, 82}, color);
    auto rgba = [cr](Color c, double alpha = 1) {
        cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0 * alpha);
    };
    auto disc = [cr](double x, double y, double r) {
        // Without a new subpath, cairo would join each disc to the one before with a line.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, y, r, 0, 2 * kPi);
    };
    if (glow > 0) {
        // A soft halo fading out from the ball's edge.
        cairo_pattern_t* g = cairo_pattern_create_radial(0, 0, rad, 0, 0, rad * (1 + glow));
        cairo_pattern_add_color_stop_rgba(g, 0, base.r / 255.0, base.g / 255.0, base.b / 255.0,
                                          0.45 * base.a / 255.0);
        cairo_pattern_add_color_stop_rgba(g, 1, base.r / 255.0, base.g / 255.0, base.b / 255.0, 0);
        cairo_set_source(cr, g);
        disc(0, 0, rad * (1 + glow));
        cairo_fill(cr);
        cairo_pattern_destroy(g);
    }
    rgba(seam);  // outline
    disc(0, 0, rad * 1.04);
    cairo_fill(cr);
    rgba(base);
    disc(0, 0, rad);
    // The path is kept because the clip below is made from it.
    cairo_fill_preserve(cr);
    // The pattern turns with the ball and stays inside it.
    cairo_save(cr);
    cairo_clip(cr);
    cairo_rotate(cr, angle);
    // From here one unit is the ball's radius, so the pattern's numbers fit every size.
    cairo_scale(cr, rad, rad);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    if (pattern == "dots") {
        rgba(accent);
        for (int i = 0; i < 6; ++i) {
            const double t = i * kPi / 3;
            disc(0.55 * std::cos(t), 0.55 * std::sin(t), 0.13);
        }
        disc(0, 0, 0.15);
        cairo_fill(cr);
    } else if (pattern == "rings") {
        rgba(accent);
        cairo_set_line_width(cr, 0.108);
        for (double k : {0.72, 0.42}) {
            disc(0, 0, k);
            cairo_stroke(cr);
        }
    } else if (pattern == "stripes") {
        rgba(accent);
        cairo_set_line_width(cr, 0.16);
        for (double y : {-0.5, 0.0, 0.5}) {
            cairo_move_to(cr, -1.1, y);
            cairo_line_to(cr, 1.1, y);
        }
        cairo_stroke(cr);
    } else if (pattern != "plain") {
        // The classic basketball: one straight seam each way and two curved ones.
        rgba(seam);
        cairo_set_line_width(cr, 0.09);
        cairo_move_to(cr, -1.1, 0);
        cairo_line_to(cr, 1.1, 0);
        cairo_move_to(cr, 0, -1.1);
        cairo_line_to(cr, 0, 1.1);
        // Each curve bows to 0.56 from the centre line at mid-height; its ends, at 0.98 across and
        // 0.92 up or down, lie outside the ball and are clipped.
        for (double side : {-1.0, 1.0}) {
            for (int i = 0; i <= 24; ++i) {
                const double t = -0.5 * kPi + i * kPi / 24;
                const double x = side * (0.98 - 0.42 * std::cos(t));
                const double y = 0.92 * std::sin(t);
                if (i == 0)
                    cairo_move_to(cr, x, y);
                else
                    cairo_line_to(cr, x, y);
            }
        }
        // One stroke for all seams keeps a translucent colour from doubling where they cross.
        cairo_stroke(cr);
    }
    // Drops the clip, turn and scale together, so the highlight is placed in unturned units again.
    cairo_restore(cr);
    // A round highlight, fixed to the light (upper left), not to the ball's turn.
    const double hx = -rad * 0.35, hy = rad * 0.38, hr = rad * 0.34;
    cairo_pattern_t* h = cairo_pattern_create_radial(hx, hy, 0, hx, hy, hr);
    cairo_pattern_add_color_stop_rgba(h, 0, light.r / 255.0, light.g / 255.0, light.b / 255.0,
                                      light.a / 255.0);
    cairo_pattern_add_color_stop_rgba(h, 1, light.r / 255.0, light.g / 255.0, light.b / 255.0, 0);
    cairo_set_source(cr, h);
    disc(hx, hy, hr);
    cairo_fill(cr);
    cairo_pattern_destroy(h);
}

}  // namespace hv
