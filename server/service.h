// The leaderboard service: HTTP/JSON on cpp-httplib over one Store. Used by the
// hoopvale-leaderboard binary and, when no service address is set, started inside the game on
// a loopback port.
//
// Requests (POST, JSON bodies; every one but login carries "Authorization: Bearer <ticket>"):
//   /v1/login                 {"customId", "createAccount", "getPlayerProfile"}
//                             -> {"playerId", "sessionTicket", "newlyCreated", "profile"?}
//   /v1/statistics            {"statistics": [{"name", "value"}]} -> {"updated": [bool]}
//   /v1/display-name          {"displayName"} -> {"displayName"}
//   /v1/leaderboard           {"statistic", "startPosition", "maxResults"} -> {"entries"}
//   /v1/leaderboard/around    {"statistic", "maxResults", "playerId"?} -> {"entries"}
//   GET /v1/health            -> {"ok": true}
// Entries: {"position" (0-based), "playerId", "displayName"? (absent when unset), "value"}.
// Errors: {"error": short code, "errorMessage": text} with a 4xx or 5xx status.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "server/store.h"

namespace httplib {
class Server;
}

namespace hv::server {

struct ServiceConfig {
    std::string listen = "127.0.0.1";
    int port = 0;                   // 0: any free port
    std::filesystem::path dataDir;  // holds leaderboard.sqlite unless Redis is used
    std::string redis;              // HOST:PORT; empty: SQLite
    std::string redisPrefix = "hoopvale:";
    std::filesystem::path logFile;  // empty: no log file
    int64_t minScore = 0;           // plausible range of a statistic value
    int64_t maxScore = 100000;
    double addressRate = 200;  // requests per second per client address (0: no limit)
    double addressBurst = 400;
    double ticketRate = 20;  // requests per second per session ticket (0: no limit)
    double ticketBurst = 60;
    // Redis without append-only persistence loses acknowledged writes when it is killed; the
    // service refuses to start on it unless the operator accepts that.
    bool acceptDataLoss = false;
    std::size_t maxBodyBytes = 4096;
    int threads = 0;           // worker threads; 0: a default from the core count
    int keepAliveSeconds = 5;  // how long an idle connection stays open (also when stopping)
    int64_t sessionSeconds = 24 * 3600;
};

// The largest magnitude a score may have, whatever the settings: stores pack it with a tie
// breaker into 53 bits.
constexpr int64_t kScoreLimit = 1 << 20;

class Service {
  public:
    // Opens the storage; throws StoreError with a clear message when it cannot.
    explicit Service(ServiceConfig config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds the listening socket; returns the port, or -1 with `error` set.
    int bind(std::string& error);
    // Serves until stop(); blocks.
    void serve();
    // bind() and serve() on a thread of its own; returns the port or -1.
    int startInBackground(std::string& error);
    void stop();

    void log(const std::string& line);
    Store& store() { return *store_; }

  private:
    void routes();

    ServiceConfig config_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<httplib::Server> http_;
    std::mutex logMutex_;
    std::ofstream logFile_;
    std::atomic<uint64_t> floods_{0};
    // Tickets never change once issued: the player a ticket hash belongs to, and until when.
    std::optional<std::string> sessionOf(const std::string& ticketHash, int64_t now);
    std::shared_mutex sessionsMutex_;
    std::unordered_map<std::string, SessionRecord> sessions_;
    std::thread thread_;
};

// Checks a display name: 1-24 characters of valid UTF-8, none of them control characters, and
// not only spaces. Returns the reason it is refused, or empty.
std::string displayNameProblem(const std::string& name);

}  // namespace hv::server
