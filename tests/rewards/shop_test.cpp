// The skin shop on the real scene: purchases, the not-enough panels, equipping, what a later
// visit and the next level show.
#include "game/rewards/shop.h"
#include "platform/render/sprites.h"
#include "tests/alloc_counter.h"
#include "tests/rewards/rewards.h"

namespace hv::test {
namespace {

// White is the undimmed tint. A stand has it once its skin is owned and some other colour while
// the skin is for sale, so the tests compare against it in both directions.
constexpr Color kWhite{255, 255, 255, 255};

struct Shop : RewardsTest {
    // Balances and ownership keys must be in the store before this call: the scene loads here, and
    // the one frame lets the shop act on them before anything is checked.
    void openShop() {
        load(46);
        frames(1);
    }
    // page() counts from 0 and the argument from 1. Next Page wraps from 3 to 1, so pages 1 to 3
    // are reached from anywhere, but another number would loop forever.
    void toPage(int page) {
        while (obj("Shop").get<ShopPages>()->page() + 1 != page)
            tap("Next Page");
    }
    std::string skin(int n, const char* part) { return numbered("Skin ", n, part); }
    std::string control(int n, const char* role) { return numbered("Ball", n, role); }
    Color ballColor(int n) { return obj(skin(n, " Ball")).get<BallSprite>()->color; }
    Color standColor(int n) { return obj(skin(n, " Stand")).get<Shape>()->color; }
    // The twenty equip keys, "equipDefault" last.
    std::vector<int> equipKeys() {
        // Skin n sits at index n - 1 and the default at 19, the same layout onlyEquipped builds,
        // so one comparison covers all twenty keys and catches a flag left over from an earlier
        // choice.
        std::vector<int> v;
        for (int n = 1; n <= 19; ++n)
            v.push_back(stored(numbered("equipBall", n)));
        v.push_back(stored("equipDefault"));
        return v;
    }
    std::vector<int> onlyEquipped(int n) {  // 0: the default skin
        std::vector<int> v(20, 0);
        // Skin 3 sets v[2] and 0 sets v[19]. The argument must stay within 0 to 19, since 20 would
        // land on the default's slot.
        v[n == 0 ? 19 : n - 1] = 1;
        return v;
    }
};

TEST_F(Shop, PurchasesTestTheStoredBalanceAndDebitThePrice) {
    struct Case {
        const char* currency;  // the balance key
        int balance;
        int skin;
        bool bought;
        int left;
    };
    // Skin 1 takes 200 of 250 coins and leaves 50; skin 13 takes all 2000, so a purchase may empty
    // the balance. A refused row repeats its balance, because a refusal must debit nothing.
    const Case cases[] = {
        {"TotalCoins", 250, 1, true, 50},  {"TotalCoins", 250, 4, false, 250},
        {"TotalCoins", 400, 4, true, 200}, {"Diamond", 7, 16, true, 2},
        {"Diamond", 7, 18, false, 7},      {"TotalCoins", 1499, 12, false, 1499},
        {"TotalCoins", 2000, 13, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(numbered("skin ", c.skin));
        // Each row starts from a fresh store, otherwise a skin or balance from an earlier row
        // would leak into the next one.
        fresh();
        e->prefs().setInt(c.currency, c.balance);
        openShop();
        // The pages are uneven: skins 1 to 7, 8 to 15 and 16 to 19. Skin 12 therefore needs page 2
        // and skin 16 page 3.
        toPage(c.skin <= 7 ? 1 : c.skin <= 15 ? 2 : 3);
        // Sounds from opening and paging are dropped here, so the count below belongs to the buy
        // tap alone.
        audio(*e).clearPlayed();
        tap(control(c.skin, " Buyer"));
        frames(1);
        EXPECT_EQ(stored(c.currency), c.left);
        EXPECT_EQ(stored(numbered("haveBall", c.skin)), c.bought ? 1 : 0);
        EXPECT_EQ(audio(*e).countPlayed("Click"), c.bought ? 1u : 0u) << "a refusal is silent";
        const bool gems = std::string(c.currency) == "Diamond";
        const std::string panel = gems ? "Gems Warning" : "Coins Warning";
        const std::string other = gems ? "Coins Warning" : "Gems Warning";
        EXPECT_EQ(shown(panel), !c.bought);
        EXPECT_FALSE(shown(other));
        EXPECT_EQ(shown(control(c.skin, " Buyer")), !c.bought);
        EXPECT_EQ(shown(control(c.skin, " Equiper")), c.bought);
        EXPECT_EQ(shown(skin(c.skin, " Price")), !c.bought);
        EXPECT_EQ(standColor(c.skin) == kWhite, c.bought) << "the stand lights up once owned";
        EXPECT_EQ(stored("equipBall" + std::to_string(c.skin)), 0) << "buying does not equip";
        // The two waits bracket the panel's end: it must still be up after 78 more frames and gone
        // 3 frames later, so closing early or lingering both fail.
        frames(78);
        EXPECT_EQ(shown(panel), !c.bought) << "shown for 1.35 s";
        frames(3);
        EXPECT_FALSE(shown(panel));
        // A purchase leaves even the default's key unwritten; the default skin is in play through
        // the absence of any equipped one.
        EXPECT_EQ(e->prefs().hasKey("equipDefault"), false);
    }
}

TEST_F(Shop, EquippingIsExclusiveAndPutsThatSkinInTheNextLevel) {
    // All three owned skins are on page 1, so their buttons can be tapped below without paging.
    for (int n : {1, 3, 7})
        e->prefs().setInt(numbered("haveBall", n), 1);
    openShop();
    EXPECT_TRUE(shown("Default Skin Equiped")) << "nothing equipped: the default is in play";
    EXPECT_FALSE(shown("Default Skin Equiper"));
    EXPECT_TRUE(shown(control(3, " Equiper")));
    EXPECT_FALSE(shown(control(2, " Equiper"))) << "no equip button for a skin not owned";

    // Skin 3 goes first so that equipping skin 1 has a flag to clear; only equipBall1 may remain
    // set.
    tap(control(3, " Equiper"));
    tap(control(1, " Equiper"));
    frames(1);
    EXPECT_EQ(equipKeys(), onlyEquipped(1));
    EXPECT_TRUE(shown(control(1, " Equiped")));
    EXPECT_FALSE(shown(control(1, " Equiper")));
    EXPECT_TRUE(shown(control(3, " Equiper")));
    EXPECT_FALSE(shown(control(3, " Equiped")));
    EXPECT_FALSE(shown("Default Skin Equiped"));
    EXPECT_TRUE(shown("Default Skin Equiper"));

    tap("Default Skin Equiper");
    frames(1);
    EXPECT_EQ(equipKeys(), onlyEquipped(0));
    for (int n = 1; n <= 19; ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(shown(control(n, " Equiped")));
        EXPECT_EQ(shown(control(n, " Equiper")), n == 1 || n == 3 || n == 7);
    }
    EXPECT_TRUE(shown("Default Skin Equiped"));
    EXPECT_FALSE(shown("Default Skin Equiper"));

    tap(control(7, " Equiper"));
    // No frame is run before this check: the tap itself must have written the keys, including
    // equipDefault back to 0.
    EXPECT_EQ(equipKeys(), onlyEquipped(7));
    EXPECT_EQ(audio(*e).countPlayed("Click"), 4u);
    tap("Home Button");
    frames(1);
    EXPECT_EQ(scene(), 0);
    load(1);
    frames(1);
    const BallSprite* ball = e->findWithTag("Player")->get<BallSprite>();
    // The equipped skin is checked against its template's first component, which must therefore be
    // the BallSprite entry.
    const nlohmann::json& look = (*e->templateDesc("Ball7"))["components"][0];
    EXPECT_EQ(ball->base, parseColor(look["base"])) << "the level plays the equipped skin";
    EXPECT_EQ(ball->pattern, look["pattern"].get<std::string>());
}

TEST_F(Shop, ALaterVisitShowsWhatIsOwnedAndEquippedFromTheFirstFrame) {
    e->prefs().setInt("TotalCoins", 500);
    openShop();
    // Colours are copied before the purchase because the restart and reload replace the objects;
    // the copies later show that skin 7 is unaffected by buying skin 6.
    const Color dimBall = ballColor(7), dimStand = standColor(7);
    EXPECT_EQ(dimBall, kWhite) << "a skin for sale shows in full colour";
    EXPECT_NE(dimStand, kWhite) << "on a dim stand";
    EXPECT_TRUE(shown(skin(7, " Price"))) << "beside its price";
    tap(control(6, " Buyer"));
    tap("Home Button");
    frames(1);
    restart();  // purchases are made durable by the store on leaving and on quitting
    EXPECT_EQ(stored("haveBall6"), 1);
    // Skin 6 took all 500 coins, and the zero read after the restart shows that the debit was kept
    // along with the ownership.
    EXPECT_EQ(stored("TotalCoins"), 0);
    // Ownership and the equip flag are written straight to the store, so the shop must work out
    // skin 9's state on loading, with no tap to prompt it.
    e->prefs().setInt("haveBall9", 1);
    e->prefs().setInt("equipBall9", 1);
    openShop();
    EXPECT_FALSE(shown(control(6, " Buyer")));
    EXPECT_FALSE(shown(skin(6, " Price")));
    EXPECT_EQ(ballColor(6), kWhite);
    EXPECT_EQ(standColor(6), kWhite);
    EXPECT_EQ(ballColor(7), dimBall) << "no other skin changes";
    EXPECT_EQ(standColor(7), dimStand);
    EXPECT_TRUE(shown(control(7, " Buyer")));
    // Skin 9 belongs to page 2 while the shop opens on page 1, so shown() holds for a button whose
    // page is not open.
    EXPECT_TRUE(shown(control(9, " Equiped")));
    EXPECT_FALSE(shown(control(9, " Equiper")));
    EXPECT_TRUE(shown(control(6, " Equiper")));
    EXPECT_TRUE(shown("Default Skin Equiper"));
    EXPECT_FALSE(shown("Default Skin Equiped"));
    EXPECT_EQ(obj("Coin Balance").get<Text>()->text, "0");
    EXPECT_EQ(obj("Gem Balance").get<Text>()->text, "0");
}

TEST_F(Shop, TheStartMenuOpensItAndEachBallIsDrawnWithItsTemplatesLook) {
    load(0);
    frames(1);
    tap("Shop Button");
    frames(1);
    // The rest needs the shop scene, so a menu button that leads elsewhere stops the test here.
    ASSERT_EQ(scene(), 46);
    tap("Next Page");  // a ball takes its look when its page first shows
    tap("Next Page");
    for (int n = 1; n <= 19; ++n) {
        SCOPED_TRACE(n);
        const nlohmann::json& look = (*e->templateDesc(numbered("Ball", n)))["components"][0];
        const BallSprite* b = obj(skin(n, " Ball")).get<BallSprite>();
        EXPECT_EQ(b->base, parseColor(look["base"]));
        EXPECT_EQ(b->seam, parseColor(look["seam"]));
        EXPECT_EQ(b->pattern, look["pattern"].get<std::string>());
    }
    EXPECT_EQ(obj("Page Label").get<Text>()->text, "3 / 3");
    tap("Next Page");
    EXPECT_EQ(obj("Page Label").get<Text>()->text, "1 / 3");
    tap("Previous Page");
    EXPECT_EQ(obj("Page Label").get<Text>()->text, "3 / 3");
    // Page 3 is open again, so skin 19's button is active through its parents while skin 1's is
    // switched off with its page.
    EXPECT_TRUE(obj(control(19, " Buyer")).activeInHierarchy());
    EXPECT_FALSE(obj(control(1, " Buyer")).activeInHierarchy());
}

TEST_F(Shop, ASkinTemplateWithOddValuesIsReportedNotFatal) {
    // A glow beyond float range is refused by the sprite's own field and the rest of the look
    // still shows; a template the loader would refuse leaves the picture as the shop drew it.
    e->addTemplate("Ball5", nlohmann::json::parse(R"({"template": "Ball", "components": [
        {"type": "BallSprite", "base": "#ff0000", "glow": 1e300}]})"));
    // The first two entries are malformed, a bare number and a type that is not a string. The
    // valid green sprite after them must not be applied either, as the template is refused whole.
    e->addTemplate("Ball6", nlohmann::json::parse(R"({"template": "Ball", "components": [
        7, {"type": 5}, {"type": "BallSprite", "base": "#00ff00"}]})"));
    // The templates are replaced before this load because a ball takes its look when its page
    // first shows.
    load(46);
    frames(1);
    const Color drawn = obj(skin(6, " Ball")).get<BallSprite>()->base;
    // Three taps go through pages 2 and 3 and wrap back to 1, so page 1 is shown a second time.
    for (int page = 0; page < 3; ++page)
        tap("Next Page");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(obj(skin(5, " Ball")).get<BallSprite>()->base, (Color{255, 0, 0, 255}));
    EXPECT_EQ(obj(skin(6, " Ball")).get<BallSprite>()->base, drawn);
    // Exactly one entry, although page 1 has been shown twice: the report must not repeat on each
    // showing.
    EXPECT_EQ(Log::get().count("skin look of 'Ball5': glow"), 1u);
    EXPECT_EQ(Log::get().count("template 'Ball6': templates/Ball6.json: a component needs"), 1u);
}

TEST_F(Shop, TheFramePassOverEverySkinAllocatesNothing) {
    // Owned, equipped and unsold skins are mixed so that the pass meets each of these states while
    // allocations are counted.
    for (int n : {2, 6, 17})
        e->prefs().setInt(numbered("haveBall", n), 1);
    e->prefs().setInt("equipBall6", 1);
    openShop();
    SkinBuy& shop = *obj("Shop").get<SkinBuy>();
    // One pass runs before counting so that first-time allocations stay out of the measure.
    // update() is called directly because frames() would count the rest of the engine's work too.
    shop.update();
    const std::size_t before = allocationCount();
    for (int i = 0; i < 100; ++i)
        shop.update();
    EXPECT_EQ(allocationCount(), before);
    // Confirms that the measured passes ran on a shop that had really picked up the equipped skin.
    EXPECT_TRUE(shown(control(6, " Equiped")));
}

}  // namespace
}  // namespace hv::test
