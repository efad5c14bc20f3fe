/*
 * Turns saved progress into button colours and labels once, then animates the buttons frame by
 * frame. start copies the x position and label of the level buttons into entries_; restyle and
 * update work from those copies, so neither an added star line nor a shake builds up on the
 * original. Which buttons are locked is read from `interactable`, and presses on those are matched
 * against the pointer here.
 */
#include "game/level/select_look.h"

#include <algorithm>
#include <cmath>

#include "game/level/navigation.h"
#include "game/level/stars.h"
#include "platform/prefs/store.h"
#include "platform/render/ui.h"

namespace hv {

// Reads the level from the button's own click bindings, so the look and the click cannot disagree
// about it. The first LoadLevel binding decides.
int LevelSelectLook::levelOf(const Button& b) {
    for (const Binding& bind : b.onClick) {
        if (bind.op && bind.op->name == "LoadLevel") return bind.arg.i;
    }
    return -1;
}

void LevelSelectLook::start() {
    const LevelManager* manager = gameObject().get<LevelManager>();
    if (!manager) return;
    for (const ObjectRef& ref : manager->buttons) {
        GameObject* o = ref.get();
        const Button* b = o ? o->get<Button>() : nullptr;
        // Empty references, objects without a Button and buttons that load no level are left out,
        // so entries_ may be shorter than the manager's list.
        if (!b || levelOf(*b) < 0) continue;
        entries_.push_back({o->handle(), levelOf(*b), o->transform.position.x, b->label});
    }
    restyle();
}

// Runs once the LevelManager has set which buttons are pressable ("levelsUnlocked" holds one
// more than the highest cleared level).
void LevelSelectLook::restyle() {
    // With 5 stored, open levels 1 to 4 count as cleared and level 5 as next. With nothing stored
    // the value is 0, so no level counts as cleared.
    const int unlocked = engine().prefs().getInt("levelsUnlocked", 0);
    bool nextFound = false;
    for (Entry& e : entries_) {
        Button* b = e.object.get() ? e.object.get()->get<Button>() : nullptr;
        if (!b) continue;
        if (!b->interactable) {
            b->label = e.label;
        } else if (e.level < unlocked) {
            b->color = clearedColor;
            // The best stars under the number; a level cleared before stars were kept shows
            // a tick.
            const int stars = engine().prefs().getInt(LevelStars::key(e.level), 0);
            b->label = e.label;
            b->label += ' ';
            b->label += stars > 0 ? LevelStars::glyphs(std::min(stars, 3)) : "\xE2\x9C\x93";
        } else {
            b->color = nextColor;
            b->label = e.label;
            // Further open levels get the same colour, but the pulse goes to the first one in
            // button order.
            if (!nextFound) next_ = e.object;
            nextFound = true;
        }
    }
}

LevelSelectLook::Entry* LevelSelectLook::lockedUnder(Vec2 screen) {
    for (Entry& e : entries_) {
        GameObject* o = e.object.get();
        const Button* b = o ? o->get<Button>() : nullptr;
        if (b && !b->interactable && o->activeInHierarchy() && b->contains(screen)) return &e;
    }
    return nullptr;
}

void LevelSelectLook::update() {
    const Pointer& p = engine().input.pointer;
    if (p.down) {
        Entry* e = lockedUnder(p.screen);
        // A press elsewhere clears the handle, so sliding onto a locked button before letting go
        // does not shake it. Down is handled before up, so a tap that falls within one frame still
        // counts.
        pressedLocked_ = e ? e->object : ObjectHandle{};
    }
    if (p.up) {
        Entry* e = lockedUnder(p.screen);
        if (e && pressedLocked_.alive() && e->object.get() == pressedLocked_.get()) {
            e->shake = kShakeSeconds;
            ++shakes_;
            playSfx("Locked");
        }
        pressedLocked_ = {};
    }
    // Menus may freeze nothing, but keep the looks on unscaled time all the same.
    const float dt = static_cast<float>(engine().time.unscaledDeltaTime);
    for (Entry& e : entries_) {
        GameObject* o = e.object.get();
        if (!o) continue;
        if (e.shake > 0) {
            e.shake = std::max(0.f, e.shake - dt);
            const float t = kShakeSeconds - e.shake;
            // The swing fades linearly from 18 to 0 while the sine runs at 9 cycles a second: with
            // 0.175 s left the amplitude is 9. It reaches zero with the timer, so the button lands
            // on baseX without a jump.
            const float amp = 18.f * (e.shake / kShakeSeconds);
            o->transform.position.x = e.baseX + amp * std::sin(t * 2 * 3.14159265f * 9);
        } else {
            o->transform.position.x = e.baseX;
        }
    }
    // The next level to play breathes a little, so the eye finds it.
    if (GameObject* n = next_.get()) {
        // One breath takes 1.2 s and moves the scale between 0.94 and 1.06.
        const float k =
            1.f +
            0.06f * static_cast<float>(std::sin(engine().time.unscaledTime * 2 * 3.14159265 / 1.2));
        n->transform.scale = {k, k};
    }
}

}  // namespace hv
