#include "platform/audio/audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#ifdef __unix__
#include <unistd.h>
#endif
#ifdef __linux__
#include <pthread.h>
#endif

#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"

namespace hv {

namespace {
constexpr std::size_t kMaxRecords = 4096;

void callback(void* user, Uint8* stream, int len) {
    static_cast<AudioSystem*>(user)->mix(reinterpret_cast<float*>(stream),
                                         len / static_cast<int>(sizeof(float)));
}

// While a device opens, the system's sound libraries print their own diagnostics straight to
// stderr (with no sound card, several lines of them). They go to the log file instead, so the
// terminal shows only the game's own one-line messages.
class StderrToLog {
  public:
    StderrToLog() {
#ifdef __unix__
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = file_ ? dup(STDERR_FILENO) : -1;
        if (saved_ >= 0) dup2(fileno(file_), STDERR_FILENO);
#endif
    }
    ~StderrToLog() {
#ifdef __unix__
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
        if (!file_) return;
        std::rewind(file_);
        char line[512];
        while (std::fgets(line, sizeof line, file_)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            if (!s.empty()) logInfo("sound library: " + s);
        }
        std::fclose(file_);
#endif
    }
    StderrToLog(const StderrToLog&) = delete;
    StderrToLog& operator=(const StderrToLog&) = delete;

  private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};
}  // namespace

AudioSystem::AudioSystem(std::filesystem::path contentDir) {
    // The sounds rendered at build time: installed with the content, or beside the program in
    // a build tree.
    std::vector<std::filesystem::path> folders;
    if (!contentDir.empty()) folders.push_back(contentDir / "audio");
    if (char* base = SDL_GetBasePath()) {
        folders.push_back(std::filesystem::path(base) / "audio");
        SDL_free(base);
    }
    for (const auto& f : folders)
        musicFiles_.push_back(f / "music.wav");
    ClipLibrary::get().findFilesIn(folders);
}

AudioSystem::~AudioSystem() {
    if (device_) SDL_CloseAudioDevice(device_);  // the callback is done before this returns
    stopReader();
}

void AudioSystem::frameBegun(Engine& e) {
    setFrame(e.time.frameCount);
}

void AudioSystem::frameEnded(Engine&, double unscaledDt) {
    // Where clips are made between frames (a browser), a little of a frame goes to them, and
    // the music is read ahead there too.
    ClipLibrary::get().pump(2.0);
    if (readAhead_ == ReadAhead::Frames) streams_.fill();
    tick(unscaledDt);
    // Silence from a reader that fell behind is told, at most every ten seconds.
    const uint64_t missed = streams_.missed();
    if (missed > missedLogged_ && frame_ >= nextMissLog_) {
        logWarn("the music was read too late: " +
                std::to_string((missed - missedLogged_) * 1000 / kSampleRate) +
                " ms of it played as silence");
        missedLogged_ = missed;
        nextMissLog_ = frame_ + 600;
    }
}

void AudioSystem::startReader() {
#ifdef __EMSCRIPTEN__
    // No threads in a page: its frames read ahead (the callback runs between them).
    readAhead_ = ReadAhead::Frames;
#else
    if (reader_.joinable()) return;
    // From here on this thread alone fills and recycles the streams.
    readAhead_ = ReadAhead::Reader;
    reader_ = std::thread([this] {
#ifdef __linux__
        pthread_setname_np(pthread_self(), "hv-music-read");
#endif
        std::unique_lock lock(readerMutex_);
        while (!readerStop_) {
            readerNudged_ = false;
            lock.unlock();
            streams_.fill();
            lock.lock();
            // The rings hold 743 ms: topped up every 20 ms while a stream plays, and at
            // once when one starts.
            auto woken = [this] { return readerStop_ || readerNudged_; };
            if (streams_.busy())
                readerWake_.wait_for(lock, std::chrono::milliseconds(20), woken);
            else
                readerWake_.wait(lock, woken);
        }
    });
#endif
}

void AudioSystem::stopReader() {
    if (!reader_.joinable()) return;
    {
        std::lock_guard lock(readerMutex_);
        readerStop_ = true;
    }
    readerWake_.notify_one();
    reader_.join();
}

void AudioSystem::nudgeReader() {
    if (!reader_.joinable()) return;
    {
        std::lock_guard lock(readerMutex_);
        readerNudged_ = true;
    }
    readerWake_.notify_one();
}

AudioSystem& audio(const Engine& engine) {
    return *engine.extension<AudioSystem>();
}

bool AudioSystem::openDevice() {
    if (device_) return true;
    std::string error;
    {
        StderrToLog quiet;
        if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = SDL_GetError();
        } else {
            SDL_AudioSpec want{}, have{};
            want.freq = kSampleRate;
            want.format = AUDIO_F32SYS;
            want.channels = 1;
            want.samples = 1024;
            want.callback = callback;
            want.userdata = this;
            device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (!device_) error = SDL_GetError();
        }
    }
    if (!device_) {
        logWarn("no sound device (" + error + "); playing silent");
        return false;
    }
    // The callback never reads a file: the streams are read ahead before it starts.
    if (readAhead_ != ReadAhead::ByHand) startReader();
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

int AudioSystem::openChannel() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        if (!channels_[i].open) {
            channels_[i] = Channel{1, false, true};
            return static_cast<int>(i);
        }
    }
    channels_.push_back(Channel{1, false, true});
    return static_cast<int>(channels_.size() - 1);
}

void AudioSystem::closeChannel(int ch) {
    std::lock_guard lock(mutex_);
    if (ch < 0 || ch >= static_cast<int>(channels_.size())) return;
    channels_[ch].open = false;
    // What the channel still plays fades out on its own; the channel may be reused at once.
    for (Voice& v : voices_) {
        if (v.channel != ch) continue;
        v.channel = -1;
        v.stopping = true;
    }
}

void AudioSystem::setChannel(int ch, float volume, bool muted) {
    std::lock_guard lock(mutex_);
    if (ch < 0 || ch >= static_cast<int>(channels_.size())) return;
    channels_[ch].volume = volume;
    channels_[ch].muted = muted;
}

float AudioSystem::target(const Voice& v) const {
    if (v.stopping || v.channel < 0) return 0;
    const Channel& ch = channels_[v.channel];
    return ch.muted ? 0.f : ch.volume * v.scale;
}

void AudioSystem::fadeOut(int ch, bool mainOnly) {
    for (Voice& v : voices_) {
        if (v.channel == ch && (v.main || !mainOnly)) v.stopping = true;
    }
}

ClipStream* AudioSystem::claimStream(const AudioClip* clip, bool loop) {
    const ClipLibrary& lib = ClipLibrary::get();
    if (!playable(clip) || !lib.streamed(clip)) return nullptr;
    // Without a reader thread the main thread is the streams' only producer, and may take
    // back a released stream itself.
    ClipStream* s = streams_.claim(clip, lib.length(clip), loop, readAhead_ != ReadAhead::Reader);
    if (!s && !poolFullLogged_) {
        poolFullLogged_ = true;
        logWarn("every music stream is in use: " + clip->name + " plays silent");
    }
    if (s) nudgeReader();
    return s;
}

void AudioSystem::startVoice(Voice v, ClipStream* stream) {
    // A clip starts at its own beginning, which every clip shapes as its attack; it is not
    // faded in again. A looping clip (the music) enters with a fade of its own.
    v.gain = target(v);
    v.stream = stream;
    voices_.push_back(std::move(v));
}

void AudioSystem::play(int ch, const AudioClip* clip, bool loop) {
    if (clip && clip == ClipLibrary::get().find("Music"))
        ClipLibrary::get().prepareMusic(musicFiles_);
    else
        ClipLibrary::get().prepareEffect(clip);
    // Claimed outside the lock the callback takes: the reader starts on it at once.
    ClipStream* stream = claimStream(clip, loop);
    std::lock_guard lock(mutex_);
    fadeOut(ch, true);
    if (playable(clip))
        startVoice(Voice::make(clip, ch, 1, loop, true, 0, loop ? kMusicEntrySeconds : 0), stream);
}

void AudioSystem::playOneShot(int ch, const AudioClip* clip, float volumeScale) {
    ClipLibrary::get().prepareEffect(clip);
    ClipStream* stream = claimStream(clip, false);
    std::lock_guard lock(mutex_);
    if (!playable(clip)) return;
    // Copies of one clip started together (two contacts in one frame) are one louder sound:
    // they add up in power, not in amplitude, so the k-th copy sounds at sqrt(k) - sqrt(k-1).
    constexpr std::size_t kTogether = kSampleRate * 30 / 1000;
    const auto together =
        static_cast<float>(std::count_if(voices_.begin(), voices_.end(), [&](const Voice& v) {
            return v.clip == clip && v.channel == ch && !v.main && !v.stopping && v.pos < kTogether;
        }));
    const float share = std::sqrt(together + 1) - std::sqrt(together);
    startVoice(Voice::make(clip, ch, volumeScale * share, false, false, 0, 0), stream);
}

void AudioSystem::stop(int ch) {
    std::lock_guard lock(mutex_);
    fadeOut(ch, true);
}

bool AudioSystem::isPlaying(int ch) const {
    std::lock_guard lock(mutex_);
    return std::any_of(voices_.begin(), voices_.end(),
                       [ch](const Voice& v) { return v.channel == ch && !v.stopping; });
}

double AudioSystem::position(int ch) const {
    std::lock_guard lock(mutex_);
    for (const Voice& v : voices_) {
        if (v.channel == ch && v.main && !v.stopping)
            return static_cast<double>(v.pos) / kSampleRate;
    }
    return 0;
}

bool AudioSystem::playable(const AudioClip* clip) {
    return clip && ClipLibrary::get().length(clip) > 0;
}

void AudioSystem::capture(Capture sink) {
    if (sink) {
        // Everything a run may play is made first: the output is the same on every run.
        ClipLibrary::get().prepareMusic(musicFiles_);
        ClipLibrary::get().waitUntilReady();
    }
    capture_ = std::move(sink);
    owed_ = 0;
}

void AudioSystem::tick(double dt) {
    if (device_) return;  // the device's callback moves the voices on
    {
        // Without a device the pause fade runs with the frames; held, nothing moves on.
        std::lock_guard lock(mutex_);
        const float ramp = static_cast<float>(dt / kFadeSeconds);
        gain_ = gain_ < gainTarget_ ? std::min(gainTarget_, gain_ + ramp)
                                    : std::max(gainTarget_, gain_ - ramp);
        if (gain_ == 0 && gainTarget_ == 0 && !capture_) return;
    }
    owed_ += dt * kSampleRate;
    const auto n = static_cast<std::size_t>(std::floor(owed_ + 1e-6));
    owed_ -= static_cast<double>(n);
    if (capture_) {
        captured_.resize(n);
        mix(captured_.data(), static_cast<int>(n));
        capture_(captured_.data(), n);
        return;
    }
    std::lock_guard lock(mutex_);
    for (Voice& v : voices_) {
        skipVoice(v, n);
        v.gain = target(v);
    }
    dropFinished();
}

void AudioSystem::dropFinished() {
    std::erase_if(voices_, [](const Voice& v) {
        if (!voiceFinished(v)) return false;
        if (v.stream) StreamPool::release(v.stream);
        return true;
    });
}

void AudioSystem::mixVoices(float* out, int frames) {
    if (readAhead_ != ReadAhead::Inline) {
        sumVoices(out, frames);
        return;
    }
    // No device: the mixing thread reads ahead itself, a ring's worth at most at a time, so
    // no stream ever runs dry.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, static_cast<int>(ClipStream::kCapacity));
        streams_.fill();
        sumVoices(out + done, n);
        done += n;
    }
}

void AudioSystem::sumVoices(float* out, int frames) {
    std::fill(out, out + frames, 0.f);
    std::lock_guard lock(mutex_);
    for (Voice& v : voices_)
        mixVoice(v, target(v), out, frames);
    dropFinished();
}

void AudioSystem::setHeld(bool held) {
    std::lock_guard lock(mutex_);
    gainTarget_ = held ? 0.f : 1.f;
}

bool AudioSystem::held() const {
    std::lock_guard lock(mutex_);
    return gainTarget_ == 0;
}

float AudioSystem::outputGain() const {
    std::lock_guard lock(mutex_);
    return gain_;
}

void AudioSystem::mix(float* out, int frames) {
    {
        std::lock_guard lock(mutex_);
        if (gain_ == 0 && gainTarget_ == 0) {  // held and faded out: the voices wait
            std::fill(out, out + frames, 0.f);
            return;
        }
    }
    mixVoices(out, frames);
    {
        // The pause fade: a straight ramp, sample by sample, towards the target gain.
        std::lock_guard lock(mutex_);
        const float ramp = static_cast<float>(1.0 / (kFadeSeconds * kSampleRate));
        for (int i = 0; i < frames; ++i) {
            if (gain_ != gainTarget_)
                gain_ = gain_ < gainTarget_ ? std::min(gainTarget_, gain_ + ramp)
                                            : std::max(gainTarget_, gain_ - ramp);
            out[i] *= gain_;
        }
    }
    bus_.process(out, frames);
}

void AudioSystem::record(PlayRecord r) {
    if (played_.size() >= kMaxRecords) played_.pop_front();
    played_.push_back(std::move(r));
}

std::size_t AudioSystem::countPlayed(std::string_view clip) const {
    return static_cast<std::size_t>(std::count_if(
        played_.begin(), played_.end(), [&](const PlayRecord& r) { return r.clip == clip; }));
}

void readValue(const nlohmann::json& v, ClipRef& out, LoadContext&) {
    if (v.is_null()) {
        out = {};
        return;
    }
    if (!v.is_string()) throw FieldError("expected a clip name");
    out.name = v.get<std::string>();
    out.clip = ClipLibrary::get().find(out.name);
    if (!out.clip) throw FieldError("no clip named '" + out.name + "'");
}

void AudioSource::describe(ClassBuilder<AudioSource>& c) {
    c.field("clip", &AudioSource::clip)
        .field("playOnAwake", &AudioSource::playOnAwake)
        .field("volume", &AudioSource::volume_)
        .field("mute", &AudioSource::mute_)
        .field("loop", &AudioSource::loop_);
}

AudioSystem& AudioSource::system() const {
    return audio(engine());
}

void AudioSource::push() {
    if (channel_ >= 0) system().setChannel(channel_, volume_, mute_);
}

void AudioSource::awake() {
    channel_ = system().openChannel();
    push();
    if (playOnAwake) play();
}

void AudioSource::onDestroy() {
    if (channel_ >= 0) system().closeChannel(channel_);
    channel_ = -1;
}

void AudioSource::setMute(bool m) {
    mute_ = m;
    push();
}

void AudioSource::setVolume(float v) {
    volume_ = std::clamp(v, 0.f, 1.f);
    push();
}

void AudioSource::play() {
    system().play(channel_, clip.clip, loop_);
    system().record({system().frame(), gameObject().name, clip.name, false, mute_, volume_});
}

void AudioSource::stop() {
    system().stop(channel_);
}

void AudioSource::playOneShot(const AudioClip* c, float volumeScale) {
    system().playOneShot(channel_, c, volumeScale);
    system().record({system().frame(), gameObject().name, c ? c->name : "", true, mute_,
                     volume_ * volumeScale});
}

bool AudioSource::isPlaying() const {
    return channel_ >= 0 && system().isPlaying(channel_);
}

}  // namespace hv
