// The engine: owns objects, scenes, time and waiting routines, and runs the frame. The parts
// above the core (physics, the store, sound, the UI's pointer routing) plug in through the
// hooks of extension.h.
//
// Frame order (Engine::frame):
//   1. input          the runner has filled `input` for this frame; UI buttons and pointer
//                     areas get their events (a release over a button fires it)
//   2. start          behaviours that became active get start() before anything else of theirs
//   3. fixed steps    scaled time feeds an accumulator; per 0.02 s step: fixedUpdate() of every
//                     behaviour, then the physics step of every world unless script-driven
//                     (the physics part, through fixedUpdatesDone)
//   4. update         update() of every started, enabled behaviour on an active object
//   5. routines       waiting routines and timers that fell due (scaled time)
//   6. destroys       objects whose destruction was requested this frame
//   7. scene load     the last valid request of the frame
//   8. render         done by the runner afterwards, through render()
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/extension.h"
#include "platform/core/object.h"
#include "platform/core/routine.h"
#include "platform/core/scene.h"
#include "platform/core/settings.h"
#include "platform/core/template_form.h"
#include "platform/core/time.h"
#include "platform/input/input.h"

namespace hv {

class PrefStore;
struct TemplateRef;
struct LoadContext;

struct EngineConfig {
    std::filesystem::path contentDir;  // holds scenes/ and templates/
    std::filesystem::path prefsFile;   // for the store part; empty: the store lives in memory
    Vec2 gravity{0, -9.81f};           // for the physics part
    double fixedDeltaTime = 0.02;
    int maxFixedStepsPerFrame = 8;  // a long stall must not spiral into ever more steps
};

class Engine {
  public:
    explicit Engine(EngineConfig config);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- frame -------------------------------------------------------------------------
    void frame(double unscaledDt);
    Input input;
    Time time;
    void setTimeScale(float scale) { time.timeScale = scale < 0 ? 0 : scale; }
    // App paused (window hidden) or resumed: behaviours hear of it and the store flushes.
    void setPaused(bool paused);
    // Quit: flushes the store. Called by the runners; the destructor does it too.
    void shutdown();
    // Work that need not hold up the first frame on screen (synced writes of the start):
    // where a window shows the frames, one piece at the start of each frame after the first
    // one is shown (in the order given), and what is left at shutdown if the run ends before;
    // elsewhere (headless, tests) at once.
    void afterFirstShown(std::function<void()> work);
    // The window runner: frames are shown (holdUntilShown), and the first one is (firstShown).
    void holdUntilShown() { holdUntilShown_ = true; }
    void firstShown() { holdUntilShown_ = false; }
    // Asks the runner to end the run after this frame (a confirmed quit from the menus).
    void requestQuit() { quitRequested_ = true; }
    bool quitRequested() const { return quitRequested_; }

    // ---- objects -----------------------------------------------------------------------
    // Creates an empty object in `scene` (default: the active scene). Its life (awake, enable)
    // begins at once unless `startLife` is false, as for scene content still being built.
    GameObject& createObject(std::string_view name, SceneId scene = {}, bool startLife = true);
    GameObject* find(ObjectId id) const;
    GameObject* findWithTag(std::string_view tag) const;
    std::vector<GameObject*> findAllWithTag(std::string_view tag) const;
    GameObject* findByName(std::string_view name) const;
    // Live objects in creation order.
    std::vector<GameObject*> objects() const;
    std::size_t objectCount() const { return order_.size(); }
    // Ids of the objects in creation order, without copying (some may be dead: find() them).
    const std::vector<ObjectId>& objectOrder() const { return order_; }

    // Destroys at the end of this frame, or after `delay` seconds of scaled time. The first
    // request for an object stands; later ones are ignored.
    void destroy(GameObject& obj, double delay = 0);
    // Keeps the object (a root object) through scene loads.
    void dontDestroyOnLoad(GameObject& obj);

    // Creates an object tree from a template (content/templates/NAME.json) in `scene`
    // (default: the active scene), so its bodies live in that scene's world from the start.
    GameObject* instantiate(const TemplateRef& t, std::optional<Vec3> position = std::nullopt,
                            SceneId scene = {});
    GameObject* instantiate(std::string_view templateName,
                            std::optional<Vec3> position = std::nullopt, SceneId scene = {});
    // Template descriptions, read once from content/templates; tests may add their own.
    const nlohmann::json* templateDesc(std::string_view name);
    void addTemplate(std::string name, nlohmann::json desc);
    // A template's parsed form (its root's components through the template chain), read once;
    // nullptr, with the error logged, for a template that is missing or malformed.
    const TemplateForm* templateForm(std::string_view name);

    // ---- scenes ------------------------------------------------------------------------
    SceneTable& sceneTable() { return table_; }
    // Requests a load at the end of the frame. An unknown index or name is refused here with
    // an error in the log and leaves an earlier request of the same frame in place.
    bool loadScene(int buildIndex);
    bool loadScene(std::string_view name);
    // Loads at once (start-up and tools). Returns false, with the error logged, on failure;
    // the running scene then stays.
    bool loadSceneNow(const SceneEntry& entry);
    // Loads a scene from a description (tests and tools); `file` names it in messages.
    bool loadSceneFromJson(const nlohmann::json& doc, std::string name, int buildIndex = -1,
                           std::string file = "<memory>");
    // The message of the last failed load (empty after a success).
    const std::string& lastLoadError() const { return lastLoadError_; }

    // A scene made at run time, empty; the physics part gives it a world of its own when asked.
    SceneId createScene(std::string name, bool ownPhysicsWorld);
    void moveToScene(GameObject& obj, SceneId scene);
    Scene* scene(SceneId id) const;
    Scene* activeScene() const { return scene(active_); }
    const std::vector<std::unique_ptr<Scene>>& scenes() const { return scenes_; }
    uint64_t sceneLoadCount() const { return sceneLoads_; }

    // ---- services ----------------------------------------------------------------------
    // The preference store, handed in from outside (the store part attaches one).
    PrefStore& prefs() { return *prefs_; }
    void attachStore(PrefStore& store) { prefs_ = &store; }
    Settings& settings() { return settings_; }
    Scheduler& scheduler() { return scheduler_; }
    const EngineConfig& config() const { return config_; }

    // The extension of type T, if this engine has one.
    template <class T>
    T* extension() const {
        for (const auto& x : extensions_) {
            if (auto* t = dynamic_cast<T*>(x.get())) return t;
        }
        return nullptr;
    }

    // Handles check these, so a handle outliving its engine reads as dead.
    uint64_t serial() const { return serial_; }
    static bool isLive(const Engine* e, uint64_t serial);

  private:
    friend class GameObject;
    friend class Behaviour;
    struct Slot {
        std::unique_ptr<GameObject> obj;
        uint32_t generation = 0;
    };

    struct TemplateEntry {
        nlohmann::json desc;
        std::string file;  // "templates/NAME.json", for messages
    };
    const TemplateEntry* templateEntry(std::string_view name);
    template <class F>
    void forEachRunning(F&& call);
    GameObject& allocate(std::string_view name, SceneId scene);
    void beginLife(GameObject& obj);   // awake + enable of a newly created tree
    void activate(GameObject& obj);    // became active in the hierarchy
    void deactivate(GameObject& obj);  // became inactive in the hierarchy
    void runStarts();
    void fixedStep();
    void destroyNow(GameObject& obj, bool runCallbacks);
    void runDestroys();
    void performSceneLoad();
    bool buildScene(const nlohmann::json& doc, const std::string& file, std::string name,
                    int buildIndex);
    void compactOrder();
    void removeScenes(const std::function<bool(const Scene&)>& which);
    static bool aliveThunk(void* ctx, ObjectId id);

    EngineConfig config_;
    // First, so the parts outlive every object (behaviours may reach them as they go).
    std::vector<std::unique_ptr<EngineExtension>> extensions_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> freeSlots_;
    std::vector<ObjectId> order_;
    std::vector<ObjectId> startQueue_, startRunning_;
    std::vector<ObjectId> destroyQueue_, destroyRunning_;
    std::vector<std::unique_ptr<GameObject>> spareObjects_;
    std::unique_ptr<LoadContext> instantiateCtx_;
    bool orderDirty_ = false;

    SceneTable table_;
    std::vector<std::unique_ptr<Scene>> scenes_;
    SceneId active_;
    SceneId persistentScene_;
    uint32_t nextSceneId_ = 1;
    std::optional<SceneEntry> pendingLoad_;
    std::string lastLoadError_;
    uint64_t sceneLoads_ = 0;

    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, TemplateEntry, StringHash, std::equal_to<>> templates_;
    std::unordered_map<std::string, std::optional<TemplateForm>, StringHash, std::equal_to<>>
        templateForms_;  // nullopt: the template could not be read

    PrefStore* prefs_ = nullptr;
    Settings settings_;
    Scheduler scheduler_;
    bool shutDown_ = false;
    bool holdUntilShown_ = false;
    std::vector<std::function<void()>> afterShown_;
    void runAfterShown();
    bool quitRequested_ = false;
    uint64_t serial_;
};

}  // namespace hv
