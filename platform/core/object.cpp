/*
 * Implements objects, their behaviours and the handles that refer to them. Parents and children
 * are linked by id and looked up through the engine, while behaviours are owned outright. World
 * values are computed from the parent chain on each call, with nothing cached. Changes of active
 * or enabled state reach the engine and the behaviours' callbacks only once an object is live;
 * before that they just set flags.
 */
#include "platform/core/object.h"

#include <algorithm>
#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/reflect.h"

namespace hv {

// The engine is checked before it is used, so a handle that outlived its engine gives null instead
// of following a stale pointer.
GameObject* ObjectHandle::get() const {
    return engine && Engine::isLive(engine, engineSerial) ? engine->find(id) : nullptr;
}

ObjectHandle GameObject::handle() const {
    return {engine_, engine_->serial(), id_};
}

// Gives an existing object a new identity with default state, keeping its engine and the strings'
// memory. The old behaviours are destroyed without onDisable being called here.
void GameObject::reinit(ObjectId id, SceneId scene, std::string_view n) {
    name.assign(n);
    tag.assign("Untagged");
    transform = Transform{};
    id_ = id;
    scene_ = scene;
    parent_ = {};
    children_.clear();
    behaviours_.clear();
    partInUse_ = false;
    active_ = true;
    live_ = false;
    destroyRequested_ = false;
    destroyPending_ = false;
    persistent_ = false;
}

Engine& Behaviour::engine() const {
    return object_->engine();
}

// The routine is registered under the object's id, so the behaviour must already have been added
// to an object.
RoutineId Behaviour::startRoutine(Routine routine) {
    return engine().scheduler().start(object_->id(), std::move(routine));
}

void Behaviour::setEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    if (!object_ || !object_->live_ || !object_->activeInHierarchy()) return;
    if (on) {
        engine().activate(*object_);
    } else if (enableSent_) {
        // enableSent_ keeps the callbacks paired: onDisable runs only if the behaviour had been
        // told it was enabled. It is cleared first, so a nested call cannot send it twice.
        enableSent_ = false;
        onDisable();
    }
}

GameObject::GameObject(Engine& engine, ObjectId id, SceneId scene, std::string n)
    : name(std::move(n)), engine_(&engine), id_(id), scene_(scene) {}

GameObject::~GameObject() = default;

GameObject* GameObject::parent() const {
    return engine_->find(parent_);
}

bool GameObject::activeInHierarchy() const {
    for (const GameObject* o = this; o; o = o->parent()) {
        if (!o->active_) return false;
    }
    return true;
}

void GameObject::setActive(bool on) {
    if (active_ == on) return;
    // Must be taken before the flag changes. Under an inactive parent both readings are false, so
    // neither engine call is made.
    const bool was = activeInHierarchy();
    active_ = on;
    if (!live_) return;
    const bool now = activeInHierarchy();
    if (!was && now) engine_->activate(*this);
    if (was && !now) engine_->deactivate(*this);
}

// The local transform is kept, so the object's place in the world may jump. Null makes it a root
// that stays in its scene. Setting the same parent again moves it to the end of the list.
void GameObject::setParent(GameObject* p) {
    if (GameObject* old = parent()) std::erase(old->children_, id_);
    parent_ = p ? p->id_ : ObjectId{};
    if (p) {
        p->children_.push_back(id_);
        scene_ = p->scene_;
    }
}

// Scales the local offset, turns it, then adds the parent's place. With a parent at (10, 0),
// turned 90 degrees and scaled by 2, local (3, 0) becomes (6, 0), then (0, 6), and ends at (10,
// 6). Depth is only added.
Vec3 GameObject::worldPosition() const {
    const GameObject* p = parent();
    if (!p) return transform.position;
    const Vec3 base = p->worldPosition();
    const Vec2 s = p->worldScale();
    const float r = p->worldRotation() * 3.14159265f / 180.f;
    const float lx = transform.position.x * s.x, ly = transform.position.y * s.y;
    const float c = std::cos(r), sn = std::sin(r);
    return {base.x + lx * c - ly * sn, base.y + lx * sn + ly * c, base.z + transform.position.z};
}

// Undoes worldPosition in reverse order: subtract, turn back, divide by the scale. An axis with
// zero scale is divided by 1 to avoid infinity, though the object then still sits at the parent's
// place on that axis.
void GameObject::setWorldPosition(Vec3 w) {
    const GameObject* p = parent();
    if (!p) {
        transform.position = w;
        return;
    }
    const Vec3 base = p->worldPosition();
    const Vec2 s = p->worldScale();
    const float r = -p->worldRotation() * 3.14159265f / 180.f;
    const float dx = w.x - base.x, dy = w.y - base.y;
    const float c = std::cos(r), sn = std::sin(r);
    transform.position = {(dx * c - dy * sn) / (s.x == 0 ? 1 : s.x),
                          (dx * sn + dy * c) / (s.y == 0 ? 1 : s.y), w.z - base.z};
}

// Degrees are summed without wrapping: 350 under 20 gives 370.
float GameObject::worldRotation() const {
    const GameObject* p = parent();
    return transform.rotation + (p ? p->worldRotation() : 0.f);
}

Vec2 GameObject::worldScale() const {
    const GameObject* p = parent();
    if (!p) return transform.scale;
    const Vec2 s = p->worldScale();
    return {transform.scale.x * s.x, transform.scale.y * s.y};
}

// The reference stays good when the vector grows, since the behaviour itself lives on the heap. On
// a live, active object the engine is told at once.
Behaviour& GameObject::addBehaviour(std::unique_ptr<Behaviour> b, const ClassInfo* info) {
    Behaviour& ref = *b;
    ref.object_ = this;
    ref.class_ = info ? info : ClassRegistry::get().classOf(ref);
    behaviours_.push_back(std::move(b));
    if (live_ && activeInHierarchy()) engine_->activate(*this);
    return ref;
}

// Works only before the object goes live; afterwards it returns false, the same answer as when no
// such behaviour is found.
bool GameObject::removeBehaviour(const ClassInfo* info) {
    if (live_) return false;
    const auto it = std::find_if(behaviours_.begin(), behaviours_.end(),
                                 [info](const auto& b) { return b->classInfo() == info; });
    if (it == behaviours_.end()) return false;
    behaviours_.erase(it);
    return true;
}

}  // namespace hv
