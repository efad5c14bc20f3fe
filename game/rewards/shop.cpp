/*
 * Runs the ball-skin shop on top of the preference store, which holds both balances and the owned
 * and equipped flags. Buying and equipping write those keys and adjust the affected controls at
 * once; the per-frame pass then reads the keys again and brings buttons, markers and tints into
 * line. Loading must bind the scene's objects first, since every handler works through those
 * references. The page flipper and the skin preview are independent of the purchase code, though
 * the preview reads the equipped skin from the same store.
 */
#include "game/rewards/shop.h"

#include <fmt/format.h>
#include <algorithm>

#include "game/progress/skins.h"
#include "game/progress/wallet.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"
#include "platform/core/reflect.h"
#include "platform/prefs/store.h"
#include "platform/render/components.h"
#include "platform/render/drawable.h"
#include "platform/render/sprites.h"
#include "platform/render/ui.h"

namespace hv {

namespace {

constexpr Color kWhite{255, 255, 255, 255};
// Skin N's equip keys are tested in this order when more than one holds 1: the last one wins.
constexpr int kEquipOrder[SkinBuy::kSkins] = {1,  3,  2,  4,  5,  6,  7,  8,  9, 10,
                                              11, 12, 13, 14, 15, 16, 17, 18, 19};

// "haveBall" + n, built in a buffer of the caller's so the display pass allocates nothing.
std::string_view keyOf(std::string& buf, std::string_view prefix, int n) {
    // The returned view points into buf, so it holds only until the next call with that buffer;
    // callers pass it straight to a store call.
    buf.assign(prefix);
    if (n >= 10) buf += static_cast<char>('0' + n / 10);
    // Numbers carry no leading zero: 7 gives "haveBall7" and 19 gives "haveBall19". Two digits are
    // the limit, so n must stay below 100.
    buf += static_cast<char>('0' + n % 10);
    return buf;
}

void setColor(const ObjectRef& ref, Color c) {
    GameObject* o = ref.get();
    if (!o) return;
    for (const auto& b : o->behaviours()) {
        if (Drawable* d = b->asDrawable(); d && d->tint()) *d->tint() = c;
    }
}

const ObjectRef& at(const std::vector<ObjectRef>& refs, int n) {
    static const ObjectRef none;
    // n counts from 1. A scene list may be shorter than the skin count; the shared empty reference
    // then stands in, and being static it outlives the call.
    return n >= 1 && static_cast<std::size_t>(n) <= refs.size() ? refs[n - 1] : none;
}

}  // namespace

template <std::size_t... I>
void SkinBuy::describeSkins(ClassBuilder<SkinBuy>& c, std::index_sequence<I...>) {
    (c.op("Ball" + std::to_string(I + 1) + "Buy", &SkinBuy::BallBuy<I + 1>), ...);
    (c.op("Ball" + std::to_string(I + 1) + "Equip", &SkinBuy::BallEquip<I + 1>), ...);
}

void SkinBuy::describe(ClassBuilder<SkinBuy>& c) {
    c.field("Stand", &SkinBuy::Stand)
        .field("Ball", &SkinBuy::Ball)
        .field("priceIcon", &SkinBuy::priceIcon)
        .field("DefaultSkinEquiper", &SkinBuy::DefaultSkinEquiper)
        .field("DefaultSkinEquiped", &SkinBuy::DefaultSkinEquiped)
        .field("equipDefault", &SkinBuy::equipDefault)
        .field("WarningPanel", &SkinBuy::WarningPanel)
        .field("WarningPanelGems", &SkinBuy::WarningPanelGems);
    for (std::size_t i = 0; i < kSkins; ++i) {
        const std::string n = std::to_string(i + 1);
        // Captures i and the array's member pointer by value, so each setter keeps its own slot
        // after the loop moves on: "Ball7Buyer" fills buyer[6].
        auto ref = [i](std::array<ObjectRef, kSkins> SkinBuy::*arr) {
            return [i, arr](SkinBuy& s, const nlohmann::json& v, LoadContext& ctx) {
                readValue(v, (s.*arr)[i], ctx);
            };
        };
        auto num = [i](std::array<int, kSkins> SkinBuy::*arr) {
            return [i, arr](SkinBuy& s, const nlohmann::json& v, LoadContext& ctx) {
                readValue(v, (s.*arr)[i], ctx);
            };
        };
        c.fieldFn("Ball" + n + "Buyer", ref(&SkinBuy::buyer))
            .fieldFn("Ball" + n + "Equiper", ref(&SkinBuy::equiper))
            .fieldFn("Ball" + n + "Equiped", ref(&SkinBuy::equiped))
            .fieldFn("haveBall" + n, num(&SkinBuy::haveBall))
            .fieldFn("equipBall" + n, num(&SkinBuy::equipBall));
    }
    describeSkins(c, std::make_index_sequence<kSkins>{});
    c.op("DefaultEquip", &SkinBuy::DefaultEquip);
}

void SkinBuy::start() {
    currentCoin_ = engine().prefs().getInt("TotalCoins", 0);
    currentGem_ = engine().prefs().getInt("Diamond", 0);
    // Prices are written once, in kPrices: each tag shows what its skin requires.
    for (int n = 1; n <= kSkins; ++n) {
        GameObject* tag = at(priceIcon, n).get();
        if (!tag) continue;
        // The number goes into the tag's direct children that carry a Text; deeper descendants are
        // not searched.
        for (ObjectId id : tag->children()) {
            GameObject* child = engine().find(id);
            if (Text* t = child ? child->get<Text>() : nullptr)
                t->text = fmt::format("{}", kPrices[static_cast<std::size_t>(n - 1)].required);
        }
    }
}

bool SkinBuy::owned(int n) const {
    std::string key;
    return engine().prefs().getInt(keyOf(key, "haveBall", n), 0) == 1;
}

void SkinBuy::Buy(int n) {
    if (n < 1 || n > kSkins) return;
    const Price& p = kPrices[static_cast<std::size_t>(n - 1)];
    const bool coins = p.currency == Currency::Coins;
    PrefStore& prefs = engine().prefs();
    const char* balanceKey = coins ? "TotalCoins" : "Diamond";
    // The check reads the stored balance afresh, not the per-frame copy. A refused purchase
    // returns before anything is written.
    if (prefs.getInt(balanceKey, 0) < p.required) {
        show(coins ? WarningPanel : WarningPanelGems);
        startRoutine(coins ? waitbefore() : waitbeforegems());
        return;
    }
    playSfx("Click");
    const std::size_t i = static_cast<std::size_t>(n - 1);
    show(buyer[i], false);
    int& copy = coins ? currentCoin_ : currentGem_;
    copy = saturatingAdd(copy, -p.debit);  // the copy is a frame old: it may not be the balance
    prefs.setInt(balanceKey, copy);
    haveBall[i] = 1;
    setColor(at(Ball, n), kWhite);
    setColor(at(Stand, n), kWhite);
    std::string key;
    // This stored flag is what owned() and update() go by; the haveBall array lives in memory
    // only. The price tag is left for the next update() to hide.
    prefs.setInt(keyOf(key, "haveBall", n), 1);
    show(equiper[i]);
}

void SkinBuy::offerOtherEquips(int keep) {
    for (int m = 1; m <= kSkins; ++m) {
        // A keep of 0 matches no m, so all the skins' buttons are then set by ownership.
        if (m != keep) show(equiper[static_cast<std::size_t>(m - 1)], owned(m));
    }
    // The default skin needs no purchase, so its button is offered without an ownership check.
    if (keep != 0) show(DefaultSkinEquiper);
}

void SkinBuy::Equip(int n) {
    if (n < 1 || n > kSkins) return;
    playSfx("Click");
    const std::size_t i = static_cast<std::size_t>(n - 1);
    show(equiped[i]);
    show(equiper[i], false);
    offerOtherEquips(n);
    PrefStore& prefs = engine().prefs();
    std::string key;
    // Setting one key and clearing the rest in the same pass leaves a single skin marked: Equip(3)
    // stores 1 in equipBall3 and 0 in the others.
    for (int m = 1; m <= kSkins; ++m)
        prefs.setInt(keyOf(key, "equipBall", m), m == n ? 1 : 0);
    // update() tests this key after the skins, so a 1 left here would override the choice just
    // stored.
    prefs.setInt("equipDefault", 0);
}

void SkinBuy::DefaultEquip() {
    playSfx("Click");
    offerOtherEquips(0);
    show(DefaultSkinEquiper, false);
    show(DefaultSkinEquiped);
    PrefStore& prefs = engine().prefs();
    std::string key;
    for (int m = 1; m <= kSkins; ++m)
        prefs.setInt(keyOf(key, "equipBall", m), 0);
    prefs.setInt("equipDefault", 1);
}

void SkinBuy::update() {
    PrefStore& prefs = engine().prefs();
    currentCoin_ = prefs.getInt("TotalCoins", 0);
    currentGem_ = prefs.getInt("Diamond", 0);
    thread_local std::string key;
    std::array<bool, kSkins + 1> have{};  // [0]: the default skin, always had
    have[0] = true;
    for (int n = 1; n <= kSkins; ++n) {
        if (prefs.getInt(keyOf(key, "haveBall", n), 0) != 1) continue;
        have[static_cast<std::size_t>(n)] = true;
        const std::size_t i = static_cast<std::size_t>(n - 1);
        // Buy buttons are only ever hidden by this class, so their initial visibility comes from
        // the scene.
        show(buyer[i], false);
        setColor(at(Ball, n), kWhite);
        setColor(at(Stand, n), kWhite);
        show(at(priceIcon, n), false);
    }
    // Skin 0 is the default: its controls are DefaultSkinEquiper and DefaultSkinEquiped.
    auto equipOf = [&](int s) -> const ObjectRef& {
        return s == 0 ? DefaultSkinEquiper : equiper[static_cast<std::size_t>(s - 1)];
    };
    auto markerOf = [&](int s) -> const ObjectRef& {
        return s == 0 ? DefaultSkinEquiped : equiped[static_cast<std::size_t>(s - 1)];
    };
    // Sets the button and marker of every slot, so a later call fully replaces an earlier one.
    // With skins 3 and 5 owned and e = 3, marker 3 shows, and equip buttons show for 0 and 5.
    auto applyEquipped = [&](int e) {
        for (int s = 0; s <= kSkins; ++s) {
            const bool mine = s == e;
            show(equipOf(s), !mine && have[static_cast<std::size_t>(s)]);
            show(markerOf(s), mine);
        }
    };
    bool any = false;
    for (int n : kEquipOrder) {
        if (prefs.getInt(keyOf(key, "equipBall", n), 0) == 1) {
            applyEquipped(n);
            any = true;
        }
    }
    if (prefs.getInt("equipDefault", 0) == 1) {
        applyEquipped(0);
        any = true;
    }
    if (!any) {
        // Nothing equipped yet: the default skin is in play; an owned skin offers its equip.
        for (int n = 1; n <= kSkins; ++n) {
            if (have[static_cast<std::size_t>(n)]) show(equipOf(n));
        }
    }
}

Routine SkinBuy::waitbefore() {
    co_await wait(kWarningSeconds);
    show(WarningPanel, false);
}

Routine SkinBuy::waitbeforegems() {
    co_await wait(kWarningSeconds);
    show(WarningPanelGems, false);
}

void ShopPages::update() {
    const Controls& c = engine().input.controls;
    // Not behind an open warning: the page turns only where its buttons could be pressed.
    if (coverLayer(engine())) return;
    if (c.wentDown(Control::PageNext)) Next();
    if (c.wentDown(Control::PagePrevious)) Previous();
}

void ShopPages::flip(int by) {
    // Also keeps the remainder below from dividing by zero.
    if (pages.empty()) return;
    playSfx("Click");
    const int n = static_cast<int>(pages.size());
    // C++ remainders keep the dividend's sign, so n is added before the second one: from page 0 of
    // 3, a step of -1 gives -1, then 2. Stepping on from page 2 gives 0.
    show(((page_ + by) % n + n) % n);
}

void ShopPages::show(int page) {
    page_ = page;
    for (std::size_t i = 0; i < pages.size(); ++i)
        hv::show(pages[i], static_cast<int>(i) == page);
    setLabel(pageLabel, fmt::format("{} / {}", page + 1, pages.size()));
}

void SkinLook::awake() {
    BallSprite* sprite = gameObject().get<BallSprite>();
    std::string name = skin ? skin.name : std::string();
    // The equipped skin takes precedence over the skin field.
    if (equipped) {
        const int n = equippedSkin(engine().prefs());
        name = n == 0 ? "Default" : "Ball" + std::to_string(n);
    }
    if (!sprite || name.empty()) return;
    const TemplateForm* form = engine().templateForm(name);
    if (!form) return;  // logged by the engine
    // The look only: size, layer and the rest stay as the shop's picture has them. Each value
    // goes through the sprite's own checked field, as the loader would set it.
    LoadContext ctx(engine(), "templates/" + name + ".json", SceneId{});
    for (const char* key : {"base", "seam", "accent", "pattern", "glow"}) {
        const nlohmann::json* v = form->field("BallSprite", key);
        const FieldInfo* f = v ? sprite->classInfo()->field(key) : nullptr;
        if (!f) continue;
        // Caught per key, so one bad value is logged and the remaining keys still apply.
        try {
            f->set(*sprite, *v, ctx);
        } catch (const FieldError& e) {
            logWarn("skin look of '" + name + "': " + key + ": " + e.what());
        }
    }
}

}  // namespace hv
