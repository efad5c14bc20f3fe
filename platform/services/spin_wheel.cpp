#include "platform/services/spin_wheel.h"

#include <cmath>

#include "platform/core/engine.h"
#include "platform/services/clock.h"

namespace hv {

int sectorIndex(float angleDegrees, int sectors) {
    return static_cast<int>(std::floor(angleDegrees / 360.f * static_cast<float>(sectors))) + 1;
}

void StepSpinWheel::spin() {
    GameObject* o = target_.get();
    if (!o) return;
    ++running_;
    o->engine().scheduler().start(o->id(), run(Random::shared().range(kMinRun, kMaxRun)));
}

Routine StepSpinWheel::run(float runTime) {
    float remaining = runTime, passed = 0;
    for (;;) {
        co_await wait(kStep);
        GameObject* o = target_.get();
        if (!o) co_return;  // the routine ends with its object; this never runs then
        remaining -= kStep;
        passed += kStep;
        // Speeds up to the top speed, then slows to rest over the last second.
        const float turn = remaining > kSlowDown ? kTopSpeed * passed / (runTime - kSlowDown)
                                                 : kTopSpeed * remaining / kSlowDown;
        float a = std::fmod(o->transform.rotation + turn, 360.f);
        if (a < 0) a += 360.f;
        o->transform.rotation = a;
        if (remaining <= 0) break;
    }
    --running_;
    const GameObject* o = target_.get();
    report(sectorIndex(o ? o->transform.rotation : 0.f, sectors_));
}

}  // namespace hv
