/*
 * Settles how a level attempt ends and carries out what follows. Next and the two Setup methods
 * first read the flags of the rival screens through object references, then raise their own, so
 * these flags keep the outcomes apart. The two losing screens go through showUnless, which stops
 * time; Next leaves the time scale alone and pays coins instead. BulletRestart feeds the game-over
 * path from a trigger.
 */
#include "game/level/outcome.h"

#include <fmt/format.h>
#include <string>

#include "game/common.h"
#include "game/fx/fx.h"
#include "game/level/shots.h"
#include "game/progress/wallet.h"
#include "game/services/adds.h"

namespace hv {

void EndingScreen::start() {
    adds = findTagged<Adds>(engine(), "MainCamera");
}

// `flag` is the caller's own GO or OOM, passed by reference: raising it here is what makes the
// rival screens refuse later. The check comes first so that a refused screen requests no ad and
// leaves the time scale as it was.
void EndingScreen::showUnless(bool blocked, bool& flag, const ObjectRef& panel) {
    if (blocked) return;
    if (adds) adds->LoadFullSize();
    flag = true;
    show(panel);
    engine().setTimeScale(0);
}

void LevelCleared::describe(ClassBuilder<LevelCleared>& c) {
    c.field("LC", &LevelCleared::LC)
        .field("coinSystem", &LevelCleared::coinSystem)
        .field("coinText", &LevelCleared::coinText)
        .field("coinsEarned", &LevelCleared::coinsEarned)
        .field("outofm", &LevelCleared::outofm)
        .field("over", &LevelCleared::over)
        .field("cleared", &LevelCleared::cleared);
}

void LevelCleared::Next() {
    const OutOfMovesScreen* oom = outofm.get<OutOfMovesScreen>();
    const GameOverScreen* go = over.get<GameOverScreen>();
    // A reference that yields no screen counts as an outcome that has not happened, so a level
    // lacking one of these screens can still be cleared.
    if ((oom && oom->OOM) || (go && go->GO)) return;
    // Two completion waits may fall due in one frame: the second must not pay again.
    if (paid_) return;
    // Both flags go up before anything is shown or paid: paid_ bars a repeat of this method, LC
    // bars the other two screens from here on.
    paid_ = true;
    LC = true;
    show(cleared);
    if (CoinSystem* wallet = coinSystem.get<CoinSystem>()) wallet->AddCoins(coinsEarned);
    setLabel(coinText, fmt::format("+ {} coins", coinsEarned));
}

void GameOverScreen::describe(ClassBuilder<GameOverScreen>& c) {
    c.field("GO", &GameOverScreen::GO)
        .field("lvcl", &GameOverScreen::lvcl)
        .field("outofm", &GameOverScreen::outofm)
        .field("oversc", &GameOverScreen::oversc)
        .op("Setup", &GameOverScreen::Setup);
}

void GameOverScreen::Setup() {
    const LevelCleared* lc = lvcl.get<LevelCleared>();
    const OutOfMovesScreen* oom = outofm.get<OutOfMovesScreen>();
    showUnless((lc && lc->LC) || (oom && oom->OOM), GO, oversc);
}

void OutOfMovesScreen::describe(ClassBuilder<OutOfMovesScreen>& c) {
    c.field("OOM", &OutOfMovesScreen::OOM)
        .field("over", &OutOfMovesScreen::over)
        .field("lvcl", &OutOfMovesScreen::lvcl)
        .field("oompanel", &OutOfMovesScreen::oompanel)
        .op("Setup", &OutOfMovesScreen::Setup);
}

void OutOfMovesScreen::Setup() {
    const GameOverScreen* go = over.get<GameOverScreen>();
    const LevelCleared* lc = lvcl.get<LevelCleared>();
    showUnless((go && go->GO) || (lc && lc->LC), OOM, oompanel);
}

void BulletRestart::start() {
    gameOverScreen = findTagged<GameOverScreen>(engine(), "GameOverScreen");
}

void BulletRestart::onTriggerEnter(GameObject& other) {
    if (other.tag != "Player") return;
    // Setup may refuse because the level is already cleared or out of moves; the sound, the hazard
    // hit and the counter stop below run regardless.
    if (gameOverScreen) gameOverScreen->Setup();
    playSfx("Cut");
    hazardHit(engine());
    // Counter lowers its number on releases by itself, so disabling it leaves the display as it
    // stood at the hit.
    if (Counter* c = findTagged<Counter>(engine(), "MainCamera")) c->setEnabled(false);
}

}  // namespace hv
