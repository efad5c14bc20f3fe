/*
 * Runs the short-lived effects around play: confetti, camera shake, screen flash, flying coins and
 * gems, and the entrance of panels. A caller starts one through a free function or a method such
 * as fire, kick or fly; update then moves its timer on and draw paints whatever the timer says.
 * Timers run on unscaled time, so a changed time scale neither slows nor stops them. Where a scene
 * lacks an effect's component, that part is skipped. CoinCountUp starts its coins at a Burst that
 * has already fired, so the basket must be celebrated before the cleared panel is enabled.
 */
#include "game/fx/fx.h"

#include <algorithm>
#include <cmath>

#include "game/level/outcome.h"
#include "platform/core/utf8.h"
#include "platform/render/camera.h"
#include "platform/render/renderer.h"

namespace hv {

namespace {

constexpr float kPi = 3.14159265f;
// Shared by Burst::fire, which starts the countdown from it, and Burst::draw, which divides by it
// to get the ring's progress.
constexpr float kRingSeconds = 0.3f;

// The first enabled T on a live object, in creation order.
template <class T>
T* findFirst(Engine& e) {
    for (GameObject* o : e.objects()) {
        if (T* t = o->get<T>(); t && o->activeInHierarchy()) return t;
    }
    return nullptr;
}

// Fast start, soft landing: 0.5 gives 1 - 0.125 = 0.875. Input outside 0..1 is clamped, so a late
// timer holds at the end value.
float easeOutCubic(float x) {
    const float u = 1 - std::clamp(x, 0.f, 1.f);
    return 1 - u * u * u;
}

}  // namespace

// The burst belongs to the hoop that was scored in, while the shake is looked up on the tagged
// camera. Either may be absent; the sound plays regardless.
void celebrateBasket(Engine& e, GameObject& hoop) {
    if (Burst* b = hoop.get<Burst>()) b->fire();
    playSfx("Win");
    if (CameraShake* s = findTagged<CameraShake>(e, "MainCamera")) s->kick(0.22f, 0.12f);
}

void hazardHit(Engine& e) {
    if (ScreenFlash* f = findFirst<ScreenFlash>(e)) f->flash();
    if (CameraShake* s = findTagged<CameraShake>(e, "MainCamera")) s->kick(0.3f, 0.22f);
}

// ---- Burst -------------------------------------------------------------------------------

void Burst::describe(ClassBuilder<Burst>& c) {
    c.field("count", &Burst::count)
        .field("speed", &Burst::speed)
        .field("gravity", &Burst::gravity)
        .field("life", &Burst::life)
        .field("radius", &Burst::radius)
        .field("colors", &Burst::colors)
        .field("offset", &Burst::offset);
    describeDrawable(c);
}

// The offset is added as it stands, without the object's rotation or scale. CoinCountUp uses the
// same point, so its coins leave from where the confetti did.
Vec2 Burst::origin() const {
    return gameObject().worldPosition().xy() + offset;
}

void Burst::fire() {
    // CoinCountUp::onEnable looks for a count above zero to find the basket that was scored in.
    ++fired_;
    const Vec2 at = origin();
    // The ring keeps this position even if the object moves on. Firing again restarts the ring,
    // but particles still in the air carry on.
    ringAt_ = at;
    ring_ = kRingSeconds;
    for (int i = 0; i < count; ++i) {
        // Mostly upwards, fanning out to both sides, like confetti thrown from the rim.
        const float a = noise_.range(25.f, 155.f) * kPi / 180.f;
        const float s = speed * noise_.range(0.35f, 1.f);
        const Color c = colors.empty() ? Color{255, 255, 255, 255}
                                       : colors[static_cast<std::size_t>(i) % colors.size()];
        // Sizes cycle through 0.6, 1.0 and 1.4 times the radius, just three values, so the
        // renderer's cached circles are reused. Lifetimes vary from 60 to 100 percent so the
        // pieces don't all vanish in one frame.
        particles_.push_back({at + Vec2{noise_.range(-0.4f, 0.4f), 0},
                              {std::cos(a) * s, std::sin(a) * s},
                              0,
                              life * noise_.range(0.6f, 1.f),
                              radius * (0.6f + 0.4f * static_cast<float>(i % 3)),
                              c});
    }
}

void Burst::update() {
    const float dt = static_cast<float>(engine().time.unscaledDeltaTime);
    for (Particle& p : particles_) {
        // Gravity is added to an upward velocity, so it must be negative for the pieces to fall.
        p.v.y += gravity * dt;
        p.v = p.v * (1 - 1.2f * dt);  // a little air drag, so they drift rather than drop
        p.p = p.p + p.v * dt;
        p.age += dt;
    }
    std::erase_if(particles_, [](const Particle& p) { return p.age >= p.life; });
    ring_ = std::max(0.f, ring_ - dt);
}

// Sizes and fades come in a few steps: the renderer keeps one cached sprite per shape, so a
// burst reuses a handful of them instead of rasterising new circles every frame.
void Burst::draw(Renderer& r) {
    // Rounds up to the next step: 0.31 in 8 steps becomes 3/8. Rounding up keeps a living particle
    // at 1/8 or more, so it stays faintly visible until update removes it.
    auto step = [](float k, int steps) {
        return std::ceil(std::clamp(k, 0.f, 1.f) * static_cast<float>(steps)) /
               static_cast<float>(steps);
    };
    if (ring_ > 0) {
        // Runs from 0 to 1 as the ring ages. At 0.5 the radius is 0.3 + 1.5 * 0.875, about 1.61,
        // and the alpha 40.
        const float k = step(1 - ring_ / kRingSeconds, 10);
        r.fillCircle(ringAt_, 0.3f + 1.5f * easeOutCubic(k),
                     Color{255, 214, 110, static_cast<uint8_t>(80 * (1 - k))});
    }
    for (const Particle& p : particles_) {
        const float k = step(1 - p.age / p.life, 8);
        // The square root holds the colour longer: with a quarter of its life left, a particle
        // still has half its alpha.
        r.fillCircle(p.p, p.size,
                     p.color.withAlpha(static_cast<uint8_t>(p.color.a * std::sqrt(k))));
    }
}

// ---- CameraShake -------------------------------------------------------------------------

void CameraShake::kick(float seconds, float amplitude) {
    // A stronger or longer kick wins over one still running.
    if (left_ > 0 && amplitude_ * left_ / total_ > amplitude) return;
    // Reached once the running shake has decayed to the new amplitude or below. A hazard's 0.22
    // over 0.3 s turns away a basket's 0.12 until about 0.16 s remain. The total is kept beside
    // the time left because the decay is their ratio.
    left_ = total_ = seconds;
    amplitude_ = amplitude;
}

void CameraShake::update() {
    Transform& t = gameObject().transform;
    // Last frame's offset comes off before anything else, including the early return, so shakes
    // never add up, the camera ends where it belongs, and movement added by other code in between
    // is kept.
    t.position.x -= applied_.x;
    t.position.y -= applied_.y;
    applied_ = {0, 0};
    if (left_ <= 0) return;
    left_ = std::max(0.f, left_ - static_cast<float>(engine().time.unscaledDeltaTime));
    const float k = amplitude_ * left_ / total_;
    applied_ = {k * noise_.range(-1.f, 1.f), k * noise_.range(-1.f, 1.f)};
    t.position.x += applied_.x;
    t.position.y += applied_.y;
}

// ---- ScreenFlash -------------------------------------------------------------------------

void ScreenFlash::describe(ClassBuilder<ScreenFlash>& c) {
    c.field("color", &ScreenFlash::color).field("seconds", &ScreenFlash::seconds);
    describeDrawable(c);
}

void ScreenFlash::update() {
    left_ = std::max(0.f, left_ - static_cast<float>(engine().time.unscaledDeltaTime));
}

void ScreenFlash::draw(Renderer& r) {
    if (left_ <= 0 || seconds <= 0) return;
    // Squared below, so the flash drops quickly: halfway through, a quarter of the alpha is left.
    const float k = left_ / seconds;
    r.fillRect({kDesignWidth / 2, kDesignHeight / 2}, {kDesignWidth, kDesignHeight}, 0,
               color.withAlpha(static_cast<uint8_t>(color.a * k * k)));
}

// ---- CoinCountUp -------------------------------------------------------------------------

void CoinCountUp::describe(ClassBuilder<CoinCountUp>& c) {
    c.field("lvcl", &CoinCountUp::lvcl).field("seconds", &CoinCountUp::seconds);
    describeDrawable(c);
}

void CoinCountUp::onEnable() {
    const LevelCleared* l = lvcl.get<LevelCleared>();
    if (!l) return;
    running_ = true;
    t_ = 0;
    amount_ = l->coinsEarned;
    // Empty means the panel's wording has not been read yet; clearing it makes each new showing
    // pick up its own text.
    final_.clear();
    // The panel sets its text right after it shows; the count takes over from the next frame.
    if (Text* text = gameObject().get<Text>()) text->setEnabled(false);
    // Used when no burst has fired or there is no camera to convert its world position.
    from_ = {kDesignWidth / 2, kDesignHeight * 0.7f};
    for (GameObject* o : engine().objects()) {
        const Burst* b = o->get<Burst>();
        if (b && b->fired() > 0) {
            if (const Camera* cam = mainCamera(engine())) from_ = cam->worldToScreen(b->origin());
            break;
        }
    }
}

void CoinCountUp::update() {
    if (!running_) return;
    Text* text = gameObject().get<Text>();
    if (!text) {
        running_ = false;
        return;
    }
    if (final_.empty()) final_ = text->text;
    text->setEnabled(true);
    t_ += static_cast<float>(engine().time.unscaledDeltaTime);
    // Read again each frame, so the coins follow the text if it moves.
    to_ = text->drawPosition();
    // Coin i lands at gap * i + flight. With seconds at 1 and five coins, the gap is 0.11 and
    // landings run from 0.45 to 0.89, so the count ends just before the full time. draw repeats
    // these two formulas and must match, or the number would change out of step with the coins.
    const float flight = seconds * 0.45f;
    const float gap = (seconds - flight) / kCoins;
    int landed = 0;
    for (int i = 0; i < kCoins; ++i)
        landed += t_ >= gap * static_cast<float>(i) + flight ? 1 : 0;
    if (landed >= kCoins) {
        text->text = final_;
        running_ = false;
        return;
    }
    // The same words the panel shows, with the amount so far.
    const std::size_t digits = final_.find_first_of("0123456789");
    // Only the first run of digits is replaced: "+120 coins" with 2 of 5 coins landed and an
    // amount of 120 reads "+48 coins". A text without digits is left alone.
    const std::size_t end = final_.find_first_not_of("0123456789", digits);
    if (digits == std::string::npos) return;
    text->text = final_.substr(0, digits) + std::to_string(amount_ * landed / kCoins) +
                 (end == std::string::npos ? std::string() : final_.substr(end));
}

void CoinCountUp::draw(Renderer& r) {
    if (!running_) return;
    const float flight = seconds * 0.45f;
    const float gap = (seconds - flight) / kCoins;
    // Each coin swoops from the basket round the panel's left edge and lands just left of
    // the text, quickening as it goes: it never crosses the buttons or covers the words.
    Text* text = gameObject().get<Text>();
    const float side = text ? text->fit(r).width / 2 + 50 : 240;  // the text is centred
    const Vec2 to = to_ - Vec2{side, 0};
    // The bend lies 260 left of whichever end is further left, but no closer than 40 to the
    // screen's edge.
    const Vec2 mid{std::max(40.f, std::min(from_.x, to.x) - 260), (from_.y + to.y) / 2};
    for (int i = 0; i < kCoins; ++i) {
        // This coin's own progress; outside 0..1 it is still waiting or already landed, so it
        // isn't drawn.
        const float u = (t_ - gap * static_cast<float>(i)) / flight;
        if (u <= 0 || u >= 1) continue;
        const float s = u * u;
        // Blending the two legs and then the results gives a quadratic curve from start to text,
        // bent towards mid.
        const Vec2 a = from_ + (mid - from_) * s, b = mid + (to - mid) * s;
        const Vec2 p = a + (b - a) * s;
        r.fillCircle(p, 30, Color{150, 100, 10, 255});
        r.fillCircle(p, 24, coin);
    }
}

// ---- RewardFlight ------------------------------------------------------------------------

void RewardFlight::describe(ClassBuilder<RewardFlight>& c) {
    c.field("targets", &RewardFlight::targets)
        .field("gemTargets", &RewardFlight::gemTargets)
        .field("seconds", &RewardFlight::seconds)
        .field("coin", &RewardFlight::coin)
        .field("gem", &RewardFlight::gem);
    describeDrawable(c);
}

void RewardFlight::celebrate(Engine& e, Vec2 from, bool gems) {
    if (RewardFlight* f = findFirst<RewardFlight>(e)) f->fly(from, gems);
}

// Picks the active text on the highest layer, the earlier one on a tie, so a counter on a panel
// beats one beneath it. Gems use the ordinary targets only when no gem targets are listed; with no
// visible text, pieces head for the top right corner.
Vec2 RewardFlight::destination(bool gems) const {
    const Text* best = nullptr;
    for (const ObjectRef& ref : gems && !gemTargets.empty() ? gemTargets : targets) {
        const GameObject* o = ref.get();
        const Text* t = o && o->activeInHierarchy() ? o->get<Text>() : nullptr;
        if (t && (!best || t->layer > best->layer)) best = t;
    }
    if (!best) return {kDesignWidth - 80, 110};
    // Beside the words: left of where they start. Their width is judged from the characters
    // (a bold digit or letter is about 0.62 of the size wide), within the text's box.
    const Vec2 p = best->drawPosition();
    // Counts characters, not bytes: "1200" at size 40 is judged 99.2 wide, so centred text is met
    // 89.6 left of its middle.
    float w = 0.62f * best->size * static_cast<float>(utf8Count(best->text));
    if (best->box.x > 0) w = std::min(w, best->box.x);
    if (best->align == "right") return {p.x - w - 40, p.y};
    if (best->align == "left") return {p.x - 40, p.y};
    return {p.x - w / 2 - 40, p.y};
}

void RewardFlight::fly(Vec2 from, bool gems) {
    constexpr int kPieces = 8;
    const Vec2 to = destination(gems);
    // A negative start time is a delay: the eighth piece begins at -0.42 and takes off 0.42 s
    // after the first. The destination is fixed at launch, and a second call adds to pieces
    // already flying.
    for (int i = 0; i < kPieces; ++i)
        pieces_.push_back({from, to, -0.06f * static_cast<float>(i), gems});
}

void RewardFlight::update() {
    const float dt = static_cast<float>(engine().time.unscaledDeltaTime);
    for (Piece& p : pieces_)
        p.t += dt;
    std::erase_if(pieces_, [&](const Piece& p) { return p.t >= seconds; });
}

void RewardFlight::draw(Renderer& r) {
    for (const Piece& p : pieces_) {
        if (p.t < 0) continue;
        // An arc up and over, quickening into the counter.
        const float u = easeOutCubic(p.t / seconds);
        // Screen y grows downwards, so this control point sits 160 above the higher end. The curve
        // bends towards it without reaching it.
        const Vec2 mid{(p.from.x + p.to.x) / 2, std::min(p.from.y, p.to.y) - 160};
        const Vec2 a = p.from + (mid - p.from) * u, b = mid + (p.to - mid) * u;
        const Vec2 at = a + (b - a) * u;
        if (p.gem) {
            const Vec2 pts[] = {
                {at.x, at.y - 28}, {at.x + 22, at.y}, {at.x, at.y + 28}, {at.x - 22, at.y}};
            r.fillPolygon(pts, gem);
        } else {
            r.fillCircle(at, 28, Color{150, 100, 10, 255});
            r.fillCircle(at, 22, coin);
        }
    }
}

// ---- PanelIntro --------------------------------------------------------------------------

void PanelIntro::describe(ClassBuilder<PanelIntro>& c) {
    c.field("dim", &PanelIntro::dim)
        .field("seconds", &PanelIntro::seconds)
        .field("rise", &PanelIntro::rise);
}

void PanelIntro::onEnable() {
    // The resting values are read once only, because place overwrites them; reading them again
    // when re-enabled mid-rise would take a shifted position and a half-faded alpha as the base.
    if (!based_) {
        based_ = true;
        baseY_ = gameObject().transform.position.y;
        if (GameObject* d = dim.get()) {
            dimBaseY_ = d->transform.position.y;
            if (const Shape* s = d->get<Shape>()) dimAlpha_ = s->color.a;
        }
    }
    t_ = 0;
    // Applied at once, so the panel isn't shown at rest for a frame before it starts to rise.
    place(0);
}

void PanelIntro::update() {
    if (t_ >= seconds) return;
    // Clamped so the last step lands exactly on the resting position; after that the transform is
    // left alone.
    t_ = std::min(seconds, t_ + static_cast<float>(engine().time.unscaledDeltaTime));
    place(seconds > 0 ? t_ / seconds : 1);
}

void PanelIntro::place(float k) {
    // A short rise, quick at first and settling: hit areas move only a few pixels a frame, so
    // a press during the rise still lands on the button it aimed at.
    const float off = rise * (1 - easeOutCubic(k));
    gameObject().transform.position.y = baseY_ + off;
    if (GameObject* d = dim.get()) {
        // Moves the opposite way by the same amount, which cancels the panel's motion for a
        // backdrop parented to it. Its alpha is full by k = 0.8, before the rise has settled.
        d->transform.position.y = dimBaseY_ - off;
        if (Shape* s = d->get<Shape>())
            s->color.a = static_cast<uint8_t>(dimAlpha_ * std::min(1.f, k * 1.25f));
    }
}

// ---- AimHider ----------------------------------------------------------------------------

void AimHider::update() {
    // Checked every frame rather than once, so an aiming line that gets enabled again while an end
    // screen is up goes off at the next update. Nothing here turns it back on.
    const LevelCleared* lc = findTagged<LevelCleared>(engine(), "LevelCleared");
    const GameOverScreen* go = findTagged<GameOverScreen>(engine(), "GameOverScreen");
    const OutOfMovesScreen* oom = findTagged<OutOfMovesScreen>(engine(), "OutOfMovesScreen");
    if (!(lc && lc->LC) && !(go && go->GO) && !(oom && oom->OOM)) return;
    if (GameObject* ball = engine().findWithTag("Player")) {
        if (LineRenderer* line = ball->get<LineRenderer>()) line->setEnabled(false);
    }
}

}  // namespace hv
