// The home button: unfreezes game time and returns to the start scene.
#pragma once

#include "game/common.h"

namespace hv {

class Home : public Behaviour {
  public:
    void GoHome() {
        playSfx("Click");
        engine().setTimeScale(1);
        engine().loadScene(0);
    }
    static void describe(ClassBuilder<Home>& c) { c.op("GoHome", &Home::GoHome); }
};

}  // namespace hv
