#include "game/rewards/wheel.h"

#include <fmt/format.h>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "game/fx/fx.h"
#include "game/progress/wallet.h"
#include "platform/core/log.h"
#include "platform/prefs/store.h"
#include "platform/render/renderer.h"
#include "platform/render/ui.h"
#include "platform/services/clock.h"
#include "platform/services/http.h"

namespace hv {

// ---- SpinnerTimer ----------------------------------------------------------------------------

void SpinnerTimer::describe(ClassBuilder<SpinnerTimer>& c) {
    c.field("Time", &SpinnerTimer::Time)
        .field("msToWait", &SpinnerTimer::msToWait)
        .field("ClickButton", &SpinnerTimer::ClickButton)
        .field("spinner", &SpinnerTimer::spinner)
        .field("spinnerButton", &SpinnerTimer::spinnerButton)
        .field("spriteOn", &SpinnerTimer::spriteOn)
        .field("spriteOff", &SpinnerTimer::spriteOff)
        .op("Click", &SpinnerTimer::Click);
}

void SpinnerTimer::awake() {
    const std::string s = engine().settings().get("msToWait");
    if (s.empty()) return;
    // strtod rather than from_chars: not every C++ library parses floating point with it.
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !(v >= 0) || !std::isfinite(v) || v > 3.0e38) {
        logWarn("setting msToWait '" + s + "' is not a number of milliseconds; the scene's " +
                std::to_string(static_cast<long long>(msToWait)) + " is used");
        return;
    }
    msToWait = v;
}

float SpinnerTimer::left() const {
    const uint64_t elapsed =
        (Clock::shared().localTicks() - lastTimeClicked) / kTicksPerMillisecond;
    return (msToWait - static_cast<float>(static_cast<double>(elapsed))) / 1000.f;
}

bool SpinnerTimer::Ready() const {
    return left() < 0;
}

void SpinnerTimer::start() {
    const std::string_view stored = engine().prefs().getString("LastTimeClicked", "");
    uint64_t t = 0;
    auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), t);
    // Absent or not all digits: never opened, so the wheel is ready.
    lastTimeClicked = ec == std::errc() && end == stored.data() + stored.size() ? t : 0;
    if (!Ready()) {
        if (Button* b = ClickButton.get<Button>()) b->interactable = false;
    }
}

void SpinnerTimer::setLook(const ButtonLook& look) {
    if (Button* b = spinnerButton.get<Button>()) {
        if (b->label != look.label) b->label = look.label;
        b->color = look.color;
    }
}

std::string SpinnerTimer::countdownText(float seconds) {
    const int h = static_cast<int>(seconds) / 3600;
    seconds -= static_cast<float>(h * 3600);
    const int m = static_cast<int>(seconds) / 60;
    const long s = std::lround(std::fmod(seconds, 60.f));
    return fmt::format("{}h{:02}m {:02}s", h, m, s);
}

void SpinnerTimer::update() {
    Button* button = ClickButton.get<Button>();
    if (!button) return;
    if (button->interactable) {
        setLook(spriteOn);
        return;
    }
    setLook(spriteOff);
    if (Ready()) {
        button->interactable = true;
        setLabel(Time, "Ready!");
        return;
    }
    secondsLeft = left();
    const std::string text = countdownText(secondsLeft);
    secondsLeft -= static_cast<float>(static_cast<int>(secondsLeft) / 3600 * 3600);
    setLabel(Time, text);
    logInfo(text);
}

void SpinnerTimer::Click() {
    playSfx("Click");
    lastTimeClicked = Clock::shared().localTicks();
    engine().prefs().setString("LastTimeClicked", std::to_string(lastTimeClicked));
    if (Button* b = ClickButton.get<Button>()) b->interactable = false;
    show(spinner);
}

// ---- WheelManager ----------------------------------------------------------------------------

WheelManager::WheelManager() : wheel_(std::make_unique<StepSpinWheel>()) {
    wheel_->setSectors(kSectors);
}
WheelManager::~WheelManager() = default;

void WheelManager::describe(ClassBuilder<WheelManager>& c) {
    c.field("spin", &WheelManager::spin)
        .field("spinner", &WheelManager::spinner)
        .field("internet", &WheelManager::internet)
        .op("Spin", &WheelManager::Spin)
        .op("collecter", &WheelManager::collecter)
        .op("OkWin", &WheelManager::OkWin)
        .op("WatchAd", &WheelManager::WatchAd)
        .op("UpdateText", &WheelManager::UpdateText);
}

void WheelManager::start() {
    probe();
    wheel_->setSectors(kSectors);
    wheel_->setTarget(gameObject());
    const auto& prizes = prizesIn(engine());
    wheel_->addResultCallback([this, &prizes](int index) { onResult(index, prizes); });
}

const std::array<int, WheelManager::kSectors>& WheelManager::prizesIn(const Engine& engine) {
    const Scene* s = engine.activeScene();
    return s && s->name == kContestScene ? kContestPrizes : kPrizes;
}

void WheelManager::probe() {
    const std::string url = engine().settings().get("reachabilityUrl");
    if (url.empty()) return;
    HttpRequest req;
    req.url = url;
    req.timeoutSeconds = 5;
    // The answer comes between frames; by then the wheel (and its scene) may be gone.
    ObjectHandle self = gameObject().handle();
    HttpClient::shared().send(std::move(req), [self](const HttpResponse& res) {
        GameObject* o = self.get();
        WheelManager* m = o ? o->get<WheelManager>() : nullptr;
        if (!m) return;
        m->internet = res.error.empty();
        ++m->probeAnswers_;
    });
}

void WheelManager::Spin() {
    // One opening pays once: a run going blocks another, and the control stays greyed meanwhile.
    // The wheel turns on unscaled time, so it may be spun while the game stands still.
    if (wheel_->running() > 0) return;
    playSfx("Click");
    if (Button* b = spin.get<Button>()) b->interactable = false;
    // Until the prize is paid the day's spin counts as not taken: a game killed in the middle of
    // a run gives it back at the next start.
    PrefStore& prefs = engine().prefs();
    openedAt_ = prefs.getString("LastTimeClicked", "");
    prefs.setString("LastTimeClicked", "");
    prefs.flush();
    if (WheelFace* face = gameObject().get<WheelFace>()) face->paid = 0;
    wheel_->spin();
}

void WheelManager::onEnable() {
    // The panel opens: its spin is there to take, whatever an earlier opening paid.
    if (wheel_->running() > 0) return;
    show(spin);
    if (Button* b = spin.get<Button>()) b->interactable = true;
}

void WheelManager::onDisable() {
    // Closed or unloaded in the middle of a run: the wheel comes to rest at once and pays.
    wheel_->finish();
}

void WheelManager::onResult(int index, const std::array<int, kSectors>& prizes) {
    PrefStore& prefs = engine().prefs();
    prefs.setString("LastTimeClicked", openedAt_);  // the spin is taken: the cooldown stands
    if (index >= 1 && index <= kSectors)
        creditStored(prefs, "TotalCoins", prizes[static_cast<std::size_t>(index - 1)]);
    prefs.flush();
    show(spin, false);
    if (Button* b = spin.get<Button>()) b->interactable = true;  // for the next opening
    // The paid sector lights up on the face, so a pointer near a border leaves no doubt, and
    // the coins fly from the wheel into the counter.
    if (WheelFace* face = gameObject().get<WheelFace>()) {
        face->paid = index;
        RewardFlight::celebrate(engine(), face->drawPosition(), false);
    }
}

// ---- WheelFace -------------------------------------------------------------------------------

void WheelFace::describe(ClassBuilder<WheelFace>& c) {
    c.field("radius", &WheelFace::radius)
        .field("colors", &WheelFace::colors)
        .field("labels", &WheelFace::labels)
        .field("labelSize", &WheelFace::labelSize)
        .field("labelColor", &WheelFace::labelColor)
        .field("rim", &WheelFace::rim)
        .field("pointer", &WheelFace::pointer)
        .field("pointerMargin", &WheelFace::pointerMargin);
    describeDrawable(c);
}

float WheelFace::leanFor(float turn, int sectors, float margin) {
    const float span = 360.f / static_cast<float>(std::max(1, sectors));
    float a = std::fmod(turn, 360.f);
    if (a < 0) a += 360.f;
    // How far the top has come into its sector; the sector reaches `into` back (counter-
    // clockwise on screen) and `span - into` on (clockwise) from the top.
    const float into = std::fmod(a, span);
    if (into < margin) return margin - into;
    if (into > span - margin) return span - margin - into;
    return 0;
}

void WheelFace::update() {
    GameObject* p = pointer.get();
    if (!p) return;
    if (!placed_) {
        placed_ = true;
        pointerHome_ = p->transform.position;
    }
    const float target = paid > 0 ? leanFor(gameObject().transform.rotation,
                                            static_cast<int>(WheelManager::kSectors), pointerMargin)
                                  : 0.f;
    // A quick settle, like a flapper coming to rest against its peg.
    const float k = std::min(1.f, static_cast<float>(engine().time.unscaledDeltaTime) * 18.f);
    lean_ += (target - lean_) * k;
    if (std::abs(target - lean_) < 0.01f) lean_ = target;
    // About the face's centre: both are placed in the same parent.
    const Vec3 centre = gameObject().transform.position;
    const float x = pointerHome_.x - centre.x, y = pointerHome_.y - centre.y;
    const float t = lean_ * 3.14159265f / 180.f;
    p->transform.position = {centre.x + x * std::cos(t) - y * std::sin(t),
                             centre.y + x * std::sin(t) + y * std::cos(t), pointerHome_.z};
    p->transform.rotation = -lean_;  // clockwise on screen
}

const std::vector<std::string>& WheelFace::shownLabels() {
    if (labels.empty()) {
        for (int prize : WheelManager::prizesIn(engine()))
            labels.push_back(fmt::format("{}", prize));
    }
    return labels;
}

void WheelFace::draw(Renderer& r) {
    const std::vector<std::string>& shown = shownLabels();
    const std::size_t n = std::max(colors.size(), shown.size());
    if (n == 0) return;
    const Vec2 c = drawPosition();
    const float R = radius * std::abs(gameObject().worldScale().x);
    const float turn = gameObject().worldRotation();
    const float span = 360.f / static_cast<float>(n);
    constexpr float kDeg = 3.14159265f / 180.f;
    // Where a point `cw` degrees clockwise from the face's top, `d` pixels out, is drawn
    // (relative to the centre; y is down, so the turn runs counter-clockwise on screen).
    auto at = [&](float cw, float d) {
        const float t = (cw - turn) * kDeg;
        return Vec2{d * std::sin(t), -d * std::cos(t)};
    };
    // The face is one picture per quarter degree: painted once while the wheel stands still.
    KeyHash key;
    key.add(std::string_view("WheelFace")).add(R).add(rim).add(std::lround(turn * 4)).add(n);
    for (Color col : colors)
        key.add(col);
    r.picture(key.h, c, R + 20, [&](cairo_t* cr) {
        auto disc = [&](Vec2 p, float rad, Color col) {
            cairo_new_path(cr);
            cairo_arc(cr, p.x, p.y, rad, 0, 2 * 3.14159265);
            cairo_set_source_rgba(cr, col.r / 255.0, col.g / 255.0, col.b / 255.0, col.a / 255.0);
            cairo_fill(cr);
        };
        disc({0, 0}, R + 18, Color{0, 0, 0, 90});
        disc({0, 0}, R + 12, rim);
        for (std::size_t k = 0; k < n; ++k) {
            const Color col = colors.empty() ? Color{90, 110, 200, 255} : colors[k % colors.size()];
            cairo_new_path(cr);
            cairo_move_to(cr, 0, 0);
            for (int i = 0; i <= 16; ++i) {
                const Vec2 p = at(span * (static_cast<float>(k) + static_cast<float>(i) / 16), R);
                cairo_line_to(cr, p.x, p.y);
            }
            cairo_close_path(cr);
            cairo_set_source_rgba(cr, col.r / 255.0, col.g / 255.0, col.b / 255.0, col.a / 255.0);
            cairo_fill(cr);
        }
        for (std::size_t k = 0; k < n; ++k)
            disc(at(span * static_cast<float>(k), R + 2), 9, Color{255, 255, 255, 255});
        disc({0, 0}, R * 0.16f, rim);
        disc({0, 0}, R * 0.1f, Color{255, 255, 255, 255});
    });
    // The sector just paid: a bright band along its rim and a marker at its middle.
    if (paid >= 1 && static_cast<std::size_t>(paid) <= n) {
        const float k0 = span * static_cast<float>(paid - 1);
        std::vector<Vec2> band;
        for (int i = 0; i <= 16; ++i) {
            const Vec2 p = at(k0 + span * static_cast<float>(i) / 16, R + 4);
            band.push_back({c.x + p.x, c.y + p.y});
        }
        r.line(band, 16, Color{255, 255, 255, 255});
        const Vec2 m = at(k0 + span / 2, R * 0.9f);
        r.fillCircle({c.x + m.x, c.y + m.y}, 16, Color{255, 255, 255, 255});
    }
    for (std::size_t k = 0; k < shown.size() && k < n; ++k) {
        const Vec2 p = at(span * (static_cast<float>(k) + 0.5f), R * 0.66f);
        r.text(shown[k], {c.x + p.x, c.y + p.y}, labelSize, labelColor);
    }
}

}  // namespace hv
