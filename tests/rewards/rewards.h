// The fixture the shop, achievements and prize-wheel tests share: the real game content on a
// real store file in a temporary folder, driven by taps on the real buttons.
#pragma once

#include <sqlite3.h>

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
        e->prefs().setInt("firstland", 1);         // a returning player: the start scene stays
        e->settings().set("reachabilityUrl", "");  // no probe leaves the machine
    }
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
    // What the store file itself holds for an integer key (-1: not there), read beside the game.
    int onDisk(const std::string& key) {
        sqlite3* db = nullptr;
        int v = -1;
        if (sqlite3_open_v2((dir / "prefs.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT value FROM prefs WHERE key = ?", -1, &st, nullptr);
            sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return v;
    }
};

}  // namespace hv::test
