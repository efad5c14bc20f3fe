// The UI's interactive parts: buttons that fire bound operations on release, pointer areas
// that pass pointer-down, drag and pointer-up events on (the joystick's touch area), and text
// fields that take keyboard text. Both are
// screen drawables, sized in design pixels.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/extension.h"
#include "platform/core/reflect.h"
#include "platform/render/drawable.h"

namespace hv {

class Engine;

// Text that fits its box: a text element has a box (width, and a height that allows more than
// one line); text that is too wide wraps at spaces while the lines fit the height, and shrinks
// until it fits, so it never draws outside the box. Sizes are in the text's own units.
struct TextFit {
    float size = 0;                  // the size to draw at (at most the text's own size)
    std::vector<std::string> lines;  // top to bottom
    float width = 0;                 // the widest line
    float height = 0;                // line count × line spacing
};
constexpr float kLineSpacing = 1.2f;  // lines sit 1.2 × the text size apart
using TextWidthFn = std::function<float(std::string_view text, float size)>;
// `box.y` of 0 means one line. A box of width 0 takes the text as it is.
TextFit fitText(std::string_view text, float size, Vec2 box, const TextWidthFn& widthOf);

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
    uint64_t look() const override;
    Color* tint() override { return &color; }
    std::string_view shownText() const override { return label; }
    bool contains(Vec2 screenPoint) const;
    bool pressed() const { return pressed_; }
    // The label fitted into the button's face (unscaled design pixels).
    const TextFit& labelFit(Renderer& r);
    Vec2 labelBox() const { return {size.x * 0.86f, size.y * 0.8f}; }
    // The label's colour as drawn (a locked button greys it). The face is drawn in `color`, or
    // in a darker shade of it when the label would not read on it.
    Color shownLabelColor() const;
    // What a release over the button does: every binding, in order.
    void click();

    static void describe(ClassBuilder<Button>& c);

  private:
    friend class UiInput;
    bool pressed_ = false;
    TextFit fit_;
    std::string fitLabel_;
    Vec2 fitBox_;
    float fitSize_ = -1;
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

// A one-line text field. A press on it takes the keyboard focus, a press anywhere else lets go;
// while it has the focus, typed text is appended and backspace removes the last character.
// The text is kept as typed: whoever reads it decides what is acceptable.
class TextInput : public Drawable {
  public:
    Vec2 size{640, 110};
    Color color{255, 255, 255, 235};
    Color textColor{20, 28, 60, 255};
    Color placeholderColor{120, 128, 160, 255};
    float cornerRadius = 24;
    float textSize = 52;
    std::string text;
    std::string placeholder;
    int characterLimit = 0;  // 0: no limit

    TextInput() { screen = true; }
    void draw(Renderer& r) override;
    std::string_view shownText() const override { return text; }
    bool contains(Vec2 screenPoint) const;
    bool focused() const { return focused_; }
    // Appends typed text (cut at the limit) and applies backspaces, by whole UTF-8 characters.
    void type(std::string_view typed, int backspaces);
    static void describe(ClassBuilder<TextInput>& c);

  private:
    friend class UiInput;
    bool focused_ = false;
};

// Lays its children out in a column, in child order, `spacing` design pixels apart, every
// frame; children that are being destroyed take no place. `emptyHint` is shown while there
// are no children to lay out.
class VerticalLayout : public Behaviour {
  public:
    float spacing = 48;
    ObjectRef emptyHint;
    void update() override;
    static void describe(ClassBuilder<VerticalLayout>& c) {
        c.field("spacing", &VerticalLayout::spacing).field("emptyHint", &VerticalLayout::emptyHint);
    }
};

// Whether the player can reach a button or text field now: shown, enabled, interactable and
// not under an open panel. A panel covers the whole screen with its dim; whatever is drawn below
// the topmost such cover cannot be reached (a press there would land on the dim).
bool reachable(Engine& engine, const Drawable& d);
// The layer of the topmost screen drawable that covers the whole screen, if one is shown.
std::optional<int> coverLayer(Engine& engine);

// Routes the primary pointer to the UI once a frame, before the game's updates: a button fires
// when the pointer is released over the button it went down on. The pointer is not consumed:
// the game sees every press and release as well.
class UiInput : public EngineExtension {
  public:
    void dispatch(Engine& engine);
    void inputReady(Engine& engine) override { dispatch(engine); }

  private:
    ObjectHandle pressed_, area_, focus_;
    Vec2 last_;
};

}  // namespace hv
