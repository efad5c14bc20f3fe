#include "platform/render/ui.h"

#include <algorithm>
#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/utf8.h"
#include "platform/render/camera.h"
#include "platform/render/components.h"
#include "platform/render/renderer.h"

namespace hv {

namespace {

bool inside(Vec2 centre, Vec2 size, Vec2 p) {
    return std::abs(p.x - centre.x) <= size.x / 2 && std::abs(p.y - centre.y) <= size.y / 2;
}

Color shade(Color c, float k) {
    auto f = [k](uint8_t v) {
        return static_cast<uint8_t>(std::min(255.f, static_cast<float>(v) * k));
    };
    return {f(c.r), f(c.g), f(c.b), c.a};
}

double luminance(Color c) {
    auto lin = [](uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(Color a, Color b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The face's top band: a faint white sheen over the face, behind the top of the label.
constexpr uint8_t kSheen = 40, kSheenLocked = 15;
Color sheenOver(Color face, uint8_t alpha) {
    auto f = [alpha](uint8_t v) { return static_cast<uint8_t>(v + (255 - v) * alpha / 255); };
    return {f(face.r), f(face.g), f(face.b), face.a};
}

// A face the label reads on: a face too close to its label takes a darker shade of its own
// hue (a lighter one under a dark label) until the label stands out at least 4.5 : 1 against
// both the face and its sheen, so every button label reads whatever colour a scene gives it.
Color readableFace(Color face, Color label, uint8_t sheen) {
    const bool darken = luminance(label) >= luminance(face);
    for (int step = 0; step < 40; ++step) {
        if (std::min(contrast(label, face), contrast(label, sheenOver(face, sheen))) >= 4.6) break;
        if (darken) {
            face = shade(face, 0.95f);
        } else {
            auto up = [](uint8_t v) { return static_cast<uint8_t>(v + (255 - v + 9) / 10); };
            face = {up(face.r), up(face.g), up(face.b), face.a};
        }
    }
    return face;
}

// Where a drawable stands in the drawing order among the screen's drawables: drawn last wins.
struct DrawnAt {
    int layer = 0, order = 0;
    std::size_t seq = 0;  // place in the engine's object list (creation)
    bool over(const DrawnAt& o) const {
        if (layer != o.layer) return layer > o.layer;
        if (order != o.order) return order > o.order;
        return seq > o.seq;
    }
};

// The topmost enabled T under the point, and where it is drawn.
template <class T>
T* topmost(Engine& e, Vec2 p, DrawnAt* at = nullptr) {
    T* best = nullptr;
    DrawnAt bestAt;
    std::size_t seq = 0;
    for (GameObject* o : e.objects()) {
        ++seq;
        if (!o->activeInHierarchy()) continue;
        T* t = o->get<T>();
        if (!t || !t->enabled() || !t->contains(p)) continue;
        const DrawnAt here{t->layer, t->order, seq};
        if (!best || here.over(bestAt)) {
            best = t;
            bestAt = here;
        }
    }
    if (at) *at = bestAt;
    return best;
}

// A press at `p` reaches `T` only when it is drawn over every shape that takes presses there
// (an open panel's dim, a window's card): what lies beneath those never sees the press.
template <class T>
T* pressedAt(Engine& e, Vec2 p) {
    DrawnAt top;
    T* t = topmost<T>(e, p, &top);
    if (!t) return nullptr;
    std::size_t seq = 0;
    for (GameObject* o : e.objects()) {
        ++seq;
        if (!o->activeInHierarchy()) continue;
        const Shape* sh = o->get<Shape>();
        if (!sh || !sh->enabled() || !sh->takesPressAt(p)) continue;
        if (DrawnAt{sh->layer, sh->order, seq}.over(top)) return nullptr;
    }
    return t;
}

// Greedy word wrap into lines no wider than `width`; false when a word alone is too wide or
// more than `maxLines` are needed. Line breaks in the text always break.
bool wrap(std::string_view text, float size, float width, int maxLines, const TextWidthFn& w,
          std::vector<std::string>& lines) {
    lines.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view para =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string line;
        std::size_t i = 0;
        while (i <= para.size()) {
            std::size_t sp = para.find(' ', i);
            if (sp == std::string_view::npos) sp = para.size();
            const std::string_view word = para.substr(i, sp - i);
            std::string candidate =
                line.empty() ? std::string(word) : line + " " + std::string(word);
            if (w(candidate, size) <= width) {
                line = std::move(candidate);
            } else {
                if (line.empty() || w(word, size) > width) return false;
                lines.push_back(std::move(line));
                line = std::string(word);
            }
            i = sp + 1;
        }
        lines.push_back(std::move(line));
        if (static_cast<int>(lines.size()) > maxLines) return false;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return true;
}

}  // namespace

TextFit fitText(std::string_view text, float size, Vec2 box, const TextWidthFn& widthOf) {
    TextFit fit;
    auto finish = [&](float s) {
        fit.size = s;
        fit.width = 0;
        for (const std::string& l : fit.lines)
            fit.width = std::max(fit.width, widthOf(l, s));
        fit.height = static_cast<float>(fit.lines.size()) * s * kLineSpacing;
        return fit;
    };
    if (box.x <= 0 || size <= 0) {
        fit.lines.emplace_back(text);
        return finish(size);
    }
    // Shrink in small steps, wrapping where the box is tall enough for more lines.
    for (float s = size; s >= size * 0.25f; s *= 0.94f) {
        const int maxLines =
            box.y > 0 ? std::max(1, static_cast<int>(box.y / (s * kLineSpacing) + 1e-3f)) : 1;
        if (wrap(text, s, box.x, maxLines, widthOf, fit.lines)) return finish(s);
    }
    // Nothing readable fits: one line, scaled down to the box's width.
    fit.lines.assign(1, std::string(text));
    const float w = widthOf(text, size);
    return finish(w > 0 ? size * std::min(1.f, box.x / w) * 0.99f : size);
}

void Button::describe(ClassBuilder<Button>& c) {
    c.field("size", &Button::size)
        .field("color", &Button::color)
        .field("labelColor", &Button::labelColor)
        .field("cornerRadius", &Button::cornerRadius)
        .field("label", &Button::label)
        .field("labelSize", &Button::labelSize)
        .field("interactable", &Button::interactable)
        .field("onClick", &Button::onClick)
        .field("layer", &Drawable::layer)
        .field("order", &Drawable::order)
        .field("anchor", &Drawable::anchor);
}

bool Button::contains(Vec2 p) const {
    return inside(drawPosition(), size * std::abs(gameObject().worldScale().x), p);
}

namespace {
// The keyboard and gamepad focus: a bright ring around the face, clear on every background.
void focusRing(Renderer& r, Vec2 at, Vec2 box, float corner, float s) {
    r.fillRoundedRect(at, {box.x + 28 * s, box.y + 28 * s}, corner + 14 * s,
                      Color{255, 255, 255, 255});
    r.fillRoundedRect(at, {box.x + 16 * s, box.y + 16 * s}, corner + 8 * s,
                      Color{255, 200, 40, 255});
}
}  // namespace

void Button::draw(Renderer& r) {
    const Vec2 p = drawPosition();
    // A pressed button sinks, shrinks a touch and darkens; a locked one is greyed out. Only the
    // drawing changes: the button's area stays where the finger went down.
    const float s = std::abs(gameObject().worldScale().x) * (pressed_ ? 0.96f : 1.f);
    const uint8_t sheen = interactable ? kSheen : kSheenLocked;
    const Color lc = shownLabelColor();
    const Color base = readableFace(interactable ? color : Color{96, 102, 122, color.a}, lc, sheen);
    const Color face = pressed_ ? shade(base, 0.8f) : base;
    const Vec2 at = pressed_ ? Vec2{p.x, p.y + 6} : p;
    if (keyFocus) focusRing(r, at, size * s, cornerRadius * s, s);
    if (!pressed_)
        r.fillRoundedRect({p.x, p.y + 10}, size * s, cornerRadius * s, Color{0, 0, 0, 70});
    r.fillRoundedRect(at, size * s, cornerRadius * s, face);
    r.fillRoundedRect({at.x, at.y - size.y * s * 0.22f}, {size.x * s * 0.9f, size.y * s * 0.3f},
                      cornerRadius * s * 0.5f, Color{255, 255, 255, sheen});
    if (!label.empty()) {
        const TextFit& f = labelFit(r);
        r.text(f.lines.empty() ? std::string_view(label) : std::string_view(f.lines[0]), at,
               f.size * s, lc);
    }
}

Color Button::shownLabelColor() const {
    return interactable ? labelColor : Color{170, 176, 196, labelColor.a};
}

uint64_t Button::look() const {
    KeyHash k;
    k.add(size).add(color).add(labelColor).add(cornerRadius).add(label).add(labelSize);
    k.add(interactable).add(pressed_).add(screen).add(anchor);
    k.add(drawPosition()).add(gameObject().worldScale());
    return k.h | 1;
}

const TextFit& Button::labelFit(Renderer& r) {
    const Vec2 box = labelBox();
    if (label != fitLabel_ || box != fitBox_ || labelSize != fitSize_) {
        // A label is one line: it shrinks to the face, never wraps.
        fit_ = fitText(label, labelSize, {box.x, 0},
                       [&r](std::string_view t, float sz) { return r.textWidth(t, sz); });
        fitLabel_ = label;
        fitBox_ = box;
        fitSize_ = labelSize;
    }
    return fit_;
}

void Button::click() {
    for (const Binding& b : onClick) {
        if (!gameObject().handle().alive()) return;  // an earlier binding destroyed the button
        b.invoke();
    }
}

void PointerArea::describe(ClassBuilder<PointerArea>& c) {
    c.field("size", &PointerArea::size)
        .field("onPointerDown", &PointerArea::onPointerDown)
        .field("onDrag", &PointerArea::onDrag)
        .field("onPointerUp", &PointerArea::onPointerUp)
        .field("layer", &Drawable::layer)
        .field("order", &Drawable::order)
        .field("anchor", &Drawable::anchor);
}

bool PointerArea::contains(Vec2 p) const {
    return inside(drawPosition(), size, p);
}

void TextInput::describe(ClassBuilder<TextInput>& c) {
    c.field("size", &TextInput::size)
        .field("color", &TextInput::color)
        .field("textColor", &TextInput::textColor)
        .field("placeholderColor", &TextInput::placeholderColor)
        .field("cornerRadius", &TextInput::cornerRadius)
        .field("textSize", &TextInput::textSize)
        .field("text", &TextInput::text)
        .field("placeholder", &TextInput::placeholder)
        .field("characterLimit", &TextInput::characterLimit)
        .field("layer", &Drawable::layer)
        .field("order", &Drawable::order)
        .field("anchor", &Drawable::anchor);
}

bool TextInput::contains(Vec2 p) const {
    return inside(drawPosition(), size * std::abs(gameObject().worldScale().x), p);
}

void TextInput::type(std::string_view typed, int backspaces) {
    for (int i = 0; i < backspaces && !text.empty(); ++i) {
        std::size_t cut = text.size() - 1;
        while (cut > 0 && isUtf8Continuation(text[cut]))
            --cut;
        text.erase(cut);
    }
    std::size_t have = utf8Count(text);
    for (std::size_t i = 0; i < typed.size();) {
        const std::size_t len = utf8CharLength(typed, i);
        if (characterLimit > 0 && have >= static_cast<std::size_t>(characterLimit)) break;
        text.append(typed.substr(i, len));
        ++have;
        i += len;
    }
}

void TextInput::draw(Renderer& r) {
    const Vec2 p = drawPosition();
    const float s = std::abs(gameObject().worldScale().x);
    const Vec2 box = size * s;
    if (keyFocus && !focused_) focusRing(r, p, box, cornerRadius * s, s);
    if (focused_)
        r.fillRoundedRect(p, {box.x + 12 * s, box.y + 12 * s}, (cornerRadius + 6) * s,
                          Color{255, 210, 63, 255});
    r.fillRoundedRect(p, box, cornerRadius * s, color);
    const bool empty = text.empty();
    std::string shown = empty ? placeholder : text;
    const float width = box.x - 2 * cornerRadius * s;
    float sz = textSize * s;
    // Long text shows its end, where the typing happens.
    while (!empty && shown.size() > 1 && r.textWidth(shown, sz) > width) {
        std::size_t cut = 1;
        while (cut < shown.size() && isUtf8Continuation(shown[cut]))
            ++cut;
        shown.erase(0, cut);
    }
    if (empty && r.textWidth(shown, sz) > width) sz *= width / r.textWidth(shown, sz);
    const float w = shown.empty() ? 0 : r.textWidth(shown, sz);
    const float left = p.x - width / 2;
    if (!shown.empty())
        r.text(shown, {empty ? p.x : left + w / 2, p.y}, sz, empty ? placeholderColor : textColor);
    // A caret after the text while the field has the focus.
    if (focused_) {
        const float x = empty ? left : left + w + 4 * s;
        r.fillRect({x + 3 * s, p.y}, {6 * s, sz * 1.1f}, 0, textColor);
    }
}

void VerticalLayout::update() {
    GameObject& self = gameObject();
    int n = 0;
    for (ObjectId id : self.children()) {
        GameObject* c = engine().find(id);
        if (!c || c->destroyRequested()) continue;
        c->transform.position.x = 0;
        c->transform.position.y = spacing * static_cast<float>(n++);
    }
    if (GameObject* hint = emptyHint.get(); hint && hint->activeSelf() != (n == 0))
        hint->setActive(n == 0);
}

namespace {
// The object's first Shape, as get<Shape>() finds it, without a cast of each behaviour that
// draws nothing (colliders, bodies, scripts): this runs over every object several times a frame.
const Shape* firstShape(const GameObject& o) {
    for (const auto& b : o.behaviours()) {
        const Drawable* d = b->asDrawable();
        if (!d) continue;
        if (const auto* s = dynamic_cast<const Shape*>(d)) return s;
    }
    return nullptr;
}
}  // namespace

std::optional<int> coverLayer(Engine& e) {
    std::optional<int> top;
    // Every frame, so without allocating: the ids in place, not a list of the objects. The
    // cheap tests first; where the object sits in the hierarchy last.
    for (ObjectId id : e.objectOrder()) {
        GameObject* o = e.find(id);
        if (!o) continue;
        const Shape* sh = firstShape(*o);
        if (!sh || !sh->enabled() || !sh->screen || sh->color.a == 0 || sh->kind != "box" ||
            !o->activeInHierarchy())
            continue;
        const Vec2 c = sh->drawPosition();
        const Vec2 half = sh->size * (0.5f * std::abs(o->worldScale().x));
        if (c.x - half.x > 0 || c.x + half.x < kDesignWidth || c.y - half.y > 0 ||
            c.y + half.y < kDesignHeight)
            continue;
        if (!top || sh->layer > *top) top = sh->layer;
    }
    return top;
}

bool reachable(Engine& e, const Drawable& d) {
    const GameObject& o = d.gameObject();
    if (!o.activeInHierarchy() || !d.enabled()) return false;
    if (const auto* b = dynamic_cast<const Button*>(&d); b && !b->interactable) return false;
    const std::optional<int> cover = coverLayer(e);
    return !cover || d.layer > *cover;
}

void UiInput::dispatch(Engine& e) {
    const Pointer& ptr = e.input.pointer;
    const PointerEventData ev{ptr.screen};
    // The focused text field: a press elsewhere, or the field going away, lets go of it.
    TextInput* field = nullptr;
    if (GameObject* o = focus_.get(); o && o->activeInHierarchy()) field = o->get<TextInput>();
    // A press of keyboard or gamepad aiming starts at the ball: it is no tap on a field or button.
    const bool tap = ptr.down && !ptr.aim;
    TextInput* hit = tap ? pressedAt<TextInput>(e, ptr.screen) : nullptr;
    if (ptr.down) {
        if (field && field != hit) field->focused_ = false;
        field = hit;
        if (field) field->focused_ = true;
        focus_ = field ? field->gameObject().handle() : ObjectHandle{};
    }
    if (!field) {
        if (GameObject* o = focus_.get())
            if (TextInput* t = o->get<TextInput>()) t->focused_ = false;
        focus_ = {};
    } else if (!e.input.text.empty() || e.input.backspaces > 0) {
        field->type(e.input.text, e.input.backspaces);
    }
    e.input.textFocused = field != nullptr;
    if (ptr.down) {
        // A text field drawn over a button takes the press for itself.
        Button* b = tap ? pressedAt<Button>(e, ptr.screen) : nullptr;
        if (b && hit && hit->layer >= b->layer) b = nullptr;
        if (b && b->interactable) {
            b->pressed_ = true;
            pressed_ = b->gameObject().handle();
        }
        if (PointerArea* a = pressedAt<PointerArea>(e, ptr.screen)) {
            area_ = a->gameObject().handle();
            for (const Binding& bind : a->onPointerDown)
                bind.invoke(&ev);
        }
        last_ = ptr.screen;
    } else if (ptr.held && ptr.screen != last_) {
        last_ = ptr.screen;
        if (GameObject* o = area_.get(); o && o->activeInHierarchy()) {
            if (PointerArea* a = o->get<PointerArea>()) {
                for (const Binding& bind : a->onDrag)
                    bind.invoke(&ev);
            }
        }
    }
    if (ptr.up) {
        if (GameObject* o = pressed_.get()) {
            Button* b = o->get<Button>();
            if (b) b->pressed_ = false;
            if (b && o->activeInHierarchy() && b->enabled() && b->interactable &&
                b->contains(ptr.screen))
                b->click();
        }
        pressed_ = {};
        if (GameObject* o = area_.get()) {
            if (PointerArea* a = o->get<PointerArea>()) {
                for (const Binding& bind : a->onPointerUp)
                    bind.invoke(&ev);
            }
        }
        area_ = {};
    }
}

}  // namespace hv
