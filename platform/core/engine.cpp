#include "platform/core/engine.h"

#include <algorithm>

#include "platform/core/json_file.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"
#include "platform/core/reflect.h"

namespace hv {

using nlohmann::json;

namespace {
struct ExtensionEntry {
    std::string name;
    ExtensionMaker make;
};
std::vector<ExtensionEntry>& extensionEntries() {
    static std::vector<ExtensionEntry> entries;
    return entries;
}
std::vector<ExtensionMaker>& extensionMakers() {
    static std::vector<ExtensionMaker> makers;
    return makers;
}

struct LiveEngine {
    const Engine* engine;
    uint64_t serial;
};
std::vector<LiveEngine>& liveEngines() {
    static std::vector<LiveEngine> live;
    return live;
}
uint64_t g_nextSerial = 1;
}  // namespace

void addEngineExtension(const char* name, ExtensionMaker make) {
    for (const ExtensionEntry& e : extensionEntries()) {
        if (e.name == name) return;
    }
    extensionEntries().push_back({name, make});
    extensionMakers().push_back(std::move(make));
}

const std::vector<ExtensionMaker>& engineExtensionMakers() {
    return extensionMakers();
}

bool Engine::isLive(const Engine* e, uint64_t serial) {
    for (const LiveEngine& l : liveEngines()) {
        if (l.engine == e) return l.serial == serial;
    }
    return false;
}

Engine::Engine(EngineConfig config)
    : config_(std::move(config)), scheduler_(&Engine::aliveThunk, this), serial_(g_nextSerial++) {
    liveEngines().push_back({this, serial_});
    time.fixedDeltaTime = config_.fixedDeltaTime;
    for (const ExtensionMaker& make : engineExtensionMakers())
        extensions_.push_back(make(*this));
    if (!config_.contentDir.empty()) {
        if (std::string err = settings_.loadFile(config_.contentDir / "settings.json");
            !err.empty())
            logError(err);
        const auto tableFile = config_.contentDir / "scenes" / "scenes.json";
        if (std::string err = table_.load(tableFile); !err.empty()) logError(err);
    }
    // Until a scene is loaded, objects live in an empty scene of their own.
    auto boot = std::make_unique<Scene>();
    boot->id = SceneId{nextSceneId_++};
    boot->name = "Boot";
    active_ = boot->id;
    scenes_.push_back(std::move(boot));
}

Engine::~Engine() {
    shutdown();
    scheduler_.clear();
    for (ObjectId id : order_) {
        if (GameObject* o = find(id); o && !o->parent()) destroyNow(*o, false);
    }
    std::erase_if(liveEngines(), [this](const LiveEngine& l) { return l.engine == this; });
}

bool Engine::aliveThunk(void* ctx, ObjectId id) {
    return static_cast<Engine*>(ctx)->find(id) != nullptr;
}

// ---- frame ---------------------------------------------------------------------------------

void Engine::frame(double unscaledDt) {
    time.unscaledDeltaTime = unscaledDt;
    time.deltaTime = unscaledDt * time.timeScale;
    time.unscaledTime += unscaledDt;
    time.time += time.deltaTime;
    ++time.frameCount;
    scheduler_.beginFrame(time.frameCount, time.time);
    for (auto& x : extensions_)
        x->frameBegun(*this);

    runStarts();
    for (auto& x : extensions_)
        x->inputReady(*this);

    // Fixed steps: fed with scaled time, so a time scale of 0 means no step at all.
    time.accumulator += time.deltaTime;
    int steps = 0;
    const double step = time.fixedDeltaTime;
    while (time.accumulator + 1e-9 >= step && steps < config_.maxFixedStepsPerFrame) {
        time.accumulator -= step;
        fixedStep();
        ++steps;
    }
    if (steps == config_.maxFixedStepsPerFrame) time.accumulator = std::min(time.accumulator, step);

    runStarts();  // objects created during the fixed steps

    forEachRunning([](Behaviour& b) { b.update(); });

    scheduler_.advance(time.time, time.deltaTime > 0);
    runDestroys();
    if (pendingLoad_) performSceneLoad();
    for (auto& x : extensions_)
        x->frameEnded(*this, unscaledDt);
    Log::get().flushIfDue();
}

template <class F>
void Engine::forEachRunning(F&& call) {
    // Objects created during the pass wait for the next frame (they have not started yet).
    const std::size_t n = order_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const ObjectId id = order_[i];
        GameObject* o = find(id);
        if (!o || !o->live_ || o->destroyPending_ || !o->activeInHierarchy()) continue;
        for (std::size_t b = 0; b < o->behaviours_.size(); ++b) {
            Behaviour& beh = *o->behaviours_[b];
            if (beh.enabled_ && beh.started_) call(beh);
            if (!find(id) || o->destroyPending_ || !o->activeInHierarchy()) break;
        }
    }
}

void Engine::fixedStep() {
    ++time.fixedStepCount;
    forEachRunning([](Behaviour& b) { b.fixedUpdate(); });
    for (auto& x : extensions_)
        x->fixedUpdatesDone(*this, time.fixedDeltaTime);
}

void Engine::runStarts() {
    // start() may create objects that need starting too; the queue drains in a few rounds.
    // Two buffers swap roles, so their capacity is kept and a frame allocates nothing here.
    for (int round = 0; round < 64 && !startQueue_.empty(); ++round) {
        startRunning_.swap(startQueue_);
        for (ObjectId id : startRunning_) {
            GameObject* o = find(id);
            if (!o || !o->live_ || o->destroyPending_ || !o->activeInHierarchy()) continue;
            for (std::size_t b = 0; b < o->behaviours_.size(); ++b) {
                Behaviour& beh = *o->behaviours_[b];
                if (beh.enabled_ && beh.awoken_ && !beh.started_) {
                    beh.started_ = true;
                    beh.start();
                }
                if (!find(id) || o->destroyPending_) break;
            }
        }
        startRunning_.clear();
    }
}

void Engine::setPaused(bool paused) {
    for (std::size_t i = 0; i < order_.size(); ++i) {
        GameObject* o = find(order_[i]);
        if (!o || !o->live_) continue;
        for (std::size_t b = 0; b < o->behaviours_.size(); ++b) {
            if (o->behaviours_[b]->awoken_) o->behaviours_[b]->onApplicationPause(paused);
            if (!find(order_[i])) break;
        }
    }
    for (auto& x : extensions_)
        x->paused(*this, paused);
}

void Engine::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    for (auto& x : extensions_)
        x->shutdown(*this);
}

// ---- objects -------------------------------------------------------------------------------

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
    for (std::size_t b = 0; b < obj.behaviours_.size(); ++b) {
        Behaviour& beh = *obj.behaviours_[b];
        if (!beh.awoken_) {
            beh.awoken_ = true;
            beh.awake();
            if (!find(id) || !obj.activeInHierarchy()) return;
        }
        if (beh.enabled_ && !beh.enableSent_) {
            beh.enableSent_ = true;
            beh.onEnable();
            if (!find(id) || !obj.activeInHierarchy()) return;
        }
    }
    startQueue_.push_back(id);
    for (ObjectId c : std::vector<ObjectId>(obj.children_)) {
        GameObject* child = find(c);
        if (child && child->live_ && child->active_) activate(*child);
    }
}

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
        scheduler_.after(id, delay, [this, id] {
            if (GameObject* o = find(id)) o->destroyPending_ = true;
            destroyQueue_.push_back(id);
        });
    }
}

void Engine::runDestroys() {
    while (!destroyQueue_.empty()) {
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
        if (!child) {
            obj.children_.pop_back();
            continue;
        }
        destroyNow(*child, runCallbacks);  // removes itself from children_
    }
    if (runCallbacks && obj.live_) {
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

const Engine::TemplateEntry* Engine::templateEntry(std::string_view name) {
    auto it = templates_.find(name);
    if (it != templates_.end()) return &it->second;
    if (config_.contentDir.empty() || name.empty() ||
        name.find_first_of("/\\") != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return nullptr;
    }
    const auto file = config_.contentDir / "templates" / (std::string(name) + ".json");
    json doc;
    std::string error;
    switch (readJsonFile(file, doc, error)) {
        case JsonFile::Missing:
            return nullptr;
        case JsonFile::Bad:
            logError(error);
            return nullptr;
        case JsonFile::Read:
            break;
    }
    TemplateEntry e{std::move(doc), "templates/" + std::string(name) + ".json"};
    return &templates_.emplace(std::string(name), std::move(e)).first->second;
}

const json* Engine::templateDesc(std::string_view name) {
    const TemplateEntry* e = templateEntry(name);
    return e ? &e->desc : nullptr;
}

void Engine::addTemplate(std::string name, json desc) {
    std::string file = "templates/" + name + ".json";
    templates_.insert_or_assign(std::move(name), TemplateEntry{std::move(desc), std::move(file)});
}

GameObject* Engine::instantiate(std::string_view templateName, std::optional<Vec3> position,
                                SceneId scene) {
    const TemplateEntry* entry = templateEntry(templateName);
    if (!entry) {
        logError("cannot instantiate '" + std::string(templateName) + "': no such template");
        return nullptr;
    }
    // One context serves every instantiation (objects are built dormant, so building never
    // nests); its lists keep their capacity from one call to the next.
    if (!instantiateCtx_) instantiateCtx_ = std::make_unique<LoadContext>(*this, "", SceneId{});
    LoadContext* ctx = instantiateCtx_.get();
    ctx->reset(entry->file, scene.valid() ? scene : active_);
    try {
        GameObject& root = buildObject(entry->desc, *ctx, nullptr);
        resolveRefs(*ctx);
        checkBuilt(*ctx);
        if (position) root.transform.position = *position;
        beginLife(root);
        return &root;
    } catch (const ContentError& e) {
        logError(std::string("cannot instantiate: ") + e.what());
        for (auto it = ctx->all.rbegin(); it != ctx->all.rend(); ++it) {
            if (GameObject* o = find(*it)) destroyNow(*o, false);
        }
        compactOrder();
        return nullptr;
    }
}

GameObject* Engine::instantiate(const TemplateRef& t, std::optional<Vec3> position, SceneId scene) {
    return instantiate(std::string_view(t.name), position, scene);
}

// ---- scenes --------------------------------------------------------------------------------

bool Engine::loadScene(int buildIndex) {
    const SceneEntry* e = table_.byIndex(buildIndex);
    if (!e) {
        logError("cannot load the scene with build index " + std::to_string(buildIndex) +
                 ": it is not in the scene table");
        return false;
    }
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
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (it.key() != "objects" && it.key() != "comment")
                ctx.fail("unknown field '" + it.key() + "'");
        }
        auto objs = doc.find("objects");
        if (objs == doc.end() || !objs->is_array()) ctx.fail("a scene needs an \"objects\" array");
        for (const auto& desc : *objs)
            buildObject(desc, ctx, nullptr);
        resolveRefs(ctx);
        checkBuilt(ctx);
    } catch (const ContentError& e) {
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
    active_ = sid;
    ++sceneLoads_;
    compactOrder();
    scheduler_.purgeDead();
    for (ObjectId id : ctx.roots) {
        if (GameObject* o = find(id)) beginLife(*o);
    }
    lastLoadError_.clear();
    logInfo("scene loaded: " + std::to_string(buildIndex) + " \"" + name + "\"");
    return true;
}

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
    obj.scene_ = sceneId;
    for (auto& x : extensions_)
        x->objectMoved(*this, obj, from);
    for (ObjectId c : obj.children_) {
        if (GameObject* child = find(c)) moveToScene(*child, sceneId);
    }
}

Scene* Engine::scene(SceneId id) const {
    for (const auto& s : scenes_) {
        if (s->id == id) return s.get();
    }
    return nullptr;
}

}  // namespace hv
