// Proven contest rounds on the service's side. A RoundBook hands out rounds (an id and a seed,
// valid until an expiry) and lets each be used once (SQLite, or Redis shared by every instance);
// a RoundChecker plays a round's proof again in checker processes (hoopvale-replay: the game's
// own engine, behaviours and content, headless), one proof at a time each, so a proof that
// crashes the engine takes down no service: the service's own (ReplayPool), or with Redis
// workers anywhere reading a stream.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hv::server {

class RedisClient;

class RoundBook {
  public:
    virtual ~RoundBook() = default;

    struct Round {
        std::string id;
        uint32_t seed = 0;
        int64_t expiresUnix = 0;
    };
    virtual Round create(const std::string& playerId, int64_t expiresUnix) = 0;

    enum class Claim { Ok, Unknown, Expired, Used };
    // Marks the player's round used; the seed it was handed out with on Ok. Unknown also when
    // the round is another player's.
    virtual Claim claim(const std::string& roundId, const std::string& playerId, int64_t nowUnix,
                        uint32_t& seed) = 0;
    // A round the game played offline, with a seed of its own, by the key of its recording: Ok
    // the first time the recording is seen (from any player, under any id), Used after.
    virtual Claim claimOffline(const std::string& recording, const std::string& playerId,
                               int64_t nowUnix) = 0;
};

// Rounds in a SQLite file (one service instance); throws StoreError when it cannot be opened.
std::unique_ptr<RoundBook> openSqliteRoundBook(const std::filesystem::path& file);
// Rounds in Redis, shared by every instance on it; recordings of offline rounds are remembered
// for `keepRecordingsSeconds`.
std::unique_ptr<RoundBook> openRedisRoundBook(const std::string& addresses,
                                              const std::string& prefix,
                                              int64_t keepRecordingsSeconds);

// Plays one proof (one line of JSON) again and returns the checker's answer line, or empty with
// `error` set when no checker could answer.
class RoundChecker {
  public:
    virtual ~RoundChecker() = default;
    virtual std::string check(const std::string& proofLine, std::string& error) = 0;
};

// With Redis: checks go into the stream `prefix`checks, which worker processes read as the
// consumer group "checkers" (runCheckWorker); each verdict comes back on a list of its own.
inline constexpr const char* kCheckStream = "checks";
inline constexpr const char* kCheckGroup = "checkers";
std::unique_ptr<RoundChecker> openStreamChecks(const std::string& addresses,
                                               const std::string& prefix, double timeoutSeconds);
void createCheckGroup(RedisClient& client, const std::string& stream);
// A worker: takes checks from the stream until `stop` says so, and those a dead worker left
// unanswered for `takeOverMs`; a check that has stopped three workers is dropped.
void runCheckWorker(const std::string& addresses, const std::string& prefix,
                    const std::string& consumer,
                    const std::function<std::string(const std::string&)>& check,
                    const std::function<bool()>& stop, int takeOverMs = 30000);

// Checker processes of this service's own.
class ReplayPool : public RoundChecker {
  public:
    // `program` is started `processes` times, on first use, and again when one dies.
    ReplayPool(std::filesystem::path program, int processes, double timeoutSeconds = 20);
    ~ReplayPool();
    ReplayPool(const ReplayPool&) = delete;
    ReplayPool& operator=(const ReplayPool&) = delete;

    // Plays one proof (one line of JSON) again and returns the checker's answer line, or
    // empty with `error` set when no checker could answer. Blocks while every process is busy.
    std::string check(const std::string& proofLine, std::string& error) override;

    struct Worker;  // one checker process and its pipes

  private:
    std::filesystem::path program_;
    double timeout_;
    std::mutex m_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Worker>> idle_;
    int free_ = 0;  // processes not yet started
};

}  // namespace hv::server
