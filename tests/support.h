// Shared helpers for the tests: engines with the platform's parts and the game's classes, on
// the fixtures or the real content, and a finger on the screen. The core's helpers are in
// support_core.h.
#pragma once

#include "game/audio/toggles.h"
#include "game/register.h"
#include "game/services/adds.h"
#include "game/shooting/ball_control.h"
#include "platform/builtin.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/project.h"
#include "platform/core/reflect.h"
#include "platform/physics/physics.h"
#include "platform/prefs/store.h"
#include "platform/render/components.h"
#include "platform/render/ui.h"
#include "platform/sdl/input_script.h"
#include "platform/services/clock.h"
#include "platform/services/http.h"
#include "tests/doubles.h"
#include "tests/support_core.h"

namespace hv::test {

inline void registerTestClasses() {
    registerPlatformClasses();
    registerGameClasses();
    registerCoreTestClasses();
}

inline std::unique_ptr<Engine> makeEngine(std::filesystem::path prefsFile = {},
                                          std::filesystem::path content = HOOPVALE_FIXTURES) {
    registerTestClasses();
    resetProcessState();
    return std::make_unique<Engine>(EngineConfig{std::move(content), std::move(prefsFile)});
}

// An engine on the game's real content and project settings.
inline std::unique_ptr<Engine> makeGameEngine(std::filesystem::path prefsFile = {}) {
    registerTestClasses();
    resetProcessState();
    EngineConfig config{HOOPVALE_CONTENT_DIR, std::move(prefsFile)};
    EXPECT_EQ(loadProjectSettings(config.contentDir / "project.json", config), "");
    return std::make_unique<Engine>(config);
}

// The game's process-wide switches and the shared random numbers back at their start values:
// the ad double's switch on, shots and sounds on, the generator seeded as a headless run does.
inline void resetGameState() {
    Adds::active = true;
    BallControl::inputen = true;
    ChangeImage::isOn = ChangeSFX::isOn = true;
    Random::shared().seed(Random::kHeadlessSeed);
}

// A test on the game's real content: a fresh engine whose store lives in a temporary folder,
// the ad SDK's double handed over, and the process-wide state reset, so no test sees what an
// earlier one left behind. It runs frames as the headless runner does, with an input script.
// Frames with every HTTP answer in flight delivered between them, as the headless runner does.
inline void runFramesWithHttp(Engine& e, HttpClient& http, int n) {
    for (int i = 0; i < n; ++i) {
        http.waitIdle(10);
        http.pump();
        e.input.beginFrame();
        e.frame(kFrame);
    }
}

struct GameSceneTest : ::testing::Test {
    TempDir dir;
    std::unique_ptr<Engine> e;
    RecordingAdSdk ads;
    InputScript script;
    uint64_t frame = 0;

    void SetUp() override {
        AdSdk::setShared(&ads);
        start();
    }
    void TearDown() override { AdSdk::setShared(nullptr); }
    // What a fixture sets on every new engine (a returning player, a setting), before any
    // scene loads.
    virtual void started() {}

    // A new process on the same data folder.
    void restart() {
        e.reset();
        start();
    }
    // A new player: a new process on an empty data folder.
    void fresh() {
        e.reset();
        std::filesystem::remove(dir / "prefs.sqlite");
        start();
    }
    // Loads scene `index` at once, with the input script `input` (none: no input) from frame 0.
    void loadScene(int index, const std::filesystem::path& input = {}) {
        ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(index))) << e->lastLoadError();
        frame = 0;
        script = InputScript{};
        if (!input.empty()) {
            ASSERT_EQ(script.load(input), "");
        }
    }
    // Runs frames, the script's events applied, until `until` holds: the frames run, or -1
    // when it does not hold after `max`.
    template <class F>
    int runUntil(F until, int max = 900) {
        for (int i = 0; i < max; ++i) {
            if (until()) return i;
            e->input.beginFrame();
            script.apply(frame++, e->input);
            e->frame(kFrame);
        }
        return until() ? max : -1;
    }
    void run(int n) {
        runUntil([] { return false; }, n);
    }
    // Frames without the script.
    void frames(int n) { runFrames(*e, n); }

    GameObject& obj(const std::string& name) {
        GameObject* o = e->findByName(name);
        EXPECT_NE(o, nullptr) << name;
        return *o;
    }
    bool shown(const std::string& name) { return obj(name).activeSelf(); }
    int scene() const { return e->activeScene()->buildIndex; }
    // The equip keys as a player who equipped the skins `on` (in that order) leaves them.
    void equip(const std::vector<int>& on) {
        for (int i = 1; i <= 19; ++i)
            e->prefs().setInt(numbered("equipBall", i), 0);
        for (int n : on)
            e->prefs().setInt(numbered("equipBall", n), 1);
    }
    // A press and a release on a screen position, or on a button, as a finger would.
    void tapAt(Vec2 at);
    void tap(const std::string& button) { tapAt(obj(button).get<Button>()->drawPosition()); }

  private:
    void start() {
        resetGameState();
        e = makeGameEngine(dir / "prefs.sqlite");
        started();
    }
};

// The scenes of the table whose files exist: the ones built so far.
inline std::vector<SceneEntry> builtScenes(Engine& e) {
    std::vector<SceneEntry> out;
    for (const SceneEntry& entry : e.sceneTable().entries()) {
        if (std::filesystem::exists(e.config().contentDir / "scenes" / entry.file))
            out.push_back(entry);
    }
    return out;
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

inline void hv::test::GameSceneTest::tapAt(Vec2 at) {
    Finger{*e}.tapScreen(at);
}

inline hv::Vec2 hv::test::Finger::screenOf(Vec2 world) const {
    const Camera* cam = mainCamera(e);
    return (cam ? cam->view() : CameraView{}).worldToScreen(world);
}
