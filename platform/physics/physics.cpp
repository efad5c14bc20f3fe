/*
 * Picks the physics world an object lives in and steps the worlds. Objects of a scene with its own
 * world live there, and the others share the default world. After the fixed updates the default
 * world steps first, then the private ones. When an object changes scene or the default world is
 * replaced, its body is rebuilt in the new world.
 */
#include "platform/physics/physics.h"

#include <algorithm>

#include "platform/core/engine.h"

namespace hv {

Physics::Physics(Engine& engine, Vec2 gravity)
    : engine_(engine),
      gravity_(gravity),
      defaultWorld_(std::make_unique<PhysicsWorld>(&engine, gravity)) {}

PhysicsWorld* Physics::worldOf(SceneId scene) const {
    for (const auto& [id, world] : ownWorlds_) {
        if (id == scene) return world.get();
    }
    return defaultWorld_.get();
}

void Physics::fixedUpdatesDone(Engine&, double fixedDt) {
    if (!autoSimulation_) return;
    const float dt = static_cast<float>(fixedDt);
    defaultWorld_->step(dt);
    for (std::size_t i = 0; i < ownWorlds_.size(); ++i)
        ownWorlds_[i].second->step(dt);
}

// Every scene starts with a fresh default world, so a level plays the same whatever was played
// before it. Bodies of objects kept through the load move over.
void Physics::sceneReplaced(Engine& engine) {
    // The old world must live until its bodies have moved: its destructor detaches those still in
    // it, which drops their fixtures and settings.
    auto fresh = std::make_unique<PhysicsWorld>(&engine_, gravity_);
    for (ObjectId id : engine.objectOrder()) {
        GameObject* o = engine.find(id);
        Body* b = o ? bodyOf(*o) : nullptr;
        if (b && b->world() == defaultWorld_.get()) b->moveTo(*fresh);
    }
    defaultWorld_ = std::move(fresh);
}

void Physics::sceneCreated(Engine&, const Scene& scene) {
    if (scene.ownPhysicsWorld)
        ownWorlds_.emplace_back(scene.id, std::make_unique<PhysicsWorld>(&engine_, gravity_));
}

void Physics::sceneRemoved(Engine&, SceneId scene) {
    std::erase_if(ownWorlds_, [scene](const auto& w) { return w.first == scene; });
}

void Physics::objectMoved(Engine&, GameObject& obj, SceneId from) {
    PhysicsWorld* to = worldOf(obj.scene());
    if (Body* b = bodyOf(obj); b && worldOf(from) != to) b->moveTo(*to);
}

Physics& physics(const Engine& engine) {
    return *engine.extension<Physics>();
}

Body* bodyOf(const GameObject& obj) {
    // The cast is unchecked, so an object's part has to be a Body.
    return static_cast<Body*>(obj.part());
}

Body& ensureBody(GameObject& obj) {
    Body& b = obj.ensurePart<Body>();
    // A part that already has a body keeps its world.
    if (!b.attached()) b.attach(obj, *physics(obj.engine()).worldOf(obj.scene()));
    return b;
}

}  // namespace hv
