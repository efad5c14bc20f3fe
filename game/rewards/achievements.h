// Achievements: ten goals for contest high scores and cleared levels that pay coins or gems once,
// their claim buttons, locks and captions, and the highlight of the menu's achievements button.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "game/common.h"
#include "platform/render/drawable.h"

namespace hv {

class Achievements : public Behaviour {
  public:
    static constexpr int kEntries = 10;
    static constexpr float kHighlightDelay = 0.2f;
    static constexpr Color kHighlight{0, 149, 24, 255};

    // A claim: its operation, its flag in the record (spelt as stored) and its reward.
    struct Claim {
        const char* op;
        const char* flag;
        bool gems;
        int amount;
    };
    // Entries 0 to 9 first, in order, then the six claims that no entry shows.
    static constexpr std::array<Claim, 16> kClaims{{
        {"Coin100", "Coin100", false, 150},
        {"Diamond2a", "Diammond2a", false, 250},
        {"Diamond3a", "Diammond3a", true, 3},
        {"Diamond5a", "Diammond5a", true, 5},
        {"Diamond7", "Diammond7", false, 150},
        {"Diamond10", "Diammond10", false, 200},
        {"Coin300", "Coin300", false, 300},
        {"Diamond2b", "Diammond2b", true, 2},
        {"Diamond3b", "Diammond3b", true, 3},
        {"Diamond5b", "Diammond5b", true, 5},
        {"Diamond1a", "Diammond1a", true, 1},
        {"Diamond1b", "Diammond1b", true, 1},
        {"Diamond3c", "Diammond3c", true, 3},
        {"Diamond3d", "Diammond3d", true, 3},
        {"Diamond5c", "Diammond5c", true, 5},
        {"Diamond5d", "Diammond5d", true, 5},
    }};
    // Entry i's condition: the contest high score (H) or the levels cleared (L) reach `at`.
    struct Goal {
        bool levels;
        int at;
    };
    static constexpr std::array<Goal, kEntries> kGoals{{
        {false, 5},
        {false, 10},
        {false, 25},
        {false, 40},
        {true, 3},
        {true, 5},
        {true, 10},
        {true, 20},
        {true, 30},
        {true, 40},
    }};

    std::vector<ObjectRef> buttons;  // the claim buttons, entries 0 to 9
    std::vector<ObjectRef> locks;    // the lock pictures
    std::vector<ObjectRef> texts;    // the captions
    std::vector<ObjectRef> rewards;  // the reward lines, written from kClaims
    // The entries' row plates (Shapes). A ready entry's row turns dark: its caption's fixed
    // green reads 4.5 : 1 only on a very dark ground, and the dark row marks it as ready too.
    std::vector<ObjectRef> rows;
    static constexpr Color kReadyRow{7, 11, 34, 255};
    ObjectRef ach;  // the menu's achievements button

    void awake() override { startRoutine(AnimateWithDelay(kHighlightDelay)); }
    void start() override;   // the start-up evaluation
    void update() override;  // the display pass

    // Entry i's condition holds and its reward has not been claimed.
    bool ready(int entry) const;
    // What claim `index` pays, as its entry's reward line shows it: "150 coins", "3 gems".
    static std::string rewardText(int index);
    void claim(int index);  // an index into kClaims
    int coinValue() const { return coinValue_; }
    int diamondValue() const { return diamondValue_; }

    static void describe(ClassBuilder<Achievements>& c);

  private:
    template <int I>
    void claimOp() {
        claim(I);
    }
    template <std::size_t... I>
    static void describeClaims(ClassBuilder<Achievements>& c, std::index_sequence<I...>);
    void Highlight() { startRoutine(AnimateWithDelay(kHighlightDelay)); }
    Routine AnimateWithDelay(float delayInSeconds);

    int diamondValue_ = 0;
    int coinValue_ = 0;
};

// A padlock on a round badge: an achievement's lock picture.
class LockIcon : public Drawable {
  public:
    float size = 80;  // the badge's diameter, pixels
    Color badge{20, 28, 64, 255};
    Color color{255, 210, 63, 255};

    LockIcon() { screen = true; }
    void draw(Renderer& r) override;
    Color* tint() override { return &color; }
    static void describe(ClassBuilder<LockIcon>& c);
};

}  // namespace hv
