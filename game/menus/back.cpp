#include "game/menus/back.h"

#include "platform/render/ui.h"

namespace hv {

namespace {
// The close button of the panel drawn on top, if a panel is open.
Button* openPanelCloser(Engine& e) {
    Button* best = nullptr;
    for (GameObject* o : e.findAllWithTag("Back")) {
        Button* b = o->get<Button>();
        if (!b || !o->activeInHierarchy() || !b->enabled() || !b->interactable) continue;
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

}  // namespace hv
