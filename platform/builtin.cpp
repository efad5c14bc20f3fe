#include "platform/builtin.h"

#include "platform/audio/audio.h"
#include "platform/core/engine.h"
#include "platform/core/reflect.h"
#include "platform/physics/components.h"
#include "platform/physics/physics.h"
#include "platform/prefs/store.h"
#include "platform/render/animator.h"
#include "platform/render/camera.h"
#include "platform/render/components.h"
#include "platform/render/sprites.h"
#include "platform/render/ui.h"

namespace hv {

namespace {

// The preference store as a part of the engine: made from the engine's settings and handed to
// it, written out when a scene loads, when the app is paused and when it quits.
class StorePart : public EngineExtension {
  public:
    explicit StorePart(Engine& engine) : store_(engine.config().prefsFile) {
        engine.attachStore(store_);
    }
    void sceneLoading(Engine&) override { store_.flush(); }
    void paused(Engine&, bool paused) override {
        if (paused) store_.flush();
    }
    void shutdown(Engine&) override { store_.flush(); }

  private:
    PrefStore store_;
};

}  // namespace

void registerPlatformClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    // The parts above the core that hear of every frame: the store, physics, sound, and the
    // UI's pointer routing.
    addEngineExtension("store", [](Engine& e) { return std::make_unique<StorePart>(e); });
    addEngineExtension("physics",
                       [](Engine& e) { return std::make_unique<Physics>(e, e.config().gravity); });
    addEngineExtension(
        "audio", [](Engine& e) { return std::make_unique<AudioSystem>(e.config().contentDir); });
    addEngineExtension("ui", [](Engine&) { return std::make_unique<UiInput>(); });
    addEngineExtension("camera", [](Engine&) { return std::make_unique<CameraCache>(); });
    auto& reg = ClassRegistry::get();
    reg.add<Camera>("Camera");
    reg.add<Shape>("Shape");
    reg.add<Text>("Text");
    reg.add<LineRenderer>("LineRenderer");
    reg.add<Rigidbody>("Rigidbody");
    reg.add<CircleCollider>("CircleCollider");
    reg.add<BoxCollider>("BoxCollider");
    reg.add<PolygonCollider>("PolygonCollider");
    reg.add<EdgeCollider>("EdgeCollider");
    reg.add<AudioSource>("AudioSource");
    reg.add<BallSprite>("BallSprite");
    reg.add<Button>("Button");
    reg.add<TextInput>("TextInput");
    reg.add<VerticalLayout>("VerticalLayout");
    reg.add<Animator>("Animator");
    reg.add<PointerArea>("PointerArea");
}

}  // namespace hv
