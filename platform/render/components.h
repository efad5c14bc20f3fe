// The engine's drawing behaviours: filled shapes, world-space text and line renderers.
#pragma once

#include <string>
#include <vector>

#include "platform/core/reflect.h"
#include "platform/render/drawable.h"
#include "platform/render/ui.h"

namespace hv {

// The fields every drawable shares.
template <class T>
void describeDrawable(ClassBuilder<T>& c) {
    c.field("layer", &Drawable::layer)
        .field("order", &Drawable::order)
        .field("screen", &Drawable::screen)
        .field("anchor", &Drawable::anchor);
}

// A filled circle, box or convex polygon centred on its object, following its rotation/scale.
class Shape : public Drawable {
  public:
    std::string kind = "box";  // "circle", "box", "polygon"
    float radius = 0.5f;
    Vec2 size{1, 1};
    std::vector<Vec2> points;  // polygon, relative to the object
    Color color{255, 255, 255, 255};
    float cornerRadius = 0;  // boxes: rounded corners
    // Whether a screen box takes the presses that land on it, so nothing drawn beneath it gets
    // them: "auto" when it covers the whole screen (a panel's dim), "block" on its own area (a
    // window's card over a live menu), "pass" never (a dim that lets a press beside its window
    // go on). World shapes never take presses.
    std::string presses = "auto";
    bool takesPressAt(Vec2 screenPoint) const;

    void draw(Renderer& r) override;
    Color* tint() override { return &color; }
    uint64_t look() const override;
    bool stillFromStart() const override;
    static void describe(ClassBuilder<Shape>& c);
};

// Text `size` units tall (world units, or design pixels on screen) that fits its box: it wraps
// or shrinks and never draws outside. `box` is centred on the text's position for centred
// text and starts or ends there for left or right aligned text. Without a box, a screen text
// may use the screen's width (less a margin) from where it stands; a world text is unbounded.
class Text : public Drawable {
  public:
    static constexpr float kScreenMargin = 24;

    std::string text;
    float size = 1;
    Color color{255, 255, 255, 255};
    std::string align = "center";  // "left", "center", "right"
    Vec2 box{0, 0};                // width, height; a height of 0 means one line

    void draw(Renderer& r) override;
    Color* tint() override { return &color; }
    std::string_view shownText() const override { return text; }
    // The box it fits into: `box`, or for a screen text without one, the room to the edges.
    Vec2 fitBox() const;
    // The text laid out in its box, measured with the renderer's font (in its own units).
    const TextFit& fit(Renderer& r);
    uint64_t look() const override;
    static void describe(ClassBuilder<Text>& c);

  private:
    TextFit fit_;
    std::string fitText_;
    Vec2 fitBox_;
    float fitSize_ = -1;
};

// A polyline through world-space points. With `dots` it draws a row of dots; with `fade` the
// far end fades out, so a path reads at a glance.
class LineRenderer : public Drawable {
  public:
    float width = 0.1f;
    Color color{255, 255, 255, 255};
    bool dots = false;
    bool fade = false;

    void setPositionCount(std::size_t n) { points_.resize(n); }
    std::size_t positionCount() const { return points_.size(); }
    void setPosition(std::size_t i, Vec3 p) { points_[i] = p; }
    Vec3 position(std::size_t i) const { return points_[i]; }
    const std::vector<Vec3>& positions() const { return points_; }

    void draw(Renderer& r) override;
    uint64_t look() const override;
    static void describe(ClassBuilder<LineRenderer>& c);

  private:
    std::vector<Vec3> points_;
    std::vector<Vec2> scratch_;
};

}  // namespace hv
