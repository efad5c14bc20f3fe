/*
 * Paints the surroundings of a court with Cairo and adds marks, a ball trail and swinging nets. At
 * start CourtTheme picks a look by scene number, and dress recolours shapes, measures the floor
 * and side wall and attaches Pattern marks; draw then paints sky, scenery and floor, in that
 * order, from those measurements. BallTrail and NetSway run independently of the theme, each
 * finding the ball by its Player tag and keeping a handle to it. The painters work in world units
 * with y pointing up and take the floor's top as f.
 */
#include "game/fx/court.h"

#include <algorithm>
#include <cmath>

#include "game/level/mechanisms.h"
#include "game/level/outcome.h"
#include "platform/physics/components.h"
#include "platform/render/camera.h"
#include "platform/render/renderer.h"
#include "platform/render/sprites.h"

namespace hv {

namespace {

constexpr double kPi = 3.14159265358979;

// Cairo takes channels from 0 to 1. The alpha argument multiplies the colour's own alpha, so a
// translucent colour stays translucent at 1.
void source(cairo_t* cr, Color c, double alpha = 1) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0 * alpha);
}

void addStop(cairo_pattern_t* p, double at, Color c, double alpha = 1) {
    cairo_pattern_add_color_stop_rgba(p, at, c.r / 255.0, c.g / 255.0, c.b / 255.0,
                                      c.a / 255.0 * alpha);
}

Color mix(Color a, Color b, float t) {
    auto m = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::lround(x + (y - x) * std::clamp(t, 0.f, 1.f)));
    };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

void rect(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
}

// A soft round glow of `c` fading out at radius `r`.
void glow(cairo_t* cr, double x, double y, double r, Color c, double alpha) {
    cairo_pattern_t* g = cairo_pattern_create_radial(x, y, 0, x, y, r);
    // Both stops use the same colour and only alpha falls to 0, so the rim fades without a dark
    // ring.
    addStop(g, 0, c, alpha);
    addStop(g, 1, c, 0);
    cairo_set_source(cr, g);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

// A cone of light from (x, top) spreading down to the floor.
void cone(cairo_t* cr, double x, double top, double bottom, double spread, Color c, double alpha) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0, top, 0, bottom);
    addStop(g, 0, c, alpha);
    addStop(g, 1, c, 0);
    cairo_set_source(cr, g);
    // The beam is 0.5 wide at the lamp and twice spread wide at the bottom.
    cairo_move_to(cr, x - 0.25, top);
    cairo_line_to(cr, x + 0.25, top);
    cairo_line_to(cr, x + spread, bottom);
    cairo_line_to(cr, x - spread, bottom);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

// Deterministic scatter for crowds, stars and windows: the same picture every time.
struct Scatter {
    // The xorshift state. It must start non-zero, because zero would stay zero and each draw would
    // return 0.
    uint32_t s;
    double next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // The upper 24 bits divided by 2 to the power 24 give a value from 0 up to but not
        // including 1.
        return static_cast<double>(s >> 8) / 16777216.0;
    }
};

// The half width the backdrop covers: past the design area, into letterbox bands.
constexpr double kWide = 10;
// The painters reach from kTop down past kBottom, in the same units as the half width.
constexpr double kTop = 10, kBottom = -10;

void paintSky(cairo_t* cr, const CourtLook& l, double floorTop) {
    // The gradient ends at the floor line, not at the bottom of the picture, so the full change of
    // colour shows whatever the floor's height.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, kTop, 0, floorTop);
    addStop(g, 0, l.skyTop);
    addStop(g, 1, l.skyBottom);
    cairo_set_source(cr, g);
    rect(cr, -kWide, floorTop, kWide, kTop);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

void paintGym(cairo_t* cr, const CourtLook& l, double f) {
    // Bleachers: stepped rows with the crowd's heads, fading into the dark.
    Scatter sc{0x9e3779b9u};
    for (int row = 0; row < 6; ++row) {
        const double y0 = f + 0.35 + row * 0.62;
        source(cr, mix(l.far, l.skyBottom, row * 0.12f));
        rect(cr, -kWide, y0, kWide, y0 + 0.5);
        cairo_fill(cr);
        for (double x = -kWide + 0.2; x < kWide; x += 0.42) {
            // About a third of the seats stay empty. Each draw advances the shared sequence, so
            // adding or removing one changes the heads that follow.
            if (sc.next() < 0.35) continue;
            const Color head = mix(l.far, l.light, 0.18f + 0.2f * static_cast<float>(sc.next()));
            // Higher rows fade: alpha falls from 0.8 in the first row to 0.3 in the sixth, while
            // the benches blend towards the sky.
            source(cr, head, 0.8 - row * 0.1);
            cairo_arc(cr, x + sc.next() * 0.1, y0 + 0.62, 0.13, 0, 2 * kPi);
            cairo_fill(cr);
        }
    }
    // A trim line along the wall above them.
    source(cr, l.light, 0.25);
    rect(cr, -kWide, f + 4.2, kWide, f + 4.28);
    cairo_fill(cr);
    // Ceiling lamps over the top edge, each with a warm pool of light on the floor.
    for (double x : {-3.6, 0.0, 3.6}) {
        cone(cr, x, 9.9, f, 2.8, l.light, 0.09);
        glow(cr, x, 9.9, 1.0, l.light, 0.3);
        source(cr, mix(l.band, l.far, 0.5f));
        cairo_move_to(cr, x - 0.45, 9.75);
        cairo_line_to(cr, x + 0.45, 9.75);
        cairo_line_to(cr, x + 0.25, 10.1);
        cairo_line_to(cr, x - 0.25, 10.1);
        cairo_close_path(cr);
        cairo_fill(cr);
        source(cr, l.light);
        rect(cr, x - 0.4, 9.7, x + 0.4, 9.77);
        cairo_fill(cr);
    }
}

// centre is true only for the middle one of the three pictures that CourtTheme::draw places side
// by side; without it the moon would appear three times.
void paintPark(cairo_t* cr, const CourtLook& l, double f, bool centre) {
    Scatter sc{0x1234567u};
    // Stars and the moon.
    for (int i = 0; i < 70; ++i) {
        const double x = -kWide + sc.next() * 2 * kWide, y = f + 6 + sc.next() * 10;
        source(cr, l.light, 0.25 + 0.5 * sc.next());
        cairo_arc(cr, x, y, 0.025 + 0.03 * sc.next(), 0, 2 * kPi);
        cairo_fill(cr);
    }
    if (centre) {
        glow(cr, 3.4, 5.6, 1.6, l.light, 0.25);
        source(cr, mix(l.light, Color{255, 255, 255, 255}, 0.5f));
        cairo_arc(cr, 3.4, 5.6, 0.55, 0, 2 * kPi);
        cairo_fill(cr);
        // A slightly smaller disc in the sky's colour, shifted up and to the right, covers part of
        // the moon and leaves a crescent.
        source(cr, l.skyTop, 0.55);
        cairo_arc(cr, 3.62, 5.72, 0.5, 0, 2 * kPi);
        cairo_fill(cr);
    }
    // The city: blocks of flats with lit windows.
    double x = -kWide;
    // Blocks are set from left to right until the width is filled, each 0.9 to 2.2 wide and 2.0 to
    // 6.2 high, with a narrow gap between them.
    while (x < kWide) {
        const double w = 0.9 + sc.next() * 1.3, h = 2.0 + sc.next() * 4.2;
        source(cr, mix(l.far, l.skyBottom, static_cast<float>(sc.next() * 0.25)));
        rect(cr, x, f, x + w, f + h);
        cairo_fill(cr);
        for (double wy = f + 0.5; wy < f + h - 0.3; wy += 0.45) {
            for (double wx = x + 0.15; wx < x + w - 0.2; wx += 0.32) {
                // Roughly 38 of 100 windows are lit; the others keep the colour of the wall.
                if (sc.next() < 0.62) continue;
                source(cr, l.light, 0.55);
                rect(cr, wx, wy, wx + 0.14, wy + 0.2);
                cairo_fill(cr);
            }
        }
        x += w + 0.05;
    }
    // A chain-link fence in front of them.
    source(cr, l.light, 0.16);
    cairo_set_line_width(cr, 0.025);
    // The wires lean 2.4 sideways, so they start 3 units outside the picture to leave no bare
    // corner. They form one path with a single stroke, which keeps crossings from turning brighter
    // than the translucent wires.
    for (double d = -kWide - 3; d < kWide + 3; d += 0.32) {
        cairo_move_to(cr, d, f);
        cairo_line_to(cr, d + 2.4, f + 2.4);
        cairo_move_to(cr, d, f);
        cairo_line_to(cr, d - 2.4, f + 2.4);
    }
    cairo_stroke(cr);
    source(cr, l.light, 0.3);
    rect(cr, -kWide, f + 2.38, kWide, f + 2.46);
    cairo_fill(cr);
    // Street lamps.
    for (double lx : {-4.2, 4.6}) {
        source(cr, mix(l.band, l.far, 0.4f));
        rect(cr, lx - 0.05, f, lx + 0.05, f + 5.2);
        cairo_fill(cr);
        cone(cr, lx, f + 5.1, f, 1.8, l.light, 0.16);
        glow(cr, lx, f + 5.15, 0.8, l.light, 0.6);
    }
}

void paintBeach(cairo_t* cr, const CourtLook& l, double f, bool centre) {
    const double horizon = f + 2.0;
    // The low sun and its glow over the sea.
    if (centre) {
        // The sun is painted before the sea on purpose: its centre lies 1.2 above the horizon and
        // its radius is 1.3, so the water covers the lowest 0.1.
        glow(cr, -1.6, horizon + 1.2, 5.0, l.light, 0.35);
        source(cr, l.light);
        cairo_arc(cr, -1.6, horizon + 1.2, 1.3, 0, 2 * kPi);
        cairo_fill(cr);
    }
    // The sea, with the sun's path on it.
    source(cr, l.far);
    rect(cr, -kWide, f, kWide, horizon);
    cairo_fill(cr);
    Scatter sc{0x51f15eu};
    // The glints spread wider towards the viewer, from about 0.6 to each side at the horizon to
    // about 2.3 near the shore. The loop's condition leaves them out of the side pictures, which
    // have no sun.
    for (double y = f + 0.15; centre && y < horizon; y += 0.22) {
        const double spread = 0.6 + (horizon - y) * 0.9;
        for (int i = 0; i < 3; ++i) {
            const double x = -1.6 + (sc.next() - 0.5) * 2 * spread;
            source(cr, l.light, 0.35);
            rect(cr, x, y, x + 0.3 + sc.next() * 0.5, y + 0.05);
            cairo_fill(cr);
        }
    }
    // Palm trees at both sides.
    for (double px : {-4.4, 4.7}) {
        // Both trunks lean towards the middle of the court.
        const double dir = px < 0 ? 1 : -1;
        source(cr, l.band);
        cairo_set_line_width(cr, 0.22);
        cairo_move_to(cr, px, f);
        cairo_curve_to(cr, px + dir * 0.3, f + 2.5, px + dir * 0.1, f + 4.5, px + dir * 0.8,
                       f + 6.0);
        cairo_stroke(cr);
        const double tx = px + dir * 0.8, ty = f + 6.0;
        for (int k = 0; k < 6; ++k) {
            const double a = kPi / 6 + k * kPi / 7.5;
            cairo_save(cr);
            cairo_translate(cr, tx, ty);
            cairo_rotate(cr, a - kPi / 2);
            // Stretches a circle into a leaf about 1.9 long and 0.34 thick, with one end at the
            // crown. The path outlives cairo_restore, so the fill afterwards still has the
            // stretched shape while the next leaf starts from an untouched transform.
            cairo_scale(cr, 1.6, 0.28);
            cairo_arc(cr, 0.6, 0, 0.6, 0, 2 * kPi);
            cairo_restore(cr);
            cairo_fill(cr);
        }
    }
}

void paintArena(cairo_t* cr, const CourtLook& l, double f) {
    Scatter sc{0xa5e7a5u};
    // The crowd in the stands, dim under the lights.
    for (int row = 0; row < 8; ++row) {
        const double y = f + 0.5 + row * 0.5;
        for (double x = -kWide + 0.1; x < kWide; x += 0.3) {
            const Color c = mix(l.far, l.light, static_cast<float>(sc.next() * 0.35));
            // Alpha drops from 0.45 in the lowest row to 0.10 in the eighth, so the upper stands
            // sink into the background.
            source(cr, c, 0.45 - row * 0.05);
            cairo_arc(cr, x + sc.next() * 0.1, y + sc.next() * 0.08, 0.1, 0, 2 * kPi);
            cairo_fill(cr);
        }
    }
    // The stands' rail and an advertising board's glow.
    source(cr, l.light, 0.45);
    rect(cr, -kWide, f + 0.3, kWide, f + 0.38);
    cairo_fill(cr);
    // Spotlights crossing from the roof.
    for (auto [x, s] : {std::pair{-4.5, 3.0}, std::pair{0.0, 2.4}, std::pair{4.5, 3.0}}) {
        cone(cr, x, 9.9, f, s, l.light, 0.11);
        glow(cr, x, 9.9, 0.9, l.light, 0.5);
    }
}

void paintFloor(cairo_t* cr, const CourtLook& l, double f) {
    source(cr, l.floor);
    // Reaches 12 units below kBottom, and being painted after the scenery it covers whatever hangs
    // below the floor line.
    rect(cr, -kWide, kBottom - 12, kWide, f);
    cairo_fill(cr);
    if (l.scenery == "gym") {
        // Maple planks and their seams.
        cairo_set_line_width(cr, 0.03);
        source(cr, mix(l.floor, Color{0, 0, 0, 255}, 0.25f));
        for (double x = -kWide; x < kWide; x += 0.6) {
            cairo_move_to(cr, x, f);
            cairo_line_to(cr, x, kBottom - 12);
        }
        cairo_stroke(cr);
        glow(cr, 0, f - 0.2, 3.5, l.light, 0.25);
    } else if (l.scenery == "park") {
        Scatter sc{0xa5fa17u};
        // The speckles stay within the top 1.6 units of the floor.
        for (int i = 0; i < 160; ++i) {
            source(cr, l.floorLine, 0.12);
            cairo_arc(cr, -kWide + sc.next() * 2 * kWide, f - sc.next() * 1.6, 0.03, 0, 2 * kPi);
            cairo_fill(cr);
        }
    } else if (l.scenery == "beach") {
        cairo_set_line_width(cr, 0.03);
        source(cr, mix(l.floor, Color{120, 70, 30, 255}, 0.3f));
        for (double y = f - 0.25; y > f - 2; y -= 0.3) {
            // Each ripple starts a new subpath; without the move, the end of one line would be
            // joined to the start of the next. Including y in the sine shifts neighbouring ripples
            // against each other.
            cairo_move_to(cr, -kWide, y);
            for (double x = -kWide; x <= kWide; x += 0.5)
                cairo_line_to(cr, x, y + 0.05 * std::sin(x * 2.1 + y * 3));
        }
        cairo_stroke(cr);
    } else {
        // A polished floor that mirrors the lights.
        for (double x : {-4.5, 0.0, 4.5})
            glow(cr, x, f - 0.1, 1.6, l.light, 0.28);
    }
    // The court's painted edge.
    source(cr, l.floorLine);
    // Drawn last so that seams, speckles and glows do not cross the line; its upper side is the
    // floor's top.
    rect(cr, -kWide, f - 0.1, kWide, f);
    cairo_fill(cr);
}

// The plain court's pieces the look paints itself: the backdrop and floor, and the faces of the
// outer walls, which show only in letterbox bands (the look draws a slim edge there instead).
const char* kPlainArena[] = {"Backdrop", "Backdrop Glow", "Court",      "Court Line",
                             "Floor",    "Left Wall",     "Right Wall", "Ceiling"};

// The plain court's own pieces: children of the Arena template, or the same names placed at
// the top of a level file.
bool fromArena(const GameObject& o) {
    // An object with one of these names under some other parent is not matched, so level pieces
    // that happen to share a name keep their faces.
    const GameObject* p = o.parent();
    if (p && p->name != "Arena") return false;
    return std::any_of(std::begin(kPlainArena), std::end(kPlainArena),
                       [&](const char* n) { return o.name == n; });
}

Pattern& addPattern(GameObject& o, const std::string& kind, Vec2 size, int layer) {
    Pattern& p = o.add<Pattern>();
    p.kind = kind;
    p.size = size;
    p.layer = layer;
    return p;
}

}  // namespace

// ---- records ---------------------------------------------------------------------------

void readValue(const nlohmann::json& v, CourtLook& out, LoadContext& ctx) {
    RecordReader r(v, ctx);
    r.only({"name", "scenery", "skyTop", "skyBottom", "band", "far", "light", "floor", "floorLine",
            "wall", "hazard"});
    r.member("name", out.name)
        .member("scenery", out.scenery)
        .member("skyTop", out.skyTop)
        .member("skyBottom", out.skyBottom)
        .member("band", out.band)
        .member("far", out.far)
        .member("light", out.light)
        .member("floor", out.floor)
        .member("floorLine", out.floorLine)
        .member("wall", out.wall)
        .member("hazard", out.hazard);
    // The painters choose by comparing this text. An unknown name would get a bare sky and the
    // arena's floor without any message, so it is refused while loading.
    if (out.scenery != "gym" && out.scenery != "park" && out.scenery != "beach" &&
        out.scenery != "arena")
        throw FieldError("'scenery': expected \"gym\", \"park\", \"beach\" or \"arena\"");
}

void readValue(const nlohmann::json& v, CourtRange& out, LoadContext& ctx) {
    RecordReader r(v, ctx);
    r.only({"from", "to", "look"});
    r.member("from", out.from).member("to", out.to).member("look", out.look);
}

// ---- CourtTheme ------------------------------------------------------------------------

void CourtTheme::describe(ClassBuilder<CourtTheme>& c) {
    c.field("looks", &CourtTheme::looks)
        .field("scenes", &CourtTheme::scenes)
        .field("plainWall", &CourtTheme::plainWall)
        .field("plainLava", &CourtTheme::plainLava);
    describeDrawable(c);
}

const CourtLook* CourtTheme::lookFor(int buildIndex) const {
    // Both ends of a range are inclusive and the first match wins. A range that names no existing
    // look is passed over and later ranges still get their turn. The result points into looks, so
    // that list must not change while current_ is in use.
    for (const CourtRange& range : scenes) {
        if (buildIndex < range.from || buildIndex > range.to) continue;
        for (const CourtLook& l : looks) {
            if (l.name == range.look) return &l;
        }
    }
    return nullptr;
}

void CourtTheme::start() {
    const Scene* s = engine().activeScene();
    // Without an active scene the number is -1. When no range matches, current_ stays null, dress
    // is skipped and the plain court remains visible.
    current_ = lookFor(s ? s->buildIndex : -1);
    if (current_) dress(*current_);
}

// Runs once, from start. The floor and edge positions found here are what look and draw use later,
// so objects moved afterwards do not move the painted court.
void CourtTheme::dress(const CourtLook& l) {
    if (Camera* cam = mainCamera(engine())) cam->background = l.band;
    for (GameObject* o : engine().objects()) {
        Shape* shape = o->get<Shape>();
        if (fromArena(*o)) {
            // The top is the centre plus half the height: a floor centred at -7 with a y scale of
            // 2 has its top at -6. The absolute value allows for a mirrored object.
            if (o->name == "Floor")
                floorTop_ = o->worldPosition().y + 0.5f * std::abs(o->worldScale().y);
            // The inner face of the right wall. draw uses the same distance on the left, so the
            // court is taken as symmetric about x = 0.
            if (o->name == "Right Wall")
                edge_ = o->worldPosition().x - 0.5f * std::abs(o->worldScale().x);
            // Only the drawn shape is switched off; the object and its other components stay in
            // place.
            if (shape) shape->setEnabled(false);
            continue;
        }
        // Level pieces are recognised by their exact plain colour, so a shape in any other colour
        // keeps it. The two tests run in turn, which means a look's wall colour must differ from
        // plainLava, or walls would be turned into hazards by the second.
        if (shape && shape->color == plainWall) shape->color = l.wall;
        if (shape && shape->color == plainLava) shape->color = l.hazard;
        // Shape and pattern, not colour alone, tell what a thing does.
        if (o->get<BulletRestart>() && shape && shape->kind == "box")
            addPattern(*o, "hatch", shape->size, shape->layer + 1);
        if (o->get<Interaction>() || o->get<Interaction2>()) {
            for (ObjectId id : o->children()) {
                GameObject* child = engine().find(id);
                // The mark goes on the button's box-shaped children, one layer above each, since
                // the component itself sits on the parent.
                Shape* face = child ? child->get<Shape>() : nullptr;
                if (face && face->kind == "box")
                    addPattern(*child, "grip", face->size, face->layer + 1);
            }
        }
        if (o->get<MagnetEffect>()) addPattern(*o, "horseshoe", {0.5f, 0.5f}, 6);
    }
}

uint64_t CourtTheme::look() const {
    // Zero stands for no look. Setting the lowest bit keeps a real key from ever being zero.
    if (!current_) return 0;
    return KeyHash().add(current_->name).add(floorTop_).add(edge_).h | 1;
}

void CourtTheme::draw(Renderer& r) {
    if (!current_) return;
    const CourtLook& l = *current_;
    const double f = floorTop_;
    // The bands beside and below the design area, then the court itself over it.
    r.fillRect({0, 0}, {60, 60}, 0, l.band);
    // Rectangles are given by centre and size, so a centre 15 below the floor's top and a height
    // of 30 put the upper side exactly at the floor line.
    r.fillRect({0, floorTop_ - 15}, {60, 30}, 0, l.floor);
    // The court, and its scenery going on into wide letterbox bands at both sides.
    for (float x : {0.f, -20.f, 20.f}) {
        // The three pictures are 20 wide and meet edge to edge from -30 to 30. x is part of the
        // key because the middle one has a sun or moon the others lack. Colours enter the key only
        // through the look's name, so looks with different colours need different names.
        r.picture(KeyHash().add(look()).add(x).h, {x, 0}, 10, [&](cairo_t* cr) {
            paintSky(cr, l, f);
            if (l.scenery == "gym") paintGym(cr, l, f);
            if (l.scenery == "park") paintPark(cr, l, f, x == 0);
            if (l.scenery == "beach") paintBeach(cr, l, f, x == 0);
            if (l.scenery == "arena") paintArena(cr, l, f);
            paintFloor(cr, l, f);
        });
    }
    // The slim edges of the court where the outer walls stand.
    for (float x : {-edge_, edge_})
        r.fillRect({x, (floorTop_ + 10) / 2}, {0.06f, 10 - floorTop_}, 0, l.wall.withAlpha(150));
}

// ---- Pattern ---------------------------------------------------------------------------

void Pattern::describe(ClassBuilder<Pattern>& c) {
    c.field("kind", &Pattern::kind).field("size", &Pattern::size).field("color", &Pattern::color);
    describeDrawable(c);
}

// Covers what changes the mark's appearance or place, including the object's scale, which draw
// multiplies into the size. The lowest bit keeps the key from being zero.
uint64_t Pattern::look() const {
    return KeyHash()
               .add(kind)
               .add(size)
               .add(color)
               .add(drawPosition())
               .add(drawRotation())
               .add(gameObject().worldScale())
               .h |
           1;
}

void Pattern::draw(Renderer& r) {
    const Vec2 s = gameObject().worldScale();
    const double w = size.x * std::abs(s.x), h = size.y * std::abs(s.y);
    // Rounding to whole degrees limits a turning object to a small set of keys instead of a new
    // one for almost each frame.
    const double rot = std::round(drawRotation()) * kPi / 180;
    // Half the diagonal, so the box fits at any angle, plus a small margin: a 3 by 4 box gives
    // 2.55.
    const float half = static_cast<float>(std::hypot(w, h) / 2) + 0.05f;
    // Position is left out, so equal marks in different places share a key. Whatever the painting
    // below depends on has to be part of it.
    const uint64_t key = KeyHash().add(kind).add(w).add(h).add(color).add(rot).h;
    r.picture(key, drawPosition(), half, [&](cairo_t* cr) {
        cairo_rotate(cr, rot);
        if (kind == "horseshoe") {
            // A U with white tips: the mark of a magnet.
            const double rad = std::min(w, h) / 2;
            cairo_set_line_width(cr, rad * 0.45);
            source(cr, color);
            // The stroke covers 0.475 to 0.925 of rad. The white tips span 0.47 to 0.93, just
            // enough to cover both ends without a coloured rim.
            cairo_arc_negative(cr, 0, 0, rad * 0.7, kPi, 0);
            cairo_stroke(cr);
            source(cr, Color{255, 255, 255, 230});
            rect(cr, -rad * 0.93, 0, -rad * 0.47, rad * 0.45);
            rect(cr, rad * 0.47, 0, rad * 0.93, rad * 0.45);
            cairo_fill(cr);
            return;
        }
        rect(cr, -w / 2, -h / 2, w / 2, h / 2);
        // The stripes below run past the box on both sides; the clip cuts them off at its edges.
        cairo_clip(cr);
        source(cr, color);
        if (kind == "grip") {
            // Three ribs across the button.
            const double bar = std::min(w, h);
            cairo_set_line_width(cr, bar * 0.12);
            for (int i = -1; i <= 1; ++i) {
                const double x = i * w * 0.22;
                cairo_move_to(cr, x, -h * 0.3);
                cairo_line_to(cr, x, h * 0.3);
            }
            cairo_stroke(cr);
            return;
        }
        // Diagonal warning stripes, a fixed width whatever the box.
        const double stripe = 0.16;
        cairo_set_line_width(cr, stripe * 0.5);
        for (double d = -w / 2 - h; d < w / 2 + h; d += stripe * 1.6) {
            cairo_move_to(cr, d, -h / 2);
            cairo_line_to(cr, d + h, h / 2);
        }
        cairo_stroke(cr);
    });
}

// ---- BallTrail -------------------------------------------------------------------------

void BallTrail::describe(ClassBuilder<BallTrail>& c) {
    c.field("minSpeed", &BallTrail::minSpeed).field("life", &BallTrail::life);
    describeDrawable(c);
}

void BallTrail::update() {
    // The trail fades on unscaled time, so it is gone behind a panel that froze the game.
    const float fade = static_cast<float>(engine().time.unscaledDeltaTime);
    const float dt = static_cast<float>(engine().time.deltaTime);
    for (Point& p : points_)
        p.age += fade;
    // Removing old points here keeps age below life for the ones left, which draw relies on when
    // it divides the two.
    std::erase_if(points_, [&](const Point& p) { return p.age >= life; });
    GameObject* ball = ball_.get();
    if (!ball) {
        // Looked up only while the handle is empty, so a ball created later or replaced is found
        // again.
        ball = engine().findWithTag("Player");
        ball_ = ball ? ball->handle() : ObjectHandle{};
        if (!ball) return;
    }
    const BallSprite* sprite = ball->get<BallSprite>();
    const Rigidbody* rb = ball->get<Rigidbody>();
    // With scaled time stopped no points are added, while those already there go on ageing above.
    if (!sprite || !rb || dt <= 0) return;
    radius_ = sprite->radius;
    color_ = sprite->base;
    if (rb->velocity().length() < minSpeed) return;
    points_.push_back({sprite->drawPosition(), 0});
}

void BallTrail::draw(Renderer& r) {
    // Few sizes and shades, so the circles come from a handful of cached sprites.
    constexpr int kSteps = 6;
    for (const Point& p : points_) {
        const float k = 1 - p.age / life;
        // The clamp matters for a new point: k = 1 gives step 6, which becomes 5. At half its life
        // a point has step 3, a radius factor of about 0.67 and an alpha of 90.
        const int step = std::clamp(static_cast<int>(k * kSteps), 0, kSteps - 1);
        const float t = static_cast<float>(step + 1) / kSteps;
        r.fillCircle(p.p, radius_ * (0.3f + 0.55f * t),
                     color_.withAlpha(static_cast<uint8_t>(30 + 90 * t)));
    }
}

// ---- NetSway ---------------------------------------------------------------------------

void NetSway::describe(ClassBuilder<NetSway>& c) {
    c.field("netName", &NetSway::netName)
        .field("half", &NetSway::half)
        .field("centre", &NetSway::centre)
        .field("kick", &NetSway::kick)
        .field("maxAngle", &NetSway::maxAngle);
}

void NetSway::start() {
    // Several baskets share one template: each finds its own net below itself.
    std::vector<ObjectId> open(gameObject().children());
    while (!open.empty()) {
        GameObject* o = engine().find(open.back());
        open.pop_back();
        if (!o) continue;
        if (o->name == netName) {
            net_ = o->handle();
            return;
        }
        open.insert(open.end(), o->children().begin(), o->children().end());
    }
}

void NetSway::update() {
    GameObject* ball = ball_.get();
    if (!ball) {
        ball = engine().findWithTag("Player");
        ball_ = ball ? ball->handle() : ObjectHandle{};
    }
    const float dt = static_cast<float>(engine().time.unscaledDeltaTime);
    const GameObject& self = gameObject();
    // A basket mirrored by a negative x scale has its net on the other side, so the centre offset
    // is mirrored with it.
    const float side = self.worldScale().x < 0 ? -1.f : 1.f;
    bool inside = false;
    if (ball && self.activeInHierarchy()) {
        const Vec2 at = ball->worldPosition().xy();
        const Vec2 c = self.worldPosition().xy() + Vec2{centre.x * side, centre.y};
        const CircleCollider* col = ball->get<CircleCollider>();
        const float r = col ? col->radius : 0.45f;
        // Treats the ball as a square by widening the net's box by its radius, so contact near a
        // corner begins slightly before the circle itself touches.
        inside = std::abs(at.x - c.x) < half.x + r && std::abs(at.y - c.y) < half.y + r;
        if (inside) {
            const Rigidbody* rb = ball->get<Rigidbody>();
            const Vec2 v = rb ? rb->velocity() : Vec2{};
            if (!inside_) {
                ++touches_;
                // The first touch: the net swings away from the ball, and a ball dropping
                // through shakes it from side to side.
                speed_ += -v.x * kick * 6 + (touches_ % 2 ? 1 : -1) * std::abs(v.y) * kick * 3;
            }
            // Runs in each frame of contact and is scaled by dt, unlike the one-time kick above.
            // With kick 1 and velocity (2, -5), the first touch adds -12 + 15 = 3 and the second
            // -12 - 15 = -27, as the sideways part changes sign with touches_.
            speed_ += -v.x * kick * dt * 8;
        }
    }
    // Remembered so that the kick comes once per entry; the ball has to leave the box before the
    // next one counts.
    inside_ = inside;
    // A damped spring back to hanging straight.
    speed_ += (-140.f * angle_ - 7.f * speed_) * dt;
    angle_ = std::clamp(angle_ + speed_ * dt, -maxAngle, maxAngle);
    // Snaps to rest, since the damped motion would otherwise go on in ever smaller steps.
    if (std::abs(angle_) < 0.01f && std::abs(speed_) < 0.01f) angle_ = speed_ = 0;
    // Replaces the net's rotation instead of adding to it, so an angle given to the net in the
    // scene is not kept.
    if (GameObject* n = net_.get()) n->transform.rotation = angle_;
}

}  // namespace hv
