// Base of everything the renderer draws: sorted by layer, then order, then creation.
#pragma once

#include "platform/core/object.h"

namespace hv {

class Renderer;

class Drawable : public Behaviour {
  public:
    int layer = 0;
    int order = 0;

    Drawable* asDrawable() override { return this; }
    virtual void draw(Renderer& r) = 0;
};

}  // namespace hv
