// The engine: process-wide registries, construction, and the frame loop with its fixed steps,
// starts, pause and quit. Objects, templates and scenes are in engine_objects.cpp,
// engine_templates.cpp and engine_scenes.cpp.
#include "platform/core/engine.h"

#include <algorithm>

#include "platform/core/loader.h"
#include "platform/core/log.h"

namespace hv {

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
    if (!holdUntilShown_ && !afterShown_.empty()) {
        // One piece a frame, so that no frame carries them all.
        std::function<void()> work = std::move(afterShown_.front());
        afterShown_.erase(afterShown_.begin());
        work();
    }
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

void Engine::afterFirstShown(std::function<void()> work) {
    if (!holdUntilShown_ || shutDown_) {
        work();
        return;
    }
    afterShown_.push_back(std::move(work));
}

void Engine::runAfterShown() {
    // Work may queue more work: it runs too (nothing holds it any longer).
    std::vector<std::function<void()>> due;
    due.swap(afterShown_);
    for (auto& work : due)
        work();
}

void Engine::shutdown() {
    if (shutDown_) return;
    holdUntilShown_ = false;
    runAfterShown();
    shutDown_ = true;
    for (auto& x : extensions_)
        x->shutdown(*this);
}

}  // namespace hv
