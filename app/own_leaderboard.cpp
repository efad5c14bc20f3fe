// The game's own leaderboard service, for when the settings name none (desktop builds).
#include "app/online.h"
#include "app/paths.h"
#include "platform/core/log.h"
#include "server/service.h"

namespace hv {

std::string startOwnLeaderboard(const std::filesystem::path& dataDir, std::shared_ptr<void>& keep) {
    try {
        server::ServiceConfig c;
        c.dataDir = dataDir;
        c.logFile = dataDir / "leaderboard.log";
        // Only this game talks to it, but any local process could: the same limits as the
        // public service, on a small scale.
        c.threads = 2;
        c.ioThreads = 1;
        c.maxConnections = 256;
        // Contest scores count once the round has been played again by the checker that is
        // installed beside the game.
        if (const auto checker = executableDir() / "hoopvale-replay";
            std::filesystem::exists(checker)) {
            c.checker = checker;
            c.checkers = 1;
        } else {
            logWarn("leaderboard: no round checker beside the game; scores are not proven");
        }
        auto service = std::make_shared<server::Service>(c);
        std::string error;
        const int port = service->startInBackground(error);
        if (port < 0) {
            logWarn("leaderboard: " + error);
            return {};
        }
        keep = service;
        const std::string url = "http://127.0.0.1:" + std::to_string(port);
        logInfo("leaderboard service of this game at " + url);
        return url;
    } catch (const std::exception& e) {
        logWarn(std::string("leaderboard: the game's own service cannot start: ") + e.what());
        return {};
    }
}

}  // namespace hv
