// The physics part of an engine: the running scene's default world, the private worlds of scenes
// made with one, automatic or script-driven stepping, and the body of each object. It plugs into
// the core through the engine's hooks (extension.h): worlds step after each fixed step's
// fixedUpdate() calls, every loaded scene gets a fresh default world, and bodies follow their
// objects from scene to scene.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/core/extension.h"
#include "platform/core/math.h"
#include "platform/physics/world.h"

namespace hv {

class Physics : public EngineExtension {
  public:
    Physics(Engine& engine, Vec2 gravity);

    // The world objects of `scene` live in: its own one, or the running scene's default world.
    PhysicsWorld* worldOf(SceneId scene) const;
    PhysicsWorld& defaultWorld() const { return *defaultWorld_; }
    // Process-wide: when false, no world advances unless a script steps it.
    bool autoSimulation() const { return autoSimulation_; }
    void setAutoSimulation(bool on) { autoSimulation_ = on; }

    void fixedUpdatesDone(Engine&, double fixedDt) override;
    void sceneReplaced(Engine&) override;
    void sceneCreated(Engine&, const Scene& scene) override;
    void sceneRemoved(Engine&, SceneId scene) override;
    void objectMoved(Engine&, GameObject& obj, SceneId from) override;

  private:
    Engine& engine_;
    Vec2 gravity_;
    std::unique_ptr<PhysicsWorld> defaultWorld_;
    // Private worlds in the order their scenes were made (the order they step in).
    std::vector<std::pair<SceneId, std::unique_ptr<PhysicsWorld>>> ownWorlds_;
    bool autoSimulation_ = true;
};

// The physics part of `engine` (registerPlatformClasses adds one to every engine).
Physics& physics(const Engine& engine);
// The body of an object, when it has one (its rigid body or colliders create it).
Body* bodyOf(const GameObject& obj);
// The object's body, created and placed in its scene's world when it has none yet.
Body& ensureBody(GameObject& obj);

}  // namespace hv
