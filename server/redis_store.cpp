// The Redis storage, on one Redis or a Redis Cluster: a sorted set per statistic, and plain keys
// for the custom-identifier index, each player's display name and the sessions (with an expiry).
// Several service instances may share one Redis; every update that reads before it writes runs as
// one server-side script, so two instances never interleave inside it.
//
// Key layout for a cluster: per-player keys carry no hash tag, so accounts, names and sessions
// spread over every shard; the keys of one statistic (its sorted set and its tie counter) share
// one hash tag, so the keep-best script that touches both stays on one slot and atomic. Writes
// that change an account, a name, a session or a score are acknowledged only once a replica has
// them (when the master has one), so a master lost right after an answer loses nothing.
//
// Stores written before names moved to per-player keys kept them in one hash; it is still read
// when a player has no key of their own yet.

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "server/pool.h"
#include "server/redis_cluster.h"
#include "server/secure.h"
#include "server/store.h"

namespace hv::server {

namespace {

// A sorted-set score packs the value and the tie-breaking sequence number: value * 2^32 plus
// (2^32 - 1 - seq), so higher values sort first and, among equal values, the lower sequence
// number. Values are limited to +-2^20 by the service, which keeps the score exact in a double.
constexpr double kSlot = 4294967296.0;

int64_t valueOf(double score) {
    return static_cast<int64_t>(std::floor(score / kSlot));
}

// Keeps the better of the stored and the new value. KEYS: sorted set, sequence counter.
// ARGV: player, value. Returns 1 when the stored value changed.
const char* const kSubmitScript = R"lua(
local old = redis.call('ZSCORE', KEYS[1], ARGV[1])
local v = tonumber(ARGV[2])
if old and v <= math.floor(tonumber(old) / 4294967296) then return 0 end
local seq = redis.call('INCR', KEYS[2])
redis.call('ZADD', KEYS[1], string.format('%.0f', v * 4294967296 + (4294967295 - seq)), ARGV[1])
return 1
)lua";

// A token bucket per key, shared by every instance: refills at ARGV[1] tokens a second up to
// ARGV[2]; takes one token when there is one. Redis's own clock, so instances' clocks never
// matter. The bucket expires once it would be full again. KEYS: bucket. Returns 1 when allowed.
const char* const kTokenScript = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) + tonumber(t[2]) / 1000000
local rate, burst = tonumber(ARGV[1]), tonumber(ARGV[2])
local b = redis.call('HMGET', KEYS[1], 'tokens', 'at')
local tokens, at = tonumber(b[1]), tonumber(b[2])
if not tokens then tokens, at = burst, now end
tokens = math.min(burst, tokens + math.max(0, now - at) * rate)
local ok = 0
if tokens >= 1 then tokens, ok = tokens - 1, 1 end
redis.call('HSET', KEYS[1], 'tokens', string.format('%.6f', tokens), 'at', string.format('%.6f', now))
redis.call('PEXPIRE', KEYS[1], math.ceil((burst - tokens) / rate * 1000) + 1000)
return ok
)lua";

std::string str(const redisReply* r) {
    return r && r->type == REDIS_REPLY_STRING ? std::string(r->str, r->len) : std::string();
}

class RedisStore : public Store {
    // Runs `body` on a pooled client; a client that failed is closed, not reused.
  private:
    template <class F>
    auto with(F&& body) {
        auto c = pool_.borrow();
        try {
            return body(*c);
        } catch (const StoreError&) {
            c.discard();
            throw;
        }
    }

  public:
    RedisStore(std::vector<RedisAddress> seeds, std::string prefix, RedisClientOptions options)
        : prefix_(std::move(prefix)),
          pool_([seeds, options] { return std::make_unique<RedisClient>(seeds, options); }) {
        auto c = pool_.borrow();
        for (const RedisReply& r : c->runOnEveryMaster({"SCRIPT", "LOAD", kSubmitScript}))
            submitSha_ = r.text();
        for (const RedisReply& r : c->runOnEveryMaster({"SCRIPT", "LOAD", kTokenScript}))
            tokenSha_ = r.text();
        legacyNames_ = c->run(legacyNamesKey(), {"EXISTS", legacyNamesKey()})->integer == 1;
    }

    std::optional<PlayerRecord> login(const std::string& customHash, bool create,
                                      bool& created) override {
        created = false;
        return with([&](RedisClient& c) -> std::optional<PlayerRecord> {
            const std::string key = prefix_ + "custom:" + customHash;
            std::string id = c.run(key, {"GET", key}).text();
            if (id.empty()) {
                if (!create) return std::nullopt;
                const std::string fresh = randomHex(8);
                RedisReply set = c.runDurable(key, {"SET", key, fresh, "NX"});
                if (set->type == REDIS_REPLY_STATUS) {
                    created = true;
                    id = fresh;
                } else {
                    id = c.run(key, {"GET", key}).text();  // another instance was quicker
                }
            }
            return PlayerRecord{id, nameOf(c, id)};
        });
    }

    std::optional<PlayerRecord> player(const std::string& playerId) override {
        return with([&](RedisClient& c) {
            return std::optional(PlayerRecord{playerId, nameOf(c, playerId)});
        });
    }

    void setDisplayName(const std::string& playerId, const std::string& name) override {
        with([&](RedisClient& c) {
            return c.runDurable(nameKey(playerId), {"SET", nameKey(playerId), name}).get();
        });
    }

    void addSession(const std::string& ticketHash, const std::string& playerId,
                    int64_t expiresUnix) override {
        const int64_t ttl =
            std::max<int64_t>(1, expiresUnix - static_cast<int64_t>(std::time(nullptr)));
        const std::string key = prefix_ + "session:" + ticketHash;
        with([&](RedisClient& c) {
            return c.runDurable(key, {"SET", key, playerId, "EX", std::to_string(ttl)}).get();
        });
    }

    std::optional<SessionRecord> session(const std::string& ticketHash, int64_t nowUnix) override {
        return with([&](RedisClient& c) -> std::optional<SessionRecord> {
            const std::string key = prefix_ + "session:" + ticketHash;
            std::string id = c.run(key, {"GET", key}).text();
            if (id.empty()) return std::nullopt;
            // The expiry to the second, rounded down: a copy kept in memory ends no later.
            const long long ms = c.run(key, {"PTTL", key})->integer;
            if (ms <= 0) return std::nullopt;
            return SessionRecord{id, nowUnix + ms / 1000};
        });
    }

    bool submit(const std::string& statistic, const std::string& playerId, int64_t value) override {
        return with([&](RedisClient& c) {
            return evalsha(c, submitSha_, kSubmitScript,
                           {board(statistic), seqKey(statistic), playerId, std::to_string(value)},
                           2, true) == 1;
        });
    }

    bool takeToken(const std::string& bucket, double perSecond, double burst) override {
        return with([&](RedisClient& c) {
            return evalsha(c, tokenSha_, kTokenScript,
                           {prefix_ + "flood:" + bucket, std::to_string(perSecond),
                            std::to_string(burst)},
                           1, false) == 1;
        });
    }

    // Every master must keep an append-only file: on a cluster, any of them may hold the
    // accounts and scores that a restart would otherwise lose.
    std::string durabilityProblem() override {
        return with([&](RedisClient& c) -> std::string {
            const auto masters = c.masters();
            const auto infos = c.runOnEveryMaster({"INFO", "persistence"});
            for (std::size_t i = 0; i < infos.size(); ++i) {
                if (infos[i].text().find("aof_enabled:1") != std::string::npos) continue;
                return "Redis" + (c.cluster() ? " at " + masters.at(i).text() : std::string()) +
                       " keeps its data without append-only persistence (appendonly no), so "
                       "killing it loses acknowledged writes: set 'appendonly yes' in its "
                       "configuration";
            }
            return {};
        });
    }

    std::vector<Entry> top(const std::string& statistic, int64_t start, int count) override {
        return with([&](RedisClient& c) {
            std::vector<Entry> out;
            if (count <= 0) return out;
            const std::string key = board(statistic);
            RedisReply r = c.run(key, {"ZREVRANGE", key, std::to_string(start),
                                       std::to_string(start + count - 1), "WITHSCORES"});
            if (r->type != REDIS_REPLY_ARRAY || r->elements == 0) return out;
            std::vector<std::string> keys;
            std::vector<std::vector<std::string>> gets;
            for (size_t i = 0; i + 1 < r->elements; i += 2) {
                Entry e;
                e.position = start + static_cast<int64_t>(out.size());
                e.playerId = str(r->element[i]);
                e.value = valueOf(std::strtod(str(r->element[i + 1]).c_str(), nullptr));
                keys.push_back(nameKey(e.playerId));
                gets.push_back({"GET", keys.back()});
                out.push_back(std::move(e));
            }
            // The names live on the players' own shards: one pipeline per node.
            const std::vector<RedisReply> names = c.runMany(keys, gets);
            for (size_t i = 0; i < out.size(); ++i) {
                if (names[i]->type == REDIS_REPLY_STRING)
                    out[i].displayName = names[i].text();
                else if (legacyNames_)
                    out[i].displayName = legacyName(c, out[i].playerId);
            }
            return out;
        });
    }

    std::optional<int64_t> position(const std::string& statistic,
                                    const std::string& playerId) override {
        return with([&](RedisClient& c) -> std::optional<int64_t> {
            const std::string key = board(statistic);
            RedisReply r = c.run(key, {"ZREVRANK", key, playerId});
            if (r->type != REDIS_REPLY_INTEGER) return std::nullopt;
            return r->integer;
        });
    }

  private:
    // Runs a stored script whose keys share the first key's slot; sends the script itself when
    // Redis's script cache was flushed (a restart, a failover). A durable run is acknowledged
    // only once a replica has it.
    static long long evalsha(RedisClient& c, const std::string& sha, const char* script,
                             const std::vector<std::string>& keysThenArgs, int keys, bool durable) {
        std::vector<std::string> args = {"EVALSHA", sha, std::to_string(keys)};
        args.insert(args.end(), keysThenArgs.begin(), keysThenArgs.end());
        const std::string& key = keysThenArgs.front();
        const auto run = [&] { return durable ? c.runDurable(key, args) : c.run(key, args); };
        try {
            return run()->integer;
        } catch (const StoreError& e) {
            if (std::string(e.what()).find("NOSCRIPT") == std::string::npos) throw;
            args[0] = "EVAL";
            args[1] = script;
            return run()->integer;
        }
    }

    std::string board(const std::string& statistic) const {
        return prefix_ + "{lb:" + statistic + "}:scores";
    }
    std::string seqKey(const std::string& statistic) const {
        return prefix_ + "{lb:" + statistic + "}:seq";
    }
    std::string nameKey(const std::string& playerId) const { return prefix_ + "name:" + playerId; }
    std::string legacyNamesKey() const { return prefix_ + "names"; }
    std::optional<std::string> legacyName(RedisClient& c, const std::string& id) {
        RedisReply r = c.run(legacyNamesKey(), {"HGET", legacyNamesKey(), id});
        if (r->type != REDIS_REPLY_STRING) return std::nullopt;
        return r.text();
    }
    std::optional<std::string> nameOf(RedisClient& c, const std::string& id) {
        RedisReply r = c.run(nameKey(id), {"GET", nameKey(id)});
        if (r->type == REDIS_REPLY_STRING) return r.text();
        if (legacyNames_) return legacyName(c, id);
        return std::nullopt;
    }

    std::string prefix_;
    Pool<RedisClient> pool_;
    std::string submitSha_;
    std::string tokenSha_;
    bool legacyNames_ = false;
};

}  // namespace

std::unique_ptr<Store> openRedisStore(const std::string& addresses, const std::string& prefix,
                                      std::chrono::milliseconds replicaWait) {
    RedisClientOptions options;
    options.replicaWait = replicaWait;
    return std::make_unique<RedisStore>(parseRedisAddresses(addresses), prefix, options);
}

}  // namespace hv::server
