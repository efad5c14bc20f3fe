// Game time: one process-wide time scale, scaled and unscaled frame time, the fixed step.
#pragma once

#include <cstdint>

namespace hv {

struct Time {
    float timeScale = 1;
    double deltaTime = 0;          // scaled: 0 while the time scale is 0
    double unscaledDeltaTime = 0;  // wall-clock frame time (1/60 s in headless runs)
    double time = 0;               // scaled seconds since start
    double unscaledTime = 0;
    double fixedDeltaTime = 0.02;  // physics step, constant
    double accumulator = 0;        // scaled time not yet consumed by fixed steps
    uint64_t frameCount = 0;
    uint64_t fixedStepCount = 0;
};

}  // namespace hv
