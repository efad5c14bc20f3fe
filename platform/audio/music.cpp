#include "platform/audio/music.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/audio/dsp.h"

namespace hv {

namespace {

using dsp::Biquad;
using dsp::kTau;
using dsp::midiHz;

constexpr double kBeat = kMusicBeat;
constexpr double kBar = 4 * kBeat;
constexpr double kRate = kSampleRate;

// The loop is rendered into a ring: a note that rings past the end goes on at the start, so
// the loop point has no seam.
struct Track {
    std::vector<float> s = std::vector<float>(kMusicFrames, 0.f);
    dsp::Noise noise;

    // Renders `seconds` of `voice(t)` (t from the note's start) at `at` seconds.
    template <class F>
    void add(double at, double seconds, F&& voice) {
        const auto from = static_cast<std::size_t>(at * kRate);
        const auto n = static_cast<std::size_t>(seconds * kRate);
        for (std::size_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(k) / kRate;
            s[(from + k) % s.size()] += static_cast<float>(voice(t));
        }
    }
};

// A linear rise over `a` seconds, held, then a fall over `r` seconds after `hold`.
double gate(double t, double a, double hold, double r) {
    if (t < a) return t / a;
    if (t < hold) return 1;
    return std::max(0.0, 1 - (t - hold) / r);
}

// Instruments. Each sounds from silence back to silence, and none leans on the lowest octaves:
// the bass sits an octave above the usual and carries its upper harmonics.

// The motif's voice: a struck electric-piano tone (a sine bending a sine, the bend fading).
void keys(Track& tr, double at, double len, double midi, double vel) {
    const double hz = midiHz(midi);
    tr.add(at, len + 0.5, [=](double t) {
        const double index = 1.6 * std::exp(-t * 7) + 0.25;
        const double mod = std::sin(kTau * hz * t);
        const double tone = std::sin(kTau * hz * t + index * mod) +
                            0.18 * std::sin(kTau * 3 * hz * t) * std::exp(-t * 10);
        const double env = std::min(1.0, t / 0.004) * std::exp(-t * 2.6) * gate(t, 1e-3, len, 0.5);
        return vel * tone * env;
    });
}

// The second line of section B: a soft square with a slow vibrato, filtered.
void lead(Track& tr, double at, double len, double midi, double vel) {
    const double hz = midiHz(midi);
    Biquad lp = Biquad::lowpass(2600, 0.7, kRate);
    double phase = 0;
    tr.add(at, len + 0.15, [=](double t) mutable {
        const double vib = 1 + 0.004 * std::sin(kTau * 5.2 * t) * std::min(1.0, t / 0.4);
        const double dt = hz * vib / kRate;
        phase += dt;
        phase -= std::floor(phase);
        const double x = 0.6 * dsp::square(phase, dt) + 0.4 * std::sin(kTau * phase);
        return vel * lp.process(x) * gate(t, 0.03, len, 0.15);
    });
}

// Chords: two slightly detuned saws a voice, filtered soft, swelling in and out.
void pad(Track& tr, double at, double len, const std::vector<int>& notes, double vel) {
    for (int n : notes) {
        const double hz = midiHz(n);
        Biquad lp = Biquad::lowpass(1500, 0.6, kRate);
        double p1 = 0, p2 = 0.37;
        tr.add(at, len + 0.45, [=](double t) mutable {
            const double d1 = hz * 1.0035 / kRate, d2 = hz * 0.9965 / kRate;
            p1 += d1;
            p1 -= std::floor(p1);
            p2 += d2;
            p2 -= std::floor(p2);
            const double x = dsp::saw(p1, d1) + dsp::saw(p2, d2);
            return vel * lp.process(x) * gate(t, 0.3, len, 0.45);
        });
    }
}

// Bass: a saw through a low-pass that opens on each note, plus its octave.
void bass(Track& tr, double at, double len, double midi, double vel) {
    const double hz = midiHz(midi);
    Biquad lp;
    double phase = 0;
    int k = 0;
    tr.add(at, len + 0.05, [=](double t) mutable {
        if (k++ % 32 == 0) lp.retune(Biquad::lowpass(380 + 1400 * std::exp(-t * 9), 0.9, kRate));
        const double dt = hz / kRate;
        phase += dt;
        phase -= std::floor(phase);
        const double x = dsp::saw(phase, dt) + 0.35 * std::sin(2 * kTau * phase);
        return vel * lp.process(x) * gate(t, 0.006, len, 0.05) * (0.75 + 0.25 * std::exp(-t * 4));
    });
}

void kick(Track& tr, double at, double vel) {
    double phase = 0;
    tr.add(at, 0.32, [=](double t) mutable {
        phase += (52 + 110 * std::exp(-t * 28)) / kRate;
        const double body = std::sin(kTau * phase) * std::exp(-t * 11);
        const double click = std::sin(kTau * 1800 * t) * std::exp(-t * 300);
        return vel * (body + 0.35 * click) * std::min(1.0, t / 0.0015) *
               std::min(1.0, (0.32 - t) / 0.02);
    });
}

void snare(Track& tr, double at, double vel) {
    Biquad bp = Biquad::bandpass(2200, 0.7, kRate);
    dsp::Noise* n = &tr.noise;
    tr.add(at, 0.28, [=](double t) mutable {
        const double rattle = bp.process(n->next()) * std::exp(-t * 17);
        const double tone = std::sin(kTau * 196 * t) * std::exp(-t * 30);
        return vel * (1.6 * rattle + 0.5 * tone) * std::min(1.0, t / 0.001) *
               std::min(1.0, (0.28 - t) / 0.02);
    });
}

void clap(Track& tr, double at, double vel) {
    Biquad bp = Biquad::bandpass(1400, 1.2, kRate);
    dsp::Noise* n = &tr.noise;
    tr.add(at, 0.3, [=](double t) mutable {
        // Three quick slaps, then the room.
        const double u = std::fmod(t, 0.011);
        const double burst = t < 0.033 ? std::exp(-u * 300) : 0.6 * std::exp(-(t - 0.033) * 16);
        return vel * 2.2 * bp.process(n->next()) * burst * std::min(1.0, (0.3 - t) / 0.03);
    });
}

void hat(Track& tr, double at, double vel, double decay) {
    Biquad hp = Biquad::highpass(7000, 0.7, kRate);
    dsp::Noise* n = &tr.noise;
    const double len = std::min(0.6, 7.0 / decay);
    tr.add(at, len, [=](double t) mutable {
        return vel * hp.process(n->next()) * std::exp(-t * decay) * std::min(1.0, t / 0.0008) *
               std::min(1.0, (len - t) / 0.01);
    });
}

void crash(Track& tr, double at, double vel) {
    Biquad hp = Biquad::highpass(3500, 0.6, kRate);
    dsp::Noise* n = &tr.noise;
    tr.add(at, 2.4, [=](double t) mutable {
        return vel * hp.process(n->next()) * std::exp(-t * 2.2) * std::min(1.0, t / 0.002) *
               std::min(1.0, (2.4 - t) / 0.2);
    });
}

struct Chord {
    int root;  // the bass note
    std::vector<int> notes;
};

// The motif (two bars) and its answer, as (start beat, length in beats, note).
struct Note {
    double beat, len;
    int midi;
};
const std::vector<Note> kHook = {{0, 1, 76}, {1, 1.5, 79}, {2.5, 0.5, 81}, {3, 1, 79},
                                 {4, 1, 76}, {5, 1, 74},   {6, 2, 72}};
const std::vector<Note> kAnswer = {{0, 1, 77},   {1, 1, 76},     {2, 1, 74}, {3, 1, 72},
                                   {4, 1.5, 74}, {5.5, 0.5, 76}, {6, 2, 74}};
const std::vector<Note> kCadence = {{0, 1, 77}, {1, 1, 76}, {2, 1, 74}, {3, 1, 76}, {4, 3, 72}};
// Section B's line: long notes over the new chords, a step higher each time round.
const std::vector<Note> kLine = {{0, 2, 81}, {2, 2, 79},  {4, 3, 83}, {7, 1, 84},
                                 {8, 2, 83}, {10, 2, 79}, {12, 4, 81}};

void melody(Track& tr, int bar, const std::vector<Note>& notes, double vel, int shift = 0) {
    for (const Note& n : notes)
        keys(tr, bar * kBar + n.beat * kBeat, n.len * kBeat * 0.95, n.midi + shift, vel);
}

}  // namespace

AudioClip synthMusic() {
    Track tr;
    // The harmony, bar by bar: A is C Am F G twice; B moves to F G Em Am / F G Am G; the break
    // is Am F Dm G; then A once more, whose G leads back into the first bar.
    const Chord C{48, {60, 64, 67}}, Am{45, {57, 60, 64}}, F{41, {57, 60, 65}}, G{43, {55, 59, 62}},
        Em{40, {55, 59, 64}}, Dm{38, {57, 62, 65}};
    const std::vector<Chord> bars = {C, Am, F,  G, C,  Am, F,  G, F, G,  Em, Am,
                                     F, G,  Am, G, Am, F,  Dm, G, C, Am, F,  G};
    enum Section { A, B, Break, Again };
    auto section = [](int bar) { return bar < 8 ? A : bar < 16 ? B : bar < 20 ? Break : Again; };
    for (int b = 0; b < kMusicBars; ++b) {
        const double t0 = b * kBar;
        const Chord& ch = bars[b];
        const Section s = section(b);
        pad(tr, t0, kBar, ch.notes, s == Break ? 0.055 : 0.04);
        // The bass: quarter notes in A, driving eighths in B, whole notes in the break.
        const int root = ch.root + 12;  // an octave up: heard on small speakers
        if (s == Break) {
            bass(tr, t0, kBar * 0.95, root, 0.16);
        } else if (s == B) {
            for (int e = 0; e < 8; ++e)
                bass(tr, t0 + e * kBeat / 2, kBeat / 2 * 0.8, root + (e % 4 == 3 ? 12 : 0), 0.15);
        } else {
            for (int q = 0; q < 4; ++q)
                bass(tr, t0 + q * kBeat, kBeat * 0.85, root + (q == 3 ? 7 : 0), 0.17);
        }
        // Drums.
        if (s == A || s == Again) {
            kick(tr, t0, 0.55);
            kick(tr, t0 + 2 * kBeat, 0.5);
            snare(tr, t0 + kBeat, 0.22);
            snare(tr, t0 + 3 * kBeat, 0.22);
            for (int e = 0; e < 8; ++e)
                hat(tr, t0 + e * kBeat / 2, e % 2 ? 0.11 : 0.07, 60);
        } else if (s == B) {
            kick(tr, t0, 0.55);
            kick(tr, t0 + 1.5 * kBeat, 0.42);
            kick(tr, t0 + 2 * kBeat, 0.5);
            snare(tr, t0 + kBeat, 0.2);
            clap(tr, t0 + kBeat, 0.2);
            snare(tr, t0 + 3 * kBeat, 0.2);
            clap(tr, t0 + 3 * kBeat, 0.2);
            for (int e = 0; e < 8; ++e)
                hat(tr, t0 + e * kBeat / 2, e % 2 ? 0.1 : 0.05, e % 2 ? 11 : 60);
            for (int x = 0; x < 16; ++x)
                hat(tr, t0 + x * kBeat / 4, 0.03, 45);
        } else {
            // The break: only a quiet shaker, a kick to open the last two bars and a snare roll
            // that swells into the return.
            for (int x = 0; x < 16; ++x)
                hat(tr, t0 + x * kBeat / 4, x % 2 ? 0.035 : 0.02, 40);
            if (b >= 18) kick(tr, t0, 0.45);
            if (b == 19) {
                for (int x = 8; x < 16; ++x)
                    snare(tr, t0 + x * kBeat / 4, 0.06 + 0.025 * (x - 8));
            }
        }
        if (b == 8 || b == 20) crash(tr, t0, 0.09);
    }
    // The motif: hook, answer, hook, cadence in A; the line over B (with the hook's first bar
    // as its pickup); its fragments an octave up in the break; hook and answer again at the end.
    melody(tr, 0, kHook, 0.2);
    melody(tr, 2, kAnswer, 0.18);
    melody(tr, 4, kHook, 0.2);
    melody(tr, 6, kCadence, 0.18);
    for (const Note& n : kLine) {
        lead(tr, 8 * kBar + n.beat * kBeat, n.len * kBeat * 0.95, n.midi, 0.08);
        lead(tr, 12 * kBar + n.beat * kBeat, n.len * kBeat * 0.95, n.midi + 2, 0.08);
    }
    keys(tr, 16 * kBar, kBeat, 88, 0.09);
    keys(tr, 16 * kBar + 1.5 * kBeat, kBeat, 91, 0.08);
    keys(tr, 17 * kBar, kBeat * 2, 84, 0.09);
    keys(tr, 18 * kBar, kBeat, 86, 0.09);
    keys(tr, 18 * kBar + 1.5 * kBeat, kBeat, 89, 0.08);
    keys(tr, 19 * kBar, kBeat * 2, 86, 0.09);
    melody(tr, 20, kHook, 0.21);
    melody(tr, 22, kAnswer, 0.19);

    // Mastering, all seamless round the loop: the rumble under 35 Hz out and the low end eased
    // (filters run twice round, so they start warm), the loudness set, and the few peaks that
    // rise above the rest rounded off by a soft knee.
    auto& s = tr.s;
    Biquad hp = Biquad::highpass(35, 0.7, kRate);
    Biquad shelf = Biquad::lowShelf(110, -3, kRate);
    std::vector<float> warm(s.size());
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < s.size(); ++i)
            warm[i] = static_cast<float>(shelf.process(hp.process(s[i])));
    }
    s = std::move(warm);
    auto knee = [](float x) {
        constexpr float k = 0.6f, room = 1.f - 0.6f - 0.03f;
        const float m = std::abs(x);
        if (m <= k) return x;
        return std::copysign(k + room * std::tanh((m - k) / room), x);
    };
    std::vector<float> out(s.size());
    double gain = std::pow(
        10.0, (kMusicLoudness - dsp::measureLoudness(s, kSampleRate, true).integrated) / 20);
    for (int round = 0; round < 6; ++round) {
        for (std::size_t i = 0; i < s.size(); ++i)
            out[i] = knee(static_cast<float>(s[i] * gain));
        // The knee takes a little loudness away: measure the result and go again from there.
        const double got = dsp::measureLoudness(out, kSampleRate, true).integrated;
        if (std::abs(got - kMusicLoudness) < 0.05) break;
        gain *= std::pow(10.0, (kMusicLoudness - got) / 20);
    }
    AudioClip c;
    c.name = "Music";
    c.samples = std::move(out);
    return c;
}

}  // namespace hv
