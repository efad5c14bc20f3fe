#include "platform/render/ui.h"

#include <cmath>

#include "platform/core/engine.h"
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

// The topmost enabled T under the point: drawn last wins.
template <class T>
T* topmost(Engine& e, Vec2 p) {
    T* best = nullptr;
    for (GameObject* o : e.objects()) {
        if (!o->activeInHierarchy()) continue;
        T* t = o->get<T>();
        if (!t || !t->enabled() || !t->contains(p)) continue;
        if (!best || t->layer > best->layer || (t->layer == best->layer && t->order >= best->order))
            best = t;
    }
    return best;
}

}  // namespace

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

void Button::draw(Renderer& r) {
    const Vec2 p = drawPosition();
    const float s = std::abs(gameObject().worldScale().x);
    // A pressed button sinks a little and darkens; a locked one is greyed out.
    const Color face = !interactable ? Color{96, 102, 122, color.a}
                       : pressed_    ? shade(color, 0.8f)
                                     : color;
    const Vec2 at = pressed_ ? Vec2{p.x, p.y + 6} : p;
    if (!pressed_)
        r.fillRoundedRect({p.x, p.y + 10}, size * s, cornerRadius * s, Color{0, 0, 0, 70});
    r.fillRoundedRect(at, size * s, cornerRadius * s, face);
    r.fillRoundedRect({at.x, at.y - size.y * s * 0.22f}, {size.x * s * 0.9f, size.y * s * 0.3f},
                      cornerRadius * s * 0.5f,
                      Color{255, 255, 255, static_cast<uint8_t>(interactable ? 40 : 15)});
    if (!label.empty()) {
        const Color lc = interactable ? labelColor : Color{170, 176, 196, labelColor.a};
        r.text(label, at, labelSize * s, lc);
    }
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

void UiInput::dispatch(Engine& e) {
    const Pointer& ptr = e.input.pointer;
    const PointerEventData ev{ptr.screen};
    if (ptr.down) {
        if (Button* b = topmost<Button>(e, ptr.screen); b && b->interactable) {
            b->pressed_ = true;
            pressed_ = b->gameObject().handle();
        }
        if (PointerArea* a = topmost<PointerArea>(e, ptr.screen)) {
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
