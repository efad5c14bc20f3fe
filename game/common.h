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

// a + b held within the range of int: a balance stops at its largest value instead of wrapping.
inline int saturatingAdd(int a, int b) {
    const long long sum = static_cast<long long>(a) + b;
    if (sum > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (sum < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(sum);
}

// The behaviour T on the object bearing `tag`, or null.
template <class T>
T* findTagged(Engine& e, std::string_view tag) {
    GameObject* o = e.findWithTag(tag);
    return o ? o->get<T>() : nullptr;
}

}  // namespace hv
