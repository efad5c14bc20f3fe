// The game's online services for one run: the device identifier (the install secret in the
// data folder) and the leaderboard backend, pointed at the service the settings name
// ("leaderboardUrl") or, when none is set, at the game's own service, started on first use on
// a loopback port with its SQLite file in the data folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/services/backend.h"

namespace hv {

namespace server {
class Service;
}
class Settings;

class OnlineServices {
  public:
    OnlineServices(const Settings& settings, const std::filesystem::path& dataDir);
    ~OnlineServices();
    OnlineServices(const OnlineServices&) = delete;
    OnlineServices& operator=(const OnlineServices&) = delete;

  private:
    std::string serviceUrl();

    std::string configured_;
    std::filesystem::path dataDir_;
    std::unique_ptr<server::Service> local_;
    std::unique_ptr<HttpGameBackend> backend_;
};

}  // namespace hv
