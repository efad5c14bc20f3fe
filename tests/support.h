// Shared helpers for the tests: temporary folders, a recording behaviour, an engine factory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "game/register.h"
#include "platform/builtin.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/project.h"
#include "platform/core/reflect.h"
#include "platform/physics/physics.h"
#include "platform/prefs/store.h"
#include "platform/render/components.h"

namespace hv::test {

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("hoopvale-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

  private:
    std::filesystem::path path_;
};

// Writes every lifecycle call it receives into a shared journal: "name:call".
class Recorder : public Behaviour {
  public:
    static inline std::vector<std::string> journal;
    std::string label = "r";
    int value = 0;
    float speed = 1;

    void note(const std::string& what) { journal.push_back(label + ":" + what); }
    void awake() override { note("awake"); }
    void onEnable() override { note("enable"); }
    void start() override { note("start"); }
    void update() override { note("update"); }
    void fixedUpdate() override { note("fixed"); }
    void onDisable() override { note("disable"); }
    void onDestroy() override { note("destroy"); }
    void onApplicationPause(bool p) override { note(p ? "pause" : "resume"); }
    void Poke() { note("poke"); }

    static void describe(ClassBuilder<Recorder>& c) {
        c.field("label", &Recorder::label)
            .field("value", &Recorder::value)
            .field("speed", &Recorder::speed);
        c.op("Poke", &Recorder::Poke);
    }
};

// "prefix" + n + "suffix", built with += (GCC 12 warns falsely, -Wrestrict, on "x" + to_string()).
inline std::string numbered(std::string_view prefix, int n, std::string_view suffix = {}) {
    std::string s(prefix);
    s += std::to_string(n);
    s += suffix;
    return s;
}

// Adds a recorder whose label is set before it wakes.
inline Recorder& addRecorder(GameObject& o, std::string label) {
    auto r = std::make_unique<Recorder>();
    r->label = std::move(label);
    return static_cast<Recorder&>(o.addBehaviour(std::move(r)));
}

inline void registerTestClasses() {
    registerPlatformClasses();
    registerGameClasses();
    static bool done = false;
    if (!done) {
        ClassRegistry::get().add<Recorder>("Recorder");
        done = true;
    }
}

inline std::unique_ptr<Engine> makeEngine(std::filesystem::path prefsFile = {},
                                          std::filesystem::path content = HOOPVALE_FIXTURES) {
    registerTestClasses();
    Log::get().setStderr(false);
    Log::get().clearRecent();
    Recorder::journal.clear();
    return std::make_unique<Engine>(EngineConfig{std::move(content), std::move(prefsFile)});
}

// An engine on the game's real content and project settings.
inline std::unique_ptr<Engine> makeGameEngine(std::filesystem::path prefsFile = {}) {
    registerTestClasses();
    Log::get().setStderr(false);
    Log::get().clearRecent();
    Recorder::journal.clear();
    EngineConfig config{HOOPVALE_CONTENT_DIR, std::move(prefsFile)};
    EXPECT_EQ(loadProjectSettings(config.contentDir / "project.json", config), "");
    return std::make_unique<Engine>(config);
}

// The scenes of the table whose files exist: the ones built so far.
inline std::vector<SceneEntry> builtScenes(Engine& e) {
    std::vector<SceneEntry> out;
    for (const SceneEntry& entry : e.sceneTable().entries()) {
        if (std::filesystem::exists(e.config().contentDir / "scenes" / entry.file))
            out.push_back(entry);
    }
    return out;
}

constexpr double kFrame = 1.0 / 60.0;

inline void runFrames(Engine& e, int n) {
    for (int i = 0; i < n; ++i) {
        e.input.beginFrame();
        e.frame(kFrame);
    }
}

// Drives the primary pointer at world positions, one frame per call.
struct Finger {
    Engine& e;
    Vec2 screenOf(Vec2 world) const;
    void press(Vec2 world) {
        e.input.beginFrame();
        e.input.press(screenOf(world));
        e.frame(kFrame);
    }
    void hold(Vec2 world) {
        e.input.beginFrame();
        e.input.move(screenOf(world));
        e.frame(kFrame);
    }
    void release(Vec2 world) {
        e.input.beginFrame();
        e.input.release(screenOf(world));
        e.frame(kFrame);
    }
    // A press and a release at a screen position (design pixels), over two frames.
    void tapScreen(Vec2 at) {
        e.input.beginFrame();
        e.input.press(at);
        e.frame(kFrame);
        e.input.beginFrame();
        e.input.release(at);
        e.frame(kFrame);
    }
};

}  // namespace hv::test

#include "platform/render/camera.h"

inline hv::Vec2 hv::test::Finger::screenOf(Vec2 world) const {
    const Camera* cam = mainCamera(e);
    return (cam ? cam->view() : CameraView{}).worldToScreen(world);
}
