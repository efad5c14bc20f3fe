// A part of the engine that lives above the core (physics, the store, the sound system, the UI's
// pointer routing) and needs to hear of the frame, of scenes and of objects. The core calls these
// hooks without knowing what they are; the parts register a maker once (registerPlatformClasses
// does), and every engine made after that gets one of each, in the order registered.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/core/ids.h"

namespace hv {

class Engine;
class GameObject;
struct Scene;

class EngineExtension {
  public:
    virtual ~EngineExtension() = default;
    // The frame's counters are set; nothing has run yet.
    virtual void frameBegun(Engine&) {}
    // After the starts, before the fixed steps: the frame's input is routed here.
    virtual void inputReady(Engine&) {}
    // One fixed step's fixedUpdate() calls are done (the physics steps its worlds here).
    virtual void fixedUpdatesDone(Engine&, double /*fixedDt*/) {}
    // Last in the frame, after a scene load.
    virtual void frameEnded(Engine&, double /*unscaledDt*/) {}

    // A scene file is about to be built (the store flushes).
    virtual void sceneLoading(Engine&) {}
    // A loaded scene has replaced the old ones, whose objects are gone; the new scene's objects
    // have not begun their life yet.
    virtual void sceneReplaced(Engine&) {}
    // A scene was created at run time, or one is removed (its objects are gone already).
    virtual void sceneCreated(Engine&, const Scene&) {}
    virtual void sceneRemoved(Engine&, SceneId) {}
    // An object (each object of a moved tree) now belongs to another scene.
    virtual void objectMoved(Engine&, GameObject&, SceneId /*from*/) {}

    // The app was paused or resumed (after the behaviours heard of it), or quits.
    virtual void paused(Engine&, bool /*paused*/) {}
    virtual void shutdown(Engine&) {}
};

using ExtensionMaker = std::function<std::unique_ptr<EngineExtension>(Engine&)>;
// Adds a maker for every engine created from now on, in the order added (once per name).
void addEngineExtension(const char* name, ExtensionMaker make);
const std::vector<ExtensionMaker>& engineExtensionMakers();

}  // namespace hv
