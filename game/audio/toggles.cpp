/*
 * Drives the sound toggle buttons and thins out duplicate background-music objects. A press
 * changes the look, the process-wide flag and the source's mute together; AudioManager's update
 * then saves the mute.
 */
#include "game/audio/toggles.h"

#include "platform/render/ui.h"

namespace hv {

void readValue(const nlohmann::json& v, ButtonLook& out, LoadContext& ctx) {
    RecordReader r(v, ctx);
    r.only({"label", "color"});
    r.member("label", out.label).member("color", out.color);
}

void SoundToggle::setImage(const ButtonLook& look) {
    if (Button* b = button.get<Button>()) {
        b->label = look.label;
        b->color = look.color;
    }
}

void SoundToggle::start() {
    // The look follows the source's mute, not the flag; without a source it shows the on look.
    const AudioSource* s = source();
    setImage(s && s->mute() ? soundOffImage : soundOnImage);
}

void SoundToggle::ButtonClicked() {
    playSfx("Click");
    // A reference to the subclass's static, so the assignments below outlive this button and its
    // scene.
    bool& on = isOnFlag();
    AudioSource* s = source();
    // The press follows the process-wide switch, not the source's flag: after a restart with
    // the sound off the first press keeps it off.
    if (on) {
        setImage(soundOffImage);
        on = false;
        if (s) s->setMute(true);
    } else {
        setImage(soundOnImage);
        on = true;
        if (s) s->setMute(false);
    }
}

AudioSource* ChangeImage::source() const {
    AudioManager* a = AudioManager::Instance();
    return a ? a->musicSource() : nullptr;
}

AudioSource* ChangeSFX::source() const {
    AudioManager* a = AudioManager::Instance();
    return a ? a->sfxSource() : nullptr;
}

void BGSoundScript::start() {
    music.clear();
    for (GameObject* o : engine().findAllWithTag("GameMusic"))
        music.push_back(o->handle());
    // Only index 1 goes: of three tagged objects, this call leaves the first and third.
    if (music.size() >= 2) {
        if (GameObject* second = music[1].get()) engine().destroy(*second);
    }
}

}  // namespace hv
