// The browser build starts no leaderboard service of its own: a page cannot listen on a port.
// The leaderboard works when the setting leaderboardUrl names a service.
#include "app/online.h"
#include "platform/core/log.h"

namespace hv {

std::string startOwnLeaderboard(const std::filesystem::path&, std::shared_ptr<void>&) {
    logInfo("leaderboard: no leaderboardUrl is set, and a page cannot run a service of its own");
    return {};
}

}  // namespace hv
