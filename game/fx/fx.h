// What the player feels at the game's big moments, kept apart from the rules: a burst of
// particles at the rim, a camera shake, a red flash, coins counting up on the cleared panel,
// panels that slide in. Everything here runs on unscaled time, so it plays on while an outcome
// screen has frozen the game. The rules call celebrateBasket and hazardHit at the moment they
// decide; a scene without the pieces simply plays less.
#pragma once

#include <cstdint>
#include <vector>

#include "game/common.h"

namespace hv {

// A counted basket at `hoop` (the object carrying the net trigger): its Burst fires, the win
// jingle plays and the camera shakes a little.
void celebrateBasket(Engine& e, GameObject& hoop);
// A hazard hit: the screen flashes red and the camera shakes.
void hazardHit(Engine& e);

// A small deterministic noise source for looks, so effects never draw from the game's random
// numbers (a scripted run stays the same with or without them).
struct FxNoise {
    uint32_t state = 0x2545f491u;
    float next01() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state >> 8) / 16777216.f;
    }
    float range(float lo, float hi) { return lo + (hi - lo) * next01(); }
};

// Confetti and sparks thrown up from a point, falling and fading (world space).
class Burst : public Drawable {
  public:
    int count = 44;
    float speed = 10;     // world units per second, the fastest
    float gravity = -14;  // world units per second squared
    float life = 1.0f;    // seconds
    float radius = 0.13f;
    std::vector<Color> colors{{255, 210, 63, 255},
                              {255, 140, 56, 255},
                              {255, 255, 255, 255},
                              {47, 209, 140, 255},
                              {34, 162, 238, 255}};
    Vec2 offset{0, 0.1f};  // where it fires from, relative to the object

    void fire();
    std::size_t alive() const { return particles_.size(); }
    int fired() const { return fired_; }
    Vec2 origin() const;

    void update() override;
    void draw(Renderer& r) override;
    // Between bursts it draws nothing, which never changes; while one flies, it cannot tell.
    uint64_t look() const override { return particles_.empty() && ring_ <= 0 ? 1 : 0; }
    static void describe(ClassBuilder<Burst>& c);

  private:
    struct Particle {
        Vec2 p, v;
        float age, life, size;
        Color color;
    };
    std::vector<Particle> particles_;
    FxNoise noise_;
    int fired_ = 0;
    Vec2 ringAt_;
    float ring_ = 0;  // seconds left of the ring that spreads from the rim
};

// Shakes the camera's object for a moment, then puts it back where it was.
class CameraShake : public Behaviour {
  public:
    void kick(float seconds, float amplitude);
    bool shaking() const { return left_ > 0; }
    void update() override;
    static void describe(ClassBuilder<CameraShake>&) {}

  private:
    float left_ = 0, total_ = 0, amplitude_ = 0;
    Vec2 applied_{0, 0};
    FxNoise noise_;
};

// A full-screen flash that fades out (screen space).
class ScreenFlash : public Drawable {
  public:
    Color color{255, 59, 48, 120};
    float seconds = 0.35f;

    ScreenFlash() { screen = true; }
    void flash() { left_ = seconds; }
    bool flashing() const { return left_ > 0; }
    void update() override;
    void draw(Renderer& r) override;
    // Between flashes it draws nothing, which never changes; while one fades, it cannot tell.
    uint64_t look() const override { return flashing() ? 0 : 1; }
    static void describe(ClassBuilder<ScreenFlash>& c);

  private:
    float left_ = 0;
};

// On the cleared panel's coin text: when the panel shows, coins fly from the basket into the
// text and it counts up to the amount paid, ending on exactly the text the panel set.
class CoinCountUp : public Drawable {
  public:
    ObjectRef lvcl;  // the LevelCleared screen (for the amount)
    float seconds = 0.8f;
    Color coin{255, 210, 63, 255};

    CoinCountUp() { screen = true; }
    void onEnable() override;
    void update() override;
    void draw(Renderer& r) override;
    bool counting() const { return running_; }
    static void describe(ClassBuilder<CoinCountUp>& c);

  private:
    static constexpr int kCoins = 10;
    bool running_ = false;
    float t_ = 0;
    int amount_ = 0;
    Vec2 from_, to_;
    std::string final_;
};

// Slides a panel up into place over a dim that fades in, whenever the panel is shown.
class PanelIntro : public Behaviour {
  public:
    ObjectRef dim;  // a full-screen shade that fades in and does not move
    float seconds = 0.25f;
    float rise = 240;  // design pixels the panel travels

    void onEnable() override;
    void update() override;
    bool moving() const { return t_ < seconds; }
    static void describe(ClassBuilder<PanelIntro>& c);

  private:
    void place(float k);
    bool based_ = false;
    float t_ = 0;
    float baseY_ = 0, dimBaseY_ = 0;
    uint8_t dimAlpha_ = 0;
};

// Coins or gems flying from where a reward was won into the wallet's counter: an achievement's
// claim, a wheel prize. Coins go to the topmost shown of `targets`, gems to the topmost shown of
// `gemTargets` (a panel's own counter while it is open, else the menu's), and land just beside
// the counter's words.
class RewardFlight : public Drawable {
  public:
    std::vector<ObjectRef> targets;
    std::vector<ObjectRef> gemTargets;
    float seconds = 0.75f;
    Color coin{255, 210, 63, 255};
    Color gem{94, 231, 255, 255};

    RewardFlight() { screen = true; }
    // Starts a flight from `from` (design pixels); the first RewardFlight of the scene flies it.
    static void celebrate(Engine& e, Vec2 from, bool gems);
    void fly(Vec2 from, bool gems);
    // Pieces in the air, and where coins (or gems) would land now.
    std::size_t flying() const { return pieces_.size(); }
    Vec2 destination(bool gems = false) const;
    void update() override;
    void draw(Renderer& r) override;
    static void describe(ClassBuilder<RewardFlight>& c);

  private:
    struct Piece {
        Vec2 from, to;
        float t;  // seconds since it set off (negative: still waiting its turn)
        bool gem;
    };
    std::vector<Piece> pieces_;
};

// Hides the aim path once the attempt has an outcome, so no dots show under a panel.
class AimHider : public Behaviour {
  public:
    void update() override;
    static void describe(ClassBuilder<AimHider>&) {}
};

}  // namespace hv
