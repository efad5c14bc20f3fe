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

void Button::draw(Renderer& r) {
    const Vec2 p = drawPosition();
    // A pressed button sinks, shrinks a touch and darkens; a locked one is greyed out. Only the
    // drawing changes: the button's area stays where the finger went down.
    const float s = std::abs(gameObject().worldScale().x) * (pressed_ ? 0.96f : 1.f);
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
        const TextFit& f = labelFit(r);
        r.text(f.lines.empty() ? std::string_view(label) : std::string_view(f.lines[0]), at,
               f.size * s, lc);
    }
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
