// The level checker's model of a player: the intended shots released with a human's aiming
// error, re-aimed from wherever a miss left the ball; and the throws shared between levels.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "tools/levelcheck.h"

namespace hv {

namespace {

constexpr float kPixelsPerUnit = 96;
constexpr double kZ = 1.96;  // the 95 % interval
// Resting places this close (world units) count as the same spot when a player re-aims.
constexpr float kSpot = 0.5f;
// A wait between shots longer than this (seconds) is too long.
constexpr double kLongWait = 3.0;

double wilson(int k, int n, double sign) {
    if (n == 0) return 0;
    const double p = static_cast<double>(k) / n, z2 = kZ * kZ;
    const double mid = p + z2 / (2 * n);
    const double half = kZ * std::sqrt(p * (1 - p) / n + z2 / (4.0 * n * n));
    return std::clamp((mid + sign * half) / (1 + z2 / n), 0.0, 1.0);
}

// The coarsest grid that fits `count` shots: the player's look around the whole court.
std::vector<Shot> lookAround(Launcher l, int count) {
    for (float step = 0.2f;; step += 0.05f) {
        std::vector<Shot> g = shotGrid(l, step);
        if (static_cast<int>(g.size()) <= count || step > 2) return g;
    }
}

struct Aimer {
    const LevelSource& level;
    const std::vector<Shot>& plan;
    int shotLimit;
    float sigma;  // world units
    const CheckOptions& o;
    int& plays;
    bool still;  // the ball's resting place is the whole state: shots play from there
    std::vector<Shot> around;
    // What a player who has rested at a spot before aims there: by shots fired, place, switch.
    std::map<std::tuple<int, int, int, bool>, std::pair<Shot, bool>> seen;

    PlayResult run(const std::vector<Shot>& shots) {
        ++plays;
        if (o.progress && plays % 25 == 0) o.progress(plays, 0);
        return playFresh(level, shots);
    }
    // `shot` after `fired`, which left the ball at rest in `last`.
    PlayResult next(const std::vector<Shot>& fired, const PlayResult& last, const Shot& shot) {
        if (!still || fired.empty()) {
            std::vector<Shot> trial = fired;
            trial.push_back(shot);
            return run(trial);
        }
        ++plays;
        if (o.progress && plays % 25 == 0) o.progress(plays, 0);
        PlayResult r = playFrom(level, last.rest, static_cast<int>(fired.size()), shot);
        r.shotsFired += static_cast<int>(fired.size());
        return r;
    }

    // The next shot after `fired`, which left the ball at rest in `last`; false in the second
    // place when no shot found clears from there with the shots left (a dead spot).
    std::pair<Shot, bool> reaim(const std::vector<Shot>& fired, const PlayResult& last) {
        const auto key = std::make_tuple(
            static_cast<int>(fired.size()), static_cast<int>(std::lround(last.rest.x / kSpot)),
            static_cast<int>(std::lround(last.rest.y / kSpot)), last.progressed);
        if (auto it = seen.find(key); it != seen.end()) return it->second;
        const int left = shotLimit - static_cast<int>(fired.size());
        // First what the plan meant to shoot next (after its last shot: that one again, as a
        // player tries the throw that should have cleared), and shots close to it; then the
        // plan's other shots (a setup shot that missed is tried again); then the whole court.
        std::vector<Shot> cands;
        const std::size_t at = std::min(fired.size(), plan.size() - 1);
        const Shot p = plan[at];
        for (int dj = -2; dj <= 2; ++dj) {
            for (int di = -2; di <= 2; ++di)
                cands.push_back({p.offset + Vec2{di * 0.1f, dj * 0.1f}, p.wait});
        }
        for (std::size_t k = 0; k < plan.size(); ++k) {
            if (k == at) continue;
            for (Vec2 d : {Vec2{}, Vec2{0.1f, 0}, Vec2{-0.1f, 0}, Vec2{0, 0.1f}, Vec2{0, -0.1f}})
                cands.push_back({plan[k].offset + d, plan[k].wait});
        }
        cands.insert(cands.end(), around.begin(), around.end());
        std::vector<std::pair<Shot, PlayResult>> clears;
        std::pair<float, Shot> best{std::numeric_limits<float>::max(), cands.front()};
        for (const Shot& c : cands) {
            const PlayResult r = next(fired, last, c);
            if (r.cleared) {
                clears.push_back({c, r});
                if (clears.size() >= 4) break;
                continue;
            }
            // Short of a clear, the best setup: a switch thrown, else the nearest the hoop.
            if (!r.hazard) {
                const float score = r.closest - (r.progressed && !last.progressed ? 100.f : 0.f);
                if (score < best.first) best = {score, c};
            }
        }
        std::pair<Shot, bool> choice{best.second, !clears.empty() || left > 1};
        if (!clears.empty()) {
            // Of the clearing shots, the one whose neighbours at the aim's spread clear most.
            int bestScore = -1;
            const float d = std::max(sigma, 0.1f);
            for (std::size_t k = 0; k < std::min<std::size_t>(clears.size(), 4); ++k) {
                int score = 0;
                for (Vec2 n : {Vec2{d, 0}, Vec2{-d, 0}, Vec2{0, d}, Vec2{0, -d}})
                    score += next(fired, last, {clears[k].first.offset + n, clears[k].first.wait})
                                 .cleared;
                if (score > bestScore) bestScore = score, choice.first = clears[k].first;
            }
        }
        seen[key] = choice;
        return choice;
    }
};

}  // namespace

double AimFigures::low() const {
    return wilson(clears, lives, -1);
}
double AimFigures::high() const {
    return wilson(clears, lives, +1);
}
double AimFigures::expectedLives() const {
    return clears ? static_cast<double>(lives) / clears : std::numeric_limits<double>::infinity();
}

AimFigures measureAim(const LevelSource& level, const std::vector<Shot>& plan, int shotLimit,
                      Launcher launcher, float sigmaPx, const CheckOptions& o, int& plays) {
    AimFigures f;
    f.sigmaPx = sigmaPx;
    if (plan.empty() || shotLimit < 1) return f;
    Aimer aimer{level, plan, shotLimit, sigmaPx / kPixelsPerUnit, o, plays, isStill(level), {}, {}};
    aimer.around = lookAround(launcher, o.reaimBudget / 2);
    // The same draws for the same level and sigma: figures are repeatable.
    std::mt19937 rng(o.seed * 7919u + static_cast<uint32_t>(level.entry.index) * 131u +
                     static_cast<uint32_t>(sigmaPx));
    std::normal_distribution<float> err(0, aimer.sigma);
    for (int life = 0; life < o.lives; ++life) {
        std::vector<Shot> fired;
        PlayResult r;
        bool dead = false;
        while (static_cast<int>(fired.size()) < shotLimit) {
            Shot next = plan.front();
            if (!fired.empty()) {
                const auto [shot, hope] = aimer.reaim(fired, r);
                next = shot;
                if (!hope && !dead) {
                    dead = true;
                    ++f.deadSpots;
                    if (f.deadPlaces.size() < 5) f.deadPlaces.push_back(r.rest);
                }
            }
            next.offset = next.offset + Vec2{err(rng), err(rng)};
            r = aimer.next(fired, r, next);
            fired.push_back(next);
            if (!r.decided() && r.waitFrames >= 0) {
                const double wait = r.waitFrames / 60.0;
                f.longestWait = std::max(f.longestWait, wait);
                ++f.waits;
                f.longWaits += wait > kLongWait;
            }
            if (r.decided()) break;
        }
        f.clears += r.cleared;
        ++f.lives;
    }
    return f;
}

std::vector<SharedThrow> sharedThrows(const std::vector<LevelThrows>& levels, float step,
                                      float withinPx, float pixelsPerUnit) {
    const float within = withinPx / pixelsPerUnit;
    const int reach = static_cast<int>(std::floor(within / step + 1e-3f));
    std::map<std::tuple<int, int, int>, std::set<int>> at;  // launcher, grid cell: levels
    for (const LevelThrows& l : levels) {
        for (Vec2 c : l.clearing) {
            const int cx = static_cast<int>(std::lround(c.x / step));
            const int cy = static_cast<int>(std::lround(c.y / step));
            for (int dy = -reach; dy <= reach; ++dy) {
                for (int dx = -reach; dx <= reach; ++dx) {
                    if (std::hypot(dx * step, dy * step) <= within + 1e-4f)
                        at[{static_cast<int>(l.launcher), cx + dx, cy + dy}].insert(l.level);
                }
            }
        }
    }
    std::vector<SharedThrow> out;
    for (const auto& [cell, set] : at) {
        if (set.size() < 2) continue;
        out.push_back({{std::get<1>(cell) * step, std::get<2>(cell) * step},
                       std::vector<int>(set.begin(), set.end())});
    }
    return out;
}

LevelThrows throwsOf(const nlohmann::json& figures, bool allClears) {
    LevelThrows t;
    t.level = figures.value("level", figures.value("index", 0));
    t.launcher =
        figures.value("launcher", "") == "drag-power" ? Launcher::DragPower : Launcher::Slingshot;
    const char* key = allClears ? "clearingFirstShots" : "robustFirstShots";
    for (const nlohmann::json& c : figures.value(key, nlohmann::json::array())) {
        if (c.is_array() && c.size() >= 2)
            t.clearing.push_back({c[0].get<float>(), c[1].get<float>()});
    }
    return t;
}

}  // namespace hv
