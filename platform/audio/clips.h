// Audio clips: the effects and the looping music, both composed in code and rendered once at
// build time (the effects into plain float files read on first use, the music into a
// compressed file streamed as it plays); without the files they are synthesised in the
// background instead, to the same samples.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hv {

constexpr int kSampleRate = 44100;

struct PackedAudio;
class MusicMaker;

struct AudioClip {
    std::string name;
    std::vector<float> samples;           // mono, -1..1, at kSampleRate, when held in memory
    const PackedAudio* packed = nullptr;  // otherwise its compressed blocks, decoded ahead
    std::size_t frames() const;           // its length in samples
    double seconds() const { return static_cast<double>(frames()) / kSampleRate; }
    std::vector<float> decoded() const;  // every sample (for tests and tools)
};

class ClipLibrary {
  public:
    // "Click", "Bounce", "Boing", "Net", "Cut", "Equip", "Win" (a counted basket), "Locked" (a
    // press on a locked level) and "Music". An effect is made when it is first played: read
    // from the file rendered at build time (effects/NAME.wav in one of the folders
    // findFilesIn() named), else, for every effect at once, synthesised on a thread of its own.
    // The music once prepareMusic() asks for it. A clip's samples may be read only once
    // ready(); its length is known from the start, so a sound played before it is ready moves
    // on exactly as it would have sounded.
    static const ClipLibrary& get();
    const AudioClip* find(std::string_view name) const;
    const std::vector<std::unique_ptr<AudioClip>>& clips() const { return clips_; }
    bool ready(const AudioClip* c) const;
    // A clip whose samples may stay in a file as it plays (the music): a voice of it reads
    // them from a stream that a reader fills ahead of it.
    bool streamed(const AudioClip* c) const;
    std::size_t length(const AudioClip* c) const;
    // Adds folders to look for the rendered sounds in (each holding music.wav and effects/),
    // before those known: the folder "audio" beside the program is known from the start.
    void findFilesIn(const std::vector<std::filesystem::path>& folders) const;
    // Makes an effect ready: at once from its file, or in the background. Main thread.
    void prepareEffect(const AudioClip* c) const;
    // Makes the music ready, once per process: streamed from the first of `files` that holds
    // this build's loop, else synthesised. In the background; the first call decides.
    void prepareMusic(const std::vector<std::filesystem::path>& files) const;
    // A browser page has no threads: there the clips are made here, a slice at a time, for
    // about `budgetMs` a call (the sound system calls it every frame). Elsewhere it does nothing.
    void pump(double budgetMs) const;
    // A page that fetches the sounds rendered at build time itself (a browser, where making
    // them would hold up its frames) names how to ask for one by name. pump() asks for every
    // effect, and for the music once prepareMusic() wants it; the page hands each over with
    // deliver(), or deliver(name, {}) when it has none, and that clip is made in pump() as
    // before. True when the samples were taken (the length must be the clip's, give or take
    // what a decoder adds at the ends). Main thread.
    void fetchRenderedWith(void (*ask)(const char* name)) const;
    bool deliver(std::string_view name, std::vector<float> samples) const;
    // Where the music came from: the file, "rendered" (the page's), "synthesised", or empty
    // before it is ready.
    std::string musicSource() const;
    // Where an effect came from: its file, "rendered", "synthesised", or empty before it is ready.
    std::string effectSource(const AudioClip* c) const;
    // Blocks until every effect is ready, and the music too once prepared (runs that must
    // sound the same every time wait).
    void waitUntilReady() const;

    ~ClipLibrary();
    ClipLibrary(const ClipLibrary&) = delete;
    ClipLibrary& operator=(const ClipLibrary&) = delete;

  private:
    ClipLibrary();
    bool loadMusic(const std::vector<std::filesystem::path>& files) const;
    bool loadEffect(std::size_t i) const;
    void synthesiseEffects() const;
    // A clip is ready: its samples, where they came from, and the flag that publishes them.
    void setEffect(std::size_t i, std::vector<float> samples, std::string from) const;
    void setMusic(std::vector<float> samples, std::string from) const;
    std::vector<std::unique_ptr<AudioClip>> clips_;
    AudioClip* music_ = nullptr;
    mutable std::unique_ptr<PackedAudio> musicPacked_;
    mutable std::string musicFrom_;
    mutable std::atomic<bool> musicReady_{false};
    mutable std::once_flag musicAsked_;
    // The effects, one flag each (set once its samples are in place), and where each came from.
    mutable std::unique_ptr<std::atomic<bool>[]> effectReady_;
    mutable std::vector<std::string> effectFrom_;
    mutable std::vector<std::filesystem::path> folders_;
    mutable std::once_flag synthAsked_;
    mutable std::thread effectsWorker_, musicWorker_;
    mutable std::mutex join_;
    mutable std::size_t effectsMade_ = 0;        // a browser's effects, made one by one
    mutable std::unique_ptr<MusicMaker> maker_;  // a browser's music, being made
    // A browser's rendered sounds, asked of the page.
    mutable void (*ask_)(const char* name) = nullptr;
    mutable bool effectsAsked_ = false, musicWanted_ = false, musicPending_ = false;
    mutable std::vector<bool> effectPending_;
};

// The effects' loudness: the loudest 400 ms of each clip, in LUFS.
constexpr double kEffectLoudness = -23.0;

// The synthesisers, exposed for tests and tools; synthEffect() makes an effect by its name
// (nothing for a name that is none).
AudioClip synthEffect(std::string_view name);
AudioClip synthClick();
AudioClip synthBounce();
AudioClip synthBoing();
AudioClip synthNet();
AudioClip synthCut();
AudioClip synthEquip();
AudioClip synthWin();
AudioClip synthLocked();

}  // namespace hv
