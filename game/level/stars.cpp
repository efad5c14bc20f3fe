/*
 * Rates a clear by its shots, stores the best rating and draws the three stars. onEnable does the
 * rating and saving at once and resets t_; after that update only advances t_, and both shown and
 * draw derive the count-up from it. The saved result therefore does not depend on the animation
 * finishing. The level select reuses key and glyphs, which keeps the stored name and the star text
 * the same on both sides.
 */
#include "game/level/stars.h"

#include <algorithm>
#include <cmath>

#include "game/level/shots.h"
#include "platform/prefs/store.h"
#include "platform/render/renderer.h"

namespace hv {

namespace {

constexpr double kPi = 3.14159265358979;

// Ten corners 36 degrees apart, alternating between the outer radius and 0.45 of it. The first
// angle is -90 degrees, which points up because y grows downwards in cairo. The path is centred on
// the origin.
void starPath(cairo_t* cr, double outer) {
    for (int i = 0; i < 10; ++i) {
        const double a = -kPi / 2 + i * kPi / 5;
        const double r = i % 2 ? outer * 0.45 : outer;
        if (i == 0)
            cairo_move_to(cr, r * std::cos(a), r * std::sin(a));
        else
            cairo_line_to(cr, r * std::cos(a), r * std::sin(a));
    }
    cairo_close_path(cr);
}

}  // namespace

void readValue(const nlohmann::json& v, StarThreshold& out, LoadContext& ctx) {
    RecordReader r(v, ctx);
    r.only({"level", "three", "two"});
    r.member("level", out.level).member("three", out.three).member("two", out.two);
    // earned tests 'three' before 'two', so a smaller 'two' could never give two stars. Equal
    // values are allowed and mean that the level has no two-star result.
    if (out.three < 1 || out.two < out.three) throw FieldError("expected 1 <= 'three' <= 'two'");
}

void LevelStars::describe(ClassBuilder<LevelStars>& c) {
    c.field("thresholds", &LevelStars::thresholds)
        .field("spacing", &LevelStars::spacing)
        .field("radius", &LevelStars::radius)
        .field("seconds", &LevelStars::seconds)
        .field("gold", &LevelStars::gold)
        .field("empty", &LevelStars::empty);
    describeDrawable(c);
}

// The first entry for the level decides; later duplicates are not reached. With three = 2 and two
// = 4, 2 shots give three stars, 3 or 4 give two, and 5 give one.
int LevelStars::earned(const std::vector<StarThreshold>& table, int level, int shots) {
    for (const StarThreshold& t : table) {
        if (t.level != level) continue;
        if (shots <= t.three) return 3;
        return shots <= t.two ? 2 : 1;
    }
    return 1;
}

// Saved progress is found by this exact text, for example "StarsLevel7"; changing it would leave
// earlier results unread.
std::string LevelStars::key(int level) {
    std::string k = "StarsLevel";
    k += std::to_string(level);
    return k;
}

std::string LevelStars::glyphs(int stars) {
    std::string s;
    for (int i = 0; i < 3; ++i)
        s += i < stars ? "\xE2\x98\x85" : "\xE2\x98\x86";  // ★ or ☆
    return s;
}

int LevelStars::shown() const {
    // The division drops the fraction: with 0.3 s per star, 0.7 s gives 2. The clamp stops the
    // count at the stars earned.
    return std::clamp(static_cast<int>(t_ / seconds), 0, stars_);
}

// The panel shows once per clear: count the shots, keep the best, start the count-up.
void LevelStars::onEnable() {
    const Scene* s = engine().activeScene();
    const int level = s ? s->buildIndex : 0;
    int shots = 0;
    for (GameObject* o : engine().objects()) {
        if (const Right3* budget = o->get<Right3>()) {
            shots = budget->touches;
            break;
        }
    }
    stars_ = earned(thresholds, level, shots);
    t_ = 0;
    PrefStore& prefs = engine().prefs();
    // A replay with fewer stars leaves the record alone. Since earned gives at least 1, a first
    // clear is always written.
    if (stars_ > prefs.getInt(key(level), 0)) prefs.setInt(key(level), stars_);
}

void LevelStars::update() {
    // Unscaled time keeps the stars popping even when the time scale is 0.
    t_ += static_cast<float>(engine().time.unscaledDeltaTime);
}

void LevelStars::draw(Renderer& r) {
    const Vec2 c = drawPosition();
    for (int i = 0; i < 3; ++i) {
        const Vec2 at{c.x + spacing * static_cast<float>(i - 1), c.y};
        // Each star pops: it grows past its size and settles, a few steps so few are cached.
        const float since = t_ - seconds * static_cast<float>(i + 1);
        // With the default 0.3 s the stars light at 0.3, 0.6 and 0.9 s. A star not earned stays in
        // the empty colour at normal size.
        const bool lit = i < stars_ && since >= 0;
        const float k = !lit ? 1.f : since < 0.08f ? 1.3f : since < 0.16f ? 1.15f : 1.f;
        const Color fill = lit ? gold : empty;
        const double outer = radius * k;
        // The key must cover whatever changes the picture: `lit` is in it because it also sets the
        // outline's opacity.
        const uint64_t pic = KeyHash().add(fill).add(outer).add(lit).h;
        // The extra 6 leaves room for the outline, which reaches 2.5 beyond the star's points.
        r.picture(pic, at, static_cast<float>(outer) + 6, [&](cairo_t* cr) {
            starPath(cr, outer);
            cairo_set_source_rgba(cr, fill.r / 255.0, fill.g / 255.0, fill.b / 255.0, 1);
            cairo_fill_preserve(cr);
            cairo_set_line_width(cr, 5);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_source_rgba(cr, 0, 0, 0, lit ? 0.25 : 0.15);
            cairo_stroke(cr);
        });
    }
}

}  // namespace hv
