// Box2D times every phase of every step for its profile (b2World::GetProfile), reading the
// wall clock a dozen times per step. This game never reads that profile, and on virtual
// machines each clock read costs more than the physics itself: the aim prediction's 50 steps a
// frame spent two thirds of their time there. These definitions take the place of the library's
// (the dynamic linker lets the program's own symbols win), so the timer costs nothing.
#include <box2d/b2_timer.h>

#include "platform/physics/world.h"

b2Timer::b2Timer() {}
void b2Timer::Reset() {}
float b2Timer::GetMilliseconds() const {
    return 0.f;
}

namespace hv {
// Referenced by the physics world so this file is always linked in.
bool box2dProfilingDisabled() {
    b2Timer t;
    return t.GetMilliseconds() == 0.f;
}
}  // namespace hv
