#include "game/contest/contest.h"

#include <fmt/format.h>
#include <cmath>

#include "game/common.h"
#include "game/contest/round.h"
#include "game/fx/fx.h"
#include "game/progress/wallet.h"
#include "game/services/adds.h"
#include "game/shooting/ball_control.h"
#include "platform/physics/components.h"
#include "platform/prefs/store.h"
#include "platform/services/clock.h"

namespace hv {

GameObject* SpawnedRef::find(Engine& e) const {
    return name.empty() ? nullptr : e.findByName(name);
}

void readValue(const nlohmann::json& v, SpawnedRef& out, LoadContext& ctx) {
    readValue(v, out.name, ctx);
}

// ---- the round ----------------------------------------------------------------------------

void ContestMain::describe(ClassBuilder<ContestMain>& c) {
    describeSkins(c, &ContestMain::balls);
    c.field("x", &ContestMain::x)
        .field("y", &ContestMain::y)
        .field("z", &ContestMain::z)
        .field("rand", &ContestMain::rand)
        .field("rand2", &ContestMain::rand2)
        .field("score", &ContestMain::score)
        .field("coinSystem", &ContestMain::coinSystem)
        .field("coinText", &ContestMain::coinText)
        .field("hoopArr", &ContestMain::hoopArr)
        .op("Func", &ContestMain::Func);
}

void ContestMain::start() {
    engine().setTimeScale(1);  // a previous round or level may have frozen the game
    adds_ = findTagged<Adds>(engine(), "MainCamera");
    const TemplateRef& skin = balls[static_cast<std::size_t>(equippedSkin(engine().prefs()))];
    if (GameObject* ball = engine().instantiate(skin, Vec3{x, y, z})) {
        ball->transform.rotation = 0;
        ball_ = ball->handle();
    }
    bal_ = skin;
    if (auto* round = engine().extension<RoundRecorder>()) round->beginRound(engine());
    if (adds_) adds_->LoadFullSize();
}

void ContestMain::showHoop(int index, bool on) {
    if (index >= 0 && static_cast<std::size_t>(index) < hoopArr.size())
        show(hoopArr[static_cast<std::size_t>(index)], on);
}

void ContestMain::Func() {
    showHoop(rand, false);
    rand2 = rand;
    // Never the same hoop twice in a row: each of the four others is equally likely.
    // The draws come from the round's seed, so that the service can play the round again.
    RoundRecorder* round = engine().extension<RoundRecorder>();
    do {
        rand = round && round->active() ? round->draw(kHoops) : Random::shared().range(0, kHoops);
    } while (rand == rand2);
    showHoop(rand, true);
    ++score;
    // Stored at once; it becomes durable with the store's next flush (the payout's at the
    // latest, or leaving the scene), not here: a full sync per basket would stall the frame.
    PrefStore& prefs = engine().prefs();
    if (prefs.getInt("high", 0) < score) prefs.setInt("high", score);
}

void ContestHoop::describe(ClassBuilder<ContestHoop>& c) {
    describeSkins(c, &ContestHoop::balls);
    c.field("came", &ContestHoop::came)
        .field("scoreCounter", &ContestHoop::scoreCounter)
        .field("conmain", &ContestHoop::conmain)
        .field("burst", &ContestHoop::burst);
}

void ContestHoop::start() {
    // Only skins 1 to 5 have a candidate of their own; every other skin gates on Default.
    const int skin = equippedSkin(engine().prefs(), 5);
    GameObject* ball = balls[static_cast<std::size_t>(skin)].find(engine());
    bal_ = ball ? ball->handle() : ObjectHandle{};
}

void ContestHoop::onTriggerEnter(GameObject& other) {
    if (other.tag != "Player") return;
    GameObject* ball = bal_.get();
    Rigidbody* rb = ball ? ball->get<Rigidbody>() : nullptr;
    if (!rb || rb->velocity().y >= kDropSpeed) return;  // on its way up: no basket
    ContestMain* main = conmain.get<ContestMain>();
    if (!main) return;
    main->Func();
    setLabel(scoreCounter, fmt::format("Score: {}", main->score));
    playSfx("Net");
    GameObject* at = burst.get();
    if (at) at->transform.position = gameObject().worldPosition();
    celebrateBasket(engine(), at ? *at : gameObject());
}

// ---- the clock ----------------------------------------------------------------------------

void Timer::describe(ClassBuilder<Timer>& c) {
    c.field("ballControl", &Timer::ballControl)
        .field("coinSystem", &Timer::coinSystem)
        .field("tex", &Timer::tex)
        .field("up", &Timer::up)
        .field("conmain", &Timer::conmain);
}

void Timer::start() {
    BallControl::inputen = false;  // no shot during the start countdown
}

void Timer::update() {
    // Once the round has ended time stands still and no tick could ever run: starting more
    // would only pile up routines behind the result panel.
    if (!ended_) startRoutine(EXA());
}

Routine Timer::EXA() {
    co_await wait(kStartDelay);
    tick();
}

void Timer::tick() {
    BallControl::inputen = true;
    if (countdown_ > 0) countdown_ -= static_cast<float>(engine().time.deltaTime);
    setLabel(tex, clockText(countdown_));
    if (countdown_ <= 0 && !ended_) endRound();
}

std::string Timer::clockText(float secondsLeft) {
    int r = static_cast<int>(std::nearbyint(secondsLeft));  // halves to even
    if (r < 0) r = 0;
    // "1:05", "0:42": a minute digit, then the seconds of that minute in two digits.
    const int minute = r >= 60 ? 1 : 0;
    return fmt::format("{}:{:02}", minute, r - 60 * minute);
}

void Timer::endRound() {
    ended_ = true;
    engine().setTimeScale(0);
    show(up);
    ContestMain* main = conmain.get<ContestMain>();
    const int score = main ? main->score : 0;
    if (CoinSystem* wallet = coinSystem.get<CoinSystem>()) wallet->AddCoins(score);
    if (main) setLabel(main->coinText, fmt::format("+ {} coins", score));
    if (auto* round = engine().extension<RoundRecorder>()) round->endRound(engine(), score);
}

void HighDisplay::start() {
    setLabel(high, fmt::format("High Score:  {}", engine().prefs().getInt("high", 0)));
}

void ScoreDisplay::start() {
    const ContestMain* main = conmain.get<ContestMain>();
    setLabel(scor, fmt::format("Your Score:  {}", main ? main->score : 0));
}

}  // namespace hv
