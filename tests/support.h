// Shared helpers for the tests: engines with the platform's parts and the game's classes, on
// the fixtures or the real content, and a finger on the screen. The core's helpers are in
// support_core.h.
#pragma once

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

// A test on the game's real content: a fresh engine whose store lives in a temporary folder,
// the ad SDK's double handed over, and the game's process-wide switches back at their start
// values, so no test sees what an earlier one left behind.
struct GameSceneTest : ::testing::Test {
    TempDir dir;
    std::unique_ptr<Engine> e;
    RecordingAdSdk ads;

    void SetUp() override {
        AdSdk::setShared(&ads);
        Adds::active = true;
        BallControl::inputen = true;
        e = makeGameEngine(dir / "prefs.sqlite");
    }
    void TearDown() override { AdSdk::setShared(nullptr); }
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

inline hv::Vec2 hv::test::Finger::screenOf(Vec2 world) const {
    const Camera* cam = mainCamera(e);
    return (cam ? cam->view() : CameraView{}).worldToScreen(world);
}
