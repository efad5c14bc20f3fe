/*
 * Keeps one sound manager alive across scene loads and plays clips by name through two audio
 * sources. The first manager to wake claims the shared handle; later copies mark themselves
 * duplicate and stay out of playback and the preferences. Startup copies the saved mute values to
 * the sources, and from then on the sources hold the truth: toggles flip only their flags, and the
 * per-frame update writes those back to the store.
 */
#include "game/audio/audio_manager.h"

#include <string>

#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/prefs/store.h"

namespace hv {

void readValue(const nlohmann::json& v, Sound& out, LoadContext& ctx) {
    RecordReader r(v, ctx);
    r.only({"Name", "Clip"});
    r.member("Name", out.Name).member("Clip", out.Clip);
}

void AudioManager::describe(ClassBuilder<AudioManager>& c) {
    c.field("MusicSounds", &AudioManager::MusicSounds)
        .field("SFXSounds", &AudioManager::SFXSounds)
        .field("MusicSource", &AudioManager::MusicSource)
        .field("SFXSource", &AudioManager::SFXSource);
    c.op("ToggleMusic", &AudioManager::ToggleMusic).op("ToggleSFX", &AudioManager::ToggleSFX);
}

AudioManager* AudioManager::Instance() {
    GameObject* o = instance_.get();
    return o ? o->get<AudioManager>() : nullptr;
}

void AudioManager::awake() {
    if (AudioManager* existing = Instance(); existing && existing != this) {
        // One manager per process: the one from an earlier scene stays, this copy goes.
        duplicate_ = true;
        engine().destroy(gameObject());
        return;
    }
    // Held as a handle, so once this object is destroyed Instance() yields null and the next
    // manager to wake can claim the slot.
    instance_ = gameObject().handle();
    // Placed inside a larger template (a level's header), the manager leaves it: only the
    // manager lives on across scenes, not what it came with.
    if (gameObject().parent()) gameObject().setParent(nullptr);
    engine().dontDestroyOnLoad(gameObject());
}

void AudioManager::start() {
    if (duplicate_) return;
    PlayMusic("Music");
    PrefStore& prefs = engine().prefs();
    // A stored 1 means muted; with nothing stored the default 0 leaves the source audible. This
    // must precede the first update, which overwrites the stored value with the source's flag.
    if (AudioSource* m = musicSource()) m->setMute(prefs.getInt("Music", 0) != 0);
    if (AudioSource* s = sfxSource()) s->setMute(prefs.getInt("SFX", 0) != 0);
}

void AudioManager::update() {
    if (duplicate_) return;
    PrefStore& prefs = engine().prefs();
    logInfo(std::to_string(prefs.getInt("Music", 0)));
    const AudioSource* m = musicSource();
    const AudioSource* s = sfxSource();
    // A missing source is recorded as 0, the same as unmuted.
    prefs.setInt("Music", m && m->mute() ? 1 : 0);
    prefs.setInt("SFX", s && s->mute() ? 1 : 0);
}

void AudioManager::PlaySFX(std::string_view name) {
    for (const Sound& s : SFXSounds) {
        // The first entry with the name wins, so a later duplicate is never reached.
        if (s.Name == name) {
            if (AudioSource* src = sfxSource()) src->playOneShot(s.Clip.clip);
            return;
        }
    }
    logInfo("Sound Not Found");
}

void AudioManager::PlayMusic(std::string_view name) {
    for (const Sound& s : MusicSounds) {
        if (s.Name == name) {
            if (AudioSource* src = musicSource()) {
                src->setClip(s.Clip.clip);
                src->play();
            }
            return;
        }
    }
    logInfo("Sound Not Found");
}

void AudioManager::ToggleMusic() {
    if (AudioSource* m = musicSource()) m->setMute(!m->mute());
}

void AudioManager::ToggleSFX() {
    if (AudioSource* s = sfxSource()) s->setMute(!s->mute());
}

}  // namespace hv
