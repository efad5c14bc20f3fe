// The Redis client of the leaderboard storage; see redis_cluster.h.
#include "server/redis_cluster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "server/store.h"

namespace hv::server {

namespace {

// Entry i is the CRC remainder of the single byte i, worked out bit by bit at compile time so that
// crc16() needs one lookup per byte. For i = 1 the value starts as 0x0100, seven shifts make it
// 0x8000, and the eighth pushes the top bit out and leaves 0x1021.
constexpr std::array<uint16_t, 256> makeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        table[i] = crc;
    }
    return table;
}
constexpr auto kCrcTable = makeCrcTable();

// compare() clamps the count to the length of the string, so a string shorter than the prefix
// simply compares unequal.
bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A MOVED or ASK error: "MOVED 3999 127.0.0.1:6381".
bool parseRedirect(const std::string& error, int& slot, RedisAddress& to) {
    const auto a = error.find(' ');
    const auto b = error.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) return false;
    slot = std::atoi(error.c_str() + a + 1);
    const std::string addr = error.substr(b + 1);
    // The last colon, because an IPv6 host has colons of its own.
    const auto colon = addr.rfind(':');
    if (colon == std::string::npos || slot < 0 || slot >= kClusterSlots) return false;
    to.host = addr.substr(0, colon);
    to.port = std::atoi(addr.c_str() + colon + 1);
    return to.port > 0;
}

// Errors after which the same command may succeed a moment later, on the same or another node.
bool transient(const std::string& error) {
    // Redis puts the error code first in the message, so comparing the prefix is enough. READONLY
    // belongs here because it is what a replica answers to a write, for instance just after a
    // failover has swapped roles.
    for (std::string_view p : {"TRYAGAIN", "CLUSTERDOWN", "LOADING", "MASTERDOWN", "READONLY"})
        if (startsWith(error, p)) return true;
    return false;
}

using Clock = std::chrono::steady_clock;

}  // namespace

// The CRC16 that Redis Cluster uses to place keys: start value 0, highest bit first. It has to
// agree with the servers bit for bit, or each command would go to the wrong node first. The text
// "123456789" gives 0x31c3.
uint16_t crc16(std::string_view data) {
    uint16_t crc = 0;
    for (unsigned char c : data)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ c) & 0xff]);
    return crc;
}

// Only the text between the first '{' and the next '}' is hashed, when there is any, so "{u1}:a"
// and "{u1}:b" share a slot and can be used in one multi-key command. With "{}x", or without a
// closing brace, the whole key counts. The mask serves as a modulo because the number of slots is
// a power of two: "123456789" lands in slot 0x31c3 = 12739.
int keySlot(std::string_view key) {
    const auto open = key.find('{');
    if (open != std::string_view::npos) {
        const auto close = key.find('}', open + 1);
        if (close != std::string_view::npos && close > open + 1)
            key = key.substr(open + 1, close - open - 1);
    }
    return crc16(key) & (kClusterSlots - 1);
}

// Throws StoreError on the first malformed entry, so the caller gets either the complete list or
// nothing. An empty list or a trailing comma leaves an empty entry, which is refused as well.
std::vector<RedisAddress> parseRedisAddresses(const std::string& list) {
    if (startsWith(list, "unix:")) {
        const std::string path = list.substr(5);
        if (path.empty() || path.front() != '/' || path.find(',') != std::string::npos)
            throw StoreError("--redis unix: wants the absolute path of one socket, not '" + list +
                             "'");
        // Port 0 marks a Unix socket whose path is in the host field; connect() tells the two
        // kinds apart by it. TCP entries can't collide with it, since port 0 is refused below.
        return {{path, 0}};
    }
    std::vector<RedisAddress> out;
    std::size_t start = 0;
    while (true) {
        const auto comma = list.find(',', start);
        // For "a:7000,b:7001" the first pass takes the six characters before the comma and moves
        // start to 7; the second finds no comma, takes the rest and ends the loop.
        const std::string one =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto colon = one.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == one.size())
            throw StoreError("--redis wants HOST:PORT[,HOST:PORT...] or unix:PATH, not '" + list +
                             "'");
        char* end = nullptr;
        const long port = std::strtol(one.c_str() + colon + 1, &end, 10);
        // strtol() stops at the first character that is no digit, so checking the end pointer
        // catches a port such as "63x9".
        if (*end != '\0' || port <= 0 || port > 65535)
            throw StoreError("--redis: '" + one.substr(colon + 1) + "' is not a port");
        out.push_back({one.substr(0, colon), static_cast<int>(port)});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Built from the stored length, so values with NUL bytes survive. Integers, arrays and a missing
// reply give an empty string, which a caller can't tell from an empty value without looking at the
// type.
std::string RedisReply::text() const {
    if (!r_ || (r_->type != REDIS_REPLY_STRING && r_->type != REDIS_REPLY_STATUS &&
                r_->type != REDIS_REPLY_ERROR))
        return {};
    return std::string(r_->str, r_->len);
}

// Tries the seeds in order until one settles how to work: a Redis without cluster mode becomes
// node 0 and receives everything, while a cluster node has to supply a slot map. Throws StoreError
// listing the trouble with each seed when none will do. No method here takes a lock, so a client
// may be used by one thread at a time.
RedisClient::RedisClient(std::vector<RedisAddress> seeds, RedisClientOptions options)
    : seeds_(std::move(seeds)), options_(options), slotMaster_(kClusterSlots, -1) {
    std::string problems;
    for (const RedisAddress& seed : seeds_) {
        const int n = nodeIndex(seed);
        redisContext* c = connect(n);
        if (!c) {
            problems += (problems.empty() ? "" : "; ") + seed.text();
            continue;
        }
        RedisReply info(redisCommand(c, "INFO cluster"));
        if (!info || info.isError()) {
            // The error text lives in the context, so it has to be copied before drop() frees it.
            problems += (problems.empty() ? "" : "; ") + seed.text() + ": " +
                        (info ? info.text() : std::string(c->errstr));
            drop(n);
            continue;
        }
        cluster_ = info.text().find("cluster_enabled:1") != std::string::npos;
        if (!cluster_) {
            // One Redis: node 0 takes everything; wait on replicas only if it has some.
            if (n != 0) std::swap(nodes_[0], nodes_[n]);
            RedisReply repl(redisCommand(nodes_[0].context, "INFO replication"));
            const std::string t = repl.text();
            const auto at = t.find("connected_slaves:");
            // The 17 is the length of "connected_slaves:", so the number is read right behind it.
            // A reply without that field counts as no replicas, and waitForReplica() then returns
            // at once.
            replicasOfMaster_[0] = at == std::string::npos ? 0 : std::atoi(t.c_str() + at + 17);
            return;
        }
        if (refreshSlots()) return;
        problems += (problems.empty() ? "" : "; ") + seed.text() + ": no slot map";
    }
    // A constructor that throws never gets its destructor run, so the open connections must be
    // freed here.
    for (Node& node : nodes_)
        if (node.context) redisFree(node.context);
    throw StoreError("cannot reach Redis at " + problems);
}

RedisClient::~RedisClient() {
    for (Node& node : nodes_)
        if (node.context) redisFree(node.context);
}

// Finds or adds a node without connecting to it. The slot map and the replica counts refer to
// nodes by index, so entries are not removed afterwards. Adding one may move the vector, so no
// reference into nodes_ may be held across a call.
int RedisClient::nodeIndex(const RedisAddress& a) {
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].address == a) return static_cast<int>(i);
    nodes_.push_back({a, nullptr});
    return static_cast<int>(nodes_.size()) - 1;
}

// Returns the open connection of the node, or opens a new one if there is none or the old one has
// failed. Null means the node can't be reached now; nothing is thrown, so callers can turn to
// another node.
redisContext* RedisClient::connect(int node) {
    Node& n = nodes_[node];
    if (n.context && n.context->err == 0) return n.context;
    drop(node);
    // Splits milliseconds into the two fields of a timeval: 1500 ms becomes 1 s and 500000 µs.
    const auto ms = [](std::chrono::milliseconds d) {
        return timeval{static_cast<time_t>(d.count() / 1000),
                       static_cast<suseconds_t>(d.count() % 1000 * 1000)};
    };
    redisContext* c =
        n.address.port == 0
            ? redisConnectUnixWithTimeout(n.address.host.c_str(), ms(options_.connectTimeout))
            : redisConnectWithTimeout(n.address.host.c_str(), n.address.port,
                                      ms(options_.connectTimeout));
    // hiredis returns null only when it can't allocate a context; other failures come as a context
    // with err set, which still has to be freed.
    if (!c || c->err) {
        if (c) redisFree(c);
        return nullptr;
    }
    // From here on a command that gets no answer in time yields a null reply, which callers treat
    // as a lost connection.
    redisSetTimeout(c, ms(options_.commandTimeout));
    n.context = c;
    return c;
}

// Closes the connection but keeps the node's entry and index, so that connect() can open it again
// later. Calling it on a node without a connection does nothing.
void RedisClient::drop(int node) {
    if (nodes_[node].context) redisFree(nodes_[node].context);
    nodes_[node].context = nullptr;
}

// Takes the map from the first node that answers CLUSTER SLOTS with an array. If none does, it
// returns false and leaves the old map in place. True does not promise that every slot has a
// master, so callers look at masterOf() again.
bool RedisClient::refreshSlots() {
    // Ask the masters we know first, then the seeds, then anyone else we have met.
    std::vector<int> order;
    for (int m : std::set<int16_t>(slotMaster_.begin(), slotMaster_.end()))
        if (m >= 0) order.push_back(m);
    // Has to come before the loop over all nodes, because nodeIndex() may add entries that the
    // loop should cover.
    for (const RedisAddress& s : seeds_)
        order.push_back(nodeIndex(s));
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i)
        order.push_back(i);
    std::set<int> tried;
    for (int n : order) {
        // The order names many nodes two or three times; each is asked only once.
        if (!tried.insert(n).second) continue;
        redisContext* c = connect(n);
        if (!c) continue;
        RedisReply r(redisCommand(c, "CLUSTER SLOTS"));
        if (!r) {
            drop(n);
            continue;
        }
        if (r->type != REDIS_REPLY_ARRAY) continue;
        // A copy, because nodeIndex() below may grow nodes_ and move the address it came from.
        const std::string askedHost = nodes_[n].address.host;
        // Built aside and moved in at the end. Slots that no range covers stay at -1, meaning no
        // known master.
        std::vector<int16_t> slots(kClusterSlots, -1);
        std::map<int, int> replicas;
        for (std::size_t i = 0; i < r->elements; ++i) {
            const redisReply* range = r->element[i];
            // Each entry holds the first slot, the last slot, the master and then any replicas, so
            // fewer than three elements name no master.
            if (range->type != REDIS_REPLY_ARRAY || range->elements < 3) continue;
            const auto endpoint = [&](const redisReply* e, RedisAddress& a) {
                if (e->type != REDIS_REPLY_ARRAY || e->elements < 2) return false;
                a.host = e->element[0]->type == REDIS_REPLY_STRING
                             ? std::string(e->element[0]->str, e->element[0]->len)
                             : std::string();
                // Redis reports "?" when a node does not know the name it should be reached by, so
                // there is nothing to connect to.
                if (a.host == "?") return false;
                if (a.host.empty()) a.host = askedHost;  // the node we asked
                a.port = static_cast<int>(e->element[1]->integer);
                return a.port > 0;
            };
            RedisAddress master;
            if (!endpoint(range->element[2], master)) continue;
            const int m = nodeIndex(master);
            int live = 0;
            for (std::size_t k = 3; k < range->elements; ++k) {
                RedisAddress replica;
                if (endpoint(range->element[k], replica)) ++live;
            }
            // A master with several ranges lists its replicas in each of them, so the largest
            // count is kept, not the sum: two ranges with the same single replica give 1.
            replicas[m] = std::max(replicas[m], live);
            const long long lo = range->element[0]->integer, hi = range->element[1]->integer;
            for (long long s = std::max(0LL, lo); s <= hi && s < kClusterSlots; ++s)
                slots[s] = static_cast<int16_t>(m);
        }
        slotMaster_ = std::move(slots);
        replicasOfMaster_ = std::move(replicas);
        return true;
    }
    return false;
}

// The index of the node to ask for a slot, or -1 when the map has no master for it.
int RedisClient::masterOf(int slot) const {
    return cluster_ ? slotMaster_[slot] : 0;
}

// Sends one command to the master of the slot and keeps at it through redirects, lost connections
// and passing errors, until a reply comes or the retry budget is spent; then it throws StoreError
// with the latest problem. After a lost connection the command is sent again although the server
// may have run it already, so callers must pass commands that bear repeating.
RedisReply RedisClient::runOn(int slot, const std::vector<std::string>& args, int* tookNode) {
    // These pointers refer into args, which stays unchanged for the whole call, so they serve for
    // each attempt.
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    const auto deadline = Clock::now() + options_.retryBudget;
    auto backoff = std::chrono::milliseconds(20);
    int node = masterOf(slot);
    bool asking = false;
    int redirects = 0;
    std::string problem;
    while (true) {
        if (node < 0 && refreshSlots()) node = masterOf(slot);
        if (node < 0) {
            problem = "Redis: no node serves hash slot " + std::to_string(slot);
        } else if (redisContext* c = connect(node); !c) {
            problem = "cannot reach Redis at " + nodes_[node].address.text();
            drop(node);
            // The master may have been replaced while it was down; a fresh map lets the next
            // attempt go to its successor.
            if (cluster_) refreshSlots();
        } else {
            // ASKING allows just the next command on this connection to touch a slot that is still
            // being imported, so nothing may be sent between the two.
            if (asking) RedisReply(redisCommand(c, "ASKING"));
            RedisReply r(
                redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
            if (!r) {
                problem = "Redis at " + nodes_[node].address.text() + ": " + c->errstr;
                drop(node);
                if (cluster_) refreshSlots();
            } else if (!r.isError()) {
                // Reports the node that really ran the command, which after redirects may differ
                // from the first one; runDurable() depends on that.
                if (tookNode) *tookNode = node;
                return r;
            } else {
                const std::string error = r.text();
                int movedSlot = 0;
                RedisAddress to;
                const bool moved = startsWith(error, "MOVED ");
                if (cluster_ && (moved || startsWith(error, "ASK ")) &&
                    parseRedirect(error, movedSlot, to)) {
                    // Redirects are followed at once, without the pause or the time check below,
                    // so this count is what ends a loop between nodes that point at each other.
                    // Sixteen are followed and the seventeenth throws.
                    if (++redirects > 16) throw StoreError("Redis: too many redirects: " + error);
                    node = nodeIndex(to);
                    // ASK concerns this one command while the slot is being moved, so the map
                    // stays as it is; MOVED means the slot has a new owner for good.
                    asking = !moved;
                    if (moved) {
                        // Entered before the refresh, so that the new owner is remembered even if
                        // no node hands out a map.
                        slotMaster_[movedSlot] = static_cast<int16_t>(node);
                        // One moved slot usually means a reshard or failover: learn them all.
                        refreshSlots();
                        node = masterOf(slot) >= 0 ? masterOf(slot) : node;
                    }
                    continue;
                }
                // Other errors, such as a wrong type or a bad argument, would come back the same
                // each time, so they are thrown at once. Outside a cluster that includes
                // redirects.
                if (!transient(error)) throw StoreError("Redis: " + error);
                problem = "Redis: " + error;
                if (cluster_) refreshSlots();
            }
        }
        // Wait a little and try again, within the budget: a failover takes a few seconds.
        if (Clock::now() + backoff > deadline) throw StoreError(problem);
        std::this_thread::sleep_for(backoff);
        // The pauses run 20, 40, 80, 160 and then 200 ms each. The check above throws as soon as
        // the next pause would pass the deadline, so no time is slept away for nothing.
        backoff = std::min(backoff * 2, std::chrono::milliseconds(200));
        // Starts over from the map, which may have changed meanwhile; a redirect by ASK held only
        // for the attempt that failed.
        node = masterOf(slot);
        asking = false;
    }
}

// Throws StoreError unless a replica has confirmed the write in time. The write itself is not
// undone: it stays on the master, and the caller merely can't count on it surviving a failover.
void RedisClient::waitForReplica(int node) {
    // Besides switching the wait off, this keeps a timeout of 0 from reaching WAIT, where it would
    // mean waiting forever.
    if (options_.replicaWait.count() <= 0) return;
    const auto it = replicasOfMaster_.find(node);
    if (it == replicasOfMaster_.end() || it->second == 0) return;
    // Takes the existing connection and does not call connect(): WAIT covers the writes made on
    // its own connection, so a new one would confirm nothing about this write.
    redisContext* c = nodes_[node].context;
    RedisReply r(
        c ? redisCommand(c, "WAIT 1 %lld", static_cast<long long>(options_.replicaWait.count()))
          : nullptr);
    if (!r) {
        drop(node);
        throw StoreError("Redis at " + nodes_[node].address.text() +
                         " went away before a replica confirmed the write");
    }
    // WAIT answers with the number of replicas that have caught up, and 0 when the time ran out
    // first.
    if (r->type != REDIS_REPLY_INTEGER || r->integer < 1)
        throw StoreError("Redis at " + nodes_[node].address.text() +
                         ": no replica confirmed the write within " +
                         std::to_string(options_.replicaWait.count()) + " ms");
}

RedisReply RedisClient::run(std::string_view key, const std::vector<std::string>& args) {
    return runOn(keySlot(key), args, nullptr);
}

// For writes that must be on a replica before they are acknowledged. A StoreError can therefore
// also follow a write that the master has carried out.
RedisReply RedisClient::runDurable(std::string_view key, const std::vector<std::string>& args) {
    int node = -1;
    RedisReply r = runOn(keySlot(key), args, &node);
    waitForReplica(node);
    return r;
}

// Sends the commands grouped by master, each group in one round trip, and returns the replies in
// the order of the commands. keys[i] routes commands[i], so there must be a key for each command.
// The groups run one after another and failed commands last, so the commands must not depend on
// each other's order.
std::vector<RedisReply> RedisClient::runMany(
    const std::vector<std::string>& keys, const std::vector<std::vector<std::string>>& commands) {
    std::vector<RedisReply> out(commands.size());
    std::map<int, std::vector<std::size_t>> byNode;
    for (std::size_t i = 0; i < commands.size(); ++i)
        byNode[masterOf(keySlot(keys[i]))].push_back(i);
    std::vector<std::size_t> again;
    for (auto& [node, items] : byNode) {
        redisContext* c = node >= 0 ? connect(node) : nullptr;
        if (!c) {
            // A node that is unknown or can't be reached is left to run(), which refreshes the map
            // and retries.
            again.insert(again.end(), items.begin(), items.end());
            continue;
        }
        for (std::size_t i : items) {
            std::vector<const char*> argv;
            std::vector<size_t> lens;
            for (const auto& a : commands[i]) {
                argv.push_back(a.data());
                lens.push_back(a.size());
            }
            // This only copies the command into the output buffer of the connection; the first
            // redisGetReply() below sends the whole batch. The argument arrays may therefore go
            // out of scope here.
            redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data());
        }
        bool broken = false;
        for (std::size_t i : items) {
            void* p = nullptr;
            // Replies come in the order of sending. After the first failure the connection is not
            // read again: if the third of five replies fails, the first two are kept and the last
            // three commands are repeated.
            if (broken || redisGetReply(c, &p) != REDIS_OK) {
                broken = true;
                again.push_back(i);
                continue;
            }
            out[i] = RedisReply(p);
            // Lasting errors are repeated too; run() then throws, and the replies already gathered
            // are lost with it.
            if (out[i].isError()) again.push_back(i);  // a redirect or a passing failure
        }
        if (broken) drop(node);
    }
    // Whatever the pipeline could not answer goes one by one, with redirects and retries.
    for (std::size_t i : again)
        out[i] = run(keys[i], commands[i]);
    return out;
}

// For commands that concern a whole node rather than a key. The replies follow the order of
// masters(). If one master fails with a StoreError, those before it have already run the command.
std::vector<RedisReply> RedisClient::runOnEveryMaster(const std::vector<std::string>& args) {
    std::vector<RedisReply> out;
    for (const RedisAddress& m : masters()) {
        // Any key that the master serves routes the command to it.
        const int node = nodeIndex(m);
        int slot = 0;
        if (cluster_)
            while (slot < kClusterSlots && slotMaster_[slot] != node)
                ++slot;
        out.push_back(runOn(slot, args, nullptr));
    }
    return out;
}

// The set reduces the map to one entry per master, ordered by node index, and the -1 of unserved
// slots is left out.
std::vector<RedisAddress> RedisClient::masters() const {
    if (!cluster_) return {nodes_[0].address};
    std::vector<RedisAddress> out;
    for (int m : std::set<int16_t>(slotMaster_.begin(), slotMaster_.end()))
        if (m >= 0) out.push_back(nodes_[m].address);
    return out;
}

}  // namespace hv::server
