// The sound toggle buttons (music and effects), the background-music object kept through scene
// loads, and small sound players that play audio sources of their own, outside the manager.
#pragma once

#include <string>
#include <vector>

#include "game/common.h"

namespace hv {

// What a toggle button looks like in one state: its label and face colour (the game draws its
// buttons in code, so an "image" is a look, not a picture).
struct ButtonLook {
    std::string label;
    Color color{255, 255, 255, 255};
};
void readValue(const nlohmann::json& v, ButtonLook& out, LoadContext& ctx);

class SoundToggle : public Behaviour {
  public:
    ButtonLook soundOnImage;
    ButtonLook soundOffImage;
    ObjectRef button;

    void start() override;
    void ButtonClicked();

  protected:
    virtual bool& isOnFlag() = 0;
    virtual AudioSource* source() const = 0;
    void setImage(const ButtonLook& look);
    template <class T>
    static void describeToggle(ClassBuilder<T>& c) {
        c.field("soundOnImage", &SoundToggle::soundOnImage)
            .field("soundOffImage", &SoundToggle::soundOffImage)
            .field("button", &SoundToggle::button)
            .op("ButtonClicked", &T::ButtonClicked);
    }
};

// The music toggle.
class ChangeImage : public SoundToggle {
  public:
    static inline bool isOn = true;
    static void describe(ClassBuilder<ChangeImage>& c) { describeToggle(c); }

  protected:
    bool& isOnFlag() override { return isOn; }
    AudioSource* source() const override;
};

// The effects toggle.
class ChangeSFX : public SoundToggle {
  public:
    static inline bool isOn = true;
    static void describe(ClassBuilder<ChangeSFX>& c) { describeToggle(c); }

  protected:
    bool& isOnFlag() override { return isOn; }
    AudioSource* source() const override;
};

class BGSoundScript : public Behaviour {
  public:
    std::vector<ObjectHandle> music;
    void awake() override { engine().dontDestroyOnLoad(gameObject()); }
    void start() override;
};

class SFXPlaying : public Behaviour {
  public:
    ObjectRef Click, Bounce, Net;  // objects carrying audio sources
    void PlayClick() { playSource(Click); }
    void PlayBounce() { playSource(Bounce); }
    void PlayNet() { playSource(Net); }
    void onTriggerEnter(GameObject&) override { PlayNet(); }
    void onCollisionEnter(const Collision&) override { PlayBounce(); }
    static void playSource(const ObjectRef& o) {
        if (AudioSource* s = o.get<AudioSource>()) s->play();
    }
    static void describe(ClassBuilder<SFXPlaying>& c) {
        c.field("Click", &SFXPlaying::Click)
            .field("Bounce", &SFXPlaying::Bounce)
            .field("Net", &SFXPlaying::Net);
        c.op("PlayClick", &SFXPlaying::PlayClick)
            .op("PlayBounce", &SFXPlaying::PlayBounce)
            .op("PlayNet", &SFXPlaying::PlayNet);
    }
};

class JumpSound : public Behaviour {
  public:
    ObjectRef Boing;
    void onCollisionEnter(const Collision&) override { SFXPlaying::playSource(Boing); }
    static void describe(ClassBuilder<JumpSound>& c) { c.field("Boing", &JumpSound::Boing); }
};

class CutSound : public Behaviour {
  public:
    ObjectRef Cut;
    void onTriggerEnter(GameObject&) override { SFXPlaying::playSource(Cut); }
    static void describe(ClassBuilder<CutSound>& c) { c.field("Cut", &CutSound::Cut); }
};

}  // namespace hv
