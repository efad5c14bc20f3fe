// The daily prize wheel: the entry button that opens it once per cooldown (SpinnerTimer), the
// wheel that turns and pays a sector's coins (WheelManager), and the wheel's face (WheelFace).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/audio/toggles.h"
#include "game/common.h"
#include "platform/render/drawable.h"
#include "platform/services/spin_wheel.h"

namespace hv {

class SpinnerTimer : public Behaviour {
  public:
    static constexpr float kDefaultWait = 24 * 60 * 60 * 1000.f;  // a day, in milliseconds

    ObjectRef Time;                 // the countdown, or "Ready!"
    float msToWait = kDefaultWait;  // the "msToWait" setting, when set, overrides the scene
    ObjectRef ClickButton;          // the entry button; interactable while the wheel is available
    uint64_t lastTimeClicked = 0;   // ticks (100 ns from year 1, local time) of the last opening
    ObjectRef spinner;              // the wheel panel
    ObjectRef spinnerButton;        // the button whose look shows spriteOn or spriteOff
    ButtonLook spriteOn, spriteOff;
    static inline float secondsLeft = 0;

    void awake() override;
    void start() override;
    void update() override;
    void Click();
    // Strictly more than msToWait milliseconds since the last opening. A clock set back before
    // the stored moment wraps the unsigned difference, so the wheel is available at once.
    bool Ready() const;
    // The seconds left of the cooldown (negative once it has passed).
    float left() const;
    // "1h02m 05s": hours, minutes of two digits, seconds of two digits rounded to the nearest.
    static std::string countdownText(float seconds);

    static void describe(ClassBuilder<SpinnerTimer>& c);

  private:
    void setLook(const ButtonLook& look);
};

class WheelManager : public Behaviour {
  public:
    static constexpr int kSectors = 8;
    // Coins per sector index 1 to 8: in the contest scene, and in every other scene.
    static constexpr std::array<int, kSectors> kContestPrizes{20, 50, 1000, 100, 10, 5, 200, 500};
    static constexpr std::array<int, kSectors> kPrizes{20, 50, 200, 100, 200, 5, 200, 500};
    static constexpr const char* kContestScene = "SampleEndlessScene";
    // The prizes of the running scene's wheel.
    static const std::array<int, kSectors>& prizesIn(const Engine& engine);

    ObjectRef spin;     // the spin control, hidden once a prize is paid
    ObjectRef spinner;  // the wheel panel
    bool internet = false;

    WheelManager();
    ~WheelManager() override;
    void start() override;
    void update() override { wheel_->tick(); }
    void onEnable() override;
    void onDisable() override;
    void Spin();
    void collecter() { show(spinner, false); }
    void OkWin() {}
    void WatchAd() {}
    void UpdateText() {}

    // The result of a run: pays sector `index`'s prize into the stored total and hides `spin`.
    void onResult(int index, const std::array<int, kSectors>& prizes);
    SpinWheel& wheel() { return *wheel_; }
    void useWheel(std::unique_ptr<SpinWheel> w) { wheel_ = std::move(w); }  // before start
    // Answers of the reachability probe so far (tests wait for one).
    int probeAnswers() const { return probeAnswers_; }

    static void describe(ClassBuilder<WheelManager>& c);

  private:
    void probe();
    std::unique_ptr<SpinWheel> wheel_;
    std::string openedAt_;  // "LastTimeClicked" as the run began, written back when it pays
    int probeAnswers_ = 0;
};

// The wheel's face: n equal sectors, each in its colour with its prize written on it, turning
// with the object. Sector k spans, clockwise from the pointer at the top, 360/n * (k - 1) to
// 360/n * k, so the sector under the pointer is the one the wheel reports. The object's rotation
// turns the face counter-clockwise on screen.
class WheelFace : public Drawable {
  public:
    float radius = 360;  // pixels
    std::vector<Color> colors;
    std::vector<std::string> labels;  // none given: the prizes of the running scene's wheel
    float labelSize = 52;
    Color labelColor{255, 255, 255, 255};
    Color rim{255, 210, 63, 255};
    int paid = 0;  // the sector (1 to n) the last run paid, lit up until the next spin; 0: none
    // The pointer over the face's top. Once a run has paid, it leans into the paid sector when
    // the wheel came to rest near a border, so its tip never stands on a line between prizes.
    ObjectRef pointer;
    float pointerMargin = 6;  // degrees of the face the tip keeps inside the paid sector

    WheelFace() { screen = true; }
    void update() override;
    // Degrees (clockwise on screen, about the face's centre) the pointer stands off the top.
    float pointerLean() const { return lean_; }
    // The lean that puts the tip `pointerMargin` inside the sector under the top at `turn`.
    static float leanFor(float turn, int sectors, float margin);
    void draw(Renderer& r) override;
    // The labels drawn: the scene's, or when it gives none, the prizes of the running scene's
    // wheel (written once, in WheelManager's tables).
    const std::vector<std::string>& shownLabels();
    static void describe(ClassBuilder<WheelFace>& c);

  private:
    float lean_ = 0;
    bool placed_ = false;
    Vec3 pointerHome_;
};

}  // namespace hv
