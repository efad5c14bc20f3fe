// The engine's objects: slots with generations, the pool of recycled objects, their life
// (awake, enable, start queue), look-ups, and destruction at the end of the frame or later.
#include "platform/core/engine.h"

#include <algorithm>

#include "platform/core/reflect.h"

namespace hv {

// Takes the most recently freed slot, or adds one, and appends the new id to order_. The object is
// not live yet; beginLife() sees to that. The generation comes from the slot, which destroyNow()
// raised when it emptied it: slot 3, used once as {3, 0}, is handed out next as {3, 1}.
GameObject& Engine::allocate(std::string_view name, SceneId scene) {
    uint32_t index;
    if (!freeSlots_.empty()) {
        index = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    const ObjectId id{index, slot.generation};
    const SceneId in = scene.valid() ? scene : active_;
    if (!spareObjects_.empty()) {
        slot.obj = std::move(spareObjects_.back());
        spareObjects_.pop_back();
        slot.obj->reinit(id, in, name);
    } else {
        slot.obj = std::make_unique<GameObject>(*this, id, in, std::string(name));
    }
    order_.push_back(id);
    return *slot.obj;
}

GameObject& Engine::createObject(std::string_view name, SceneId scene, bool startLife) {
    GameObject& o = allocate(name, scene);
    if (startLife) beginLife(o);
    return o;
}

// Marks the whole tree live before any callback runs, because activate() passes over children that
// are not live. A tree that starts inactive becomes live but gets no awake() until it is
// activated.
void Engine::beginLife(GameObject& obj) {
    auto markLive = [this](auto& self, GameObject& o) -> void {
        o.live_ = true;
        for (ObjectId c : o.children_) {
            if (GameObject* child = find(c)) self(self, *child);
        }
    };
    markLive(markLive, obj);
    if (obj.activeInHierarchy()) activate(obj);
}

void Engine::activate(GameObject& obj) {
    const ObjectId id = obj.id();
    // Walks by index and reads the size again each turn, since a callback may add behaviours and
    // so move the vector's storage.
    for (std::size_t b = 0; b < obj.behaviours_.size(); ++b) {
        Behaviour& beh = *obj.behaviours_[b];
        if (!beh.awoken_) {
            beh.awoken_ = true;
            beh.awake();
            // The callback may have removed the object or switched it off. The id is checked
            // first, as obj may no longer be usable. Returning here also leaves out the start
            // queue and the children.
            if (!find(id) || !obj.activeInHierarchy()) return;
        }
        if (beh.enabled_ && !beh.enableSent_) {
            beh.enableSent_ = true;
            beh.onEnable();
            if (!find(id) || !obj.activeInHierarchy()) return;
        }
    }
    startQueue_.push_back(id);
    // Works on a copy, because callbacks may attach or detach children. A child that is not live
    // yet waits for its own beginLife().
    for (ObjectId c : std::vector<ObjectId>(obj.children_)) {
        GameObject* child = find(c);
        if (child && child->live_ && child->active_) activate(*child);
    }
}

// Sends onDisable() just where onEnable() was sent, clearing the flag first so that a nested call
// cannot send it twice. Children with active_ unset are skipped, as their subtree was already
// inactive.
void Engine::deactivate(GameObject& obj) {
    for (std::size_t b = 0; b < obj.behaviours_.size(); ++b) {
        Behaviour& beh = *obj.behaviours_[b];
        if (beh.enableSent_) {
            beh.enableSent_ = false;
            beh.onDisable();
        }
    }
    for (ObjectId c : std::vector<ObjectId>(obj.children_)) {
        GameObject* child = find(c);
        if (child && child->active_) deactivate(*child);
    }
}

// An id whose slot was emptied fails the generation test even when a new object sits there. A
// default id has the largest index and fails the range test.
GameObject* Engine::find(ObjectId id) const {
    if (id.index >= slots_.size()) return nullptr;
    const Slot& s = slots_[id.index];
    return s.generation == id.generation ? s.obj.get() : nullptr;
}

GameObject* Engine::findWithTag(std::string_view tag) const {
    for (ObjectId id : order_) {
        GameObject* o = find(id);
        if (o && o->live_ && o->tag == tag && o->activeInHierarchy()) return o;
    }
    return nullptr;
}

std::vector<GameObject*> Engine::findAllWithTag(std::string_view tag) const {
    std::vector<GameObject*> out;
    for (ObjectId id : order_) {
        GameObject* o = find(id);
        if (o && o->live_ && o->tag == tag && o->activeInHierarchy()) out.push_back(o);
    }
    return out;
}

// Unlike the tag look-ups, this also finds inactive objects and ones whose life has not begun.
GameObject* Engine::findByName(std::string_view name) const {
    for (ObjectId id : order_) {
        GameObject* o = find(id);
        if (o && o->name == name) return o;
    }
    return nullptr;
}

std::vector<GameObject*> Engine::objects() const {
    std::vector<GameObject*> out;
    for (ObjectId id : order_) {
        if (GameObject* o = find(id)) out.push_back(o);
    }
    return out;
}

void Engine::destroy(GameObject& obj, double delay) {
    if (obj.destroyRequested_) return;  // the first request stands
    obj.destroyRequested_ = true;
    const ObjectId id = obj.id();
    if (delay <= 0) {
        obj.destroyPending_ = true;
        destroyQueue_.push_back(id);
    } else {
        // Holds the id, not a pointer, as the object may go before the timer fires.
        // destroyPending_ stays unset until then, unlike destroyRequested_, which blocks further
        // requests from the start.
        scheduler_.after(id, delay, [this, id] {
            if (GameObject* o = find(id)) o->destroyPending_ = true;
            destroyQueue_.push_back(id);
        });
    }
}

void Engine::runDestroys() {
    while (!destroyQueue_.empty()) {
        // Swapping lets onDestroy() request more destroys without disturbing the list being
        // walked. If A's onDestroy() destroys B, B lands in destroyQueue_ and goes in the next
        // turn of the loop, within the same call.
        destroyRunning_.swap(destroyQueue_);
        for (ObjectId id : destroyRunning_) {
            if (GameObject* o = find(id)) destroyNow(*o, true);
        }
        destroyRunning_.clear();
    }
    if (orderDirty_) compactOrder();
}

void Engine::destroyNow(GameObject& obj, bool runCallbacks) {
    while (!obj.children_.empty()) {
        GameObject* child = find(obj.children_.back());
        // A dead id must be dropped here, or the loop would never end.
        if (!child) {
            obj.children_.pop_back();
            continue;
        }
        destroyNow(*child, runCallbacks);  // removes itself from children_
    }
    if (runCallbacks && obj.live_) {
        // Every onDisable() of the object comes before its first onDestroy(), so no behaviour is
        // torn down while a sibling still counts as enabled.
        for (auto& b : obj.behaviours_) {
            if (b->enableSent_) {
                b->enableSent_ = false;
                b->onDisable();
            }
        }
        for (auto& b : obj.behaviours_) {
            if (b->awoken_) b->onDestroy();
        }
    }
    if (ObjectPart* part = obj.part()) part->release();
    if (GameObject* p = obj.parent()) std::erase(p->children_, obj.id_);
    const uint32_t index = obj.id_.index;
    // Looked up after the callbacks, which may create objects and so move the storage of slots_.
    // From the next lines on, find() returns null for the old id, while order_ keeps it until
    // compactOrder().
    Slot& slot = slots_[index];
    std::unique_ptr<GameObject> dying = std::move(slot.obj);
    ++slot.generation;
    freeSlots_.push_back(index);
    orderDirty_ = true;
    // Storage is kept for the next objects: made-and-destroyed-every-frame objects (the aim
    // ghost) then cost no allocation.
    for (auto& b : dying->behaviours_) {
        if (const ClassInfo* info = b->classInfo()) info->recycle(std::move(b));
    }
    dying->behaviours_.clear();
    constexpr std::size_t kMaxSpareObjects = 256;
    if (spareObjects_.size() < kMaxSpareObjects) spareObjects_.push_back(std::move(dying));
}

void Engine::compactOrder() {
    std::erase_if(order_, [this](ObjectId id) { return find(id) == nullptr; });
    orderDirty_ = false;
}

void Engine::dontDestroyOnLoad(GameObject& obj) {
    // Climbs to the root because a scene load decides by root objects, and children go with their
    // root.
    GameObject* root = &obj;
    while (root->parent())
        root = root->parent();
    if (!persistentScene_.valid()) {
        auto s = std::make_unique<Scene>();
        s->id = SceneId{nextSceneId_++};
        s->name = "DontDestroyOnLoad";
        persistentScene_ = s->id;
        scenes_.push_back(std::move(s));
    }
    moveToScene(*root, persistentScene_);
    root->persistent_ = true;
}

}  // namespace hv
