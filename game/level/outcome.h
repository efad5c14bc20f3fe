// The three ways a level attempt ends, each with its screen and flag: cleared (LC), game over
// (GO) and out of moves (OOM). The first outcome wins: a screen refuses to show while another
// one's flag is set. And the hazard that ends an attempt when the ball enters it.
#pragma once

#include "platform/core/reflect.h"

namespace hv {

class Adds;
class GameOverScreen;
class OutOfMovesScreen;

class LevelCleared : public Behaviour {
  public:
    bool LC = false;
    ObjectRef coinSystem;  // carries the CoinSystem
    ObjectRef coinText;
    int coinsEarned = 10;
    ObjectRef outofm;   // the OutOfMovesScreen of this level
    ObjectRef over;     // the GameOverScreen of this level
    ObjectRef cleared;  // the cleared panel

    // Shows the cleared panel and pays the coins, once in the life of the level.
    void Next();
    static void describe(ClassBuilder<LevelCleared>& c);

  private:
    bool paid_ = false;
};

// What the game-over and out-of-moves screens share: the ad wrapper on the main camera, found
// when the level starts, and the way a screen shows.
class EndingScreen : public Behaviour {
  public:
    BehaviourHandle<Adds> adds;
    void start() override;

  protected:
    // Unless another outcome came first (`blocked`): requests an ad, raises `flag`, shows
    // `panel` and freezes the game.
    void showUnless(bool blocked, bool& flag, const ObjectRef& panel);
};

class GameOverScreen : public EndingScreen {
  public:
    bool GO = false;
    ObjectRef lvcl;
    ObjectRef outofm;
    ObjectRef oversc;

    void Setup();
    static void describe(ClassBuilder<GameOverScreen>& c);
};

class OutOfMovesScreen : public EndingScreen {
  public:
    bool OOM = false;
    ObjectRef over;
    ObjectRef lvcl;
    ObjectRef oompanel;

    void Setup();
    static void describe(ClassBuilder<OutOfMovesScreen>& c);
};

class BulletRestart : public Behaviour {
  public:
    BehaviourHandle<GameOverScreen> gameOverScreen;

    void start() override;
    void onTriggerEnter(GameObject& other) override;
};

}  // namespace hv
