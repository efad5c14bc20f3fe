// A floating on-screen joystick: appears where the finger goes down, its knob follows the drag
// within a radius, and it reports the drag's direction as a unit vector.
#pragma once

#include "platform/core/reflect.h"

namespace hv {

class MovementJoystick : public Behaviour {
  public:
    ObjectRef joystick;    // the knob
    ObjectRef joystickBG;  // the ring; its height sets the radius
    Vec2 joystickVec;

    void start() override;
    void PointerDown();
    void Drag(const PointerEventData& e);
    void PointerUp();

    float radius() const { return joystickRadius_; }
    static void describe(ClassBuilder<MovementJoystick>& c) {
        c.field("joystick", &MovementJoystick::joystick)
            .field("joystickBG", &MovementJoystick::joystickBG)
            .op("PointerDown", &MovementJoystick::PointerDown)
            .op("Drag", &MovementJoystick::Drag)
            .op("PointerUp", &MovementJoystick::PointerUp);
    }

  private:
    void place(const ObjectRef& o, Vec2 at);
    Vec2 joystickTouchPos_;
    Vec2 joystickOriginalPos_;
    float joystickRadius_ = 0;
};

}  // namespace hv
