// The equipped ball skin: which of the twenty skin templates a scene puts in play, read from the
// equip keys the shop writes.
#pragma once

#include <array>
#include <string>

#include "platform/core/reflect.h"

namespace hv {

class PrefStore;

// The skin templates of a ball spawner: Default at 0, Ball1 … Ball19 at 1 … 19.
using SkinTemplates = std::array<TemplateRef, 20>;

// The skin the equip keys choose: "equipBall1", "equipBall3", "equipBall2", "equipBall4",
// "equipBall5" … up to "equipBall<last>" are tested in that order, and the first holding 1 wins;
// 0 (the default skin) when none does.
int equippedSkin(const PrefStore& prefs, int last = 19);

// Declares the scene fields "Default" and "Ball1" … "Ball<last>" of T, each stored at its skin
// number in the array `member`.
template <class T, class Ref, std::size_t N>
void describeSkins(ClassBuilder<T>& c, std::array<Ref, N> T::*member) {
    c.fieldFn("Default", [member](T& t, const nlohmann::json& v, LoadContext& ctx) {
        readValue(v, (t.*member)[0], ctx);
    });
    for (std::size_t i = 1; i < N; ++i) {
        c.fieldFn("Ball" + std::to_string(i),
                  [member, i](T& t, const nlohmann::json& v, LoadContext& ctx) {
                      readValue(v, (t.*member)[i], ctx);
                  });
    }
}

}  // namespace hv
