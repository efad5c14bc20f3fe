/*
 * Pays achievement rewards and keeps their entries in step with the preference store. One table
 * holds the claims; the first ten also have a goal and a screen entry at the same index. start()
 * writes the reward lines and marks what is ready, update() reads the store again each frame, and
 * claim() sets the flag that turns ready() false, so the next update hides the button. The stored
 * "achieved" value links this to the menu button: start() raises it, claim() clears it and the
 * delayed routine reads it.
 */
#include "game/rewards/achievements.h"

#include <cmath>

#include <fmt/format.h>

#include "game/fx/fx.h"
#include "game/progress/wallet.h"
#include "platform/prefs/store.h"
#include "platform/render/animator.h"
#include "platform/render/components.h"
#include "platform/render/renderer.h"
#include "platform/render/ui.h"

namespace hv {

// Operations are registered as member functions without arguments, so each index gets its own
// claimOp instance. For I = 2 the fold binds "Diamond3a" to claimOp<2>, which calls claim(2).
template <std::size_t... I>
void Achievements::describeClaims(ClassBuilder<Achievements>& c, std::index_sequence<I...>) {
    (c.op(kClaims[I].op, &Achievements::claimOp<static_cast<int>(I)>), ...);
}

void Achievements::describe(ClassBuilder<Achievements>& c) {
    c.field("buttons", &Achievements::buttons)
        .field("locks", &Achievements::locks)
        .field("texts", &Achievements::texts)
        .field("rewards", &Achievements::rewards)
        .field("rows", &Achievements::rows)
        .field("ach", &Achievements::ach);
    describeClaims(c, std::make_index_sequence<kClaims.size()>{});
}

bool Achievements::ready(int entry) const {
    const PrefStore& prefs = engine().prefs();
    const Goal& g = kGoals[static_cast<std::size_t>(entry)];
    // "levelsUnlocked" is one more than the levels cleared; absent it reads 0 here (-1 cleared).
    const int reached = g.levels ? prefs.getInt("levelsUnlocked", 0) - 1 : prefs.getInt("high", 0);
    // Entry 4 needs 3 cleared levels: a stored "levelsUnlocked" of 4 gives 3 and passes, 3 gives 2
    // and does not. The entry must be 0 to 9, as neither table lookup checks it.
    return reached >= g.at && prefs.getInt(kClaims[static_cast<std::size_t>(entry)].flag, 0) == 0;
}

namespace {
void setHighlighted(const ObjectRef& button, bool on) {
    if (Animator* a = button.get<Animator>()) a->SetBool("Highlighted", on);
}
// Scene lists may be shorter than the ten entries. A missing one yields a shared empty reference,
// static so that the returned reference stays valid; a negative index turns into a huge size_t and
// ends up there too.
const ObjectRef& entryOf(const std::vector<ObjectRef>& refs, int i) {
    static const ObjectRef none;
    return static_cast<std::size_t>(i) < refs.size() ? refs[static_cast<std::size_t>(i)] : none;
}
}  // namespace

std::string Achievements::rewardText(int index) {
    const Claim& c = kClaims[static_cast<std::size_t>(index)];
    // Only an amount of 1 drops the plural: claim 10 gives "1 gem", claim 0 "150 coins".
    return fmt::format("{} {}{}", c.amount, c.gems ? "gem" : "coin", c.amount == 1 ? "" : "s");
}

void Achievements::start() {
    // Rewards are written once, in kClaims: each entry's line shows what its claim pays.
    for (int i = 0; i < kEntries; ++i)
        if (Text* t = entryOf(rewards, i).get<Text>()) t->text = rewardText(i);
    for (int i = 0; i < kEntries; ++i) {
        if (!ready(i)) continue;
        setHighlighted(entryOf(buttons, i), true);
        if (Text* t = entryOf(texts, i).get<Text>()) t->color = kHighlight;
        if (Shape* row = entryOf(rows, i).get<Shape>()) row->color = kReadyRow;
        engine().prefs().setInt("achieved", 1);
    }
}

void Achievements::update() {
    const PrefStore& prefs = engine().prefs();
    for (int i = 0; i < kEntries; ++i) {
        const ObjectRef& b = entryOf(buttons, i);
        if (ready(i)) {
            if (Button* button = b.get<Button>()) button->interactable = true;
        } else {
            show(b, false);
        }
        // The lock goes once the goal is reached: a claimable entry shows no lock.
        const bool open =
            ready(i) || prefs.getInt(kClaims[static_cast<std::size_t>(i)].flag, 0) != 0;
        if (open) {
            if (GameObject* lock = entryOf(locks, i).get()) {
                // Only the lock's drawables are switched off; the object itself stays active.
                for (const auto& d : lock->behaviours())
                    if (d->asDrawable()) d->setEnabled(false);
            }
        }
    }
}

void Achievements::claim(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kClaims.size()) return;
    const Claim& c = kClaims[static_cast<std::size_t>(index)];
    PrefStore& prefs = engine().prefs();
    const char* key = c.gems ? "Diamond" : "TotalCoins";
    (c.gems ? diamondValue_ : coinValue_) = creditStored(prefs, key, c.amount);
    // The flag follows the credit and both precede the one flush, so payment and record are saved
    // together. Claim 2 adds 3 to "Diamond" and sets "Diammond3a" to 1.
    prefs.setInt(c.flag, 1);
    prefs.flush();
    playSfx("Click");
    // The reward flies from its claim button (or the screen's middle) into the counter.
    Vec2 from{kDesignWidth / 2, kDesignHeight / 2};
    // Claims 10 to 15 have no entry, hence no button to fly from, and keep the middle of the
    // screen.
    if (index < kEntries)
        if (const Button* b = entryOf(buttons, index).get<Button>()) from = b->drawPosition();
    RewardFlight::celebrate(engine(), from, c.gems);
    prefs.setInt("achieved", 0);
}

Routine Achievements::AnimateWithDelay(float delayInSeconds) {
    co_await wait(delayInSeconds);
    // awake() starts this routine before start() has judged the entries; the delay gives start()
    // time to set "achieved" first.
    setHighlighted(ach, engine().prefs().getInt("achieved", 0) == 1);
}

void LockIcon::describe(ClassBuilder<LockIcon>& c) {
    c.field("size", &LockIcon::size)
        .field("badge", &LockIcon::badge)
        .field("color", &LockIcon::color);
    describeDrawable(c);
}

void LockIcon::draw(Renderer& r) {
    const Vec2 p = drawPosition();
    // The absolute value keeps the size positive on a mirrored object, and using x alone keeps the
    // badge round.
    const float s = size * std::abs(gameObject().worldScale().x);
    r.fillCircle(p, s * 0.5f, badge);
    // The shackle: an arch over the body, drawn as a thick line.
    Vec2 arch[13];
    // Thirteen points in 15 degree steps make a half circle flattened into an ellipse. With s = 80
    // the feet lie 13.6 to either side of the centre and the crown 17.6 above it.
    for (int i = 0; i <= 12; ++i) {
        const float t = 3.14159265f * static_cast<float>(i) / 12;
        arch[i] = {p.x + s * 0.17f * std::cos(t), p.y - s * 0.02f - s * 0.2f * std::sin(t)};
    }
    r.line(arch, s * 0.08f, color);
    r.fillRoundedRect({p.x, p.y + s * 0.12f}, {s * 0.5f, s * 0.36f}, s * 0.06f, color);
    r.fillCircle({p.x, p.y + s * 0.1f}, s * 0.05f, badge);  // the keyhole
}

}  // namespace hv
