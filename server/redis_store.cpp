// The Redis storage: a sorted set per statistic, a hash of display names, plain keys for the
// custom-identifier index and for sessions (with an expiry). Several service instances may share
// one Redis; every update that reads before it writes runs as one server-side script, so two
// instances never interleave inside it. The keys of one statistic share a hash tag, so the script
// also runs on Redis Cluster.
#include <hiredis/hiredis.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "server/pool.h"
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

struct Reply {
    redisReply* r = nullptr;
    explicit Reply(void* p) : r(static_cast<redisReply*>(p)) {}
    ~Reply() {
        if (r) freeReplyObject(r);
    }
    Reply(Reply&& o) noexcept : r(o.r) { o.r = nullptr; }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
};

class Conn {
  public:
    Conn(const std::string& host, int port) {
        timeval tv{2, 0};
        c_ = redisConnectWithTimeout(host.c_str(), port, tv);
        if (!c_ || c_->err) {
            std::string msg = c_ ? c_->errstr : "out of memory";
            if (c_) redisFree(c_);
            c_ = nullptr;
            throw StoreError("cannot reach Redis at " + host + ":" + std::to_string(port) + ": " +
                             msg);
        }
        redisSetTimeout(c_, timeval{5, 0});
    }
    ~Conn() {
        if (c_) redisFree(c_);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Runs a command given as separate arguments (binary-safe: no argument is ever parsed as
    // part of the command text).
    Reply run(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const auto& a : args) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        Reply reply(redisCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lens.data()));
        if (!reply.r) throw StoreError(std::string("Redis: ") + c_->errstr);
        if (reply.r->type == REDIS_REPLY_ERROR)
            throw StoreError("Redis: " + std::string(reply.r->str, reply.r->len));
        return reply;
    }

  private:
    redisContext* c_ = nullptr;
};

std::string str(const redisReply* r) {
    return r && r->type == REDIS_REPLY_STRING ? std::string(r->str, r->len) : std::string();
}

class RedisStore : public Store {
    // Runs `body` on a pooled connection; a connection that failed is closed, not reused.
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
    RedisStore(std::string host, int port, std::string prefix)
        : prefix_(std::move(prefix)),
          pool_([host, port] { return std::make_unique<Conn>(host, port); }) {
        auto c = pool_.borrow();
        submitSha_ = str(c->run({"SCRIPT", "LOAD", kSubmitScript}).r);
        tokenSha_ = str(c->run({"SCRIPT", "LOAD", kTokenScript}).r);
    }

    std::optional<PlayerRecord> login(const std::string& customHash, bool create,
                                      bool& created) override {
        created = false;
        return with([&](Conn& c) -> std::optional<PlayerRecord> {
            const std::string key = prefix_ + "custom:" + customHash;
            std::string id = str(c.run({"GET", key}).r);
            if (id.empty()) {
                if (!create) return std::nullopt;
                const std::string fresh = randomHex(8);
                Reply set = c.run({"SET", key, fresh, "NX"});
                if (set.r->type == REDIS_REPLY_STATUS) {
                    created = true;
                    id = fresh;
                } else {
                    id = str(c.run({"GET", key}).r);  // another instance was quicker
                }
            }
            return PlayerRecord{id, nameOf(c, id)};
        });
    }

    std::optional<PlayerRecord> player(const std::string& playerId) override {
        return with([&](Conn& c) {
            return std::optional(PlayerRecord{playerId, nameOf(c, playerId)});
        });
    }

    void setDisplayName(const std::string& playerId, const std::string& name) override {
        with([&](Conn& c) {
            return c.run({"HSET", prefix_ + "names", playerId, name}).r != nullptr;
        });
    }

    void addSession(const std::string& ticketHash, const std::string& playerId,
                    int64_t expiresUnix) override {
        const int64_t ttl =
            std::max<int64_t>(1, expiresUnix - static_cast<int64_t>(std::time(nullptr)));
        with([&](Conn& c) {
            return c.run({"SET", prefix_ + "session:" + ticketHash, playerId, "EX",
                          std::to_string(ttl)})
                       .r != nullptr;
        });
    }

    std::optional<SessionRecord> session(const std::string& ticketHash, int64_t nowUnix) override {
        return with([&](Conn& c) -> std::optional<SessionRecord> {
            const std::string key = prefix_ + "session:" + ticketHash;
            std::string id = str(c.run({"GET", key}).r);
            if (id.empty()) return std::nullopt;
            // The expiry to the second, rounded down: a copy kept in memory ends no later.
            const long long ms = c.run({"PTTL", key}).r->integer;
            if (ms <= 0) return std::nullopt;
            return SessionRecord{id, nowUnix + ms / 1000};
        });
    }

    bool submit(const std::string& statistic, const std::string& playerId, int64_t value) override {
        return with([&](Conn& c) {
            return evalsha(c, submitSha_, kSubmitScript,
                           {board(statistic), seqKey(statistic), playerId, std::to_string(value)},
                           2) == 1;
        });
    }

    bool takeToken(const std::string& bucket, double perSecond, double burst) override {
        return with([&](Conn& c) {
            return evalsha(c, tokenSha_, kTokenScript,
                           {prefix_ + "flood:" + bucket, std::to_string(perSecond),
                            std::to_string(burst)},
                           1) == 1;
        });
    }

    std::string durabilityProblem() override {
        return with([&](Conn& c) -> std::string {
            const std::string info = str(c.run({"INFO", "persistence"}).r);
            if (info.find("aof_enabled:1") != std::string::npos) return {};
            return "Redis keeps its data without append-only persistence (appendonly no), so "
                   "killing it loses acknowledged writes: set 'appendonly yes' in its "
                   "configuration";
        });
    }

    std::vector<Entry> top(const std::string& statistic, int64_t start, int count) override {
        return with([&](Conn& c) {
            std::vector<Entry> out;
            if (count <= 0) return out;
            Reply r = c.run({"ZREVRANGE", board(statistic), std::to_string(start),
                             std::to_string(start + count - 1), "WITHSCORES"});
            if (r.r->type != REDIS_REPLY_ARRAY || r.r->elements == 0) return out;
            std::vector<std::string> names = {"HMGET", prefix_ + "names"};
            for (size_t i = 0; i + 1 < r.r->elements; i += 2) {
                Entry e;
                e.position = start + static_cast<int64_t>(out.size());
                e.playerId = str(r.r->element[i]);
                e.value = valueOf(std::strtod(str(r.r->element[i + 1]).c_str(), nullptr));
                names.push_back(e.playerId);
                out.push_back(std::move(e));
            }
            Reply n = c.run(names);
            for (size_t i = 0; i < out.size() && i < n.r->elements; ++i) {
                if (n.r->element[i]->type == REDIS_REPLY_STRING)
                    out[i].displayName = str(n.r->element[i]);
            }
            return out;
        });
    }

    std::optional<int64_t> position(const std::string& statistic,
                                    const std::string& playerId) override {
        return with([&](Conn& c) -> std::optional<int64_t> {
            Reply r = c.run({"ZREVRANK", board(statistic), playerId});
            if (r.r->type != REDIS_REPLY_INTEGER) return std::nullopt;
            return r.r->integer;
        });
    }

  private:
    // Runs a stored script; sends the script itself when Redis's script cache was flushed (a
    // restart).
    static long long evalsha(Conn& c, const std::string& sha, const char* script,
                             const std::vector<std::string>& keysThenArgs, int keys) {
        std::vector<std::string> args = {"EVALSHA", sha, std::to_string(keys)};
        args.insert(args.end(), keysThenArgs.begin(), keysThenArgs.end());
        try {
            return c.run(args).r->integer;
        } catch (const StoreError& e) {
            if (std::string(e.what()).find("NOSCRIPT") == std::string::npos) throw;
            args[0] = "EVAL";
            args[1] = script;
            return c.run(args).r->integer;
        }
    }

    std::string board(const std::string& statistic) const {
        return prefix_ + "{lb:" + statistic + "}:scores";
    }
    std::string seqKey(const std::string& statistic) const {
        return prefix_ + "{lb:" + statistic + "}:seq";
    }
    std::optional<std::string> nameOf(Conn& c, const std::string& id) {
        Reply r = c.run({"HGET", prefix_ + "names", id});
        if (r.r->type != REDIS_REPLY_STRING) return std::nullopt;
        return str(r.r);
    }

    std::string prefix_;
    Pool<Conn> pool_;
    std::string submitSha_;
    std::string tokenSha_;
};

}  // namespace

std::unique_ptr<Store> openRedisStore(const std::string& address, const std::string& prefix) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        throw StoreError("--redis wants HOST:PORT, not '" + address + "'");
    char* end = nullptr;
    const long port = std::strtol(address.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535)
        throw StoreError("--redis: '" + address.substr(colon + 1) + "' is not a port");
    return std::make_unique<RedisStore>(address.substr(0, colon), static_cast<int>(port), prefix);
}

}  // namespace hv::server
