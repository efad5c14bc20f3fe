// Small helpers the game's behaviours share.
#pragma once

#include <limits>
#include <string>
#include <string_view>

#include "game/audio/audio_manager.h"
#include "platform/core/engine.h"
#include "platform/core/reflect.h"
#include "platform/render/components.h"

namespace hv {

// Sets the text of the label a scene reference points at (an object carrying a Text).
inline void setLabel(const ObjectRef& label, std::string_view text) {
    if (Text* t = label.get<Text>()) t->text.assign(text);
}

// Plays an effect through the audio manager, when there is one.
inline void playSfx(std::string_view name) {
    if (AudioManager* a = AudioManager::Instance()) a->PlaySFX(name);
}

// Shows or hides the object a scene reference points at.
inline void show(const ObjectRef& o, bool on = true) {
    if (GameObject* g = o.get()) g->setActive(on);
}

// The behaviour T on the object bearing `tag`, or null.
template <class T>
T* findTagged(Engine& e, std::string_view tag) {
    GameObject* o = e.findWithTag(tag);
    return o ? o->get<T>() : nullptr;
}

}  // namespace hv
