// The ball-skin shop: buying skins with coins or gems, equipping one of them or the default skin,
// and keeping the shop's buttons and pictures in line with the record every frame. Also the
// shop's small helpers: the page flipper and the preview that draws a skin as its template does.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "game/common.h"

namespace hv {

class SkinBuy : public Behaviour {
  public:
    static constexpr int kSkins = 19;
    static constexpr double kWarningSeconds = 1.35;

    enum class Currency { Coins, Gems };
    struct Price {
        Currency currency;
        int required;  // the balance a purchase needs
        int debit;     // what it takes
    };
    // Skin N's price is entry N - 1. No purchase can leave a balance below zero: every skin
    // requires at least what it debits.
    static constexpr std::array<Price, kSkins> kPrices{{
        {Currency::Coins, 200, 200},   {Currency::Coins, 200, 200},   {Currency::Coins, 200, 200},
        {Currency::Coins, 400, 200},   {Currency::Coins, 400, 200},   {Currency::Coins, 500, 500},
        {Currency::Coins, 500, 500},   {Currency::Coins, 650, 650},   {Currency::Coins, 650, 650},
        {Currency::Coins, 750, 750},   {Currency::Coins, 750, 750},   {Currency::Coins, 1500, 1500},
        {Currency::Coins, 2000, 2000}, {Currency::Coins, 3000, 3000}, {Currency::Coins, 3000, 3000},
        {Currency::Gems, 5, 5},        {Currency::Gems, 5, 5},        {Currency::Gems, 10, 10},
        {Currency::Gems, 10, 10},
    }};

    std::vector<ObjectRef> Stand;      // entry N - 1: skin N's stand picture
    std::vector<ObjectRef> Ball;       // entry N - 1: skin N's ball picture
    std::vector<ObjectRef> priceIcon;  // entry N - 1: skin N's price tag
    std::array<ObjectRef, kSkins> buyer, equiper,
        equiped;  // BallNBuyer, BallNEquiper, BallNEquiped
    ObjectRef DefaultSkinEquiper, DefaultSkinEquiped;
    std::array<int, kSkins> haveBall{};   // purchases of this visit
    std::array<int, kSkins> equipBall{};  // declared for scene content; no rule uses them
    int equipDefault = 0;
    ObjectRef WarningPanel, WarningPanelGems;

    void start() override;
    void update() override;  // the display pass

    void Buy(int n);    // skin n, 1 to 19
    void Equip(int n);  // skin n, 1 to 19
    void DefaultEquip();

    int currentCoin() const { return currentCoin_; }
    int currentGem() const { return currentGem_; }

    static void describe(ClassBuilder<SkinBuy>& c);

  private:
    template <int N>
    void BallBuy() {
        Buy(N);
    }
    template <int N>
    void BallEquip() {
        Equip(N);
    }
    template <std::size_t... I>
    static void describeSkins(ClassBuilder<SkinBuy>& c, std::index_sequence<I...>);

    bool owned(int n) const;
    // The equip buttons of every skin but `keep` (0: the default skin): shown for owned skins,
    // hidden for the others, so an equip button only ever offers a skin the player has.
    void offerOtherEquips(int keep);
    Routine waitbefore();
    Routine waitbeforegems();

    int currentCoin_ = 0;
    int currentGem_ = 0;
};

// Shows one page of the shop at a time, with "1 / 3" in its label.
class ShopPages : public Behaviour {
  public:
    std::vector<ObjectRef> pages;
    ObjectRef pageLabel;

    void start() override { show(0); }
    void update() override;  // the shoulder buttons and Page Up/Down turn the page
    void Next() { flip(1); }
    void Previous() { flip(-1); }
    int page() const { return page_; }
    static void describe(ClassBuilder<ShopPages>& c) {
        c.field("pages", &ShopPages::pages)
            .field("pageLabel", &ShopPages::pageLabel)
            .op("Next", &ShopPages::Next)
            .op("Previous", &ShopPages::Previous);
    }

  private:
    void flip(int by);
    void show(int page);
    int page_ = 0;
};

// Draws the ball picture on its object with the look of a skin template: the colours, pattern
// and glow of the template's ball sprite (following the template chain), so the shop shows each
// skin exactly as it plays.
// With `equipped` it shows the skin the player has equipped instead (the title ball, the HUD's
// shots icon).
class SkinLook : public Behaviour {
  public:
    TemplateRef skin;
    bool equipped = false;
    void awake() override;
    static void describe(ClassBuilder<SkinLook>& c) {
        c.field("skin", &SkinLook::skin).field("equipped", &SkinLook::equipped);
    }
};

}  // namespace hv
