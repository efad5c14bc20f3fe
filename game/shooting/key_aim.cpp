#include "game/shooting/key_aim.h"

#include <algorithm>

#include "game/menus/focus.h"
#include "game/shooting/ball_control.h"
#include "game/shooting/ball_control_yedek.h"
#include "platform/core/engine.h"
#include "platform/render/camera.h"
#include "platform/render/ui.h"

namespace hv {

namespace {
Vec2 onScreen(Vec2 p) {
    return {std::clamp(p.x, 0.f, kDesignWidth), std::clamp(p.y, 0.f, kDesignHeight)};
}
}  // namespace

GameObject* KeyAim::target(Engine& e) {
    GameObject* ball = e.findWithTag("Player");
    if (!ball || !ball->activeInHierarchy() || coverLayer(e)) return nullptr;
    if (const BallControl* b = ball->get<BallControl>(); b && b->enabled())
        return BallControl::inputen ? ball : nullptr;
    const BallControlYedek* power = ball->get<BallControlYedek>();
    return power && power->enabled() ? ball : nullptr;
}

void KeyAim::frameBegun(Engine& e) {
    Input& in = e.input;
    const Controls& c = in.controls;
    if (releaseNext_) {
        releaseNext_ = false;
        if (in.pointer.held && in.pointer.aim) in.release(in.pointer.screen);
        aiming_ = false;
        return;
    }
    // The mouse or a finger took the pointer over.
    if (aiming_ && (!in.pointer.held || !in.pointer.aim)) aiming_ = false;
    MenuFocus* focus = e.extension<MenuFocus>();
    const bool focusShown = focus && focus->shown();
    const bool fire = c.wentDown(Control::Fire) || (c.wentDown(Control::Confirm) && !focusShown);
    const bool letGo = c.wentUp(Control::Fire) || (c.wentUp(Control::Confirm) && !focusShown);
    Vec2 step;
    const float k = c.isHeld(Control::Fine) ? kFineStep : kKeyStep;
    if (!focusShown) {
        step.x = k * (static_cast<float>(c.isHeld(Control::Right)) -
                      static_cast<float>(c.isHeld(Control::Left)));
        step.y = k * (static_cast<float>(c.isHeld(Control::Down)) -
                      static_cast<float>(c.isHeld(Control::Up)));
    }
    const float ks = c.isHeld(Control::Fine) ? kStickStep / 4 : kStickStep;
    step = step + c.stick * ks;
    const bool moves = step.x != 0 || step.y != 0;
    // No aim going on and no key or stick asking for one: nothing to do, whatever the target
    // (most frames; finding the target walks the scene).
    if (!aiming_ && !moves && !fire) return;
    GameObject* ball = target(e);
    if (!ball) {
        if (aiming_) {
            // A panel came up mid-aim: the pointer goes up, as a finger would be lifted.
            in.release(in.pointer.screen);
            aiming_ = false;
        } else if (fire && !in.pointer.held && (!focus || !MenuFocus::anyTarget(e))) {
            // Nothing to aim and nothing to focus: a tap, for whatever waits for one.
            in.press({kDesignWidth / 2, kDesignHeight / 2}, true);
            in.touchCount = std::max(in.touchCount, 1);
            releaseNext_ = true;
        }
        return;
    }
    if (!aiming_) {
        if (in.pointer.held) return;  // the mouse holds the pointer
        if (focus) focus->hide();
        const Camera* cam = mainCamera(e);
        const Vec3 at = ball->worldPosition();
        anchor_ = onScreen(cam ? cam->worldToScreen(at.xy()) : Vec2{});
        offset_ = {};
        in.press(anchor_, true);
        aiming_ = true;
    }
    if (!aiming_) return;
    // The drag may leave the screen (a ball near the floor is pulled down past the edge), but
    // not run away: no launcher reads a drag this long differently from a shorter one.
    offset_ = offset_ + step;
    offset_ = {std::clamp(offset_.x, -kReach, kReach), std::clamp(offset_.y, -kReach, kReach)};
    in.move(anchor_ + offset_);
    in.touchCount = std::max(in.touchCount, 1);
    if (letGo) {
        // A press and its release never share a frame: a quick tap lets go in the next one.
        if (in.pointer.down) {
            releaseNext_ = true;
        } else {
            in.release(in.pointer.screen);
            aiming_ = false;
        }
    }
}

}  // namespace hv
