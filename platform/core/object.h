// Game objects, their transform, the behaviours they carry, and handles that outlive them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/ids.h"
#include "platform/core/math.h"
#include "platform/core/routine.h"

namespace hv {

class Engine;
class GameObject;
class Drawable;
struct ClassInfo;
struct Collision;

// What a part above the core keeps on one object (the physics keeps the object's body). The
// object owns it and keeps its storage when it is recycled; the core only says when the object
// is destroyed, so the part can let go of what lives outside the object.
class ObjectPart {
  public:
    virtual ~ObjectPart() = default;
    virtual void release() = 0;
};

// A reference to an object that can tell whether the object still exists.
// It stays safe after its engine is gone too (tests run many engines in one process).
struct ObjectHandle {
    Engine* engine = nullptr;
    uint64_t engineSerial = 0;
    ObjectId id;

    GameObject* get() const;
    bool alive() const { return get() != nullptr; }
    explicit operator bool() const { return alive(); }
    bool operator==(const ObjectHandle& o) const {
        return id == o.id && engineSerial == o.engineSerial;
    }
};

struct Transform {
    Vec3 position;       // relative to the parent, or the world for a root object
    float rotation = 0;  // degrees, counter-clockwise
    Vec2 scale{1, 1};
};

// Game code is written as behaviours: small classes attached to objects that the engine calls
// at fixed points of the frame. Fields and button operations are declared in the class table
// (see reflect.h), so scene files can set them and buttons can call them.
class Behaviour {
  public:
    virtual ~Behaviour() = default;

    GameObject& gameObject() const { return *object_; }
    Engine& engine() const;
    const ClassInfo* classInfo() const { return class_; }

    bool enabled() const { return enabled_; }
    void setEnabled(bool on);

    // Starts a waiting routine owned by this behaviour's object.
    RoutineId startRoutine(Routine routine);

    // Lifecycle, in the order the engine calls them.
    virtual void awake() {}        // object created (or first activated)
    virtual void onEnable() {}     // became active and enabled
    virtual void start() {}        // before its first update
    virtual void update() {}       // every frame
    virtual void fixedUpdate() {}  // every physics step
    virtual void onCollisionEnter(const Collision&) {}
    virtual void onTriggerEnter(GameObject& /*other*/) {}
    virtual void onApplicationPause(bool /*paused*/) {}
    virtual void onDisable() {}
    virtual void onDestroy() {}

    // Renderers answer themselves; everything else is not drawn.
    virtual Drawable* asDrawable() { return nullptr; }
    // Text this behaviour shows on screen (state dumps and tests read it).
    virtual std::string_view shownText() const { return {}; }

  private:
    friend class Engine;
    friend class GameObject;
    GameObject* object_ = nullptr;
    const ClassInfo* class_ = nullptr;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    bool enableSent_ = false;
};

class GameObject {
  public:
    GameObject(Engine& engine, ObjectId id, SceneId scene, std::string name);
    ~GameObject();
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    std::string name;
    std::string tag = "Untagged";
    Transform transform;

    Engine& engine() const { return *engine_; }
    ObjectId id() const { return id_; }
    ObjectHandle handle() const;
    SceneId scene() const { return scene_; }

    bool activeSelf() const { return active_; }
    bool activeInHierarchy() const;
    void setActive(bool on);

    GameObject* parent() const;
    const std::vector<ObjectId>& children() const { return children_; }
    void setParent(GameObject* parent);

    Vec3 worldPosition() const;
    void setWorldPosition(Vec3 p);
    float worldRotation() const;
    Vec2 worldScale() const;

    template <class T>
    T* get() const {
        for (const auto& b : behaviours_) {
            if (auto* t = dynamic_cast<T*>(b.get())) return t;
        }
        return nullptr;
    }
    template <class T>
    T& add() {
        return static_cast<T&>(addBehaviour(std::make_unique<T>()));
    }
    Behaviour& addBehaviour(std::unique_ptr<Behaviour> b, const ClassInfo* info = nullptr);
    // Takes a behaviour off an object that is still being built (a scene removing one its
    // template gave); false when it has none of that class or has started its life.
    bool removeBehaviour(const ClassInfo* info);
    const std::vector<std::unique_ptr<Behaviour>>& behaviours() const { return behaviours_; }

    // Its life has begun (false while the scene file it comes from is still being built).
    bool live() const { return live_; }
    bool destroyRequested() const { return destroyRequested_; }
    // Destruction falls due at the end of this frame: the object no longer starts or updates.
    bool destroyPending() const { return destroyPending_; }
    bool persistent() const { return persistent_; }

    // The part a floor above keeps on this object (see ObjectPart), when in use.
    ObjectPart* part() const { return partInUse_ ? part_.get() : nullptr; }
    // Puts the part in use, making it the first time (storage is kept through recycling).
    template <class T>
    T& ensurePart() {
        if (!part_) part_ = std::make_unique<T>();
        partInUse_ = true;
        return static_cast<T&>(*part_);
    }

  private:
    friend class Engine;
    friend class Behaviour;
    Engine* engine_;
    ObjectId id_;
    SceneId scene_;
    ObjectId parent_;
    std::vector<ObjectId> children_;
    std::vector<std::unique_ptr<Behaviour>> behaviours_;
    std::unique_ptr<ObjectPart> part_;  // kept allocated when the object is recycled
    bool partInUse_ = false;
    bool active_ = true;
    bool live_ = false;  // lifecycle has begun (false while a scene file is still being built)
    bool destroyRequested_ = false;
    bool destroyPending_ = false;
    bool persistent_ = false;

    // Objects are recycled by the engine: storage and capacities survive, state does not.
    void reinit(ObjectId id, SceneId scene, std::string_view name);
};

// A behaviour kept across frames: it reads as null once the behaviour's object is destroyed (or
// its slot reused), where a raw pointer would be left dangling. A live object keeps every
// behaviour it started its life with, so the pointer is good for as long as the handle is.
template <class T>
class BehaviourHandle {
  public:
    BehaviourHandle() = default;
    BehaviourHandle(T* b) { *this = b; }  // NOLINT: a handle is made where the pointer is found
    BehaviourHandle& operator=(T* b) {
        behaviour_ = b;
        object_ = b ? b->gameObject().handle() : ObjectHandle{};
        return *this;
    }

    T* get() const { return object_.alive() ? behaviour_ : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

  private:
    T* behaviour_ = nullptr;
    ObjectHandle object_;
};

}  // namespace hv
