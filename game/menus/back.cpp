/*
 * Routes a back press to one place: the top panel's close button if there is one, otherwise the
 * scene's bindings. CloseOutside works separately, testing pointer presses against its card.
 */
#include "game/menus/back.h"

#include <cmath>

#include "platform/render/ui.h"

namespace hv {

namespace {
// The close button of the panel drawn on top, if a panel is open.
Button* openPanelCloser(Engine& e) {
    Button* best = nullptr;
    for (GameObject* o : e.findAllWithTag("Back")) {
        Button* b = o->get<Button>();
        if (!b || !o->activeInHierarchy() || !b->enabled() || !b->interactable) continue;
        // Layer decides first, then order; on a full tie the later button found wins.
        if (!best || b->layer > best->layer || (b->layer == best->layer && b->order >= best->order))
            best = b;
    }
    return best;
}
}  // namespace

void BackKey::update() {
    if (engine().input.back) Back();
}

void BackKey::Back() {
    if (Button* closer = openPanelCloser(engine())) {
        closer->click();
        return;
    }
    for (const Binding& b : onBack) {
        // A step may destroy this object, and the list being walked belongs to it, so the
        // remaining steps are dropped once the handle is dead.
        if (!gameObject().handle().alive()) return;
        b.invoke();
    }
}

void BackKey::AskQuit() {
    playSfx("Click");
    show(quitPanel);
}

void BackKey::Stay() {
    playSfx("Click");
    show(quitPanel, false);
}

void BackKey::Quit() {
    playSfx("Click");
    engine().requestQuit();
}

void CloseOutside::update() {
    const Pointer& p = engine().input.pointer;
    const Shape* box = card.get<Shape>();
    if (!p.down || !box) return;
    const Vec2 c = box->drawPosition();
    const Vec2 half = box->size * 0.5f;
    // drawPosition is the card's centre, so half the size is compared each way; a press exactly on
    // the edge counts as inside.
    if (std::abs(p.screen.x - c.x) <= half.x && std::abs(p.screen.y - c.y) <= half.y) return;
    for (const Binding& b : onOutside)
        b.invoke();
}

}  // namespace hv
