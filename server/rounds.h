// Proven contest rounds on the service's side. RoundBook hands out rounds (an id and a seed,
// valid until an expiry) and lets each be used once; ReplayPool plays a round's proof again in
// checker processes (hoopvale-replay: the game's own engine, behaviours and content, headless),
// one proof at a time each, so a proof that crashes the engine takes down no service.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hv::server {

class RoundBook {
  public:
    // Rounds live in `file` (SQLite); throws StoreError when it cannot be opened.
    explicit RoundBook(const std::filesystem::path& file);
    ~RoundBook();
    RoundBook(const RoundBook&) = delete;
    RoundBook& operator=(const RoundBook&) = delete;

    struct Round {
        std::string id;
        uint32_t seed = 0;
        int64_t expiresUnix = 0;
    };
    Round create(const std::string& playerId, int64_t expiresUnix);

    enum class Claim { Ok, Unknown, Expired, Used };
    // Marks the player's round used; the seed it was handed out with on Ok. Unknown also when
    // the round is another player's.
    Claim claim(const std::string& roundId, const std::string& playerId, int64_t nowUnix,
                uint32_t& seed);
    // A round the game played offline, with a seed of its own, by the key of its recording: Ok
    // the first time the recording is seen (from any player, under any id), Used after.
    Claim claimOffline(const std::string& recording, const std::string& playerId, int64_t nowUnix);

  private:
    struct Db;
    std::unique_ptr<Db> db_;
};

class ReplayPool {
  public:
    // `program` is started `processes` times, on first use, and again when one dies.
    ReplayPool(std::filesystem::path program, int processes, double timeoutSeconds = 20);
    ~ReplayPool();
    ReplayPool(const ReplayPool&) = delete;
    ReplayPool& operator=(const ReplayPool&) = delete;

    // Plays one proof (one line of JSON) again and returns the checker's answer line, or
    // empty with `error` set when no checker could answer. Blocks while every process is busy.
    std::string check(const std::string& proofLine, std::string& error);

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
