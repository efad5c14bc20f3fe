#include "app/online.h"

#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/services/device.h"
#include "platform/services/http.h"

namespace hv {

OnlineServices::OnlineServices(const Settings& settings, const std::filesystem::path& dataDir)
    : configured_(settings.get("leaderboardUrl")), dataDir_(dataDir) {
    const InstallSecret identity = loadInstallSecret(dataDir / "install-secret");
    for (const std::string& problem : identity.problems)
        logWarn("leaderboard: " + problem);
    // The game's own service stops with the game: no connection is left open to wait for.
    backend_ = std::make_unique<HttpGameBackend>([this] { return serviceUrl(); },
                                                 HttpClient::shared(), 10, !configured_.empty());
    if (identity.secret.empty()) {
        // Logging in under any other identifier would make a new account, orphaning the
        // player's: the leaderboard stays off for this run instead.
        setDeviceUniqueIdentifier({});
        backend_->setOffline("no online identity this run (see the install secret above)");
    } else {
        setDeviceUniqueIdentifier(identity.secret);
    }
    GameBackend::setShared(backend_.get());
}

OnlineServices::~OnlineServices() {
    GameBackend::setShared(nullptr);
    bool local = false;
    {
        std::lock_guard lock(localMutex_);
        local = local_ != nullptr;
    }
    // Requests still on their way to the game's own service finish first (their answers are
    // no longer delivered).
    if (local) HttpClient::shared().waitIdle(2);
    // The worker stops before the service: a service it was still starting stops too.
    HttpClient::stopShared();
    std::lock_guard lock(localMutex_);
    local_.reset();
}

std::string OnlineServices::serviceUrl() {
    if (!configured_.empty()) {
        logInfo("leaderboard service " + configured_);
        return configured_;
    }
    std::lock_guard lock(localMutex_);
    return startOwnLeaderboard(dataDir_, local_);
}

}  // namespace hv
