#include "platform/audio/clips.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <mutex>

#ifdef __linux__
#include <sys/resource.h>
#endif

namespace hv {

namespace {

constexpr double kTau = 6.283185307179586;

// A small deterministic noise source: clips are the same on every run.
struct Noise {
    uint32_t state = 0x9e3779b9u;
    float next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state) / 2147483648.f - 1.f;
    }
};

AudioClip make(const char* name, double seconds) {
    AudioClip c;
    c.name = name;
    c.samples.assign(static_cast<std::size_t>(seconds * kSampleRate), 0.f);
    return c;
}

void normalize(AudioClip& c, float peak) {
    float m = 0;
    for (float s : c.samples)
        m = std::max(m, std::abs(s));
    if (m > 0) {
        for (float& s : c.samples)
            s *= peak / m;
    }
}

// Short linear fades at both ends so no clip starts or stops with a click.
void fadeEdges(AudioClip& c, double fadeSeconds = 0.003) {
    const std::size_t n =
        std::min(c.samples.size() / 2, static_cast<std::size_t>(fadeSeconds * kSampleRate));
    for (std::size_t i = 0; i < n; ++i) {
        const float k = static_cast<float>(i) / static_cast<float>(n);
        c.samples[i] *= k;
        c.samples[c.samples.size() - 1 - i] *= k;
    }
}

// The music loop's measures: 16 bars at 96 beats per minute.
constexpr double kMusicBeat = 60.0 / 96;
constexpr int kMusicBars = 16;
constexpr double kMusicSeconds = kMusicBars * 4 * kMusicBeat;

double midiHz(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

}  // namespace

AudioClip synthClick() {
    AudioClip c = make("Click", 0.06);
    Noise n;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double env = std::exp(-t * 90);
        c.samples[i] = static_cast<float>(
            env * (0.7 * std::sin(kTau * 1900 * t) + 0.3 * n.next() * std::exp(-t * 400)));
    }
    normalize(c, 0.6f);
    fadeEdges(c);
    return c;
}

AudioClip synthBounce() {
    // A rubbery thump: a low sine whose pitch drops, with a slap of noise at the start.
    AudioClip c = make("Bounce", 0.22);
    Noise n;
    double phase = 0;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double f = 70 + 110 * std::exp(-t * 30);
        phase += kTau * f / kSampleRate;
        const double body = std::sin(phase) * std::exp(-t * 18);
        const double slap = n.next() * std::exp(-t * 250) * 0.5;
        c.samples[i] = static_cast<float>(body + slap);
    }
    normalize(c, 0.8f);
    fadeEdges(c);
    return c;
}

AudioClip synthBoing() {
    // A spring: a rising tone with a wobble that slows down.
    AudioClip c = make("Boing", 0.5);
    double phase = 0;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double wobble = std::sin(kTau * (14 - 10 * t) * t) * 60 * std::exp(-t * 3);
        const double f = 220 + 260 * t + wobble;
        phase += kTau * f / kSampleRate;
        const double tone = std::sin(phase) + 0.3 * std::sin(2 * phase);
        c.samples[i] = static_cast<float>(tone * std::exp(-t * 5) * std::min(1.0, t * 200));
    }
    normalize(c, 0.7f);
    fadeEdges(c);
    return c;
}

AudioClip synthNet() {
    // The swish of a net: noise through a band-pass filter that sweeps down, swelling and fading.
    AudioClip c = make("Net", 0.45);
    Noise n;
    double low = 0, band = 0;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double fc = 5000 * std::exp(-t * 3) + 800;
        const double f = 2 * std::sin(3.14159265 * fc / kSampleRate);
        const double q = 0.35;
        const double in = n.next();
        low += f * band;
        const double high = in - low - q * band;
        band += f * high;
        const double env = std::min(1.0, t * 25) * std::exp(-t * 7);
        c.samples[i] = static_cast<float>(band * env);
    }
    normalize(c, 0.6f);
    fadeEdges(c);
    return c;
}

AudioClip synthCut() {
    // A harsh falling buzz for a hazard.
    AudioClip c = make("Cut", 0.38);
    Noise n;
    double phase = 0;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double f = 620 * std::exp(-t * 4.5) + 90;
        phase += f / kSampleRate;
        const double saw = 2 * (phase - std::floor(phase)) - 1;
        c.samples[i] = static_cast<float>((0.8 * saw + 0.25 * n.next()) * std::exp(-t * 6));
    }
    normalize(c, 0.6f);
    fadeEdges(c);
    return c;
}

namespace {

// Notes struck one after another, each ringing out with an overtone: chimes and jingles.
struct Strike {
    double spacing;       // seconds between two notes
    double overtone;      // the overtone's multiple of the note
    double overtoneGain;  // its loudness against the note
    double decay;         // how fast a note fades (per second)
    double lastDecay;     // the last note may ring longer
    double attack;        // per second; 0 strikes at full loudness at once
};

void strike(AudioClip& c, std::initializer_list<double> notes, const Strike& st) {
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        double s = 0;
        int k = 0;
        for (double hz : notes) {
            const double u = t - k * st.spacing;
            const bool last = k + 1 == static_cast<int>(notes.size());
            ++k;
            if (u < 0) continue;
            const double rise = st.attack > 0 ? std::min(1.0, u * st.attack) : 1.0;
            s += (std::sin(kTau * hz * u) +
                  st.overtoneGain * std::sin(kTau * hz * st.overtone * u)) *
                 std::exp(-u * (last ? st.lastDecay : st.decay)) * rise;
        }
        c.samples[i] = static_cast<float>(s);
    }
}

}  // namespace

AudioClip synthEquip() {
    // A bright two-note chime: E6, B6.
    AudioClip c = make("Equip", 0.7);
    strike(c, {midiHz(88), midiHz(95)}, {0.09, 3, 0.2, 6, 6, 0});
    normalize(c, 0.5f);
    fadeEdges(c);
    return c;
}

namespace {

// A sine oscillator by rotation: one complex multiply a sample instead of a sin() call. It is
// re-seeded from the exact phase at every note or chord change, so rounding never builds up.
struct Osc {
    double re = 0, im = 0, cr = 1, ci = 0;
    void start(double hz, double t0) {
        re = std::cos(kTau * hz * t0);
        im = std::sin(kTau * hz * t0);
        cr = std::cos(kTau * hz / kSampleRate);
        ci = std::sin(kTau * hz / kSampleRate);
    }
    // Advances one sample; `octave` receives the tone an octave up (sin 2x = 2 sin x cos x).
    double next(double& octave) {
        const double s = im;
        octave = 2 * re * im;
        const double r = re * cr - im * ci;
        im = re * ci + im * cr;
        re = r;
        return s;
    }
};

}  // namespace

AudioClip synthWin() {
    // A quick rising arpeggio that rings out, C5 E5 G5 C6: the sound of a counted basket.
    AudioClip c = make("Win", 0.75);
    strike(c, {midiHz(72), midiHz(76), midiHz(79), midiHz(84)}, {0.075, 2, 0.35, 9, 4, 400});
    normalize(c, 0.55f);
    fadeEdges(c);
    return c;
}

AudioClip synthLocked() {
    // Two short low buzzes: "not yet".
    AudioClip c = make("Locked", 0.22);
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double u = t < 0.1 ? t : t - 0.12;
        if (u < 0 || u > 0.09) continue;
        const double square = std::sin(kTau * 150 * u) >= 0 ? 1.0 : -1.0;
        c.samples[i] = static_cast<float>((0.6 * square + 0.4 * std::sin(kTau * 300 * u)) *
                                          std::exp(-u * 18) * std::min(1.0, u * 600));
    }
    normalize(c, 0.45f);
    fadeEdges(c);
    return c;
}

AudioClip synthMusic() {
    // A relaxed loop: 16 bars at 96 beats per minute over C - G - Am - F and C - Em - F - G,
    // with a soft pad, a walking bass, a pentatonic melody, and light kick and hat. The last
    // bar leads back into the first, so the loop can play for minutes without a seam.
    // Everything that repeats every beat or bar (envelopes, the kick) comes from tables made
    // once, and tones from rotating oscillators, so the 40-second loop takes milliseconds.
    constexpr double beat = kMusicBeat;
    constexpr int bars = kMusicBars;
    AudioClip c = make("Music", kMusicSeconds);
    const int chords[8][3] = {{60, 64, 67}, {55, 59, 62}, {57, 60, 64}, {53, 57, 60},
                              {60, 64, 67}, {52, 55, 59}, {53, 57, 60}, {55, 59, 62}};
    const int penta[10] = {72, 74, 76, 79, 81, 84, 86, 88, 91, 93};
    Noise rnd;
    // Melody: one note per half beat, chosen by a seeded walk over the scale, resting sometimes.
    struct Note {
        double start, length;
        double hz;
    };
    std::vector<Note> melody;
    int pos = 2;
    for (int step = 0; step < bars * 8; ++step) {
        const float r = rnd.next();
        if (r > 0.55f || (step % 16) >= 14) continue;  // rests, and a breath at phrase ends
        pos = std::clamp(pos + static_cast<int>(std::lround(rnd.next() * 2.2)), 0, 9);
        melody.push_back({step * beat / 2, beat * (r < -0.5f ? 1.0 : 0.5), midiHz(penta[pos])});
    }

    // Per-beat tables, indexed by the sample within the beat.
    const auto beatLen = static_cast<std::size_t>(beat * kSampleRate) + 2;
    std::vector<float> bassEnv(beatLen), kick(beatLen), hatEnv(beatLen);
    for (std::size_t k = 0; k < beatLen; ++k) {
        const double u = static_cast<double>(k) / kSampleRate;
        const double edge = std::min(1.0, u / 0.005) * std::clamp((beat - u) / 0.02, 0.0, 1.0);
        bassEnv[k] = static_cast<float>(0.22 * std::exp(-u * 3) * edge);
        kick[k] = static_cast<float>(0.35 * std::sin(kTau * (50 + 90 * std::exp(-u * 35)) * u) *
                                     std::exp(-u * 14));
        hatEnv[k] = static_cast<float>(0.05 * std::exp(-u * 60));
    }
    // The pad swells within each bar and is silent at its edges, so neither a bar change nor
    // the loop point clicks.
    const auto barLen = static_cast<std::size_t>(4 * beat * kSampleRate) + 2;
    std::vector<float> padEnv(barLen);
    for (std::size_t k = 0; k < barLen; ++k) {
        const double u = static_cast<double>(k) / kSampleRate;
        padEnv[k] = static_cast<float>(
            0.07 * std::pow(std::max(0.0, std::sin(3.14159265 * u / (4 * beat))), 0.35));
    }

    auto& s = c.samples;
    Osc pad[3], bass;
    int curBar = -1, curBeat = -1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const int beatNo = static_cast<int>(t / beat);
        const int barNo = beatNo / 4;
        const int* chord = chords[(barNo % bars) % 8];
        if (barNo != curBar) {
            curBar = barNo;
            for (int k = 0; k < 3; ++k)
                pad[k].start(midiHz(chord[k]), t);
        }
        if (beatNo != curBeat) {
            curBeat = beatNo;
            // Bass: root on beats 1 and 3, fifth on 2 and 4.
            bass.start(midiHz(chord[0] - 24 + (beatNo % 4 % 2 ? 7 : 0)), t);
        }
        const double inBar = t - barNo * 4 * beat;
        const double inBeat = t - beatNo * beat;
        const auto bi = std::min(beatLen - 1, static_cast<std::size_t>(inBeat * kSampleRate));
        const auto ri = std::min(barLen - 1, static_cast<std::size_t>(inBar * kSampleRate));
        double padSum = 0, up = 0;
        for (Osc& voice : pad) {
            padSum += voice.next(up);
            padSum += 0.15 * up;
        }
        double v = padEnv[ri] * padSum;
        v += bassEnv[bi] * bass.next(up);
        // Kick on every beat, hat on the off-beats.
        v += kick[bi];
        double off = inBeat + beat / 2;
        if (off >= beat) off -= beat;
        v +=
            rnd.next() * hatEnv[std::min(beatLen - 1, static_cast<std::size_t>(off * kSampleRate))];
        s[i] = static_cast<float>(v);
    }
    for (const Note& n : melody) {
        const auto from = static_cast<std::size_t>(n.start * kSampleRate);
        const auto len = static_cast<std::size_t>((n.length + 0.25) * kSampleRate);
        Osc tone;
        tone.start(n.hz, 0);
        // A quick rise, an exponential fall, and a short fade at the very end.
        const double decay = std::exp(-4.5 / kSampleRate);
        const double rise = 80.0 / kSampleRate, fade = 1.0 / (0.02 * kSampleRate);
        double fall = 1, up = 0;
        std::size_t at = from % s.size();
        for (std::size_t k = 0; k < len; ++k) {
            const double edge =
                std::min({1.0, static_cast<double>(k) * rise, static_cast<double>(len - k) * fade});
            const double x = tone.next(up);
            s[at] += static_cast<float>(0.14 * edge * fall * (x + 0.25 * up));
            fall *= decay;
            // A note ringing past the end continues at the start: the loop has no seam.
            if (++at == s.size()) at = 0;
        }
    }
    normalize(c, 0.55f);
    return c;
}

ClipLibrary::ClipLibrary() {
    // The effects are short and made at once; the long music loop is made on a thread of its
    // own, so the first frame never waits for it. Its clip is listed from the start (scenes
    // name it) and sounds once ready().
    for (AudioClip (*synth)() : {synthClick, synthBounce, synthBoing, synthNet, synthCut,
                                 synthEquip, synthWin, synthLocked}) {
        clips_.push_back(std::make_unique<AudioClip>(synth()));
    }
    auto music = std::make_unique<AudioClip>();
    music->name = "Music";
    musicLength_ = static_cast<std::size_t>(kMusicSeconds * kSampleRate);
    music_ = music.get();
    clips_.push_back(std::move(music));
#ifdef __EMSCRIPTEN__
    // A browser page without worker threads: the loop is made here, before the first frame.
    music_->samples = synthMusic().samples;
    musicReady_.store(true, std::memory_order_release);
#else
    worker_ = std::thread([this] {
#ifdef __linux__
        // Below the main thread: on a single core the first frames come first. (On Linux a
        // thread has a niceness of its own.)
        setpriority(PRIO_PROCESS, 0, 10);
#endif
        AudioClip made = synthMusic();
        music_->samples = std::move(made.samples);
        musicReady_.store(true, std::memory_order_release);
    });
#endif
}

ClipLibrary::~ClipLibrary() {
    if (worker_.joinable()) worker_.join();
}

const ClipLibrary& ClipLibrary::get() {
    static const ClipLibrary library;
    return library;
}

std::size_t ClipLibrary::length(const AudioClip* c) const {
    return ready(c) ? c->samples.size() : musicLength_;
}

bool ClipLibrary::ready(const AudioClip* c) const {
    return c != music_ || musicReady_.load(std::memory_order_acquire);
}

void ClipLibrary::waitUntilReady() const {
    std::call_once(joined_, [this] {
        if (worker_.joinable()) worker_.join();
    });
}

const AudioClip* ClipLibrary::find(std::string_view name) const {
    for (const auto& c : clips_) {
        if (c->name == name) return c.get();
    }
    return nullptr;
}

}  // namespace hv
