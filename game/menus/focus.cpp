#include "game/menus/focus.h"

#include <algorithm>
#include <cmath>

#include "game/shooting/key_aim.h"
#include "platform/core/engine.h"
#include "platform/render/camera.h"
#include "platform/render/ui.h"

namespace hv {

namespace {

Drawable* focusable(GameObject& o) {
    if (Button* b = o.get<Button>()) return b;
    if (TextInput* t = o.get<TextInput>()) return t;
    return nullptr;
}

// Buttons whose centres lie this close in height share a row.
constexpr float kRowSlack = 40;
// The default focus skips the top bar (home, wallet, wheel) when there is more below it.
constexpr float kTopBar = 0.15f * kDesignHeight;

bool readingOrder(const Drawable* a, const Drawable* b) {
    const Vec2 p = a->drawPosition(), q = b->drawPosition();
    if (std::abs(p.y - q.y) > kRowSlack) return p.y < q.y;
    return p.x < q.x;
}

Drawable* firstChoice(const std::vector<Drawable*>& all) {
    for (Drawable* d : all)
        if (d->drawPosition().y > kTopBar) return d;
    return all.empty() ? nullptr : all.front();
}

}  // namespace

void MenuFocus::targets(Engine& e, std::vector<Drawable*>& out) {
    out.clear();
    for (ObjectId id : e.objectOrder()) {
        GameObject* o = e.find(id);
        Drawable* d = o ? focusable(*o) : nullptr;
        if (d && reachable(e, *d)) out.push_back(d);
    }
    std::stable_sort(out.begin(), out.end(), readingOrder);
}

bool MenuFocus::anyTarget(Engine& e) {
    for (ObjectId id : e.objectOrder()) {
        GameObject* o = e.find(id);
        Drawable* d = o ? focusable(*o) : nullptr;
        if (d && reachable(e, *d)) return true;
    }
    return false;
}

Drawable* MenuFocus::focused() const {
    GameObject* o = focus_.get();
    return o ? focusable(*o) : nullptr;
}

void MenuFocus::mark(Drawable* d) {
    if (GameObject* o = marked_.get())
        if (Drawable* old = focusable(*o)) old->keyFocus = false;
    marked_ = d ? d->gameObject().handle() : ObjectHandle{};
    if (d) d->keyFocus = true;
}

void MenuFocus::move(Engine&, const std::vector<Drawable*>& all, Vec2 dir, int step) {
    Drawable* now = focused();
    const auto at = std::find(all.begin(), all.end(), now);
    if (at == all.end()) {
        if (Drawable* d = firstChoice(all)) focus_ = d->gameObject().handle();
        return;
    }
    if (step != 0) {
        const auto n = static_cast<long>(all.size());
        const long i = ((at - all.begin()) + step) % n;
        focus_ = all[static_cast<std::size_t>(i < 0 ? i + n : i)]->gameObject().handle();
        return;
    }
    // The nearest target that way, straight lines preferred over diagonals.
    const Vec2 from = now->drawPosition();
    Drawable* best = nullptr;
    float bestScore = 0;
    for (Drawable* d : all) {
        const Vec2 v = d->drawPosition() - from;
        const float along = v.x * dir.x + v.y * dir.y;
        const float across = std::abs(v.x * dir.y - v.y * dir.x);
        if (along < 1) continue;
        const float score = along + 2 * across;
        if (!best || score < bestScore) {
            best = d;
            bestScore = score;
        }
    }
    if (best) focus_ = best->gameObject().handle();
}

void MenuFocus::frameBegun(Engine& e) {
    Input& in = e.input;
    const Controls& c = in.controls;
    if (releaseNext_) {
        releaseNext_ = false;
        if (in.pointer.held && !in.pointer.aim) in.release(in.pointer.screen);
    }
    // The mouse or a finger: the player points, the focus is not needed.
    if (in.pointer.down && !in.pointer.aim) shown_ = false;
    // A scene just loaded: its objects start in this frame (the ball among them), so where
    // the focus goes is decided in the next one.
    if (e.sceneLoadCount() != loads_) {
        loads_ = e.sceneLoadCount();
        mark(nullptr);
        return;
    }

    // Whether there is a shot to aim: asked only when a key or stick makes it matter (finding
    // the target walks the scene), and once a frame at most.
    int aimableNow = -1;
    auto aimable = [&] {
        if (aimableNow < 0) aimableNow = KeyAim::target(e) != nullptr ? 1 : 0;
        return aimableNow == 1;
    };
    Vec2 dir;
    int step = 0;
    if (c.wentDown(Control::Up)) dir = {0, -1};
    if (c.wentDown(Control::Down)) dir = {0, 1};
    if (c.wentDown(Control::Left)) dir = {-1, 0};
    if (c.wentDown(Control::Right)) dir = {1, 0};
    // A stick pushed past the step counts once, until it comes back.
    auto crossed = [](float now, float before) {
        return std::abs(now) >= kStickStep && std::abs(before) < kStickStep;
    };
    if (crossed(c.stick.x, lastStick_.x)) dir = {c.stick.x > 0 ? 1.f : -1.f, 0};
    if (crossed(c.stick.y, lastStick_.y)) dir = {0, c.stick.y > 0 ? 1.f : -1.f};
    // Arrows, d-pad and stick aim while there is a shot to aim and the focus is hidden.
    if ((dir.x != 0 || dir.y != 0) && !shown_ && aimable()) dir = {};
    lastStick_ = c.stick;
    if (c.wentDown(Control::FocusNext)) step = 1;
    if (c.wentDown(Control::FocusPrevious)) step = -1;
    // In a menu, Enter or the south button first shows where the focus is.
    const bool wake = !shown_ && c.wentDown(Control::Confirm) && !aimable();
    const bool moved = dir.x != 0 || dir.y != 0 || step != 0 || wake;
    if (!shown_ && !moved) {
        mark(nullptr);
        return;
    }
    std::vector<Drawable*>& all = all_;
    targets(e, all);
    const bool reveal = !shown_ && moved && !all.empty();
    if (moved && !all.empty()) {
        shown_ = true;
        // The first press shows where the focus is; the next ones move it.
        if (reveal && std::find(all.begin(), all.end(), focused()) == all.end())
            move(e, all, {}, 0);
        else if (!reveal)
            move(e, all, dir, step);
    }
    Drawable* now = focused();
    if (shown_ && !moved && std::find(all.begin(), all.end(), now) == all.end()) {
        // The focused button went away (a panel closed, another scene): the first one instead,
        // unless there is a shot to aim now (the next level began): then the keys aim.
        now = aimable() ? nullptr : firstChoice(all);
        shown_ = now != nullptr;
        focus_ = now ? now->gameObject().handle() : ObjectHandle{};
    }
    if (shown_ && now && !reveal && c.wentDown(Control::Confirm) && !in.pointer.held) {
        // A click through the primary pointer: down now, up over the button next frame.
        in.press(now->drawPosition());
        in.touchCount = std::max(in.touchCount, 1);
        releaseNext_ = true;
    }
    mark(shown_ ? now : nullptr);
}

}  // namespace hv
