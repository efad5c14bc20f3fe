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
    c.fieldFn("Default", [](LevelControl& l, const nlohmann::json& v, LoadContext& ctx) {
        readValue(v, l.balls[0], ctx);
    });
    for (int i = 1; i <= 19; ++i) {
        c.fieldFn("Ball" + std::to_string(i),
                  [i](LevelControl& l, const nlohmann::json& v, LoadContext& ctx) {
                      readValue(v, l.balls[static_cast<std::size_t>(i)], ctx);
                  });
    }
    c.field("x", &LevelControl::x).field("y", &LevelControl::y).field("z", &LevelControl::z);
    c.op("Pass", &LevelControl::Pass);
}

const TemplateRef& LevelControl::chosenSkin() {
    static constexpr int kOrder[19] = {1,  3,  2,  4,  5,  6,  7,  8,  9, 10,
                                       11, 12, 13, 14, 15, 16, 17, 18, 19};
    std::string key = "equipBall";
    for (int n : kOrder) {
        key.resize(9);
        key += std::to_string(n);
        if (engine().prefs().getInt(key, 0) == 1) return balls[static_cast<std::size_t>(n)];
    }
    return balls[0];
}

void LevelControl::start() {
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
    if (!rb || rb->velocity().y >= kDropSpeed) return;  // on its way up: no basket yet
    if (levelCleared) levelCleared->LC = true;
    logInfo("nextlevel");
    startRoutine(completion());
    Pass();
    celebrateBasket(engine(), gameObject());
}

Routine LevelControl::completion() {
    co_await wait(kClearedDelay);
    if (levelCleared) levelCleared->Next();
    engine().setTimeScale(0);
}

void LevelControl::update() {
    if (basketer) basketerFloat += static_cast<float>(engine().time.deltaTime);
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
    if (i >= prefs.getInt("levelsUnlocked", 0)) prefs.setInt("levelsUnlocked", i + 1);
}

}  // namespace hv
