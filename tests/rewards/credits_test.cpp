// Every way the game credits a balance stops at the largest balance instead of wrapping to a
// negative one: the level and contest payouts, gems through the wallet, each achievement claim
// and each sector of both prize wheels, credited to a balance already at the top.
#include <climits>
#include <functional>

#include "game/contest/contest.h"
#include "game/level/outcome.h"
#include "game/progress/wallet.h"
#include "game/rewards/achievements.h"
#include "game/rewards/wheel.h"
#include "tests/rewards/rewards.h"

namespace hv::test {
namespace {

struct Credits : RewardsTest {
    // A fresh store whose two balances are at the top, then `scene` (a build index, or a small
    // wheel-and-wallet scene of that name).
    void atTop(const std::string& scene) {
        fresh();
        e->prefs().setInt("TotalCoins", INT_MAX);
        e->prefs().setInt("Diamond", INT_MAX);
        if (std::isdigit(static_cast<unsigned char>(scene[0]))) {
            load(std::stoi(scene));
        } else {
            const nlohmann::json doc = {
                {"objects",
                 {{{"name", "Face"},
                   {"components", {{{"type", "WheelManager"}, {"spin", "Spin"}}}}},
                  {{"name", "Spin"}, {"components", {{{"type", "Button"}}}}},
                  {{"name", "Gems"}, {"components", {{{"type", "GemSystem"}}}}}}}};
            ASSERT_TRUE(e->loadSceneFromJson(doc, scene)) << e->lastLoadError();
            auto w = std::make_unique<ScriptedSpinWheel>();
            wheel = w.get();
            obj("Face").get<WheelManager>()->useWheel(std::move(w));
        }
        frames(1);  // the wallets pick the balances up
    }
    ScriptedSpinWheel* wheel = nullptr;
};

TEST_F(Credits, EveryCreditStopsAtTheTopOfTheRange) {
    struct Case {
        std::string what, scene;
        std::function<void()> credit;
    };
    std::vector<Case> cases = {
        {"level cleared", "1", [&] { findTagged<LevelCleared>(*e, "LevelCleared")->Next(); }},
        {"contest round", "47",
         [&] {
             obj("Contest").get<ContestMain>()->score = 90;
             const Timer* t = obj("Clock").get<Timer>();
             for (int f = 0; f < 6000 && !(t && t->ended()); ++f)
                 frames(1);
             ASSERT_TRUE(t && t->ended());
         }},
        {"gems through the wallet", "Start", [&] { obj("Gems").get<GemSystem>()->AddGems(5); }},
    };
    for (std::size_t i = 0; i < Achievements::kClaims.size(); ++i)
        cases.push_back({Achievements::kClaims[i].op, "0", [&, i] {
                             obj("Achievements").get<Achievements>()->claim(static_cast<int>(i));
                         }});
    for (const char* scene : {WheelManager::kContestScene, "Start"})
        for (int sector = 1; sector <= WheelManager::kSectors; ++sector)
            cases.push_back({numbered("wheel sector ", sector), scene, [&, sector] {
                                 obj("Face").get<WheelManager>()->Spin();
                                 wheel->stopAt(sector);
                             }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + " in scene " + c.scene);
        atTop(c.scene);
        c.credit();
        EXPECT_EQ(stored("TotalCoins"), INT_MAX);
        EXPECT_EQ(stored("Diamond"), INT_MAX);
        EXPECT_EQ(onDisk("TotalCoins"), INT_MAX) << "flushed";
        EXPECT_EQ(onDisk("Diamond"), INT_MAX) << "flushed";
    }
}

}  // namespace
}  // namespace hv::test
