// The back key (Escape on a desktop, the back button on a phone) goes one step back: an open
// panel closes through its own close button (the topmost visible button tagged "Back"), and
// with no panel open the scene's own step runs (`onBack`: home from a level, the quit question
// on the start scene). The quit question is a small panel of its own.
#pragma once

#include <vector>

#include "game/common.h"

namespace hv {

class BackKey : public Behaviour {
  public:
    std::vector<Binding> onBack;
    ObjectRef quitPanel;  // "Quit the game?", shown by AskQuit

    void update() override;
    // One step back, as a press of the back key.
    void Back();
    void AskQuit();
    void Stay();
    void Quit();

    static void describe(ClassBuilder<BackKey>& c) {
        c.field("onBack", &BackKey::onBack)
            .field("quitPanel", &BackKey::quitPanel)
            .op("Back", &BackKey::Back)
            .op("AskQuit", &BackKey::AskQuit)
            .op("Stay", &BackKey::Stay)
            .op("Quit", &BackKey::Quit);
    }
};

// A window or panel that a press outside its card closes (`onOutside`). Where the window lets
// such presses through (the name window's dim) the press goes on to whatever it was aimed at, so
// a small prompt never swallows a tap meant for the menu beside it; a panel whose dim takes the
// presses just closes.
class CloseOutside : public Behaviour {
  public:
    ObjectRef card;  // a screen box Shape: the window's own area
    std::vector<Binding> onOutside;

    void update() override;
    static void describe(ClassBuilder<CloseOutside>& c) {
        c.field("card", &CloseOutside::card).field("onOutside", &CloseOutside::onOutside);
    }
};

}  // namespace hv
