// The fixture the shop, achievements and prize-wheel tests share: the real game content on a
// real store file in a temporary folder, driven by taps on the real buttons.
#pragma once

#include <string>

#include "game/audio/toggles.h"
#include "game/shooting/ball_control.h"
#include "platform/audio/audio.h"
#include "platform/render/ui.h"
#include "tests/support.h"

namespace hv::test {

struct RewardsTest : ::testing::Test {
    TempDir dir;
    std::unique_ptr<Engine> e;

    void SetUp() override { start(); }
    void start() {
        ChangeImage::isOn = ChangeSFX::isOn = true;
        BallControl::inputen = true;
        e = makeGameEngine(dir / "prefs.sqlite");
        e->prefs().setInt("firstland", 1);  // a returning player: the start scene stays
    }
    // A new process on the same data folder.
    void restart() {
        e.reset();
        start();
    }
    void load(int index) {
        ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(index))) << e->lastLoadError();
    }
    GameObject& obj(const std::string& name) {
        GameObject* o = e->findByName(name);
        EXPECT_NE(o, nullptr) << name;
        return *o;
    }
    bool shown(const std::string& name) { return obj(name).activeSelf(); }
    void frames(int n) { runFrames(*e, n); }
    void tap(const std::string& button) {
        Finger{*e}.tapScreen(obj(button).get<Button>()->drawPosition());
    }
    int stored(const std::string& key) { return e->prefs().getInt(key, 0); }
    int scene() const { return e->activeScene()->buildIndex; }
};

}  // namespace hv::test
