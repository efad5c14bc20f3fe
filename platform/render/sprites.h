// Procedural sprites drawn in code: the basketball (and its skins).
#pragma once

#include <cairo.h>

#include <string>

#include "platform/core/reflect.h"
#include "platform/render/drawable.h"

namespace hv {

// A ball with seams that turns with its object. `pattern` picks the look: "classic" (the
// basketball's seams), "stripes", "dots", "rings" or "plain"; `glow` adds a soft halo.
class BallSprite : public Drawable {
  public:
    float radius = 0.45f;
    Color base{242, 140, 40, 255};
    Color seam{58, 30, 12, 255};
    std::string pattern = "classic";
    Color accent{255, 255, 255, 255};
    float glow = 0;                   // halo width as a share of the radius
    Color color{255, 255, 255, 255};  // multiplies every colour: white draws the skin as it is

    void draw(Renderer& r) override;
    uint64_t look() const override;
    Color* tint() override { return &color; }
    static void describe(ClassBuilder<BallSprite>& c);

  private:
    // The step of its turn it is drawn at, and the cache key of that picture.
    uint64_t pictureKey(float rad, int step) const;
    int turnStep() const;
    // The whole ball in world units about its centre, turned by `angle` radians.
    void paint(cairo_t* cr, float rad, double angle) const;
};

}  // namespace hv
