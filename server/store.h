// Where the leaderboard service keeps players, sessions and scores. Two implementations give the
// same answers to the same sequence of calls: SQLite (one service instance, a file) and Redis
// (any number of stateless instances sharing one Redis or Redis Cluster).
//
// Ordering: higher value first; between equal values, whoever reached that value first. Each
// improvement of a best value draws the next number of one counter per statistic, and the lower
// number wins a tie. Positions are 0-based.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hv::server {

struct PlayerRecord {
    std::string playerId;
    std::optional<std::string> displayName;
};

struct SessionRecord {
    std::string playerId;
    int64_t expiresUnix = 0;  // refused from this second on
};

struct Entry {
    int64_t position = 0;
    std::string playerId;
    std::optional<std::string> displayName;
    int64_t value = 0;
    bool operator==(const Entry&) const = default;
};

// A storage failure (database unreachable, disk full): the request gets a 503.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Store {
  public:
    virtual ~Store() = default;

    // The player whose custom identifier hashes to `customHash`; with `create`, a new player
    // is made when none exists (`created` tells). Empty when absent and not created.
    virtual std::optional<PlayerRecord> login(const std::string& customHash, bool create,
                                              bool& created) = 0;
    virtual std::optional<PlayerRecord> player(const std::string& playerId) = 0;
    virtual void setDisplayName(const std::string& playerId, const std::string& name) = 0;

    // Session tickets are kept only as hashes.
    virtual void addSession(const std::string& ticketHash, const std::string& playerId,
                            int64_t expiresUnix) = 0;
    virtual std::optional<SessionRecord> session(const std::string& ticketHash,
                                                 int64_t nowUnix) = 0;

    // Keeps the better of the stored and the given value; true when the stored one changed.
    virtual bool submit(const std::string& statistic, const std::string& playerId,
                        int64_t value) = 0;
    virtual std::vector<Entry> top(const std::string& statistic, int64_t start, int count) = 0;
    // The player's position, empty when they have no value for the statistic.
    virtual std::optional<int64_t> position(const std::string& statistic,
                                            const std::string& playerId) = 0;

    // Flood limits: takes one token from the bucket named `bucket`, which refills at
    // `perSecond` up to `burst` tokens; false (nothing taken) when it is empty. Every service
    // instance on the same storage shares the buckets.
    virtual bool takeToken(const std::string& bucket, double perSecond, double burst) = 0;
    // Whether takeToken answers from this process's memory, without waiting on a server.
    virtual bool tokensInMemory() const { return false; }

    // Why acknowledged writes could be lost when the storage's server is killed (empty when
    // they cannot): checked once at start.
    virtual std::string durabilityProblem() { return {}; }
};

std::unique_ptr<Store> openSqliteStore(const std::string& file);
// `addresses` is HOST:PORT[,HOST:PORT...]: one Redis, or any nodes of a Redis Cluster (the
// rest of the cluster is learnt from them); keys start with `prefix`. A write that changes an
// account, a name, a session or a score is acknowledged only once a replica of its master has
// it, waiting at most `replicaWait` (0: never wait), when that master has replicas.
std::unique_ptr<Store> openRedisStore(
    const std::string& addresses, const std::string& prefix,
    std::chrono::milliseconds replicaWait = std::chrono::milliseconds(250));

}  // namespace hv::server
