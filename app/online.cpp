#include "app/online.h"

#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/services/device.h"
#include "platform/services/http.h"
#include "server/service.h"

namespace hv {

OnlineServices::OnlineServices(const Settings& settings, const std::filesystem::path& dataDir)
    : configured_(settings.get("leaderboardUrl")), dataDir_(dataDir) {
    std::string error;
    const std::string secret = installSecret(dataDir / "install-secret", error);
    if (secret.empty())
        logWarn("leaderboard: " + error + "; this run plays under a passing identifier");
    else
        setDeviceUniqueIdentifier(secret);
    // The game's own service stops with the game: no connection is left open to wait for.
    backend_ = std::make_unique<HttpGameBackend>([this] { return serviceUrl(); },
                                                 HttpClient::shared(), 10, !configured_.empty());
    GameBackend::setShared(backend_.get());
}

OnlineServices::~OnlineServices() {
    GameBackend::setShared(nullptr);
    if (local_) {
        // Requests still on their way finish first (their answers are no longer delivered).
        HttpClient::shared().waitIdle(2);
        local_->stop();
    }
}

std::string OnlineServices::serviceUrl() {
    if (!configured_.empty()) {
        logInfo("leaderboard service " + configured_);
        return configured_;
    }
    try {
        server::ServiceConfig c;
        c.dataDir = dataDir_;
        c.logFile = dataDir_ / "leaderboard.log";
        c.threads = 4;
        c.keepAliveSeconds = 1;
        local_ = std::make_unique<server::Service>(c);
        std::string error;
        const int port = local_->startInBackground(error);
        if (port < 0) {
            logWarn("leaderboard: " + error);
            local_.reset();
            return {};
        }
        const std::string url = "http://127.0.0.1:" + std::to_string(port);
        logInfo("leaderboard service of this game at " + url);
        return url;
    } catch (const std::exception& e) {
        logWarn(std::string("leaderboard: the game's own service cannot start: ") + e.what());
        local_.reset();
        return {};
    }
}

}  // namespace hv
