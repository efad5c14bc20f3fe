/*
 * Runs a level's goal from the ball's arrival to the cleared screen. start creates the ball and
 * finds the objects the later steps use. The trigger swings the net whenever the ball enters, but
 * counts a basket only if the ball is not rising. A counted basket records progress at once, while
 * the cleared screen waits for a routine.
 */
#include "game/level/level_control.h"

#include <string>

#include "game/common.h"
#include "game/fx/fx.h"
#include "game/level/outcome.h"
#include "game/services/adds.h"
#include "platform/core/log.h"
#include "platform/physics/components.h"
#include "platform/prefs/store.h"
#include "platform/render/animator.h"

namespace hv {

void LevelControl::describe(ClassBuilder<LevelControl>& c) {
    describeSkins(c, &LevelControl::balls);
    c.field("x", &LevelControl::x).field("y", &LevelControl::y).field("z", &LevelControl::z);
    c.op("Pass", &LevelControl::Pass);
}

const TemplateRef& LevelControl::chosenSkin() {
    return balls[static_cast<std::size_t>(equippedSkin(engine().prefs()))];
}

void LevelControl::start() {
    // completion leaves the time scale at 0, so a new level sets time running again.
    engine().setTimeScale(1);
    basketer = false;
    basketerFloat = 0;
    adds = findTagged<Adds>(engine(), "MainCamera");
    animator = gameObject().get<Animator>();
    engine().prefs().setInt("firstland", 1);
    GameObject* ball = engine().instantiate(chosenSkin(), Vec3{x, y, z});
    bal = ball ? ball->handle() : ObjectHandle{};
    if (ball) ball->transform.rotation = 0;
    levelCleared = findTagged<LevelCleared>(engine(), "LevelCleared");
    if (adds) adds->LoadFullSize();
}

void LevelControl::onTriggerEnter(GameObject& other) {
    if (other.tag != "Player") return;
    playSfx("Net");
    if (animator) animator->SetBool("basket", true);
    basketer = true;
    GameObject* ball = bal.get();
    Rigidbody* rb = ball ? ball->get<Rigidbody>() : nullptr;
    // At 5 the ball is still rising and is refused; 0.05 or -3 counts. The net has already swung
    // by here.
    if (!rb || rb->velocity().y >= kDropSpeed) return;  // on its way up: no basket yet
    if (levelCleared) levelCleared->LC = true;
    logInfo("nextlevel");
    startRoutine(completion());
    Pass();
    celebrateBasket(engine(), gameObject());
}

Routine LevelControl::completion() {
    // The freeze comes last, so the game keeps moving through the wait.
    co_await wait(kClearedDelay);
    if (levelCleared) levelCleared->Next();
    engine().setTimeScale(0);
}

void LevelControl::update() {
    if (basketer) basketerFloat += static_cast<float>(engine().time.deltaTime);
    // Another entry during a swing does not restart this timer.
    if (basketerFloat >= kNetSwing) {
        basketer = false;
        basketerFloat = 0;
        if (animator) animator->SetBool("basket", false);
    }
}

void LevelControl::Pass() {
    const Scene* s = engine().activeScene();
    const int i = s ? s->buildIndex : 0;
    PrefStore& prefs = engine().prefs();
    // The stored value only rises: with 4 stored, clearing index 4 stores 5, while replaying index
    // 2 changes nothing.
    if (i >= prefs.getInt("levelsUnlocked", 0)) prefs.setInt("levelsUnlocked", i + 1);
}

}  // namespace hv
