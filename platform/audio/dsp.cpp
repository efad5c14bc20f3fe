/*
 * Turns musical and filter settings into numbers that can be run per sample, and measures how loud
 * the result is. Each filter design goes through Design and normalised() and comes back as a
 * Biquad with empty history, so a separate signal needs its own copy. The oscillators keep no
 * state: the caller advances the phase. For loudness, samples pass through KWeighting, are squared
 * and summed into a running total, from which both the loudest window and the blocks for
 * integratedLoudness() are cut. Energies stay linear until lufs() converts a mean.
 */
#include "platform/audio/dsp.h"

#include <algorithm>
#include <cmath>

namespace hv::dsp {

double midiHz(double note) {
    // Note 69 gives 440 Hz and every 12 notes double it, so 81 gives 880; fractional notes work
    // too.
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

namespace {

// The common second-order designs (bilinear transform with pre-warping).
struct Design {
    double w, cw, sw, alpha;
    Design(double hz, double q, double rate) {
        w = kTau * hz / rate;
        cw = std::cos(w);
        sw = std::sin(w);
        alpha = sw / (2 * q);
    }
};

// Biquad::process() has no a0 term, so the other coefficients are divided by it here.
Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
    Biquad f;
    f.b0 = b0 / a0;
    f.b1 = b1 / a0;
    f.b2 = b2 / a0;
    f.a1 = a1 / a0;
    f.a2 = a2 / a0;
    return f;
}

}  // namespace

Biquad Biquad::lowpass(double hz, double q, double rate) {
    const Design d(hz, q, rate);
    return normalised((1 - d.cw) / 2, 1 - d.cw, (1 - d.cw) / 2, 1 + d.alpha, -2 * d.cw,
                      1 - d.alpha);
}

Biquad Biquad::highpass(double hz, double q, double rate) {
    const Design d(hz, q, rate);
    return normalised((1 + d.cw) / 2, -(1 + d.cw), (1 + d.cw) / 2, 1 + d.alpha, -2 * d.cw,
                      1 - d.alpha);
}

Biquad Biquad::bandpass(double hz, double q, double rate) {
    const Design d(hz, q, rate);
    return normalised(d.alpha, 0, -d.alpha, 1 + d.alpha, -2 * d.cw, 1 - d.alpha);
}

Biquad Biquad::peaking(double hz, double q, double gainDb, double rate) {
    const Design d(hz, q, rate);
    // Divided by 40, not 20, because the gain acts twice at the centre, as a in the numerator and
    // 1/a in the denominator: 6 dB gives a of about 1.413, and a squared is about 2.
    const double a = std::pow(10.0, gainDb / 40);
    return normalised(1 + d.alpha * a, -2 * d.cw, 1 - d.alpha * a, 1 + d.alpha / a, -2 * d.cw,
                      1 - d.alpha / a);
}

Biquad Biquad::lowShelf(double hz, double gainDb, double rate) {
    const Design d(hz, 0.7071067811865476, rate);
    const double a = std::pow(10.0, gainDb / 40);
    const double s = 2 * std::sqrt(a) * d.alpha;
    return normalised(a * ((a + 1) - (a - 1) * d.cw + s), 2 * a * ((a - 1) - (a + 1) * d.cw),
                      a * ((a + 1) - (a - 1) * d.cw - s), (a + 1) + (a - 1) * d.cw + s,
                      -2 * ((a - 1) + (a + 1) * d.cw), (a + 1) + (a - 1) * d.cw - s);
}

double polyBlep(double t, double dt) {
    // Just after the wrap the correction runs from -1 at t = 0 up to 0 at t = dt; just before it,
    // from 0 up to 1. In saw() both sides of the jump therefore meet at 0.
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1;
    }
    if (t > 1 - dt) {
        t = (t - 1) / dt;
        return t * t + t + t + 1;
    }
    return 0;
}

double saw(double t, double dt) {
    return 2 * t - 1 - polyBlep(t, dt);
}

double square(double t, double dt) {
    // The falling edge lies half a cycle after the rising one, so its correction uses a shifted
    // phase and the opposite sign.
    double u = t + 0.5;
    if (u >= 1) u -= 1;
    return (t < 0.5 ? 1.0 : -1.0) + polyBlep(t, dt) - polyBlep(u, dt);
}

namespace {

double lufs(double meanSquare) {
    // Silence has no logarithm, so it gets a floor of -200.
    return meanSquare > 0 ? -0.691 + 10 * std::log10(meanSquare) : -200;
}

}  // namespace

// The two stages of K-weighting: a high shelf for the head's effect and a high-pass that
// discounts the lowest octaves, designed for the given rate from their analogue prototypes.
KWeighting::KWeighting(double rate) {
    {
        const double f0 = 1681.974450955533, g = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(kPi * f0 / rate);
        const double vh = std::pow(10.0, g / 20);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1 + k / q + k * k;
        shelf = normalised(vh + vb * k / q + k * k, 2 * (k * k - vh), vh - vb * k / q + k * k, a0,
                           2 * (k * k - 1), 1 - k / q + k * k);
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(kPi * f0 / rate);
        const double a0 = 1 + k / q + k * k;
        // Passing a0 as the gain cancels in the division, leaving a numerator of exactly 1, -2, 1.
        highpass = normalised(a0, -2 * a0, a0, a0, 2 * (k * k - 1), 1 - k / q + k * k);
    }
}

double integratedLoudness(const std::vector<double>& blocks, bool loop) {
    std::vector<double> windows;
    const std::size_t n = blocks.size();
    // Ten blocks give 7 windows, or 10 in a loop, where each block starts one. One to three blocks
    // still give a single window, padded with zeros.
    const std::size_t count = loop ? n : (n >= 4 ? n - 3 : (n ? 1 : 0));
    for (std::size_t at = 0; at < count; ++at) {
        double sum = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t i = at + k;
            sum += i < n ? blocks[i] : (loop ? blocks[i % n] : 0);
        }
        windows.push_back(sum / 4);
    }
    auto gatedMean = [&](double gate) {
        double sum = 0;
        std::size_t passed = 0;
        for (double w : windows) {
            if (lufs(w) > gate) {
                sum += w;
                ++passed;
            }
        }
        return passed ? sum / passed : 0.0;
    };
    // The inner mean sets the second gate: if it comes to -20 LUFS, the outer mean takes only
    // windows above -30.
    return lufs(gatedMean(lufs(gatedMean(-70)) - 10));
}

Loudness measureLoudness(const float* s, std::size_t n, int rate, bool loop) {
    Loudness out;
    if (n == 0) return out;
    for (std::size_t i = 0; i < n; ++i)
        out.peak = std::max(out.peak, static_cast<double>(std::abs(s[i])));
    // The weighted signal's squares. A loop is weighted twice round, so its filters start warm.
    KWeighting k(rate);
    std::vector<double> sq(n);
    // The second pass overwrites the first one's squares while k keeps its history.
    for (int pass = loop ? 0 : 1; pass < 2; ++pass) {
        for (std::size_t i = 0; i < n; ++i) {
            const double y = k.process(s[i]);
            sq[i] = y * y;
        }
    }
    const std::size_t window = static_cast<std::size_t>(0.4 * rate);
    // The rate must be at least 100, or this step is zero and the search below never advances.
    const std::size_t hop = static_cast<std::size_t>(0.01 * rate);  // 10 ms: the loudest exactly
    const std::size_t block = static_cast<std::size_t>(0.1 * rate);
    // Prefix sums give any window's energy at once.
    const std::size_t total = loop ? n + window : std::max(n, window);
    std::vector<double> prefix(total + 1, 0);
    for (std::size_t i = 0; i < total; ++i) {
        const double v = i < n ? sq[i] : (loop ? sq[i % n] : 0);
        prefix[i + 1] = prefix[i] + v;
    }
    // The last start still leaves a full window before the end of the prefix sums; a signal no
    // longer than a window has just one start.
    const std::size_t starts = loop ? n : (n > window ? n - window : 0) + 1;
    double best = 0;
    for (std::size_t at = 0; at < starts; at += hop)
        best = std::max(best, (prefix[at + window] - prefix[at]) / window);
    out.momentaryMax = lufs(best);
    // Integrated: from the 100 ms blocks.
    std::vector<double> blocks;
    // Without a loop this equals the larger of n and window. An incomplete last block is dropped:
    // at 44100 Hz, 50000 samples give 11 blocks of 4410. A loop shorter than one block still
    // yields one, read on into its repeat.
    const std::size_t whole = loop ? n : starts + window - 1;
    for (std::size_t at = 0; at + block <= whole || (at < whole && blocks.empty()); at += block)
        blocks.push_back((prefix[std::min(at + block, total)] - prefix[at]) / block);
    out.integrated = integratedLoudness(blocks, loop);
    return out;
}

double energyBelow(const std::vector<float>& s, double hz, int rate) {
    Biquad a = Biquad::lowpass(hz, 0.7071067811865476, rate);
    // Copied before any sample runs, so both sections start from silence and keep separate
    // histories.
    Biquad b = a;
    double low = 0, all = 0;
    for (float x : s) {
        const double y = b.process(a.process(x));
        low += y * y;
        all += static_cast<double>(x) * x;
    }
    return all > 0 ? low / all : 0;
}

}  // namespace hv::dsp
