/*
 * Finds the camera the scene is seen through, preferring the cached one while it is active, and
 * maps screen points through it.
 */
#include "platform/render/camera.h"

#include "platform/core/engine.h"

namespace hv {

Camera* mainCamera(const Engine& engine) {
    CameraCache* cache = engine.extension<CameraCache>();
    if (GameObject* o = cache ? cache->camera.get() : nullptr; o && o->activeInHierarchy()) {
        if (Camera* c = o->get<Camera>()) return c;
    }
    Camera* fallback = nullptr;
    for (ObjectId id : engine.objectOrder()) {
        GameObject* o = engine.find(id);
        if (!o || !o->live() || !o->activeInHierarchy()) continue;
        if (Camera* c = o->get<Camera>()) {
            if (o->tag == "MainCamera") {
                if (cache) cache->camera = o->handle();
                return c;
            }
            // Never cached, so a tagged camera takes over as soon as one is active.
            if (!fallback) fallback = c;
        }
    }
    return fallback;
}

// Without a camera the default view applies: (540, 960) maps to (0, 0).
Vec2 screenToWorld(const Engine& engine, Vec2 screen) {
    const Camera* cam = mainCamera(engine);
    return (cam ? cam->view() : CameraView{}).screenToWorld(screen);
}

}  // namespace hv
