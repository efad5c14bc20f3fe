#include "game/register.h"

#include "game/menus/title.h"
#include "platform/core/reflect.h"

namespace hv {

void registerGameClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    auto& reg = ClassRegistry::get();
    reg.add<TitleBob>("TitleBob");
}

}  // namespace hv
