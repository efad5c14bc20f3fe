#include "platform/render/drawable.h"

#include "platform/render/camera.h"

namespace hv {

Vec2 Drawable::drawPosition() const {
    const Vec2 p = gameObject().worldPosition().xy();
    if (!screen) return p;
    return {anchor.x * kDesignWidth + p.x, anchor.y * kDesignHeight + p.y};
}

}  // namespace hv
