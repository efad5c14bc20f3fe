// The UI's interactive parts: buttons that fire bound operations on release, and pointer areas
// that pass pointer-down, drag and pointer-up events on (the joystick's touch area). Both are
// screen drawables, sized in design pixels.
#pragma once

#include <string>
#include <vector>

#include "platform/core/reflect.h"
#include "platform/render/drawable.h"

namespace hv {

class Engine;

class Button : public Drawable {
  public:
    Vec2 size{360, 130};
    Color color{255, 140, 56, 255};
    Color labelColor{255, 255, 255, 255};
    float cornerRadius = 36;
    std::string label;
    float labelSize = 52;
    bool interactable = true;
    std::vector<Binding> onClick;

    Button() { screen = true; }
    void draw(Renderer& r) override;
    Color* tint() override { return &color; }
    std::string_view shownText() const override { return label; }
    bool contains(Vec2 screenPoint) const;
    bool pressed() const { return pressed_; }
    // What a release over the button does: every binding, in order.
    void click();

    static void describe(ClassBuilder<Button>& c);

  private:
    friend class UiInput;
    bool pressed_ = false;
};

class PointerArea : public Drawable {
  public:
    Vec2 size{1080, 1920};
    std::vector<Binding> onPointerDown, onDrag, onPointerUp;

    PointerArea() { screen = true; }
    void draw(Renderer&) override {}
    bool contains(Vec2 screenPoint) const;
    static void describe(ClassBuilder<PointerArea>& c);
};

// Routes the primary pointer to the UI once a frame, before the game's updates: a button fires
// when the pointer is released over the button it went down on. The pointer is not consumed:
// the game sees every press and release as well.
class UiInput {
  public:
    void dispatch(Engine& engine);

  private:
    ObjectHandle pressed_, area_;
    Vec2 last_;
};

}  // namespace hv
