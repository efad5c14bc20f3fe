#include "platform/render/camera.h"

#include "platform/core/engine.h"

namespace hv {

// The engine's camera queries are defined here, above the core, which knows no cameras.
Camera* Engine::mainCamera() const {
    if (GameObject* o = cameraCache_.get(); o && o->activeInHierarchy()) {
        if (Camera* c = o->get<Camera>()) return c;
    }
    Camera* fallback = nullptr;
    for (ObjectId id : order_) {
        GameObject* o = find(id);
        if (!o || !o->live() || !o->activeInHierarchy()) continue;
        if (Camera* c = o->get<Camera>()) {
            if (o->tag == "MainCamera") {
                cameraCache_ = o->handle();
                return c;
            }
            if (!fallback) fallback = c;
        }
    }
    return fallback;
}

Vec2 Engine::screenToWorld(Vec2 screen) const {
    const Camera* cam = mainCamera();
    return (cam ? cam->view() : CameraView{}).screenToWorld(screen);
}

}  // namespace hv
