#include "platform/builtin.h"

#include "platform/audio/audio.h"
#include "platform/core/engine.h"
#include "platform/core/reflect.h"
#include "platform/physics/components.h"
#include "platform/render/animator.h"
#include "platform/render/camera.h"
#include "platform/render/components.h"
#include "platform/render/sprites.h"
#include "platform/render/ui.h"

namespace hv {

void registerPlatformClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    // The parts above the core that hear of every frame: sound, and the UI's pointer routing.
    addEngineExtension("audio", [](Engine&) { return std::make_unique<AudioSystem>(); });
    addEngineExtension("ui", [](Engine&) { return std::make_unique<UiInput>(); });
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
