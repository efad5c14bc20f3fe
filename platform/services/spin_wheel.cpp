/*
 * Turns a target object in fixed steps, each run speeding up and then slowing to rest, and reports
 * the sector under the final angle. spin() queues a run of random length, tick() advances the
 * queued runs, and finish() plays them out at once. All runs turn the same target, so their steps
 * add up.
 */
#include "platform/services/spin_wheel.h"

#include <cmath>

#include "platform/core/engine.h"
#include "platform/services/clock.h"

namespace hv {

int sectorIndex(float angleDegrees, int sectors) {
    // With 8 sectors, 100 degrees gives 2.22, floored to 2, so sector 3.
    return static_cast<int>(std::floor(angleDegrees / 360.f * static_cast<float>(sectors))) + 1;
}

void StepSpinWheel::spin() {
    GameObject* o = target_.get();
    if (!o) return;
    const float r = Random::shared().range(kMinRun, kMaxRun);
    runs_.push_back({r, r, 0, o->engine().time.unscaledTime + kStep});
}

bool StepSpinWheel::step(Run& run, GameObject& target) const {
    run.remaining -= kStep;
    run.passed += kStep;
    // Speeds up to the top speed, then slows to rest over the last second.
    const float turn = run.remaining > kSlowDown
                           ? kTopSpeed * run.passed / (run.runTime - kSlowDown)
                           : kTopSpeed * run.remaining / kSlowDown;
    float a = std::fmod(target.transform.rotation + turn, 360.f);
    if (a < 0) a += 360.f;
    target.transform.rotation = a;
    return run.remaining <= 0;
}

void StepSpinWheel::tick() {
    GameObject* o = target_.get();
    if (!o) {
        runs_.clear();  // nothing left to turn, nobody left to pay
        return;
    }
    const double now = o->engine().time.unscaledTime;
    std::vector<Run> done;
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (now + 1e-9 < it->nextStepAt) {
            ++it;
            continue;
        }
        // Counted from now, so late frames are not caught up: at 60 frames a second a 1.2-second
        // run, about 120 steps, lasts about 2 seconds.
        it->nextStepAt = now + kStep;
        if (step(*it, *o)) {
            done.push_back(*it);
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
    reportFinished(done);
}

void StepSpinWheel::finish() {
    GameObject* o = target_.get();
    std::vector<Run> done;
    // Emptied before reporting, so a run started by a callback is kept.
    done.swap(runs_);
    if (!o) return;
    for (Run& run : done)
        while (!step(run, *o)) {
        }
    reportFinished(done);
}

void StepSpinWheel::reportFinished(std::vector<Run>& done) {
    // Reported after the list is settled: a result callback may start the next run.
    for (std::size_t i = 0; i < done.size(); ++i) {
        const GameObject* o = target_.get();
        report(sectorIndex(o ? o->transform.rotation : 0.f, sectors_));
    }
}

}  // namespace hv
