#include "game/level/shots.h"

#include <string>

#include "game/common.h"
#include "game/level/outcome.h"
#include "game/shooting/ball_control.h"

namespace hv {

void Right3::start() {
    BallControl::inputen = true;  // a previous attempt may have left it off
    outOfMovesScreen = findTagged<OutOfMovesScreen>(engine(), "OutOfMovesScreen");
}

Routine Right3::countShot() {
    co_await wait(0);  // the shot is counted on the next frame
    ++touches;
}

Routine Right3::outOfMoves() {
    co_await wait(kOutOfMovesDelay);
    restWaitPending_ = false;
    if (outOfMovesScreen) outOfMovesScreen->Setup();
}

void Right3::update() {
    if (engine().input.pointer.up) startRoutine(countShot());
    if (touches < touchLimiter) return;
    BallControl::inputen = false;
    GameObject* ball = engine().findWithTag("Player");
    Rigidbody* rb = ball ? ball->get<Rigidbody>() : nullptr;
    if (!rb) return;
    const Vec2 v = rb->velocity();
    // The first frame at rest starts the wait that shows the screen (and freezes time). No
    // other starts while it is pending, so routines do not pile up behind the frozen screen.
    if (v.x * v.x + v.y * v.y < kRestSpeedSquared && !restWaitPending_) {
        restWaitPending_ = true;
        startRoutine(outOfMoves());
    }
}

void Counter::update() {
    if (!engine().input.pointer.up || count <= 0) return;
    --count;
    std::string label = "x";
    label += std::to_string(count);
    setLabel(counterText, label);
}

}  // namespace hv
