// Audio clips, synthesized in code once per process: the effects and the looping music track.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hv {

constexpr int kSampleRate = 44100;

struct AudioClip {
    std::string name;
    std::vector<float> samples;  // mono, -1..1, at kSampleRate
    double seconds() const { return static_cast<double>(samples.size()) / kSampleRate; }
};

class ClipLibrary {
  public:
    // Built on first use: "Click", "Bounce", "Boing", "Net", "Cut", "Equip", "Win" (a counted
    // basket), "Locked" (a press on a locked level) and "Music". The music is synthesised in
    // the background: its samples may be read only once ready().
    static const ClipLibrary& get();
    const AudioClip* find(std::string_view name) const;
    const std::vector<std::unique_ptr<AudioClip>>& clips() const { return clips_; }
    bool ready(const AudioClip* c) const;
    // The clip's length in samples, known before it is ready.
    std::size_t length(const AudioClip* c) const;
    // Blocks until every clip is ready (runs that must play the same every time wait).
    void waitUntilReady() const;

    ~ClipLibrary();
    ClipLibrary(const ClipLibrary&) = delete;
    ClipLibrary& operator=(const ClipLibrary&) = delete;

  private:
    ClipLibrary();
    std::vector<std::unique_ptr<AudioClip>> clips_;
    AudioClip* music_ = nullptr;
    std::size_t musicLength_ = 0;
    std::atomic<bool> musicReady_{false};
    mutable std::thread worker_;
    mutable std::once_flag joined_;
};

// The synthesizers, exposed for tests and tools.
AudioClip synthClick();
AudioClip synthBounce();
AudioClip synthBoing();
AudioClip synthNet();
AudioClip synthCut();
AudioClip synthEquip();
AudioClip synthWin();
AudioClip synthLocked();
AudioClip synthMusic();

}  // namespace hv
