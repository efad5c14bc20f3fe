// The achievements panel of the start scene: which claims are ready, what a claim writes, and
// the highlight of the menu's button.
#include "game/rewards/achievements.h"

#include "game/fx/fx.h"
#include "platform/render/animator.h"
#include "tests/rewards/rewards.h"

namespace hv::test {
namespace {

// The indices used here are the zero-based ones of the board, while the scene's object names count
// from one, so entry(1, " Claim") finds the button of "Achievement 2".
struct Trophies : RewardsTest {
    Achievements& board() { return *obj("Achievements").get<Achievements>(); }
    std::string entry(int i, const char* part) { return numbered("Achievement ", i + 1, part); }
    bool highlighted(const std::string& name) {
        return obj(name).get<Animator>()->GetBool("Highlighted");
    }
    bool lockDrawn(int i) { return obj(entry(i, " Lock")).get<LockIcon>()->enabled(); }
    // Returns the entries whose claim button is shown and, along the way, checks that the other
    // signs agree with it: ready(), the button's highlight, the caption's colour and the missing
    // lock. These are EXPECTs, so a mismatch is reported with its index and the scan goes on.
    std::vector<int> readyEntries() {
        std::vector<int> v;
        for (int i = 0; i < Achievements::kEntries; ++i) {
            const bool shownButton = shown(entry(i, " Claim"));
            EXPECT_EQ(shownButton, board().ready(i)) << i;
            EXPECT_EQ(highlighted(entry(i, " Claim")), shownButton) << i;
            EXPECT_EQ(obj(entry(i, " Caption")).get<Text>()->color == Achievements::kHighlight,
                      shownButton)
                << i;
            EXPECT_EQ(lockDrawn(i), !shownButton) << i << ": a claimable entry shows no lock";
            if (shownButton) v.push_back(i);
        }
        return v;
    }
};

TEST_F(Trophies, ClaimsAreReadyByHighScoreAndLevelsCleared) {
    struct Case {
        int high;  // 0: absent
        int unlocked;
        std::vector<int> ready;
    };
    // Entries 0 to 3 depend on the high score and 4 to 9 on the levels. A high score of 12 readies
    // 0 and 1 but not 2; a score of 40 with 21 levels unlocked readies 0 to 3 by score and 4 to 7
    // by level.
    const Case cases[] = {
        {0, 0, {}},
        {12, 0, {0, 1}},
        {0, 4, {4}},
        {0, 41, {4, 5, 6, 7, 8, 9}},
        {40, 21, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(numbered("high ", c.high, numbered(", levelsUnlocked ", c.unlocked)));
        // A zero in a case means the key is left out, so each case needs a fresh start, or a value
        // from the case before would still count. The values are stored before the scene loads.
        fresh();
        if (c.high) e->prefs().setInt("high", c.high);
        if (c.unlocked) e->prefs().setInt("levelsUnlocked", c.unlocked);
        load(0);
        frames(1);
        EXPECT_EQ(readyEntries(), c.ready);
        // With nothing to claim the key is absent, not stored as 0.
        EXPECT_EQ(e->prefs().hasKey("achieved"), !c.ready.empty());
        EXPECT_FALSE(highlighted("Achievements Button")) << "lit 0.2 s after the start";
        frames(12);
        EXPECT_EQ(highlighted("Achievements Button"), !c.ready.empty());
        tap("Achievements Button");
        EXPECT_EQ(readyEntries(), c.ready) << "the same once the panel shows";
    }
}

TEST_F(Trophies, AClaimPaysOnceWritesItsFlagAndFlushes) {
    e->prefs().setInt("high", 12);
    e->prefs().setInt("levelsUnlocked", 41);
    e->prefs().setInt("TotalCoins", 40);
    load(0);
    frames(13);
    tap("Achievements Button");
    // Opening the panel was a tap too; the log is cleared after it so that the count below covers
    // the claim alone.
    audio(*e).clearPlayed();
    tap(entry(1, " Claim"));
    EXPECT_EQ(stored("TotalCoins"), 290);
    EXPECT_EQ(stored("Diammond2a"), 1);
    EXPECT_EQ(onDisk("TotalCoins"), 290) << "flushed at once";
    EXPECT_EQ(onDisk("Diammond2a"), 1);
    // A claim resets this flag even though others, such as entry 0, are still waiting. It stays 0
    // through the restart below and returns to 1 only when the scene runs again.
    EXPECT_EQ(stored("achieved"), 0);
    EXPECT_EQ(board().coinValue(), 290);
    EXPECT_EQ(audio(*e).countPlayed("Click"), 1u);
    // The coins fly from the claim into the panel's own coin counter, landing beside its words.
    const RewardFlight& flight = *obj("Reward Flight").get<RewardFlight>();
    EXPECT_GT(flight.flying(), 0u);
    const Vec2 counter = obj("Achievements Coins").get<Text>()->drawPosition();
    EXPECT_NEAR(flight.destination().y, counter.y, 1.f);
    EXPECT_LT(flight.destination().x, counter.x);
    frames(90);
    EXPECT_EQ(flight.flying(), 0u) << "landed";
    EXPECT_EQ(obj("Achievements Coins").get<Text>()->text, "290 coins");
    frames(1);
    EXPECT_FALSE(shown(entry(1, " Claim")));
    EXPECT_FALSE(lockDrawn(1));
    EXPECT_TRUE(obj(entry(1, " Lock")).activeSelf()) << "only its drawing is off";
    EXPECT_TRUE(highlighted("Achievements Button")) << "not re-evaluated after a claim";

    tap(entry(1, " Claim"));  // where the hidden button was: nothing
    EXPECT_EQ(stored("TotalCoins"), 290);

    tap(entry(9, " Claim"));
    EXPECT_EQ(stored("Diamond"), 5);
    // Gems fly to the gem counter, not the coins': the panel's while it is open, else the menu's.
    EXPECT_GT(flight.flying(), 0u);
    const Text& gems = *obj("Achievements Gems").get<Text>();
    EXPECT_NEAR(flight.destination(true).y, gems.drawPosition().y, 1.f);
    EXPECT_LT(flight.destination(true).x, gems.drawPosition().x - 100) << "beside the words";
    frames(2);
    EXPECT_EQ(gems.text, "5 gems");
    EXPECT_EQ(obj("Gems").get<Text>()->text, "5 gems");
    // No frame runs between closing the panel and the check, so the target has to follow the
    // panel's state at once.
    obj("Achievements Panel").setActive(false);
    EXPECT_NEAR(flight.destination(true).y, obj("Gems").get<Text>()->drawPosition().y, 1.f);
    obj("Achievements Panel").setActive(true);
    EXPECT_EQ(onDisk("Diammond5b"), 1);
    EXPECT_EQ(board().diamondValue(), 5);

    // The next start of the panel finds the claims still waiting and lights the button again.
    restart();
    EXPECT_EQ(stored("achieved"), 0);
    load(0);
    frames(13);
    EXPECT_EQ(stored("achieved"), 1);
    EXPECT_TRUE(highlighted("Achievements Button"));
    EXPECT_FALSE(shown(entry(1, " Claim")));
    EXPECT_FALSE(lockDrawn(1));
    EXPECT_FALSE(lockDrawn(9));
    EXPECT_TRUE(shown(entry(0, " Claim")));
}

TEST_F(Trophies, EveryClaimPaysItsTabledRewardUnderItsOwnFlag) {
    load(0);
    frames(1);
    const ClassInfo* cls = ClassRegistry::get().find("Achievements");
    int coins = 0, gems = 0;
    // Each operation is called by name through the class registry, with no button tapped and no
    // score or level set by this test. Both totals are compared after every claim, so one that
    // pays the wrong currency fails under its own name.
    for (const Achievements::Claim& c : Achievements::kClaims) {
        SCOPED_TRACE(c.op);
        cls->operation(c.op)->call(board(), {});
        (c.gems ? gems : coins) += c.amount;
        EXPECT_EQ(stored(c.flag), 1);
        EXPECT_EQ(stored("TotalCoins"), coins);
        EXPECT_EQ(stored("Diamond"), gems);
    }
    // The loop takes its amounts from the same table as the claims, so only these written-out
    // sums, 1050 coins and 36 gems, catch a changed amount.
    EXPECT_EQ(coins, 150 + 250 + 150 + 200 + 300);
    EXPECT_EQ(gems, 3 + 5 + 2 + 3 + 5 + 1 + 1 + 3 + 3 + 5 + 5);
}

TEST_F(Trophies, EachEntryShowsWhatItsClaimPays) {
    const char* expected[Achievements::kEntries] = {
        "150 coins", "250 coins", "3 gems", "5 gems", "150 coins",
        "200 coins", "300 coins", "2 gems", "3 gems", "5 gems",
    };
    load(0);
    frames(1);
    tap("Achievements Button");
    for (int i = 0; i < Achievements::kEntries; ++i)
        EXPECT_EQ(obj(entry(i, " Reward")).get<Text>()->text, expected[i]) << i;
    // Index 10 lies past the ten entries checked above, whose rewards are all plural.
    EXPECT_EQ(Achievements::rewardText(10), "1 gem") << "one of a kind reads singular";
}

}  // namespace
}  // namespace hv::test
