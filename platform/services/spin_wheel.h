// The spin-wheel component: turns an object for a random time and reports the sector where it
// stops. StepSpinWheel is the desktop implementation (waiting routines on game time, run times
// drawn from Random::shared()); ScriptedSpinWheel is the test double, stopped where a test says.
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

class StepSpinWheel : public SpinWheel {
  public:
    static constexpr float kMinRun = 1.2f, kMaxRun = 3.0f;  // seconds
    static constexpr float kStep = 0.01f;                   // seconds of game time per step
    static constexpr float kTopSpeed = 20;                  // degrees per step
    static constexpr float kSlowDown = 1.0f;                // the last second slows to rest

    void spin() override;
    int running() const override { return running_; }

  private:
    Routine run(float runTime);
    int running_ = 0;
};

class ScriptedSpinWheel : public SpinWheel {
  public:
    int spins = 0;
    void spin() override {
        ++spins;
        ++running_;
    }
    int running() const override { return running_; }
    // Ends the oldest run at `sector`.
    void stopAt(int sector) {
        if (running_ == 0) return;
        --running_;
        report(sector);
    }

  private:
    int running_ = 0;
};

}  // namespace hv
