// The spin-wheel component: turns an object for a random time and reports the sector where it
// stops. StepSpinWheel is the desktop implementation (steps on the engine's unscaled time, run
// times drawn from Random::shared()); the test double is in
// tests/doubles.h.
#pragma once

#include <functional>
#include <vector>

#include "platform/core/object.h"

namespace hv {

// The sector (1 to n) that covers `angleDegrees` (0 <= angle < 360) on a wheel of n equal
// sectors: sector k covers 360/n * (k - 1) up to 360/n * k. Computed in single precision.
int sectorIndex(float angleDegrees, int sectors);

class SpinWheel {
  public:
    using Result = std::function<void(int sector)>;
    virtual ~SpinWheel() = default;

    void setSectors(int n) { sectors_ = n; }
    int sectors() const { return sectors_; }
    // The object that turns; its rotation (degrees, counter-clockwise) is the wheel's angle.
    void setTarget(GameObject& target) { target_ = target.handle(); }
    // Called once per run, with the sector where the wheel came to rest.
    void addResultCallback(Result cb) { callbacks_.push_back(std::move(cb)); }
    // Starts a run. Runs are independent: a second start while one is going runs alongside.
    virtual void spin() = 0;
    // Runs started that have not reported yet.
    virtual int running() const = 0;
    // Called once a frame by the wheel's owner: moves the runs on.
    virtual void tick() {}
    // Brings every run to rest at once, reporting each.
    virtual void finish() {}

  protected:
    void report(int sector) const {
        for (const Result& cb : callbacks_)
            cb(sector);
    }
    ObjectHandle target_;
    int sectors_ = 8;

  private:
    std::vector<Result> callbacks_;
};

// A run turns in steps of kStep seconds of unscaled time, at most one step a frame: a paid spin
// keeps turning, and pays, when the game's time stands still (a contest round that just ended).
class StepSpinWheel : public SpinWheel {
  public:
    static constexpr float kMinRun = 1.2f, kMaxRun = 3.0f;  // seconds
    static constexpr float kStep = 0.01f;                   // seconds per step
    static constexpr float kTopSpeed = 20;                  // degrees per step
    static constexpr float kSlowDown = 1.0f;                // the last second slows to rest

    void spin() override;
    int running() const override { return static_cast<int>(runs_.size()); }
    void tick() override;
    void finish() override;

  private:
    struct Run {
        float runTime, remaining, passed;
        double nextStepAt;  // unscaled seconds
    };
    // One step of `run` on the target; true when the run has come to rest.
    bool step(Run& run, GameObject& target) const;
    // Takes the runs that came to rest out of the list, then reports them.
    void reportFinished(std::vector<Run>& done);
    std::vector<Run> runs_;
};

}  // namespace hv
