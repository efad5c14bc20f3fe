// A Redis client that speaks to one Redis or to a Redis Cluster through hiredis. Given one or more
// seed addresses it asks the first node that answers whether it runs in cluster mode; on a
// cluster it learns which master serves each of the 16384 hash slots, sends each command to the
// master of its key's slot, follows MOVED (refreshing the map) and ASK redirects, and reconnects
// when a node goes away, retrying within a time budget so that a failover costs a short wait
// rather than an error. On a single Redis every command goes to that node.
//
// A client is not shared between threads: the storage keeps a pool of them.
#pragma once

#include <hiredis/hiredis.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hv::server {

constexpr int kClusterSlots = 16384;

// CRC16 (the XMODEM variant) of `data`, as Redis Cluster hashes keys.
uint16_t crc16(std::string_view data);
// The hash slot of `key`: when the key holds a non-empty {tag}, only the tag is hashed, so keys
// that share a tag share a slot.
int keySlot(std::string_view key);

struct RedisAddress {
    std::string host;  // with port 0: the path of a Unix socket
    int port = 0;
    std::string text() const {
        return port == 0 ? "unix:" + host : host + ":" + std::to_string(port);
    }
    bool operator==(const RedisAddress&) const = default;
};
// Parses HOST:PORT[,HOST:PORT...], or unix:PATH for one Redis on a Unix socket; throws
// StoreError naming what is wrong.
std::vector<RedisAddress> parseRedisAddresses(const std::string& list);

// An owned hiredis reply.
class RedisReply {
  public:
    RedisReply() = default;
    explicit RedisReply(void* p) : r_(static_cast<redisReply*>(p)) {}
    ~RedisReply() {
        if (r_) freeReplyObject(r_);
    }
    RedisReply(RedisReply&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    RedisReply& operator=(RedisReply&& o) noexcept {
        std::swap(r_, o.r_);
        return *this;
    }
    RedisReply(const RedisReply&) = delete;
    RedisReply& operator=(const RedisReply&) = delete;
    const redisReply* operator->() const { return r_; }
    const redisReply* get() const { return r_; }
    explicit operator bool() const { return r_ != nullptr; }
    // The text of a string or status reply; empty for anything else.
    std::string text() const;
    bool isError() const { return r_ && r_->type == REDIS_REPLY_ERROR; }

  private:
    redisReply* r_ = nullptr;
};

struct RedisClientOptions {
    std::chrono::milliseconds connectTimeout{2000};
    std::chrono::milliseconds commandTimeout{5000};
    // How long one command may keep retrying while nodes are unreachable or a failover runs.
    std::chrono::milliseconds retryBudget{4000};
    // After a write that must survive a master's loss: how long to wait for a replica to confirm
    // it (0: do not wait). Only masters that have a replica are waited on.
    std::chrono::milliseconds replicaWait{250};
};

class RedisClient {
  public:
    // Connects to the first seed that answers; throws StoreError when none does.
    RedisClient(std::vector<RedisAddress> seeds, RedisClientOptions options = {});
    ~RedisClient();
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    bool cluster() const { return cluster_; }

    // Runs a command whose keys all lie in the slot of `key` (binary-safe arguments). A Redis
    // error reply is thrown as StoreError; so is a node that stays unreachable past the budget.
    RedisReply run(std::string_view key, const std::vector<std::string>& args);
    // As run(), then waits until a replica of the node that took the write has it too; throws
    // StoreError when none confirms in time, so the caller answers "try again" rather than
    // acknowledging a write that a failover could lose.
    RedisReply runDurable(std::string_view key, const std::vector<std::string>& args);
    // Runs several single-key commands, pipelined per node; the replies come in order. Keys are
    // given per command.
    std::vector<RedisReply> runMany(const std::vector<std::string>& keys,
                                    const std::vector<std::vector<std::string>>& commands);
    // Runs a keyless command on every master (SCRIPT LOAD, CONFIG GET); the replies in the
    // order of the masters.
    std::vector<RedisReply> runOnEveryMaster(const std::vector<std::string>& args);

    // The masters as the client knows them now.
    std::vector<RedisAddress> masters() const;

  private:
    struct Node {
        RedisAddress address;
        redisContext* context = nullptr;
    };
    int nodeIndex(const RedisAddress& a);
    redisContext* connect(int node);
    void drop(int node);
    bool refreshSlots();
    int masterOf(int slot) const;
    RedisReply runOn(int slot, const std::vector<std::string>& args, int* tookNode);
    void waitForReplica(int node);

    std::vector<RedisAddress> seeds_;
    RedisClientOptions options_;
    bool cluster_ = false;
    std::vector<Node> nodes_;
    std::vector<int16_t> slotMaster_;      // node index per slot, -1 unknown
    std::map<int, int> replicasOfMaster_;  // node index -> number of live replicas
};

}  // namespace hv::server
