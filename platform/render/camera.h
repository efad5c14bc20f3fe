// The orthographic camera and the screen <-> world conversion. Screen space is the design
// resolution (1080 x 1920 pixels, origin top left, y down); world space is y up.
#pragma once

#include "platform/core/extension.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/reflect.h"

namespace hv {

constexpr float kDesignWidth = 1080;
constexpr float kDesignHeight = 1920;

struct CameraView {
    Vec2 center{0, 0};
    float orthoSize = 10;  // half the visible height, in world units
    Vec2 screenSize{kDesignWidth, kDesignHeight};

    float pixelsPerUnit() const { return screenSize.y / (2 * orthoSize); }
    Vec2 worldToScreen(Vec2 w) const {
        const float k = pixelsPerUnit();
        return {screenSize.x / 2 + (w.x - center.x) * k, screenSize.y / 2 - (w.y - center.y) * k};
    }
    Vec2 screenToWorld(Vec2 s) const {
        const float k = pixelsPerUnit();
        return {center.x + (s.x - screenSize.x / 2) / k, center.y - (s.y - screenSize.y / 2) / k};
    }
    float halfWidth() const { return orthoSize * screenSize.x / screenSize.y; }
};

class Camera : public Behaviour {
  public:
    float orthoSize = 10;
    Color background{18, 26, 52, 255};

    CameraView view() const {
        const Vec3 p = gameObject().worldPosition();
        return {{p.x, p.y}, orthoSize, {kDesignWidth, kDesignHeight}};
    }
    Vec2 screenToWorld(Vec2 s) const { return view().screenToWorld(s); }
    Vec2 worldToScreen(Vec2 w) const { return view().worldToScreen(w); }

    static void describe(ClassBuilder<Camera>& c) {
        c.field("orthoSize", &Camera::orthoSize).field("background", &Camera::background);
    }
};

// The camera tagged "MainCamera", else the first camera, of the active objects.
Camera* mainCamera(const Engine& engine);
// A screen position (design pixels) in the world under the main camera.
Vec2 screenToWorld(const Engine& engine, Vec2 screen);

// Remembers the main camera between frames (cleared when a scene replaces the old ones).
class CameraCache : public EngineExtension {
  public:
    ObjectHandle camera;
    void sceneReplaced(Engine&) override { camera = {}; }
};

}  // namespace hv
