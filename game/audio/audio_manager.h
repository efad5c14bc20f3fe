// The process-wide sound service: plays effects and music by name and keeps the two mute
// switches in the progress record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/core/reflect.h"

namespace hv {

// A name the game plays and the clip behind it.
struct Sound {
    std::string Name;
    ClipRef Clip;
};
void readValue(const nlohmann::json& v, Sound& out, LoadContext& ctx);

class AudioManager : public Behaviour {
  public:
    // The single live manager, or null when there is none (or it was destroyed).
    static AudioManager* Instance();

    std::vector<Sound> MusicSounds;
    std::vector<Sound> SFXSounds;
    ObjectRef MusicSource;  // an object carrying an AudioSource
    ObjectRef SFXSource;

    void awake() override;
    void start() override;
    void update() override;

    void PlaySFX(std::string_view name);
    void PlayMusic(std::string_view name);
    void ToggleMusic();
    void ToggleSFX();

    AudioSource* musicSource() const { return MusicSource.get<AudioSource>(); }
    AudioSource* sfxSource() const { return SFXSource.get<AudioSource>(); }

    static void describe(ClassBuilder<AudioManager>& c);

  private:
    static inline ObjectHandle instance_;
    bool duplicate_ = false;
};

}  // namespace hv
