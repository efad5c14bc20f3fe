// Base of everything the renderer draws. World drawables sit in world units under the camera;
// screen drawables (the UI) sit in design pixels (1080 x 1920, origin top left, y down), placed at
// `anchor` (a share of the screen: (0.5, 1) is the bottom centre) plus their object's position.
// Drawing goes world first, then screen, each sorted by layer, then order, then creation.
#pragma once

#include <cstdint>

#include "platform/core/math.h"
#include "platform/core/object.h"

namespace hv {

class Engine;
class Renderer;

class Drawable : public Behaviour {
  public:
    int layer = 0;
    int order = 0;
    bool screen = false;
    Vec2 anchor{0, 0};
    // Has the keyboard or gamepad focus (buttons and text fields draw a ring for it).
    bool keyFocus = false;

    Drawable* asDrawable() override { return this; }
    virtual void draw(Renderer& r) = 0;
    // The colour an animator tints, when the drawable has one.
    virtual Color* tint() { return nullptr; }
    // A digest of everything that decides how the drawable looks (place, size, colour, text),
    // or 0 when it cannot tell. Drawables whose digest holds still for a while are painted
    // into the cached background instead of being drawn every frame.
    virtual uint64_t look() const { return 0; }
    // A backdrop that never changes while its look holds: it goes into the cached background
    // from its first frame instead of waiting to prove itself still.
    virtual bool stillFromStart() const { return false; }

    // Where the object is drawn: world units, or design pixels for screen drawables. Objects
    // carried by a dynamic body are drawn between its last two physics poses, by how far the
    // engine's fixed-step accumulator has run into the next step: motion is smooth at 60 Hz
    // drawing over 50 Hz physics, and the simulation itself is untouched.
    Vec2 drawPosition() const;
    float drawRotation() const;  // degrees, blended the same way

  private:
    friend bool drawScene(Engine& engine, Renderer& r);
    uint64_t lastLook_ = 0;
    uint32_t stillFrames_ = 0;  // frames drawn with the same look
};

}  // namespace hv
