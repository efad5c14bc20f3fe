#include "game/register.h"

#include "game/audio/audio_manager.h"
#include "game/menus/title.h"
#include "game/shooting/ball_control.h"
#include "game/shooting/ball_control_yedek.h"
#include "platform/core/reflect.h"

namespace hv {

void registerGameClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    auto& reg = ClassRegistry::get();
    reg.add<TitleBob>("TitleBob");
    reg.add<AudioManager>("AudioManager");
    reg.add<BallControl>("BallControl");
    reg.add<CamFollow>("CamFollow");
    reg.add<BallControlYedek>("BallControlYedek");
    reg.add<TrajectoryLine>("TrajectoryLine");
}

}  // namespace hv
