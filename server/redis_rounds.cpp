// Proven rounds on Redis: the round book that every service instance on the same Redis shares,
// and checks handed to worker processes through a Redis stream with a consumer group.
#include <mutex>
#include <nlohmann/json.hpp>

#include "server/redis_cluster.h"
#include "server/rounds.h"
#include "server/secure.h"
#include "server/store.h"

namespace hv::server {

namespace {

// Claims a handed-out round: 0 unknown (or another player's), 1 claimed (and its seed),
// 2 expired, 3 used. One key, so it runs on whichever node holds it.
const char* kClaim = R"(
local r = redis.call('HMGET', KEYS[1], 'player', 'seed', 'expires', 'used')
if not r[1] or r[1] ~= ARGV[1] then return {0} end
if r[4] == '1' then return {3} end
if tonumber(r[3]) <= tonumber(ARGV[2]) then return {2} end
redis.call('HSET', KEYS[1], 'used', '1')
return {1, r[2]}
)";

class RedisRoundBook : public RoundBook {
  public:
    RedisRoundBook(const std::string& addresses, std::string prefix, int64_t keepRecordings)
        : prefix_(std::move(prefix)),
          keepRecordings_(keepRecordings),
          client_(parseRedisAddresses(addresses)) {}

    Round create(const std::string& playerId, int64_t expiresUnix) override {
        Round r;
        r.id = randomHex(16);
        r.seed = static_cast<uint32_t>(std::stoul(randomHex(4), nullptr, 16));
        r.expiresUnix = expiresUnix;
        const std::string key = roundKey(r.id);
        std::lock_guard lock(m_);
        client_.runDurable(key, {"HSET", key, "player", playerId, "seed", std::to_string(r.seed),
                                 "expires", std::to_string(expiresUnix), "used", "0"});
        // Kept a day past its expiry, so that a late proof hears "expired", not "unknown".
        client_.run(key, {"EXPIREAT", key, std::to_string(expiresUnix + 24 * 3600)});
        return r;
    }

    Claim claim(const std::string& roundId, const std::string& playerId, int64_t nowUnix,
                uint32_t& seed) override {
        const std::string key = roundKey(roundId);
        std::lock_guard lock(m_);
        RedisReply r =
            client_.runDurable(key, {"EVAL", kClaim, "1", key, playerId, std::to_string(nowUnix)});
        if (r->type != REDIS_REPLY_ARRAY || r->elements < 1) throw StoreError("rounds: bad reply");
        switch (r->element[0]->integer) {
            case 1:
                seed = static_cast<uint32_t>(
                    std::stoul(std::string(r->element[1]->str, r->element[1]->len)));
                return Claim::Ok;
            case 2:
                return Claim::Expired;
            case 3:
                return Claim::Used;
            default:
                return Claim::Unknown;
        }
    }

    Claim claimOffline(const std::string& recording, const std::string& playerId,
                       int64_t) override {
        const std::string key = prefix_ + "recording:" + recording;
        std::lock_guard lock(m_);
        // Kept as long as such a round could still come (it is refused as too old after).
        RedisReply r = client_.runDurable(
            key, {"SET", key, playerId, "NX", "EX", std::to_string(keepRecordings_)});
        return r->type == REDIS_REPLY_STATUS ? Claim::Ok : Claim::Used;
    }

  private:
    std::string roundKey(const std::string& id) const { return prefix_ + "round:" + id; }

    std::string prefix_;
    int64_t keepRecordings_;
    std::mutex m_;
    RedisClient client_;
};

// One connection per check waiting for its verdict (BLPOP holds it), kept for the next.
class StreamChecks : public RoundChecker {
  public:
    StreamChecks(std::string addresses, std::string prefix, double timeoutSeconds)
        : addresses_(std::move(addresses)),
          stream_(prefix + kCheckStream),
          replyPrefix_(prefix + "verdict:"),
          timeout_(timeoutSeconds) {
        // The group exists before the first check, so no check is missed by a worker that
        // starts later.
        RedisClient c(parseRedisAddresses(addresses_));
        createCheckGroup(c, stream_);
    }

    std::string check(const std::string& proofLine, std::string& error) override {
        std::unique_ptr<RedisClient> c = take();
        try {
            const std::string reply = replyPrefix_ + randomHex(12);
            c->run(stream_, {"XADD", stream_, "MAXLEN", "~", "100000", "*", "reply", reply, "proof",
                             proofLine});
            RedisReply r = c->run(reply, {"BLPOP", reply, std::to_string(timeout_)});
            if (r->type != REDIS_REPLY_ARRAY || r->elements != 2) {
                error = "no checker answered in time";
                giveBack(std::move(c));
                return {};
            }
            std::string verdict(r->element[1]->str, r->element[1]->len);
            giveBack(std::move(c));
            return verdict;
        } catch (const StoreError& e) {
            error = e.what();  // the connection is dropped with it
            return {};
        }
    }

  private:
    std::unique_ptr<RedisClient> take() {
        {
            std::lock_guard lock(m_);
            if (!idle_.empty()) {
                auto c = std::move(idle_.back());
                idle_.pop_back();
                return c;
            }
        }
        RedisClientOptions o;
        o.commandTimeout = std::chrono::milliseconds(static_cast<int64_t>(timeout_ * 1000) + 5000);
        return std::make_unique<RedisClient>(parseRedisAddresses(addresses_), o);
    }
    void giveBack(std::unique_ptr<RedisClient> c) {
        std::lock_guard lock(m_);
        idle_.push_back(std::move(c));
    }

    std::string addresses_, stream_, replyPrefix_;
    int timeout_;
    std::mutex m_;
    std::vector<std::unique_ptr<RedisClient>> idle_;
};

}  // namespace

void createCheckGroup(RedisClient& c, const std::string& stream) {
    try {
        c.run(stream, {"XGROUP", "CREATE", stream, kCheckGroup, "$", "MKSTREAM"});
    } catch (const StoreError& e) {
        if (std::string(e.what()).find("BUSYGROUP") == std::string::npos) throw;
    }
}

std::unique_ptr<RoundBook> openRedisRoundBook(const std::string& addresses,
                                              const std::string& prefix,
                                              int64_t keepRecordingsSeconds) {
    return std::make_unique<RedisRoundBook>(addresses, prefix, keepRecordingsSeconds);
}

std::unique_ptr<RoundChecker> openStreamChecks(const std::string& addresses,
                                               const std::string& prefix, double timeoutSeconds) {
    return std::make_unique<StreamChecks>(addresses, prefix, timeoutSeconds);
}

}  // namespace hv::server

namespace hv::server {

namespace {

const redisReply* field(const redisReply* entry, std::string_view name) {
    if (!entry || entry->type != REDIS_REPLY_ARRAY || entry->elements < 2) return nullptr;
    const redisReply* f = entry->element[1];
    if (!f || f->type != REDIS_REPLY_ARRAY) return nullptr;
    for (std::size_t i = 0; i + 1 < f->elements; i += 2)
        if (std::string_view(f->element[i]->str, f->element[i]->len) == name)
            return f->element[i + 1];
    return nullptr;
}

std::string text(const redisReply* r) {
    return r && r->str ? std::string(r->str, r->len) : std::string();
}

}  // namespace

void runCheckWorker(const std::string& addresses, const std::string& prefix,
                    const std::string& consumer,
                    const std::function<std::string(const std::string&)>& check,
                    const std::function<bool()>& stop, int takeOverMs) {
    RedisClientOptions o;
    o.commandTimeout = std::chrono::milliseconds(10000);
    RedisClient c(parseRedisAddresses(addresses), o);
    const std::string stream = prefix + kCheckStream;
    createCheckGroup(c, stream);
    while (!stop()) {
        // A check that another worker took and never answered (it died) is taken over once it
        // has waited `takeOverMs`; else the next new one, waiting up to 2 s for it.
        RedisReply taken = c.run(stream, {"XAUTOCLAIM", stream, kCheckGroup, consumer,
                                          std::to_string(takeOverMs), "0-0", "COUNT", "1"});
        const redisReply* entry = nullptr;
        if (taken->type == REDIS_REPLY_ARRAY && taken->elements >= 2 &&
            taken->element[1]->type == REDIS_REPLY_ARRAY && taken->element[1]->elements > 0)
            entry = taken->element[1]->element[0];
        RedisReply fresh;
        if (!entry) {
            fresh = c.run(stream, {"XREADGROUP", "GROUP", kCheckGroup, consumer, "COUNT", "1",
                                   "BLOCK", "2000", "STREAMS", stream, ">"});
            if (fresh->type != REDIS_REPLY_ARRAY || fresh->elements == 0) continue;
            const redisReply* s = fresh->element[0];
            if (s->type != REDIS_REPLY_ARRAY || s->elements < 2 ||
                s->element[1]->type != REDIS_REPLY_ARRAY || s->element[1]->elements == 0)
                continue;
            entry = s->element[1]->element[0];
        }
        if (entry->type != REDIS_REPLY_ARRAY || entry->elements < 1) continue;
        const std::string id = text(entry->element[0]);
        if (!fresh) {
            // Taken over: a proof that crashed the checkers it was handed to would go on
            // crashing them; after three, it is dropped (its service has answered 503 long ago).
            RedisReply p = c.run(stream, {"XPENDING", stream, kCheckGroup, id, id, "1"});
            if (p->type == REDIS_REPLY_ARRAY && p->elements == 1 &&
                p->element[0]->type == REDIS_REPLY_ARRAY && p->element[0]->elements >= 4 &&
                p->element[0]->element[3]->integer > 3) {
                c.run(stream, {"XACK", stream, kCheckGroup, id});
                c.run(stream, {"XDEL", stream, id});
                continue;
            }
        }
        const std::string reply = text(field(entry, "reply"));
        const std::string proof = text(field(entry, "proof"));
        if (!reply.empty()) {
            const std::string verdict = check(proof);
            c.run(reply, {"RPUSH", reply, verdict});
            c.run(reply, {"EXPIRE", reply, "60"});  // no one waits for it any more after that
        }
        c.run(stream, {"XACK", stream, kCheckGroup, id});
        c.run(stream, {"XDEL", stream, id});
    }
}

}  // namespace hv::server
