#include "game/progress/skins.h"

#include "platform/prefs/store.h"

namespace hv {

int equippedSkin(const PrefStore& prefs, int last) {
    // Skins 2 and 3 are tested the other way round; it matters only when both are equipped.
    static constexpr int kOrder[19] = {1,  3,  2,  4,  5,  6,  7,  8,  9, 10,
                                       11, 12, 13, 14, 15, 16, 17, 18, 19};
    std::string key = "equipBall";
    for (int n : kOrder) {
        if (n > last) continue;
        key.resize(9);
        key += std::to_string(n);
        if (prefs.getInt(key, 0) == 1) return n;
    }
    return 0;
}

}  // namespace hv
