// Scenes: load requests (refused at once when unknown), reading and building a scene file with
// rollback on failure, replacing the old scenes, and scenes made at run time.
#include "platform/core/engine.h"

#include <algorithm>

#include "platform/core/json_file.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"

namespace hv {

using nlohmann::json;

// Checks the table and the file, then only notes the request; performSceneLoad() carries it out. A
// later valid request in the same frame replaces an earlier one.
bool Engine::loadScene(int buildIndex) {
    const SceneEntry* e = table_.byIndex(buildIndex);
    if (!e) {
        logError("cannot load the scene with build index " + std::to_string(buildIndex) +
                 ": it is not in the scene table");
        return false;
    }
    // With an error code, exists() returns false on failure instead of throwing.
    std::error_code ec;
    if (!std::filesystem::exists(config_.contentDir / "scenes" / e->file, ec)) {
        logError("cannot load scene " + std::to_string(buildIndex) + " \"" + e->name +
                 "\": scenes/" + e->file + " is not built yet");
        return false;
    }
    pendingLoad_ = *e;
    return true;
}

bool Engine::loadScene(std::string_view name) {
    const SceneEntry* e = table_.byName(name);
    if (!e) {
        logError("cannot load the scene \"" + std::string(name) +
                 "\": it is not in the scene table");
        return false;
    }
    return loadScene(e->index);
}

void Engine::performSceneLoad() {
    // Copied and cleared before loading, so that a request made by an awake() of the new scene is
    // kept rather than wiped afterwards.
    SceneEntry e = *pendingLoad_;
    pendingLoad_.reset();
    loadSceneNow(e);
}

bool Engine::loadSceneNow(const SceneEntry& entry) {
    const std::string file = "scenes/" + entry.file;
    json doc;
    std::string error;
    switch (readJsonFile(config_.contentDir / "scenes" / entry.file, doc, error)) {
        case JsonFile::Missing:
            lastLoadError_ = "cannot read " + file;
            break;
        case JsonFile::Bad:
            lastLoadError_ = error;
            break;
        case JsonFile::Read:
            return buildScene(doc, file, entry.name, entry.index);
    }
    // Reached for a missing or bad file only; buildScene() logs its own failures.
    logError("scene " + std::to_string(entry.index) + " \"" + entry.name +
             "\" not loaded: " + lastLoadError_);
    return false;
}

bool Engine::loadSceneFromJson(const json& doc, std::string name, int buildIndex,
                               std::string file) {
    return buildScene(doc, file, std::move(name), buildIndex);
}

bool Engine::buildScene(const json& doc, const std::string& file, std::string name,
                        int buildIndex) {
    // Builds the new scene beside the running one, under an id of its own and with its objects
    // dormant. Bad content then costs just the staged objects and scene, and active_ still names
    // the old scene. The old scenes are taken down once everything is built and checked.
    for (auto& x : extensions_)
        x->sceneLoading(*this);
    auto staging = std::make_unique<Scene>();
    staging->id = SceneId{nextSceneId_++};
    staging->name = name;
    staging->buildIndex = buildIndex;
    const SceneId sid = staging->id;
    scenes_.push_back(std::move(staging));

    LoadContext ctx{*this, file, sid};
    try {
        if (!doc.is_object()) ctx.fail("a scene file must be a JSON object");
        if (auto k = unknownKey(doc, {"objects", "comment"}))
            ctx.fail("unknown field '" + *k + "'");
        auto objs = doc.find("objects");
        if (objs == doc.end() || !objs->is_array()) ctx.fail("a scene needs an \"objects\" array");
        for (const auto& desc : *objs)
            buildObject(desc, ctx, nullptr);
        // Waits until every object of the file exists, so that the order of the descriptions does
        // not matter to references.
        resolveRefs(ctx);
        checkBuilt(ctx);
    } catch (const ContentError& e) {
        // Newest first and without callbacks, since none of these objects has begun its life. One
        // already destroyed along with its parent is no longer found.
        for (auto it = ctx.all.rbegin(); it != ctx.all.rend(); ++it) {
            if (GameObject* o = find(*it)) destroyNow(*o, false);
        }
        compactOrder();
        removeScenes([sid](const Scene& s) { return s.id == sid; });
        lastLoadError_ = e.what();
        logError("scene \"" + name + "\" not loaded: " + lastLoadError_);
        return false;
    }

    // The new scene is complete: the old ones go, except objects kept through loads.
    for (std::size_t i = 0; i < order_.size(); ++i) {
        GameObject* o = find(order_[i]);
        if (o && !o->parent() && o->scene_ != sid && o->scene_ != persistentScene_)
            destroyNow(*o, true);
    }
    removeScenes([&](const Scene& s) { return s.id != sid && s.id != persistentScene_; });
    for (auto& x : extensions_)
        x->sceneReplaced(*this);
    // Physics steps line up with the new scene's first frame, whatever the last one left over.
    time.accumulator = 0;
    // Set before any beginLife(), so that objects created in awake() land in the new scene.
    active_ = sid;
    ++sceneLoads_;
    compactOrder();
    scheduler_.purgeDead();
    // Looks each root up again, as callbacks of an earlier root may have removed it.
    for (ObjectId id : ctx.roots) {
        if (GameObject* o = find(id)) beginLife(*o);
    }
    lastLoadError_.clear();
    logInfo("scene loaded: " + std::to_string(buildIndex) + " \"" + name + "\"");
    return true;
}

// Does not make the scene active; callers pass the returned id to createObject() or instantiate().
// The scene lasts until the next successful load, which removes every scene but the new one and
// the persistent one.
SceneId Engine::createScene(std::string name, bool ownPhysicsWorld) {
    auto s = std::make_unique<Scene>();
    s->id = SceneId{nextSceneId_++};
    s->name = std::move(name);
    s->ownPhysicsWorld = ownPhysicsWorld;
    const SceneId id = s->id;
    scenes_.push_back(std::move(s));
    for (auto& x : extensions_)
        x->sceneCreated(*this, *scenes_.back());
    return id;
}

// Callers destroy the scenes' objects first. The index moves on only past a scene that stays,
// because erasing shifts the next one into place. Extensions are told after the erase, when
// scene(id) already gives null.
void Engine::removeScenes(const std::function<bool(const Scene&)>& which) {
    for (std::size_t i = 0; i < scenes_.size();) {
        if (!which(*scenes_[i])) {
            ++i;
            continue;
        }
        const SceneId id = scenes_[i]->id;
        scenes_.erase(scenes_.begin() + static_cast<std::ptrdiff_t>(i));
        for (auto& x : extensions_)
            x->sceneRemoved(*this, id);
    }
}

void Engine::moveToScene(GameObject& obj, SceneId sceneId) {
    const SceneId from = obj.scene_;
    // Changed before the hooks run: an extension sees the new scene on the object and gets the old
    // one as an argument. Children follow, each with its own call.
    obj.scene_ = sceneId;
    for (auto& x : extensions_)
        x->objectMoved(*this, obj, from);
    for (ObjectId c : obj.children_) {
        if (GameObject* child = find(c)) moveToScene(*child, sceneId);
    }
}

// Ids are counted from 1, so the empty id 0 matches nothing.
Scene* Engine::scene(SceneId id) const {
    for (const auto& s : scenes_) {
        if (s->id == id) return s.get();
    }
    return nullptr;
}

}  // namespace hv
