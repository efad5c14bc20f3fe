/*
 * Turns a press, drag and release into the direction held in joystickVec. The press fixes the
 * centre that drags are measured from, so PointerDown has to come before Drag; start supplies the
 * knob's reach and the resting place PointerUp returns to.
 */
#include "game/level/joystick.h"

#include "game/common.h"
#include "platform/render/components.h"

namespace hv {

void MovementJoystick::place(const ObjectRef& o, Vec2 at) {
    if (GameObject* g = o.get()) g->transform.position = {at.x, at.y, 0};
}

void MovementJoystick::start() {
    show(joystick, false);
    show(joystickBG, false);
    if (GameObject* bg = joystickBG.get()) {
        joystickOriginalPos_ = bg->transform.position.xy();
        const Shape* ring = bg->get<Shape>();
        const float height = ring ? (ring->kind == "circle" ? 2 * ring->radius : ring->size.y) : 0;
        // A circle of radius 100 at scale 1 is 200 high and gives a reach of 50.
        joystickRadius_ = height * bg->transform.scale.y * 0.25f;
    }
}

void MovementJoystick::PointerDown() {
    show(joystick);
    show(joystickBG);
    const Vec2 p = engine().input.pointer.screen;
    place(joystick, p);
    place(joystickBG, p);
    joystickTouchPos_ = p;
}

void MovementJoystick::Drag(const PointerEventData& e) {
    show(joystick);
    show(joystickBG);
    const Vec2 d = e.position - joystickTouchPos_;
    const float dist = d.length();
    // A drag of (3, 4) gives (0.6, 0.8); near zero length the division is skipped.
    joystickVec = dist > 0.00001f ? d * (1.f / dist) : Vec2{0, 0};
    place(joystick,
          joystickTouchPos_ + joystickVec * (dist < joystickRadius_ ? dist : joystickRadius_));
}

void MovementJoystick::PointerUp() {
    show(joystick, false);
    show(joystickBG, false);
    joystickVec = {0, 0};
    place(joystick, joystickOriginalPos_);
    place(joystickBG, joystickOriginalPos_);
}

}  // namespace hv
