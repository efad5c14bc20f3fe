// The leaderboard service: HTTP/JSON routes over one Store, served by the event-driven transport
// of http_server.h. Used by the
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
//   /v1/rounds/start          {} -> {"roundId", "seed", "expiresUnix"}
//   /v1/rounds/finish         a round's proof (game/contest/round.h) -> {"score", "best"}
//   GET /v1/health            -> {"ok": true}
//   GET /metrics              -> counters in the Prometheus text format
// Entries: {"position" (0-based), "playerId", "displayName"? (absent when unset), "value"}.
// Errors: {"error": short code, "errorMessage": text} with a 4xx or 5xx status.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/http_server.h"
#include "server/rounds.h"
#include "server/store.h"

namespace hv::server {

// An answer that ends a request early: a status, a short code and a message for people.
struct Refusal {
    int status;
    std::string code;
    std::string message;
};

struct ServiceConfig {
    std::string listen = "127.0.0.1";
    int port = 0;                   // 0: any free port
    std::filesystem::path dataDir;  // holds leaderboard.sqlite unless Redis is used
    std::string redis;              // HOST:PORT[,HOST:PORT...]; empty: SQLite
    int redisReplicaWaitMs = 250;   // how long a write waits for a replica's copy (0: never)
    std::string redisPrefix = "hoopvale:";
    std::filesystem::path logFile;        // empty: no log file
    std::filesystem::path accessLogFile;  // one JSON line per answer; empty: none
    int64_t minScore = 0;                 // plausible range of a statistic value
    int64_t maxScore = 100000;
    double addressRate = 200;  // requests per second per client address (0: no limit)
    double addressBurst = 400;
    double ticketRate = 20;  // requests per second per session ticket (0: no limit)
    double ticketBurst = 60;
    // Redis without append-only persistence loses acknowledged writes when it is killed; the
    // service refuses to start on it unless the operator accepts that.
    bool acceptDataLoss = false;
    // Proxies whose X-Forwarded-For names the client: addresses, or networks written
    // ADDRESS/PREFIX; from anyone else the header is ignored, so a client cannot pick the
    // address its flood limit is counted on.
    std::vector<std::string> trustedProxies;
    // How long a top list read from the storage is answered again from memory, in milliseconds.
    // A write through this instance clears it at once; one through another instance on the same
    // Redis shows in its answers after at most this long. 0: every read goes to the storage.
    int boardCacheMs = 500;
    std::size_t maxBodyBytes = 4096;
    int threads = 0;    // threads running requests (storage calls); 0: a default from the cores
    int ioThreads = 0;  // threads running the event loop; 0: a default from the cores
    std::size_t maxConnections = 10000;
    int backlog = 4096;
    double requestSeconds = 10;  // for the whole head and body of a request
    double idleSeconds = 5;      // how long a kept-alive connection may wait between requests
    int64_t sessionSeconds = 24 * 3600;
    // Proven scores: with a checker program (hoopvale-replay), a contest round counts only once
    // the checker has played its proof again to the same score, and a posted statistic is
    // believed only up to the player's best proven round. Empty: posted values are believed.
    std::filesystem::path checker;
    int checkers = 0;                // checker processes; 0: one per core
    int64_t roundSeconds = 15 * 60;  // how long a handed-out round may take to come back
    int offlineRoundDays = 30;       // how old a round played offline may be when it comes
    // With Redis: rounds are checked by worker processes (hoopvale-replay --redis) reading a
    // Redis stream, on any machine, instead of by checker processes of this instance.
    bool checkStream = false;
    std::string provenStatistic = "Hoopvale Leaderboard";
};

// One address, or a network written ADDRESS/PREFIX (10.0.0.0/8, fd00::/8): where trusted
// proxies may connect from. An IPv4 address written as IPv6 (::ffff:10.0.0.1) is the IPv4 one.
class AddressRange {
  public:
    // Empty, with `problem` saying why, when `text` is neither an address nor a network.
    static std::optional<AddressRange> parse(std::string_view text, std::string& problem);
    // Whether `address` (text, either family) lies in the range.
    bool contains(std::string_view address) const;

  private:
    std::array<uint8_t, 16> bytes_{};
    bool v4_ = true;
    int prefix_ = 32;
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
    // The /metrics text.
    std::string metrics() const;

    // The routes (public for the route table): a JSON body and the ticket's player in, the
    // answer out; a refusal is thrown.
    nlohmann::json login(const nlohmann::json& body, const std::string& playerId);
    nlohmann::json postStatistics(const nlohmann::json& body, const std::string& playerId);
    nlohmann::json postDisplayName(const nlohmann::json& body, const std::string& playerId);
    nlohmann::json topList(const nlohmann::json& body, const std::string& playerId);
    nlohmann::json aroundPlayer(const nlohmann::json& body, const std::string& playerId);
    nlohmann::json startRound(const nlohmann::json& body, const std::string& playerId);
    nlohmann::json finishRound(const nlohmann::json& body, const std::string& playerId);
    // The player's best proven round of `statistic` (0 when none).
    int64_t provenBest(const std::string& statistic, const std::string& playerId);

  private:
    // What the event loop already worked out for a top-list request whose answer is in memory:
    // handle() then neither hashes the ticket nor parses the body again.
    struct Ready {
        std::string ticketHash;
        nlohmann::json body;
        std::shared_ptr<const std::string> top;
    };
    HttpResponse handle(const HttpRequest& req, const Ready* ready = nullptr);
    std::optional<HttpResponse> handleQuick(const HttpRequest& req);
    std::optional<Ready> cachedTopList(const HttpRequest& req);
    void observe(const HttpRequest& req, int status, double seconds);
    std::string clientAddress(const HttpRequest& req) const;
    bool trustedProxy(std::string_view address) const;

    ServiceConfig config_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<HttpServer> http_;
    std::unique_ptr<RoundBook> rounds_;
    std::unique_ptr<RoundChecker> replays_;
    std::mutex logMutex_;
    std::ofstream logFile_;
    // The access log is written in blocks (one write per few dozen answers, not one each): a
    // line waits at most a second while requests come (a balancer's health checks count), and
    // none outlives stop().
    void flushAccessLog(bool always);
    std::mutex accessMutex_;
    std::ofstream accessLog_;
    std::chrono::steady_clock::time_point accessFlushed_;
    std::vector<AddressRange> trustedProxies_;
    std::atomic<uint64_t> floods_{0};
    std::atomic<uint64_t> floodsByAddress_{0}, floodsByTicket_{0};
    // Answers by route and status, and the latency histogram by route.
    static constexpr std::array<double, 11> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                        0.05,   0.1,   0.25,   0.5,   1.0};
    struct Latency {
        std::array<uint64_t, kBuckets.size() + 1> counts{};
        double sum = 0;
    };
    mutable std::mutex metricsMutex_;
    std::map<std::pair<std::string, int>, uint64_t> answered_;
    std::map<std::string, Latency> latency_;
    // Tickets never change once issued: the player a ticket hash belongs to, and until when.
    std::optional<std::string> sessionOf(const std::string& ticketHash, int64_t now);
    bool sessionInMemory(const std::string& ticketHash, int64_t now);
    // Top lists as sent, by statistic and page, until they expire or a write through this
    // instance may have changed them. A read that began before such a write does not store its
    // answer (the generation changed meanwhile).
    // The text is shared with the answers being written, never copied or made again.
    std::shared_ptr<const std::string> topListText(const nlohmann::json& body);
    std::shared_ptr<const std::string> cachedTopListText(const nlohmann::json& body);
    void boardsChanged();
    struct CachedBoard {
        std::shared_ptr<const std::string> text;
        std::chrono::steady_clock::time_point until;
    };
    std::shared_mutex boardsMutex_;
    std::unordered_map<std::string, CachedBoard> boards_;
    uint64_t boardsGeneration_ = 0;
    std::shared_mutex sessionsMutex_;
    std::unordered_map<std::string, SessionRecord> sessions_;
    std::thread thread_;
};

// Checks a display name: 1-24 characters of valid UTF-8, none of them control characters, and
// not only spaces. Returns the reason it is refused, or empty.
std::string displayNameProblem(const std::string& name);

}  // namespace hv::server
