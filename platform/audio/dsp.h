// Small signal-processing pieces shared by the clip synthesisers, the mixer, the music and the
// audio tests: filters, band-limited oscillators and a loudness meter with K-weighting (the
// weighting broadcast meters use, so figures compare with any other meter's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hv::dsp {

constexpr double kPi = 3.141592653589793;
constexpr double kTau = 2 * kPi;

double midiHz(double note);

// A second-order filter section (direct form I), designed at a sample rate.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void reset() { x1 = x2 = y1 = y2 = 0; }
    // Takes another design's response and keeps its own state (a filter that sweeps).
    void retune(const Biquad& d) { b0 = d.b0, b1 = d.b1, b2 = d.b2, a1 = d.a1, a2 = d.a2; }

    static Biquad lowpass(double hz, double q, double rate);
    static Biquad highpass(double hz, double q, double rate);
    static Biquad bandpass(double hz, double q, double rate);  // 0 dB at the centre
    static Biquad peaking(double hz, double q, double gainDb, double rate);
    static Biquad lowShelf(double hz, double gainDb, double rate);
};

// The correction that takes the step of a naive saw or square out of the band it cannot be
// sampled in (PolyBLEP): `t` is the phase in 0..1, `dt` the phase step per sample.
double polyBlep(double t, double dt);
// Band-limited saw (-1..1, rising) and square at phase `t` (0..1) with step `dt`.
double saw(double t, double dt);
double square(double t, double dt);

// A deterministic noise source: clips and music are the same on every run.
struct Noise {
    uint32_t state = 0x9e3779b9u;
    float next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state) / 2147483648.f - 1.f;
    }
};

// K-weighting, the two filter stages loudness is measured through.
struct KWeighting {
    Biquad shelf, highpass;
    explicit KWeighting(double rate);
    double process(double x) { return highpass.process(shelf.process(x)); }
};

// The gated loudness of a signal from the mean squares of its weighted 100 ms blocks: 400 ms
// windows every 100 ms, gated at -70 LUFS and then 10 LU under the mean of what passed.
// `loop`: windows that run past the end continue at the start.
double integratedLoudness(const std::vector<double>& blocks, bool loop);

// Loudness of a mono signal in LUFS (loudness units relative to full scale).
struct Loudness {
    double momentaryMax = -200;  // the loudest 400 ms
    double integrated = -200;    // gated over the whole signal
    double peak = 0;             // the largest sample magnitude
};
// `loop` measures a looping signal: windows that run past the end continue at the start.
// Otherwise a signal shorter than a window is measured as if followed by silence.
Loudness measureLoudness(const float* s, std::size_t n, int rate, bool loop = false);
inline Loudness measureLoudness(const std::vector<float>& s, int rate, bool loop = false) {
    return measureLoudness(s.data(), s.size(), rate, loop);
}

// The share of a signal's energy below `hz` (a steep split by two cascaded second-order
// sections), for checking that low end does not dominate or that a sound has upper harmonics.
double energyBelow(const std::vector<float>& s, double hz, int rate);

}  // namespace hv::dsp
