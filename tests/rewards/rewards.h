// The fixture the shop, achievements and prize-wheel tests share: the real game content on a
// real store file in a temporary folder, driven by taps on the real buttons.
#pragma once

#include <sqlite3.h>

#include <string>

#include "platform/audio/audio.h"
#include "platform/render/ui.h"
#include "tests/support.h"

namespace hv::test {

struct RewardsTest : GameSceneTest {
    void started() override {
        e->prefs().setInt("firstland", 1);         // a returning player: the start scene stays
        e->settings().set("reachabilityUrl", "");  // no probe leaves the machine
    }
    void load(int index) { loadScene(index); }
    int stored(const std::string& key) { return e->prefs().getInt(key, 0); }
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
