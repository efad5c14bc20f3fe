// The endless contest: a 90-second round against one of five hoops that moves after every
// basket. ContestMain puts the equipped ball in play and keeps the score and the stored best
// ("high"); each ContestHoop counts a basket through its net; Timer holds shots back during the
// start countdown, runs the clock and ends the round with the coin payout; HighDisplay and
// ScoreDisplay fill the result panel.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "game/progress/skins.h"
#include "platform/core/reflect.h"

namespace hv {

class Adds;

// An object found by its name when the behaviour holding the reference starts, not when the
// scene loads: for objects made at run time, such as the ball ContestMain spawns.
struct SpawnedRef {
    std::string name;
    GameObject* find(Engine& e) const;
};
void readValue(const nlohmann::json& v, SpawnedRef& out, LoadContext& ctx);

class ContestMain : public Behaviour {
  public:
    static constexpr int kHoops = 5;

    SkinTemplates balls;  // Ball1 … Ball19, Default
    float x = 0, y = 0, z = 0;
    int rand = 0;   // the hoop shown
    int rand2 = 0;  // the hoop shown before the last basket
    int score = 0;
    ObjectRef coinSystem;  // declared for scene content; the payout goes through Timer's
    ObjectRef coinText;
    std::vector<ObjectRef> hoopArr;

    void start() override;
    // The per-basket step: moves the play to one of the four other hoops, counts the point and
    // stores a beaten best at once.
    void Func();
    const TemplateRef& bal() const { return bal_; }
    GameObject* ball() const { return ball_.get(); }  // the spawned copy
    static void describe(ClassBuilder<ContestMain>& c);

  private:
    void showHoop(int index, bool on);
    TemplateRef bal_;
    ObjectHandle ball_;
    BehaviourHandle<Adds> adds_;
};

class ContestHoop : public Behaviour {
  public:
    static constexpr float kDropSpeed = 0.1f;

    std::array<SpawnedRef, 6> balls;  // Default, Ball1 … Ball5: the ball whose fall is read
    ObjectRef came;                   // declared for scene content
    ObjectRef scoreCounter;
    ObjectRef conmain;
    // Where a counted basket is celebrated: an object of its own, since the hoop that scored
    // is hidden at once. Empty: the hoop itself.
    ObjectRef burst;

    void start() override;
    void onTriggerEnter(GameObject& other) override;
    GameObject* bal() const { return bal_.get(); }
    static void describe(ClassBuilder<ContestHoop>& c);

  private:
    ObjectHandle bal_;
};

class Timer : public Behaviour {
  public:
    static constexpr float kRoundSeconds = 90;
    static constexpr double kStartDelay = 2.4;  // the start countdown panel's

    ObjectRef ballControl;  // declared for scene content; shots go on and off through inputen
    ObjectRef coinSystem;
    ObjectRef tex;
    ObjectRef up;
    ObjectRef conmain;

    void start() override;
    void update() override;
    float countdown() const { return countdown_; }
    bool ended() const { return ended_; }
    // The clock text for `secondsLeft`: rounded to whole seconds (halves to the even
    // neighbour), never below 0, as "1:30" … "1:00", "0:59" … "0:00".
    static std::string clockText(float secondsLeft);
    static void describe(ClassBuilder<Timer>& c);

  private:
    Routine EXA();
    void tick();
    void endRound();
    float countdown_ = kRoundSeconds;
    bool ended_ = false;
};

class HighDisplay : public Behaviour {
  public:
    ObjectRef high;
    ObjectRef conmain;  // declared for scene content
    void start() override;
    static void describe(ClassBuilder<HighDisplay>& c) {
        c.field("high", &HighDisplay::high).field("conmain", &HighDisplay::conmain);
    }
};

class ScoreDisplay : public Behaviour {
  public:
    ObjectRef scor;
    ObjectRef conmain;
    void start() override;
    static void describe(ClassBuilder<ScoreDisplay>& c) {
        c.field("scor", &ScoreDisplay::scor).field("conmain", &ScoreDisplay::conmain);
    }
};

}  // namespace hv
