// The game's online services for one run: the device identifier (the install secret in the
// data folder) and the leaderboard backend, pointed at the service the settings name
// ("leaderboardUrl") or, when none is set, at the game's own service, started on first use on
// a loopback port with its SQLite file in the data folder.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/services/backend.h"

namespace hv {

class Settings;

// Starts the game's own leaderboard service on a loopback port with its files in `dataDir`;
// returns its address, empty when it cannot start (the reason is logged). The service runs
// until `keep` lets go of it. The browser build has none and always answers empty.
std::string startOwnLeaderboard(const std::filesystem::path& dataDir, std::shared_ptr<void>& keep);

class OnlineServices {
  public:
    OnlineServices(const Settings& settings, const std::filesystem::path& dataDir);
    ~OnlineServices();
    OnlineServices(const OnlineServices&) = delete;
    OnlineServices& operator=(const OnlineServices&) = delete;

  private:
    // Called once, by the HTTP client's worker (off the main thread).
    std::string serviceUrl();

    std::string configured_;
    std::filesystem::path dataDir_;
    std::mutex localMutex_;  // local_ is set on the HTTP worker
    std::shared_ptr<void> local_;
    std::unique_ptr<HttpGameBackend> backend_;
};

}  // namespace hv
