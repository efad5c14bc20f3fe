#include "platform/audio/music.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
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
    // Each distinct note is rendered once and then copied wherever it sounds again (the same
    // chord in another bar, the same drum hit): most of the loop is repeats.
    std::map<std::string, std::vector<float>> made;

    // Notes to render, in the order the composition wrote them.
    std::vector<std::function<void()>> jobs;

    // Renders `seconds` of `voice(t)` (t from the note's start) at `at` seconds; `key` names
    // the instrument and everything that shapes the note. The work is queued, so the loop can
    // be made a slice at a time.
    template <class F>
    void add(const std::string& key, double at, double seconds, F voice) {
        jobs.push_back([this, key, at, seconds, voice]() mutable {
            auto [it, fresh] = made.try_emplace(key);
            std::vector<float>& note = it->second;
            if (fresh) {
                note.resize(static_cast<std::size_t>(seconds * kRate));
                for (std::size_t k = 0; k < note.size(); ++k)
                    note[k] = static_cast<float>(voice(static_cast<double>(k) / kRate));
            }
            std::size_t to = static_cast<std::size_t>(at * kRate) % s.size();
            for (float v : note) {
                s[to] += v;
                if (++to == s.size()) to = 0;
            }
        });
    }
};

std::string key(const char* what, std::initializer_list<double> shape) {
    std::string k = what;
    for (double v : shape)
        k += ' ' + std::to_string(v);
    return k;
}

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
    tr.add(key("keys", {len, midi, vel}), at, len + 0.5, [=](double t) {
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
    tr.add(key("lead", {len, midi, vel}), at, len + 0.15, [=](double t) mutable {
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
        tr.add(key("pad", {len, static_cast<double>(n), vel}), at, len + 0.45,
               [=](double t) mutable {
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
    tr.add(key("bass", {len, midi, vel}), at, len + 0.05, [=](double t) mutable {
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
    tr.add(key("kick", {vel}), at, 0.32, [=](double t) mutable {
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
    tr.add(key("snare", {vel}), at, 0.28, [=](double t) mutable {
        const double rattle = bp.process(n->next()) * std::exp(-t * 17);
        const double tone = std::sin(kTau * 196 * t) * std::exp(-t * 30);
        return vel * (1.6 * rattle + 0.5 * tone) * std::min(1.0, t / 0.001) *
               std::min(1.0, (0.28 - t) / 0.02);
    });
}

void clap(Track& tr, double at, double vel) {
    Biquad bp = Biquad::bandpass(1400, 1.2, kRate);
    dsp::Noise* n = &tr.noise;
    tr.add(key("clap", {vel}), at, 0.3, [=](double t) mutable {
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
    tr.add(key("hat", {vel, decay}), at, len, [=](double t) mutable {
        return vel * hp.process(n->next()) * std::exp(-t * decay) * std::min(1.0, t / 0.0008) *
               std::min(1.0, (len - t) / 0.01);
    });
}

void crash(Track& tr, double at, double vel) {
    Biquad hp = Biquad::highpass(3500, 0.6, kRate);
    dsp::Noise* n = &tr.noise;
    tr.add(key("crash", {vel}), at, 2.4, [=](double t) mutable {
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
// Section B's line, long notes on the chords' tones: over F G Em Am, then climbing higher over
// F G Am G into the break.
const std::vector<Note> kLine = {{0, 2, 81}, {2, 2, 79},  {4, 3, 83}, {7, 1, 84},
                                 {8, 2, 83}, {10, 2, 79}, {12, 4, 81}};
const std::vector<Note> kLineHigher = {{0, 2, 84}, {2, 2, 81},  {4, 3, 83},  {7, 1, 86},
                                       {8, 2, 84}, {10, 2, 88}, {12, 3, 86}, {15, 1, 83}};

void melody(Track& tr, int bar, const std::vector<Note>& notes, double vel, int shift = 0) {
    for (const Note& n : notes)
        keys(tr, bar * kBar + n.beat * kBeat, n.len * kBeat * 0.95, n.midi + shift, vel);
}

void compose(Track& tr) {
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
    // The motif: hook, answer, hook, cadence in A; a line of long notes over B; fragments of the
    // hook an octave up in the break; hook and answer again at the end.
    melody(tr, 0, kHook, 0.2);
    melody(tr, 2, kAnswer, 0.18);
    melody(tr, 4, kHook, 0.2);
    melody(tr, 6, kCadence, 0.18);
    for (const Note& n : kLine)
        lead(tr, 8 * kBar + n.beat * kBeat, n.len * kBeat * 0.95, n.midi, 0.08);
    for (const Note& n : kLineHigher)
        lead(tr, 12 * kBar + n.beat * kBeat, n.len * kBeat * 0.95, n.midi, 0.075);
    keys(tr, 16 * kBar, kBeat, 88, 0.09);
    keys(tr, 16 * kBar + 1.5 * kBeat, kBeat, 91, 0.08);
    keys(tr, 17 * kBar, kBeat * 2, 84, 0.09);
    keys(tr, 18 * kBar, kBeat, 86, 0.09);
    keys(tr, 18 * kBar + 1.5 * kBeat, kBeat, 89, 0.08);
    keys(tr, 19 * kBar, kBeat * 2, 86, 0.09);
    melody(tr, 20, kHook, 0.21);
    melody(tr, 22, kAnswer, 0.19);
}

// The soft knee that rounds off the few peaks above the rest (memoryless, so seamless).
float knee(float x) {
    constexpr float k = 0.6f, room = 1.f - 0.6f - 0.03f;
    const float m = std::abs(x);
    if (m <= k) return x;
    return std::copysign(k + room * std::tanh((m - k) / room), x);
}

// The knee takes this much loudness away at the loop's level; the gain allows for it.
constexpr double kKneeLoss = 0.0;

}  // namespace

// Mastering, all seamless round the loop: the rumble under 35 Hz out and the low end eased
// (the filters run twice round, so they start warm), the loudness measured and set, and the
// knee.
struct MusicMaker::State {
    enum Stage { Notes, Warm, Filter, Weigh, Knee, Done };
    Track tr;
    Stage stage = Notes;
    std::size_t next = 0;  // the next job, or sample of the pass
    Biquad hp = Biquad::highpass(35, 0.7, kRate);
    Biquad shelf = Biquad::lowShelf(110, -3, kRate);
    dsp::KWeighting weigh{kRate};
    std::vector<double> blocks;
    double blockSum = 0;
    float gain = 1;
};

MusicMaker::MusicMaker() : st_(std::make_unique<State>()) {
    compose(st_->tr);
}

MusicMaker::~MusicMaker() = default;

bool MusicMaker::work(double budgetMs) {
    using Clock = std::chrono::steady_clock;
    const bool timed = std::isfinite(budgetMs);
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double, std::milli>(timed ? budgetMs : 0));
    State& st = *st_;
    std::vector<float>& s = st.tr.s;
    constexpr std::size_t kSlice = 16384;  // samples between looks at the clock
    const auto block = static_cast<std::size_t>(0.1 * kRate);
    for (bool first = true; st.stage != State::Done; first = false) {
        if (timed && !first && Clock::now() >= until) return false;
        switch (st.stage) {
            case State::Notes:
                if (st.next < st.tr.jobs.size()) {
                    st.tr.jobs[st.next++]();
                    break;
                }
                st.tr.jobs.clear();
                st.tr.made.clear();
                st.stage = State::Warm;
                st.next = 0;
                break;
            case State::Warm:
            case State::Filter: {
                const std::size_t end = std::min(s.size(), st.next + kSlice);
                for (std::size_t i = st.next; i < end; ++i) {
                    const auto y = static_cast<float>(st.shelf.process(st.hp.process(s[i])));
                    if (st.stage == State::Filter) s[i] = y;
                }
                st.next = end;
                if (end == s.size()) {
                    st.stage = st.stage == State::Warm ? State::Filter : State::Weigh;
                    st.next = 0;
                    // The weighting starts warm too: the last second first.
                    for (std::size_t i = s.size() - static_cast<std::size_t>(kRate); i < s.size();
                         ++i)
                        st.weigh.process(s[i]);
                }
                break;
            }
            case State::Weigh: {
                const std::size_t end = std::min(s.size(), st.next + kSlice);
                for (std::size_t i = st.next; i < end; ++i) {
                    const double y = st.weigh.process(s[i]);
                    st.blockSum += y * y;
                    if ((i + 1) % block == 0) {
                        st.blocks.push_back(st.blockSum / static_cast<double>(block));
                        st.blockSum = 0;
                    }
                }
                st.next = end;
                if (end == s.size()) {
                    const double lufs = dsp::integratedLoudness(st.blocks, true);
                    st.gain = static_cast<float>(
                        std::pow(10.0, (kMusicLoudness + kKneeLoss - lufs) / 20));
                    st.stage = State::Knee;
                    st.next = 0;
                }
                break;
            }
            case State::Knee: {
                const std::size_t end = std::min(s.size(), st.next + kSlice);
                for (std::size_t i = st.next; i < end; ++i)
                    s[i] = knee(s[i] * st.gain);
                st.next = end;
                if (end == s.size()) st.stage = State::Done;
                break;
            }
            case State::Done:
                break;
        }
    }
    return true;
}

AudioClip MusicMaker::take() {
    AudioClip c;
    c.name = "Music";
    c.samples = std::move(st_->tr.s);
    return c;
}

AudioClip synthMusic() {
    MusicMaker m;
    m.work(std::numeric_limits<double>::infinity());
    return m.take();
}

}  // namespace hv
