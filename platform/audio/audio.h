// Sound output: channels (one per audio source) with volume and mute, voices that play clips,
// an SDL device when there is one, and a record of everything played (tests read it; a headless
// run has no device and plays silent).
#pragma once

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio/clips.h"
#include "platform/audio/mixer.h"
#include "platform/core/extension.h"
#include "platform/core/reflect.h"

namespace hv {

struct PlayRecord {
    uint64_t frame;
    std::string source;  // the object carrying the audio source
    std::string clip;    // empty when the source had no clip
    bool oneShot;
    bool muted;
    float volume;
};

class AudioSystem : public EngineExtension {
  public:
    // `contentDir`: where an installed game keeps the rendered music (audio/music.wav); the
    // build's own copy beside the program is looked for too.
    explicit AudioSystem(std::filesystem::path contentDir = {});
    ~AudioSystem() override;
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Opens the sound card. Without one the game plays silent: false, with a warning logged.
    bool openDevice();
    bool deviceOpen() const { return device_ != 0; }

    int openChannel();
    void closeChannel(int ch);
    void setChannel(int ch, float volume, bool muted);
    // The channel's own clip: restarts it. A one-shot overlays whatever the channel plays.
    void play(int ch, const AudioClip* clip, bool loop);
    void playOneShot(int ch, const AudioClip* clip, float volumeScale);
    void stop(int ch);
    bool isPlaying(int ch) const;
    double position(int ch) const;  // seconds into the channel's own clip

    // Without a device, voices advance with the frames so "is playing" stays meaningful; while
    // capturing, each frame's time is mixed and handed to the capture instead.
    void tick(double dt);
    void setFrame(uint64_t frame) { frame_ = frame; }
    uint64_t frame() const { return frame_; }

    // Mixes the sound of every later frame (headless: exactly the frame's time) and passes it
    // on; an empty function stops. The clips are made ready first, so a run sounds the same
    // every time.
    using Capture = std::function<void(const float* samples, std::size_t n)>;
    void capture(Capture sink);

    void record(PlayRecord r);
    const std::deque<PlayRecord>& played() const { return played_; }
    std::size_t countPlayed(std::string_view clip) const;
    void clearPlayed() { played_.clear(); }

    void frameBegun(Engine& e) override;
    void frameEnded(Engine&, double unscaledDt) override;

    // The device callback: mixes every voice into `out` (mono float) through the master bus.
    void mix(float* out, int frames);
    // The sum of the voices alone, before the master bus.
    void mixVoices(float* out, int frames);
    const MasterBus& bus() const { return bus_; }

    // The streamed music is read from its file and decoded ahead of the mixer into each
    // voice's ring: with a device, by a reader thread of its own on the desktop and between
    // frames in a browser page (the device's callback only copies decoded samples); without
    // one, by whoever mixes, right before mixing, so that nothing ever runs dry and every run
    // sounds the same. readAheadByHand() leaves it to fillStreams() alone (tests use it to
    // play a device whose reader falls behind).
    void readAheadByHand() { readAhead_ = ReadAhead::ByHand; }
    void fillStreams() { streams_.fill(); }
    // Samples of streamed voices that were not decoded in time and played as silence.
    uint64_t streamMissed() const { return streams_.missed(); }

    // Held (the game paused): the output fades out over kFadeSeconds, then every voice stands
    // where it is until the hold ends, and the sound fades back in from there.
    static constexpr double kFadeSeconds = 0.3;
    void setHeld(bool held);
    bool held() const;
    float outputGain() const;

  private:
    struct Channel {
        float volume = 1;
        bool muted = false;
        bool open = false;
    };
    enum class ReadAhead { Inline, Reader, Frames, ByHand };
    float target(const Voice& v) const;
    ClipStream* claimStream(const AudioClip* clip, bool loop);
    void startVoice(Voice v, ClipStream* stream);
    void sumVoices(float* out, int frames);
    void dropFinished();
    void startReader();
    void stopReader();
    void nudgeReader();
    void fadeOut(int ch, bool mainOnly);
    static bool playable(const AudioClip* clip);

    mutable std::mutex mutex_;
    std::vector<Channel> channels_;
    std::vector<Voice> voices_;
    std::deque<PlayRecord> played_;
    MasterBus bus_;
    std::vector<std::filesystem::path> musicFiles_;
    Capture capture_;
    std::vector<float> captured_;
    double owed_ = 0;  // samples of frame time not yet captured
    SDL_AudioDeviceID device_ = 0;
    uint64_t frame_ = 0;
    float gain_ = 1, gainTarget_ = 1;
    // The streams and who fills them.
    StreamPool streams_;
    std::atomic<ReadAhead> readAhead_{ReadAhead::Inline};
    std::thread reader_;
    std::mutex readerMutex_;  // never taken by the callback
    std::condition_variable readerWake_;
    bool readerStop_ = false, readerNudged_ = false;
    uint64_t missedLogged_ = 0, nextMissLog_ = 0;
    bool poolFullLogged_ = false;
};

// The sound system of `engine` (registerPlatformClasses adds one to every engine).
AudioSystem& audio(const Engine& engine);

// A clip named in scene files, checked when the scene loads.
struct ClipRef {
    std::string name;
    const AudioClip* clip = nullptr;
};
void readValue(const nlohmann::json& v, ClipRef& out, LoadContext& ctx);

// A sound player on an object: a clip, volume, mute, loop, play and one-shot.
class AudioSource : public Behaviour {
  public:
    ClipRef clip;
    bool playOnAwake = false;

    void awake() override;
    void onDestroy() override;

    void play();
    void stop();
    void playOneShot(const AudioClip* c, float volumeScale = 1);
    bool isPlaying() const;
    bool mute() const { return mute_; }
    void setMute(bool m);
    float volume() const { return volume_; }
    void setVolume(float v);
    bool loop() const { return loop_; }
    void setLoop(bool l) { loop_ = l; }
    void setClip(const AudioClip* c) {
        clip.clip = c;
        clip.name = c ? c->name : "";
    }

    static void describe(ClassBuilder<AudioSource>& c);

  private:
    AudioSystem& system() const;
    void push();
    int channel_ = -1;
    float volume_ = 1;
    bool mute_ = false;
    bool loop_ = false;
};

}  // namespace hv
