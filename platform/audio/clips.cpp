#include "platform/audio/clips.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include <SDL.h>

#include "platform/audio/dsp.h"
#include "platform/audio/music.h"
#include "platform/audio/wav.h"

namespace hv {

namespace {

using dsp::Biquad;
using dsp::kTau;
using dsp::midiHz;
using dsp::Noise;

// Every effect, how long it is and what makes it. Lengths are known before a clip is made, so
// a sound played that early moves on exactly as it would have sounded.
struct Effect {
    const char* name;
    double seconds;
    AudioClip (*synth)();
};
const Effect kEffects[] = {
    {"Click", 0.2, synthClick}, {"Bounce", 0.45, synthBounce}, {"Boing", 0.9, synthBoing},
    {"Net", 0.75, synthNet},    {"Cut", 0.6, synthCut},        {"Equip", 1.0, synthEquip},
    {"Win", 1.5, synthWin},     {"Locked", 0.3, synthLocked},
};

std::size_t framesOf(double seconds) {
    return static_cast<std::size_t>(seconds * kSampleRate);
}

AudioClip make(const char* name) {
    AudioClip c;
    c.name = name;
    for (const Effect& e : kEffects) {
        if (std::string_view(e.name) == name) c.samples.assign(framesOf(e.seconds), 0.f);
    }
    return c;
}

double timeOf(std::size_t i) {
    return static_cast<double>(i) / kSampleRate;
}

// Brings the clip's loudest 400 ms to the effects' common loudness, and fades the last few
// milliseconds of a tail that has already decayed to silence, so it ends exactly at zero.
AudioClip finish(AudioClip c) {
    const double lufs = dsp::measureLoudness(c.samples, kSampleRate).momentaryMax;
    const auto gain = static_cast<float>(std::pow(10.0, (kEffectLoudness - lufs) / 20));
    for (float& s : c.samples)
        s *= gain;
    const std::size_t n = std::min(c.samples.size() / 4, framesOf(0.02));
    for (std::size_t i = 0; i < n; ++i)
        c.samples[c.samples.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(n);
    return c;
}

// A rise over `seconds` from silence: the attack of a struck sound.
double rise(double t, double seconds) {
    return std::min(1.0, t / seconds);
}

}  // namespace

AudioClip synthClick() {
    // A crisp tick with a little body: a millisecond of bright noise, a 2.1 kHz ring and a
    // short wooden knock under it, all at full strength within a quarter of a millisecond.
    AudioClip c = make("Click");
    Noise n;
    Biquad bright = Biquad::bandpass(3600, 1.2, kSampleRate);
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = timeOf(i);
        const double snap = bright.process(n.next()) * std::exp(-t * 900) * 2.5;
        const double ring = std::sin(kTau * 2100 * t) * std::exp(-t * 36);
        const double knock = 0.6 * std::sin(kTau * 820 * t) * std::exp(-t * 30);
        c.samples[i] = static_cast<float>((snap + ring + knock) * rise(t, 0.00025));
    }
    return finish(std::move(c));
}

AudioClip synthBounce() {
    // A rubber ball on a hard floor: a low thump whose pitch drops, rounded into upper
    // harmonics, the ring of the ball's shell and the slap of the contact, so that it is heard
    // on small speakers too.
    AudioClip c = make("Bounce");
    Noise n;
    Biquad slapBand = Biquad::bandpass(1800, 0.9, kSampleRate);
    double phase = 0;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = timeOf(i);
        phase += kTau * (120 + 160 * std::exp(-t * 35)) / kSampleRate;
        const double env = std::exp(-t * 16);
        const double body = std::tanh(3.5 * std::sin(phase)) / std::tanh(3.5) * env +
                            0.45 * std::sin(2 * phase) * std::exp(-t * 22);
        const double shell = 0.7 * std::sin(kTau * 540 * t) * std::exp(-t * 24) +
                             0.45 * std::sin(kTau * 1130 * t) * std::exp(-t * 34);
        const double slap = slapBand.process(n.next()) * std::exp(-t * 90) * 2.0;
        c.samples[i] = static_cast<float>((0.6 * body + shell + slap) * rise(t, 0.0005));
    }
    return finish(std::move(c));
}

AudioClip synthBoing() {
    // A spring: a rising tone with a wobble that slows down, ringing out.
    AudioClip c = make("Boing");
    double phase = 0;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = timeOf(i);
        const double wobble = std::sin(kTau * (14 - 8 * t) * t) * 60 * std::exp(-t * 3);
        phase += kTau * (220 + 260 * t + wobble) / kSampleRate;
        const double tone =
            std::sin(phase) + 0.45 * std::sin(2 * phase) + 0.2 * std::sin(3 * phase);
        c.samples[i] = static_cast<float>(tone * std::exp(-t * 7.5) * rise(t, 0.005));
    }
    return finish(std::move(c));
}

AudioClip synthNet() {
    // The swish of a net: noise through a band-pass that sweeps down, swelling and fading.
    AudioClip c = make("Net");
    Noise n;
    double low = 0, band = 0;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = timeOf(i);
        const double fc = 5000 * std::exp(-t * 3) + 800;
        const double f = 2 * std::sin(dsp::kPi * fc / kSampleRate);
        low += f * band;
        const double high = n.next() - low - 0.35 * band;
        band += f * high;
        c.samples[i] = static_cast<float>(band * std::min(1.0, t * 25) * std::exp(-t * 9));
    }
    return finish(std::move(c));
}

AudioClip synthCut() {
    // A harsh falling buzz for a hazard: a band-limited saw with grit.
    AudioClip c = make("Cut");
    Noise n;
    double phase = 0;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = timeOf(i);
        const double dt = (620 * std::exp(-t * 4.5) + 90) / kSampleRate;
        phase += dt;
        phase -= std::floor(phase);
        const double buzz = 0.8 * dsp::saw(phase, dt) + 0.25 * n.next();
        c.samples[i] = static_cast<float>(buzz * std::exp(-t * 11) * rise(t, 0.001));
    }
    return finish(std::move(c));
}

namespace {

// Notes struck one after another, each ringing out with an overtone: chimes and jingles.
struct Strike {
    double spacing;       // seconds between two notes
    double overtone;      // the overtone's multiple of the note
    double overtoneGain;  // its loudness against the note
    double decay;         // how fast a note fades (per second)
    double lastDecay;     // the last note rings longer
    double attack;        // seconds to full strength
};

void strike(AudioClip& c, std::initializer_list<double> notes, const Strike& st) {
    int k = 0;
    for (double hz : notes) {
        const bool last = k + 1 == static_cast<int>(notes.size());
        const auto from = static_cast<std::size_t>(k * st.spacing * kSampleRate);
        ++k;
        for (std::size_t i = from; i < c.samples.size(); ++i) {
            const double u = timeOf(i - from);
            const double tone =
                std::sin(kTau * hz * u) + st.overtoneGain * std::sin(kTau * hz * st.overtone * u);
            c.samples[i] += static_cast<float>(
                tone * std::exp(-u * (last ? st.lastDecay : st.decay)) * rise(u, st.attack));
        }
    }
}

}  // namespace

AudioClip synthEquip() {
    // A bright two-note chime: E6, B6.
    AudioClip c = make("Equip");
    strike(c, {midiHz(88), midiHz(95)}, {0.09, 3, 0.2, 7, 7, 0.001});
    return finish(std::move(c));
}

AudioClip synthWin() {
    // A quick rising arpeggio that rings out, C5 E5 G5 C6: the sound of a counted basket.
    AudioClip c = make("Win");
    strike(c, {midiHz(72), midiHz(76), midiHz(79), midiHz(84)}, {0.075, 2, 0.35, 9, 5, 0.0025});
    return finish(std::move(c));
}

AudioClip synthLocked() {
    // Two short low buzzes, "not yet": a band-limited square with its octave, each buzz
    // released over its last 15 ms.
    AudioClip c = make("Locked");
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double t = timeOf(i);
        const double u = t < 0.1 ? t : t - 0.12;
        if (u < 0 || u > 0.09) continue;
        const double dt = 150.0 / kSampleRate;
        const double ph = u * 150 - std::floor(u * 150);
        const double tone = 0.6 * dsp::square(ph, dt) + 0.4 * std::sin(kTau * 300 * u);
        const double release = std::min(1.0, (0.09 - u) / 0.015);
        c.samples[i] = static_cast<float>(tone * std::exp(-u * 18) * rise(u, 0.0017) * release);
    }
    return finish(std::move(c));
}

std::size_t AudioClip::frames() const {
    return packed ? packed->frames : samples.size();
}

std::vector<float> AudioClip::decoded() const {
    if (!packed) return samples;
    std::vector<float> out, block;
    out.reserve(packed->frames);
    for (std::size_t b = 0; b < packed->blocks(); ++b) {
        packed->decodeBlock(b, block);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

#ifndef __EMSCRIPTEN__
namespace {
// Only the desktop makes clips on threads of their own; the browser makes them between frames.
void lowerPriority() {
#ifdef __linux__
    // Below the main thread: on a single core the first frames come first. (On Linux a thread
    // has a niceness of its own.)
    setpriority(PRIO_PROCESS, 0, 10);
#endif
}
}  // namespace
#endif

ClipLibrary::ClipLibrary()
    : effectReady_(new std::atomic<bool>[std::size(kEffects)]),
      effectFrom_(std::size(kEffects)),
      effectPending_(std::size(kEffects), false) {
    // Every clip is listed from the start (scenes name them); none is made before it is needed,
    // so a start costs no sound at all.
    for (const Effect& e : kEffects) {
        auto c = std::make_unique<AudioClip>();
        c->name = e.name;
        clips_.push_back(std::move(c));
    }
    for (std::size_t i = 0; i < std::size(kEffects); ++i)
        effectReady_[i].store(false);
    auto music = std::make_unique<AudioClip>();
    music->name = "Music";
    music_ = music.get();
    clips_.push_back(std::move(music));
    if (char* base = SDL_GetBasePath()) {
        folders_.push_back(std::filesystem::path(base) / "audio");
        SDL_free(base);
    }
}

AudioClip synthEffect(std::string_view name) {
    for (const Effect& e : kEffects) {
        if (name == e.name) return e.synth();
    }
    return {};
}

ClipLibrary::~ClipLibrary() {
    std::lock_guard lock(join_);
    if (effectsWorker_.joinable()) effectsWorker_.join();
    if (musicWorker_.joinable()) musicWorker_.join();
}

const ClipLibrary& ClipLibrary::get() {
    static const ClipLibrary library;
    return library;
}

void ClipLibrary::findFilesIn(const std::vector<std::filesystem::path>& folders) const {
    std::lock_guard lock(join_);
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
        if (std::find(folders_.begin(), folders_.end(), *f) == folders_.end())
            folders_.insert(folders_.begin(), *f);
    }
}

namespace {
std::mutex effectsMutex;  // held while an effect's samples are put in place
}  // namespace

bool ClipLibrary::loadEffect(std::size_t i) const {
    std::vector<std::filesystem::path> folders;
    {
        std::lock_guard lock(join_);
        folders = folders_;
    }
    const std::size_t want = framesOf(kEffects[i].seconds);
    for (const auto& dir : folders) {
        const auto file = dir / "effects" / (std::string(kEffects[i].name) + ".wav");
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        std::vector<float> samples;
        int rate = 0;
        // A file from another build of the effect (another length or rate) is passed over.
        if (!readFloatWav(file, samples, rate).empty() || rate != kSampleRate ||
            samples.size() != want)
            continue;
        std::lock_guard lock(effectsMutex);
        if (effectReady_[i].load(std::memory_order_relaxed)) return true;
        setEffect(i, std::move(samples), file.string());
        return true;
    }
    return false;
}

void ClipLibrary::setEffect(std::size_t i, std::vector<float> samples, std::string from) const {
    clips_[i]->samples = std::move(samples);
    effectFrom_[i] = std::move(from);
    effectReady_[i].store(true, std::memory_order_release);
}

void ClipLibrary::setMusic(std::vector<float> samples, std::string from) const {
    music_->samples = std::move(samples);
    musicFrom_ = std::move(from);
    musicReady_.store(true, std::memory_order_release);
}

void ClipLibrary::synthesiseEffects() const {
    for (std::size_t i = 0; i < std::size(kEffects); ++i) {
        if (effectReady_[i].load(std::memory_order_acquire)) continue;
        AudioClip made = kEffects[i].synth();
        std::lock_guard lock(effectsMutex);
        if (effectReady_[i].load(std::memory_order_relaxed)) continue;
        setEffect(i, std::move(made.samples), "synthesised");
    }
}

void ClipLibrary::prepareEffect(const AudioClip* c) const {
    std::size_t i = 0;
    while (i < std::size(kEffects) && clips_[i].get() != c)
        ++i;
    if (i == std::size(kEffects) || effectReady_[i].load(std::memory_order_acquire)) return;
    if (loadEffect(i)) return;
#ifndef __EMSCRIPTEN__
    // No file: every effect is made on a thread of its own, below the main thread (on a single
    // core the frames come first). A browser page makes them in pump() instead.
    std::call_once(synthAsked_, [this] {
        std::lock_guard lock(join_);
        effectsWorker_ = std::thread([this] {
            lowerPriority();
            synthesiseEffects();
        });
    });
#endif
}

bool ClipLibrary::loadMusic(const std::vector<std::filesystem::path>& files) const {
    for (const auto& f : files) {
        auto packed = std::make_unique<PackedAudio>();
        std::error_code ec;
        if (!std::filesystem::is_regular_file(f, ec)) continue;
        // A file from another build of the loop (another length) is passed over. The blocks
        // stay in the file and are read as they play: the loop is not held in memory.
        if (!openAdpcmWav(f, *packed).empty() || packed->rate != kSampleRate ||
            packed->frames != kMusicFrames)
            continue;
        musicPacked_ = std::move(packed);
        music_->packed = musicPacked_.get();
        musicFrom_ = f.string();
        musicReady_.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void ClipLibrary::prepareMusic(const std::vector<std::filesystem::path>& files) const {
    std::call_once(musicAsked_, [this, files] {
#ifdef __EMSCRIPTEN__
        // No threads: pump() asks the page for the rendered loop, or makes it a slice at a
        // time between frames.
        if (!loadMusic(files)) musicWanted_ = true;
#else
        std::lock_guard lock(join_);
        musicWorker_ = std::thread([this, files] {
            lowerPriority();
            if (loadMusic(files)) return;
            setMusic(synthMusic().samples, "synthesised");
        });
#endif
    });
}

void ClipLibrary::pump([[maybe_unused]] double budgetMs) const {
#ifdef __EMSCRIPTEN__
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto spent = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    // A page that fetches the rendered sounds is asked for every effect at once (they are
    // small, and the first tap should sound) and for the music when it is wanted; what it
    // cannot give is made here instead.
    if (ask_ && !effectsAsked_) {
        effectsAsked_ = true;
        for (std::size_t i = 0; i < std::size(kEffects); ++i) {
            if (effectReady_[i].load()) continue;
            effectPending_[i] = true;
            ask_(kEffects[i].name);
        }
    }
    if (musicWanted_) {
        musicWanted_ = false;
        if (ask_) {
            musicPending_ = true;
            ask_("Music");
        } else {
            maker_ = std::make_unique<MusicMaker>();
        }
    }
    // One effect at a time, then the music's slices, until the budget is spent.
    for (; effectsMade_ < std::size(kEffects); ++effectsMade_) {
        if (effectReady_[effectsMade_].load()) continue;
        if (effectPending_[effectsMade_]) return;  // the page's answer comes first
        setEffect(effectsMade_, kEffects[effectsMade_].synth().samples, "synthesised");
        if (spent() >= budgetMs) {
            ++effectsMade_;
            return;
        }
    }
    if (maker_ && maker_->work(budgetMs - spent())) {
        setMusic(maker_->take().samples, "synthesised");
        maker_.reset();
    }
#endif
}

void ClipLibrary::fetchRenderedWith(void (*ask)(const char* name)) const {
    ask_ = ask;
}

bool ClipLibrary::deliver(std::string_view name, std::vector<float> samples) const {
    // A decoder may add or trim a few samples at the ends: the clip keeps its own length.
    auto fit = [&](std::size_t want) {
        const std::size_t slack = want / 20 + 4096;
        if (samples.empty() || samples.size() + slack < want || samples.size() > want + slack)
            return false;
        samples.resize(want, 0.f);
        return true;
    };
    if (name == "Music") {
        if (!musicPending_) return false;
        musicPending_ = false;
        if (!fit(kMusicFrames)) {
            maker_ = std::make_unique<MusicMaker>();
            return false;
        }
        setMusic(std::move(samples), "rendered");
        return true;
    }
    for (std::size_t i = 0; i < std::size(kEffects); ++i) {
        if (name != kEffects[i].name || !effectPending_[i]) continue;
        effectPending_[i] = false;
        if (!fit(framesOf(kEffects[i].seconds))) return false;  // made by pump() instead
        setEffect(i, std::move(samples), "rendered");
        return true;
    }
    return false;
}

std::string ClipLibrary::musicSource() const {
    return musicReady_.load(std::memory_order_acquire) ? musicFrom_ : std::string();
}

std::size_t ClipLibrary::length(const AudioClip* c) const {
    if (!c) return 0;
    if (c == music_) return kMusicFrames;
    for (const Effect& e : kEffects) {
        if (c->name == e.name) return framesOf(e.seconds);
    }
    return c->frames();
}

bool ClipLibrary::ready(const AudioClip* c) const {
    if (c == music_) return musicReady_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < std::size(kEffects); ++i) {
        if (clips_[i].get() == c) return effectReady_[i].load(std::memory_order_acquire);
    }
    return true;  // a clip of someone else's, with its samples in hand
}

bool ClipLibrary::streamed(const AudioClip* c) const {
    return c && (c == music_ || (ready(c) && c->packed));
}

std::string ClipLibrary::effectSource(const AudioClip* c) const {
    for (std::size_t i = 0; i < std::size(kEffects); ++i) {
        if (clips_[i].get() == c && effectReady_[i].load(std::memory_order_acquire))
            return effectFrom_[i];
    }
    return {};
}

void ClipLibrary::waitUntilReady() const {
#ifdef __EMSCRIPTEN__
    for (std::size_t i = 0; i < std::size(kEffects); ++i)
        loadEffect(i);
    // Nothing is waited for from the page: what it has not given yet is made here.
    std::fill(effectPending_.begin(), effectPending_.end(), false);
    if (musicWanted_ || musicPending_) maker_ = std::make_unique<MusicMaker>();
    musicWanted_ = musicPending_ = false;
    while (effectsMade_ < std::size(kEffects) || maker_)
        pump(std::numeric_limits<double>::infinity());
#else
    bool all = true;
    for (std::size_t i = 0; i < std::size(kEffects); ++i) {
        if (!effectReady_[i].load(std::memory_order_acquire) && !loadEffect(i)) all = false;
    }
    // What no file held is synthesised here (or by the worker already at it).
    if (!all) synthesiseEffects();
    std::lock_guard lock(join_);
    if (effectsWorker_.joinable()) effectsWorker_.join();
    if (musicWorker_.joinable()) musicWorker_.join();
#endif
}

const AudioClip* ClipLibrary::find(std::string_view name) const {
    for (const auto& c : clips_) {
        if (c->name == name) return c.get();
    }
    return nullptr;
}

}  // namespace hv
