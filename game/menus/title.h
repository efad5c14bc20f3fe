// A gentle up-and-down bob (and optional spin) for the start screen's title art.
#pragma once

#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/reflect.h"

namespace hv {

class TitleBob : public Behaviour {
  public:
    float amplitude = 0.25f;  // world units
    float period = 2.0f;      // seconds
    float spin = 0;           // degrees per second

    void start() override { baseY_ = gameObject().transform.position.y; }
    void update() override {
        const double t = engine().time.time;
        gameObject().transform.position.y =
            baseY_ + amplitude * static_cast<float>(std::sin(t * 2 * 3.14159265 / period));
        gameObject().transform.rotation += spin * static_cast<float>(engine().time.deltaTime);
    }

    static void describe(ClassBuilder<TitleBob>& c) {
        c.field("amplitude", &TitleBob::amplitude)
            .field("period", &TitleBob::period)
            .field("spin", &TitleBob::spin);
    }

  private:
    float baseY_ = 0;
};

}  // namespace hv
