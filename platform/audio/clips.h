// Audio clips, synthesized in code once per process: the effects and the looping music track.
#pragma once

#include <memory>
#include <string>
#include <string_view>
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
    // Built on first use: "Click", "Bounce", "Boing", "Net", "Cut", "Equip" and "Music".
    static const ClipLibrary& get();
    const AudioClip* find(std::string_view name) const;
    const std::vector<std::unique_ptr<AudioClip>>& clips() const { return clips_; }

  private:
    ClipLibrary();
    std::vector<std::unique_ptr<AudioClip>> clips_;
};

// The synthesizers, exposed for tests and tools.
AudioClip synthClick();
AudioClip synthBounce();
AudioClip synthBoing();
AudioClip synthNet();
AudioClip synthCut();
AudioClip synthEquip();
AudioClip synthMusic();

}  // namespace hv
