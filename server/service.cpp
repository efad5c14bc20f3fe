/*
 * Answers the leaderboard's HTTP requests: logins, scores, names, top lists and contest rounds.
 * The HTTP server calls back into handleQuick(), which answers from memory or declines, and
 * handle(), which checks flood limits, ticket and body before it runs the route's method on the
 * store. Those methods report bad input by throwing a Refusal, which handle() turns into an error
 * answer. Sessions and top-list pages are cached in memory, each under its own mutex, and a
 * finished write empties the page cache. observe() counts answers for /metrics and writes the
 * access log.
 */
#include "server/service.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "platform/core/utf8.h"
#include "server/secure.h"

namespace hv::server {

using nlohmann::json;

namespace {

int64_t unixNow() {
    return static_cast<int64_t>(std::time(nullptr));
}

// Replaces bytes that are not UTF-8; the library's default would throw while the answer is being
// written.
std::string text(const json& body) {
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

HttpResponse answer(int status, std::string body) {
    HttpResponse res;
    res.status = status;
    res.body = std::move(body);
    return res;
}

HttpResponse answer(int status, const json& body) {
    return answer(status, text(body));
}

// Hands over a shared text, so one cached page can serve many answers without being copied.
HttpResponse answer(int status, std::shared_ptr<const std::string> body) {
    HttpResponse res;
    res.status = status;
    res.sharedBody = std::move(body);
    return res;
}

// `code` is the fixed word a client can test for, `message` the sentence for people.
HttpResponse refusal(const Refusal& r) {
    return answer(r.status, {{"error", r.code}, {"errorMessage", r.message}});
}

// An address, an IPv4 one written as IPv6 (::ffff:a.b.c.d) taken as the IPv4 one.
std::optional<boost::asio::ip::address> parseAddress(std::string_view text) {
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(std::string(text), ec);
    // An error code is used instead of the throwing overload, as the text may come straight from a
    // request header.
    if (ec) return std::nullopt;
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

// An address in its one canonical text form, or empty when the text is none.
std::string canonicalAddress(std::string_view text) {
    const auto a = parseAddress(text);
    return a ? a->to_string() : std::string();
}

// Appends `s` as a JSON string. Printable ASCII, what paths, methods and addresses nearly always
// are, goes in as it is; anything else takes the JSON library's escaping, which also replaces
// bytes that are not UTF-8.
void appendJsonString(std::string& out, std::string_view s) {
    if (std::all_of(s.begin(), s.end(),
                    [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; })) {
        out += '"';
        out += s;
        out += '"';
        return;
    }
    out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Appends the time now as 2024-05-01T12:34:56.789Z. The text of the second is made once a
// second per thread, not for every line.
void appendUtcMillis(std::string& out) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    thread_local int64_t second = -1;
    thread_local char stamp[32];
    // Example: 1714566896789 ms gives second 1714566896, printed as 2024-05-01T12:34:56, and the
    // remainder 789 becomes ".789Z". Both buffers are thread-local, so no lock is needed.
    if (ms / 1000 != second) {
        second = ms / 1000;
        const std::time_t t = static_cast<std::time_t>(second);
        std::tm tm{};
        gmtime_r(&t, &tm);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    }
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03dZ", static_cast<int>(ms % 1000));
    out += stamp;
    out += frac;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The routes /metrics counts by; anything else is "other", so a client cannot add series.
const char* routeLabel(const std::string& path) {
    for (const char* known : {"/v1/login", "/v1/statistics", "/v1/display-name", "/v1/leaderboard",
                              "/v1/leaderboard/around", "/v1/rounds/start", "/v1/rounds/finish",
                              "/v1/health", "/metrics"})
        if (path == known) return known;
    return "other";
}

// Newlines are refused along with other punctuation, and topListKey() depends on that to separate
// its parts.
bool validStatistic(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        // The cast matters: isalnum is undefined for the negative values a plain char can take.
        return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '_' || c == '-';
    });
}

bool validCustomId(const std::string& s) {
    if (s.size() < 16 || s.size() > 128) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

json entryJson(const Entry& e) {
    json j = {{"position", e.position}, {"playerId", e.playerId}, {"value", e.value}};
    // A player without a name gets no "displayName" at all, rather than an empty or null one.
    if (e.displayName) j["displayName"] = *e.displayName;
    return j;
}

// Field readers that refuse a wrong type with a message naming the field.
const json& field(const json& body, const char* name) {
    // A missing field and an explicit null look the same to callers. The result refers into `body`
    // or to this static value, so `body` has to outlive it.
    static const json absent;
    auto it = body.find(name);
    return it == body.end() ? absent : *it;
}

std::string stringField(const json& body, const char* name) {
    const json& v = field(body, name);
    if (!v.is_string()) throw Refusal{400, "InvalidRequest", std::string(name) + " must be text"};
    return v.get<std::string>();
}

bool boolField(const json& body, const char* name, bool fallback) {
    const json& v = field(body, name);
    if (v.is_null()) return fallback;
    if (!v.is_boolean())
        throw Refusal{400, "InvalidRequest", std::string(name) + " must be true or false"};
    return v.get<bool>();
}

// Both bounds are allowed values. The fallback stands in for a missing or null field only: a wrong
// type is still refused, and so is 10.0, which JSON parsing keeps as a floating-point number.
// Without a fallback the field is required.
int64_t intField(const json& body, const char* name, int64_t lo, int64_t hi,
                 std::optional<int64_t> fallback = std::nullopt) {
    const json& v = field(body, name);
    if (v.is_null() && fallback) return *fallback;
    if (!v.is_number_integer())
        throw Refusal{400, "InvalidRequest", std::string(name) + " must be a whole number"};
    const int64_t n = v.get<int64_t>();
    if (n < lo || n > hi)
        throw Refusal{400, "InvalidRequest",
                      std::string(name) + " must lie between " + std::to_string(lo) + " and " +
                          std::to_string(hi)};
    return n;
}

std::string statisticField(const json& body, const char* name) {
    std::string s = stringField(body, name);
    if (!validStatistic(s))
        throw Refusal{400, "InvalidStatistic",
                      "a statistic name is 1-64 letters, digits, spaces, '_' or '-'"};
    return s;
}

}  // namespace

// Reads ADDRESS or ADDRESS/PREFIX; without a prefix the range is that single address. On bad input
// `problem` gets a sentence fit to show to whoever configured it, and nothing is returned.
std::optional<AddressRange> AddressRange::parse(std::string_view text, std::string& problem) {
    const auto slash = text.find('/');
    const std::string_view addressText = text.substr(0, slash);
    const auto address = parseAddress(addressText);
    // A '%' introduces an IPv6 zone, which a range has no place to keep.
    if (!address || addressText.find('%') != std::string_view::npos) {
        problem = "'" + std::string(text) +
                  "' is neither an IP address nor a network written ADDRESS/PREFIX";
        return std::nullopt;
    }
    AddressRange r;
    r.v4_ = address->is_v4();
    const int bits = r.v4_ ? 32 : 128;
    if (r.v4_) {
        const auto b = address->to_v4().to_bytes();
        // An IPv4 address fills the first four bytes; `v4_` tells how many of them count.
        std::copy(b.begin(), b.end(), r.bytes_.begin());
    } else {
        r.bytes_ = address->to_v6().to_bytes();
    }
    // An IPv4 network written as IPv6 (::ffff:10.0.0.0/104) counts 96 bits fewer.
    const bool mapped = r.v4_ && addressText.find(':') != std::string_view::npos;
    r.prefix_ = bits;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        // Stays -1 for anything but one to three digits, so the range check below also catches
        // text and empty prefixes. Three digits at most keep stoi from overflowing. In the mapped
        // form 104 becomes 8, while 90 becomes -6 and is refused.
        int prefix = -1;
        if (!digits.empty() && digits.size() <= 3 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            prefix = std::stoi(std::string(digits)) - (mapped ? 96 : 0);
        if (prefix < 0 || prefix > bits) {
            problem = "'" + std::string(text) + "': the prefix length must be a number from " +
                      (mapped  ? "96 to 128"
                       : r.v4_ ? "0 to 32"
                               : "0 to 128");
            return std::nullopt;
        }
        r.prefix_ = prefix;
    }
    // Bits beyond the prefix would be ignored; set, they are most likely a typing mistake.
    AddressRange network = r;
    // Clears the bits from the prefix to the end. With prefix 12 the first is bit 12: byte 1, mask
    // 0x08, so byte 0 is kept and the low half of byte 1 is cleared. Any difference from the
    // original means that a bit was set there.
    for (int bit = r.prefix_; bit < bits; ++bit)
        network.bytes_[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    if (network.bytes_ != r.bytes_) {
        const std::string base =
            r.v4_ ? boost::asio::ip::address_v4(boost::asio::ip::address_v4::bytes_type{
                                                    network.bytes_[0], network.bytes_[1],
                                                    network.bytes_[2], network.bytes_[3]})
                        .to_string()
                  : boost::asio::ip::address_v6(network.bytes_).to_string();
        problem = "'" + std::string(text) + "' has bits set past its prefix; the network is " +
                  base + "/" + std::to_string(r.prefix_);
        return std::nullopt;
    }
    return r;
}

// Compares the leading `prefix_` bits. The families must match, and parseAddress() has already
// turned mapped IPv6 into IPv4, so a client seen in either form is compared alike. Prefix 0
// accepts any address of its family; text that is no address matches nothing.
bool AddressRange::contains(std::string_view text) const {
    const auto address = parseAddress(text);
    if (!address || address->is_v4() != v4_) return false;
    std::array<uint8_t, 16> b{};
    if (v4_) {
        const auto v4 = address->to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), b.begin());
    } else {
        b = address->to_v6().to_bytes();
    }
    for (int bit = 0; bit < prefix_; ++bit) {
        const auto mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        if ((b[bit / 8] & mask) != (bytes_[bit / 8] & mask)) return false;
    }
    return true;
}

// Returns the reason a name is refused, or empty when it may be used. Decoding and control
// characters are judged on the way through, so those are reported ahead of a wrong length.
std::string displayNameProblem(const std::string& name) {
    std::size_t chars = 0;
    bool onlySpaces = true;
    for (std::size_t i = 0; i < name.size();) {
        const std::optional<Utf8Char> ch = decodeUtf8(name, i);
        if (!ch) return "the name is not valid UTF-8 text";
        const uint32_t cp = ch->codePoint;
        // Covers the ASCII controls, DEL, the C1 controls and the Unicode line and paragraph
        // separators, which could break a list's layout.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029)
            return "the name may not hold control characters";
        if (cp != ' ') onlySpaces = false;
        ++chars;
        i += ch->length;
    }
    if (chars == 0) return "the name is empty";
    // Counts code points, not bytes: 24 two-byte letters take 48 bytes and still pass.
    if (chars > 24) return "the name is longer than 24 characters";
    if (onlySpaces) return "the name is only spaces";
    return {};
}

// Sets everything up in order of need: settings are checked, then the logs opened so that later
// steps can write to them, then the store, the rounds and the checker. The HTTP server comes last
// because its callbacks use all of these. Nothing listens until bind(). A setting that cannot work
// throws StoreError and stops the start.
Service::Service(ServiceConfig config) : config_(std::move(config)) {
    if (config_.minScore > config_.maxScore || config_.minScore < -kScoreLimit ||
        config_.maxScore > kScoreLimit)
        throw StoreError("the score range must lie within -" + std::to_string(kScoreLimit) +
                         " .. " + std::to_string(kScoreLimit) + ", lowest first");
    for (const std::string& proxy : config_.trustedProxies) {
        std::string problem;
        auto range = AddressRange::parse(proxy, problem);
        // One bad entry ends the start; skipping it would quietly attribute that proxy's clients
        // to the proxy's own address.
        if (!range) throw StoreError("--trusted-proxy " + problem);
        trustedProxies_.push_back(*range);
    }
    auto openLog = [](const std::filesystem::path& file, std::ofstream& out) {
        std::error_code ec;
        // The error code is ignored on purpose: if the folder could not be made, opening the file
        // fails and is reported just below.
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        out.open(file, std::ios::app);
        if (!out) throw StoreError("cannot write the log file " + file.string());
    };
    if (!config_.logFile.empty()) openLog(config_.logFile, logFile_);
    if (!config_.accessLogFile.empty()) openLog(config_.accessLogFile, accessLog_);
    if (config_.redis.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(config_.dataDir, ec);
        const auto file = config_.dataDir / "leaderboard.sqlite";
        store_ = openSqliteStore(file.string());
        log("storage: SQLite " + file.string());
    } else {
        store_ = openRedisStore(config_.redis, config_.redisPrefix,
                                std::chrono::milliseconds(config_.redisReplicaWaitMs));
        // Storage that could lose writes stops the start unless the operator accepted it, and then
        // the log still carries the warning.
        if (std::string problem = store_->durabilityProblem(); !problem.empty()) {
            if (!config_.acceptDataLoss)
                throw StoreError(problem + " (or start with --accept-data-loss)");
            log("warning: " + problem + "; started anyway (--accept-data-loss)");
        }
        log("storage: Redis " + config_.redis);
    }
    // hardware_concurrency() may return 0 when the count is unknown.
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    if (config_.checkStream && config_.redis.empty())
        throw StoreError("checks through a Redis stream need --redis");
    // Without a checker or a check stream, `rounds_` and `replays_` stay null, and
    // postStatistics() reads a null `replays_` as "no proven scores".
    if (!config_.checker.empty() || config_.checkStream) {
        // Rounds are kept beside the store: in the SQLite file's folder, or in Redis, where
        // every instance sees them.
        if (config_.redis.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(config_.dataDir, ec);
            rounds_ = openSqliteRoundBook(config_.dataDir / "rounds.sqlite");
        } else {
            // The days become seconds with two to spare: 7 days give 9 * 86400 = 777600. Widening
            // to 64 bits first keeps a large setting from overflowing an int.
            rounds_ = openRedisRoundBook(config_.redis, config_.redisPrefix,
                                         (int64_t{config_.offlineRoundDays} + 2) * 24 * 3600);
        }
        if (config_.checkStream) {
            replays_ = openStreamChecks(config_.redis, config_.redisPrefix, 20);
            log("proven scores: rounds are played again by workers on the Redis stream " +
                config_.redisPrefix + kCheckStream);
        } else {
            replays_ = std::make_unique<ReplayPool>(
                config_.checker, config_.checkers > 0 ? config_.checkers : cores);
            log("proven scores: rounds are played again by " + config_.checker.string());
        }
        // A round's recording is a few kilobytes a minute of play; a whole round fits.
        config_.maxBodyBytes = std::max<std::size_t>(config_.maxBodyBytes, 256 * 1024);
    }
    HttpLimits limits;
    limits.listen = config_.listen;
    limits.port = config_.port;
    // Half the cores, within 1 to 8: one core gives 0, raised to 1, and 32 cores give 16, lowered
    // to 8.
    limits.ioThreads = config_.ioThreads > 0 ? config_.ioThreads : std::clamp(cores / 2, 1, 8);
    // Storage calls block their thread: enough of them to keep Redis or SQLite busy.
    limits.workers = config_.threads > 0 ? config_.threads : std::clamp(2 * cores, 4, 64);
    limits.maxConnections = config_.maxConnections;
    limits.backlog = config_.backlog;
    limits.requestSeconds = config_.requestSeconds;
    limits.idleSeconds = config_.idleSeconds;
    limits.maxBodyBytes = config_.maxBodyBytes;
    http_ = std::make_unique<HttpServer>(
        limits, [this](const HttpRequest& req) { return handle(req); },
        [this](const HttpRequest& req) { return handleQuick(req); },
        [this](const HttpRequest& req, int status, double seconds) {
            observe(req, status, seconds);
        });
}

// Stops the server and joins its thread before any member goes, since the callbacks use the store
// and the caches.
Service::~Service() {
    stop();
}

namespace {

// The time now as 2024-05-01T12:34:56Z, for the service log.
std::string utcStamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return stamp;
}

}  // namespace

void Service::log(const std::string& line) {
    // Without a log file each call returns here, so callers need not ask whether logging is on.
    if (!logFile_.is_open()) return;
    const std::string stamp = utcStamp();
    std::lock_guard lock(logMutex_);
    logFile_ << stamp << ' ' << line << '\n';
    // Flushed line by line, so the last lines before a crash reach the file; the busier access log
    // is flushed once a second at most instead.
    logFile_.flush();
}

int Service::bind(std::string& error) {
    const int port = http_->bind(error);
    if (port > 0) log("listening on " + config_.listen + ":" + std::to_string(port));
    return port;
}

void Service::serve() {
    http_->run();
}

// serve() blocks until the server stops, so it gets a thread of its own. Binding happens on the
// caller's thread first, so the port or the error is known on return.
int Service::startInBackground(std::string& error) {
    const int port = bind(error);
    if (port < 0) return -1;
    thread_ = std::thread([this] { serve(); });
    return port;
}

// May be called again, as the destructor does: the thread is joined once, and resetting `floods_`
// keeps the closing line from being logged twice. The access log is flushed after the join, when
// the background thread can add no more lines.
void Service::stop() {
    if (http_) http_->stop();
    if (thread_.joinable()) thread_.join();
    flushAccessLog(true);
    if (floods_ > 0) log("refused " + std::to_string(floods_.load()) + " flooding requests");
    floods_ = 0;
}

// Finds the player a ticket belongs to, first in memory and then in the store. The shared lock is
// released before the store is asked, so a slow lookup holds up nobody. Two threads may look up
// the same ticket at once; both then write the record they found.
std::optional<std::string> Service::sessionOf(const std::string& ticketHash, int64_t now) {
    {
        std::shared_lock lock(sessionsMutex_);
        if (auto it = sessions_.find(ticketHash);
            it != sessions_.end() && it->second.expiresUnix > now)
            return it->second.playerId;
    }
    auto record = store_->session(ticketHash, now);
    if (!record || record->expiresUnix <= now) return std::nullopt;
    std::unique_lock lock(sessionsMutex_);
    // Emptying the whole map at the limit is crude but loses nothing: the sessions are still in
    // the store and return on their next use.
    if (sessions_.size() > 100000) sessions_.clear();
    // Kept here until the ticket's own expiry, so it is refused from that second on.
    sessions_[ticketHash] = *record;
    return record->playerId;
}

// The first half of sessionOf() without its fall-back to the store, for callers that must not
// wait. It promises nothing about later: handle() looks the session up again.
bool Service::sessionInMemory(const std::string& ticketHash, int64_t now) {
    std::shared_lock lock(sessionsMutex_);
    auto it = sessions_.find(ticketHash);
    return it != sessions_.end() && it->second.expiresUnix > now;
}

// Works out whose request this is, for flood limits and logs. With no proxy configured the
// forwarding headers are ignored and the peer's address is the answer.
std::string Service::clientAddress(const HttpRequest& req) const {
    const std::string peer = canonicalAddress(req.peer);
    if (!trustedProxy(peer)) return peer;
    // Every X-Forwarded-For header in order, read from the right: each trusted proxy appended
    // the address it saw, so the first untrusted one from the right is the client. What lies
    // left of it came from the client and proves nothing.
    std::vector<std::string_view> hops;
    for (const auto& [name, value] : req.headers) {
        // The length is compared first because std::equal reads as many characters of the literal
        // as the name has.
        if (name.size() != 15 || !std::equal(name.begin(), name.end(), "x-forwarded-for",
                                             [](char a, char b) { return std::tolower(a) == b; }))
            continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            hops.push_back(trim(rest.substr(0, comma)));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    // Example: the header "C, A, P" with P a configured proxy and A not. P is taken and the walk
    // goes on, A is taken and ends it, and C is not looked at. If all hops are proxies, the
    // leftmost one is the result; with no usable hop, the peer is.
    std::string client = peer;
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        const std::string hop = canonicalAddress(*it);
        if (hop.empty()) break;  // not an address: trust nothing further left
        client = hop;
        if (!trustedProxy(hop)) break;
    }
    return client;
}

bool Service::trustedProxy(std::string_view address) const {
    return std::any_of(trustedProxies_.begin(), trustedProxies_.end(),
                       [&](const AddressRange& r) { return r.contains(address); });
}

// Called with the status and duration of an answered request. It updates the counters for
// /metrics, then adds a line to the access log if there is one. The two locks are taken one after
// the other, not nested, so metrics never wait for the file.
void Service::observe(const HttpRequest& req, int status, double seconds) {
    const std::string route = req.method.empty() ? "other" : routeLabel(req.path);
    {
        std::lock_guard lock(metricsMutex_);
        ++answered_[{route, status}];
        Latency& l = latency_[route];
        std::size_t i = 0;
        // A time equal to a bound falls into that bound's bucket, as the "le" label requires. One
        // past the last bound leaves `i` at kBuckets.size(), the slot metrics() prints as "+Inf".
        while (i < kBuckets.size() && seconds > kBuckets[i])
            ++i;
        ++l.counts[i];
        l.sum += seconds;
    }
    // Health checks come every few seconds from every balancer: counted, not logged.
    if (!accessLog_.is_open()) return;
    if (req.path == "/v1/health") {
        // Health checks still drive the timed flush, so lines from the last real request do not
        // sit in the buffer while nothing else arrives.
        flushAccessLog(false);
        return;
    }
    // No header, no body, no query: tickets and identifiers never reach this file.
    std::string line;
    line.reserve(160);
    line += "{\"time\":\"";
    appendUtcMillis(line);
    line += "\",\"client\":";
    appendJsonString(line, clientAddress(req));
    line += ",\"method\":";
    // Method and path are cut so that a client cannot make the log line as long as it likes. A cut
    // through a multi-byte character is repaired by the replacing escape.
    appendJsonString(line, std::string_view(req.method).substr(0, 16));
    line += ",\"path\":";
    appendJsonString(line, std::string_view(req.path).substr(0, 64));
    line += ",\"status\":";
    line += std::to_string(status);
    line += ",\"ms\":";
    char number[32];
    // Keeps two decimals of a millisecond: 0.0123456 s becomes 1234.56, rounds to 1235 and is
    // written as 12.35.
    const double ms = std::round(seconds * 1e5) / 100;
    line.append(number, std::to_chars(number, number + sizeof number, ms).ptr);
    line += ",\"bytesIn\":";
    line += std::to_string(req.body.size());
    line += "}\n";
    {
        std::lock_guard lock(accessMutex_);
        accessLog_ << line;
    }
    flushAccessLog(false);
}

// Writes buffered lines to disk at most once a second, or at once when `always` is set. There is
// no timer: lines wait for the next request or for stop().
void Service::flushAccessLog(bool always) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(accessMutex_);
    if (!accessLog_.is_open() || (!always && now - accessFlushed_ < std::chrono::seconds(1)))
        return;
    accessLog_.flush();
    accessFlushed_ = now;
}

// Builds the text Prometheus reads. `metricsMutex_` is held from the first counter to the end, so
// the buckets, sum and count of a route belong together; observe() waits meanwhile. Labels need no
// escaping because routeLabel() yields fixed names.
std::string Service::metrics() const {
    std::string out;
    auto add = [&](const std::string& s) { out += s; };
    auto fmt = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.6g", v);
        return std::string(b);
    };
    const HttpCounters& c = http_->counters();
    add("# HELP hoopvale_http_requests_total Requests answered, by route and status.\n"
        "# TYPE hoopvale_http_requests_total counter\n");
    std::lock_guard lock(metricsMutex_);
    for (const auto& [key, n] : answered_)
        add("hoopvale_http_requests_total{route=\"" + key.first + "\",status=\"" +
            std::to_string(key.second) + "\"} " + std::to_string(n) + "\n");
    add("# HELP hoopvale_http_request_duration_seconds Time from a request's head to its "
        "answer.\n# TYPE hoopvale_http_request_duration_seconds histogram\n");
    for (const auto& [route, l] : latency_) {
        uint64_t total = 0;
        for (std::size_t i = 0; i <= kBuckets.size(); ++i) {
            // Buckets are stored apart but printed as running totals: counts 3, 2, 1 come out as
            // 3, 5, 6. The last total is also the count printed below.
            total += l.counts[i];
            const std::string le = i < kBuckets.size() ? fmt(kBuckets[i]) : "+Inf";
            add("hoopvale_http_request_duration_seconds_bucket{route=\"" + route + "\",le=\"" + le +
                "\"} " + std::to_string(total) + "\n");
        }
        add("hoopvale_http_request_duration_seconds_sum{route=\"" + route + "\"} " + fmt(l.sum) +
            "\n");
        add("hoopvale_http_request_duration_seconds_count{route=\"" + route + "\"} " +
            std::to_string(total) + "\n");
    }
    add("# HELP hoopvale_rate_limited_total Requests refused by a flood limit.\n"
        "# TYPE hoopvale_rate_limited_total counter\n"
        "hoopvale_rate_limited_total{by=\"address\"} " +
        std::to_string(floodsByAddress_.load()) +
        "\n"
        "hoopvale_rate_limited_total{by=\"ticket\"} " +
        std::to_string(floodsByTicket_.load()) + "\n");
    add("# HELP hoopvale_connections_refused_total Connections refused beyond the cap.\n"
        "# TYPE hoopvale_connections_refused_total counter\n"
        "hoopvale_connections_refused_total " +
        std::to_string(c.overCap.load()) + "\n");
    add("# HELP hoopvale_connections_timed_out_total Connections closed at a deadline.\n"
        "# TYPE hoopvale_connections_timed_out_total counter\n"
        "hoopvale_connections_timed_out_total " +
        std::to_string(c.timedOut.load()) + "\n");
    add("# HELP hoopvale_connections_accepted_total Connections accepted.\n"
        "# TYPE hoopvale_connections_accepted_total counter\n"
        "hoopvale_connections_accepted_total " +
        std::to_string(c.accepted.load()) + "\n");
    add("# HELP hoopvale_open_connections Connections open now.\n"
        "# TYPE hoopvale_open_connections gauge\n"
        "hoopvale_open_connections " +
        std::to_string(c.open.load()) + "\n");
    return out;
}

namespace {

struct Route {
    const char* method;
    const char* path;
    bool needsTicket;
    // A pointer to the method that does the work; for a route without a ticket `playerId` is
    // empty.
    json (Service::*run)(const json& body, const std::string& playerId);
    bool changesBoards = false;  // may change a top list's entries or names
};

// The leaderboard's requests: each reads its JSON body and the player the ticket belongs to
// (none for login) and answers JSON or throws a Refusal.
const Route kRoutes[] = {
    {"POST", "/v1/login", false, &Service::login},
    {"POST", "/v1/statistics", true, &Service::postStatistics, true},
    {"POST", "/v1/display-name", true, &Service::postDisplayName, true},
    {"POST", "/v1/leaderboard", true, &Service::topList},
    {"POST", "/v1/leaderboard/around", true, &Service::aroundPlayer},
    {"POST", "/v1/rounds/start", true, &Service::startRound},
    {"POST", "/v1/rounds/finish", true, &Service::finishRound, true},
};

}  // namespace

// Turns a device's identifier into a session. Storage receives hashes of both the identifier and
// the ticket, so its contents cannot be used to log in; the ticket itself leaves in this answer
// alone.
json Service::login(const json& body, const std::string&) {
    const std::string customId = stringField(body, "customId");
    if (!validCustomId(customId))
        throw Refusal{400, "InvalidCustomId",
                      "the custom identifier is 16-128 letters, digits, '_' or '-'"};
    const bool create = boolField(body, "createAccount", false);
    const bool profile = boolField(body, "getPlayerProfile", false);
    bool created = false;
    auto player = store_->login(sha256Hex(customId), create, created);
    // An unknown identifier makes an account only if the client asked for it; otherwise the answer
    // is 404.
    if (!player) throw Refusal{404, "AccountNotFound", "no account has this identifier"};
    // 32 random bytes, sent as 64 hex digits.
    const std::string ticket = randomHex(32);
    store_->addSession(sha256Hex(ticket), player->playerId, unixNow() + config_.sessionSeconds);
    if (created) log("new player");
    json out = {
        {"playerId", player->playerId}, {"sessionTicket", ticket}, {"newlyCreated", created}};
    if (profile) {
        json p = {{"playerId", player->playerId}};
        if (player->displayName) p["displayName"] = *player->displayName;
        out["profile"] = p;
    }
    return out;
}

// Takes 1 to 10 scores. The whole list is checked before the first one is submitted, so a mistake
// in the third leaves the first two unsaved as well.
json Service::postStatistics(const json& body, const std::string& playerId) {
    const json& list = field(body, "statistics");
    if (!list.is_array() || list.empty() || list.size() > 10)
        throw Refusal{400, "InvalidRequest", "statistics must be a list of 1-10 updates"};
    std::vector<std::pair<std::string, int64_t>> updates;
    for (const json& u : list) {
        if (!u.is_object())
            throw Refusal{400, "InvalidRequest", "each statistic update is an object"};
        std::string name = statisticField(u, "name");
        const json& v = field(u, "value");
        if (!v.is_number_integer())
            throw Refusal{400, "InvalidRequest", "value must be a whole number"};
        // Compare as a double first: a huge number would not fit in 64 bits.
        const double d = v.get<double>();
        if (d < static_cast<double>(config_.minScore) || d > static_cast<double>(config_.maxScore))
            throw Refusal{400, "ScoreOutOfRange",
                          "a score lies between " + std::to_string(config_.minScore) + " and " +
                              std::to_string(config_.maxScore)};
        updates.emplace_back(std::move(name), v.get<int64_t>());
    }
    json changed = json::array();
    for (auto& [name, value] : updates) {
        // With proven scores the contest's statistic is believed only up to the best round the
        // checker has played again.
        if (replays_ && name == config_.provenStatistic) {
            // Example: a claimed 50 with a proven best of 42 is submitted as 42. The request is
            // not refused, and the answer reports what the store made of the lowered value.
            const int64_t best = provenBest(name, playerId);
            if (value > best) {
                log("statistic " + std::to_string(value) + " capped at the proven best " +
                    std::to_string(best) + " for player " + playerId);
                value = best;
            }
        }
        changed.push_back(store_->submit(name, playerId, value));
    }
    return json{{"updated", changed}};
}

json Service::postDisplayName(const json& body, const std::string& playerId) {
    const std::string name = stringField(body, "displayName");
    if (std::string why = displayNameProblem(name); !why.empty())
        throw Refusal{400, "InvalidDisplayName", why};
    store_->setDisplayName(playerId, name);
    return json{{"displayName", name}};
}

namespace {

// The cache key of a top-list request, after the same checks as topList's, so that a refused
// page is never looked up.
std::string topListKey(const json& body) {
    // Defaults are filled in before the key is made, so a request without positions and one asking
    // for start 0 and 10 results share a page. Names cannot hold a newline, so two different
    // requests cannot form the same key.
    const std::string statistic = statisticField(body, "statistic");
    const int64_t start = intField(body, "startPosition", 0, 1'000'000'000, 0);
    const int64_t max = intField(body, "maxResults", 1, 100, 10);
    return statistic + '\n' + std::to_string(start) + '\n' + std::to_string(max);
}

}  // namespace

// Looks in the cache and nowhere else. Null means that the page is absent, too old or that caching
// is off; a bad field throws a Refusal from topListKey().
std::shared_ptr<const std::string> Service::cachedTopListText(const json& body) {
    if (config_.boardCacheMs <= 0) return nullptr;
    const std::string key = topListKey(body);
    std::shared_lock lock(boardsMutex_);
    if (auto it = boards_.find(key);
        it != boards_.end() && it->second.until > std::chrono::steady_clock::now())
        return it->second.text;
    return nullptr;
}

// Answers a top list from the cache, or reads it from the store and keeps it. No lock is held
// during the read, so several threads missing the same page may each read it.
std::shared_ptr<const std::string> Service::topListText(const json& body) {
    if (config_.boardCacheMs <= 0)
        return std::make_shared<const std::string>(text(topList(body, {})));
    const std::string key = topListKey(body);
    const auto now = std::chrono::steady_clock::now();
    uint64_t generation = 0;
    {
        std::shared_lock lock(boardsMutex_);
        if (auto it = boards_.find(key); it != boards_.end() && it->second.until > now)
            return it->second.text;
        // Remembered so that a write during the read can be noticed. If it is 7 here and
        // boardsChanged() has made it 8 by the time the page is ready, the page still answers this
        // request but is not kept, as it may lack the new score.
        generation = boardsGeneration_;
    }
    auto answer = std::make_shared<const std::string>(text(topList(body, {})));
    std::unique_lock lock(boardsMutex_);
    if (generation == boardsGeneration_) {
        // Pages are few in practice; a client asking for every possible one only empties it.
        if (boards_.size() >= 1024) boards_.clear();
        // Its age counts from before the read, so no answer is older than the setting.
        boards_[key] = {answer, now + std::chrono::milliseconds(config_.boardCacheMs)};
    }
    return answer;
}

// Clearing drops the stored pages and raising the generation rejects those still being read, so
// both must happen under one lock. Only this process's cache is emptied; other instances keep a
// page until its time runs out.
void Service::boardsChanged() {
    std::unique_lock lock(boardsMutex_);
    ++boardsGeneration_;
    boards_.clear();
}

json Service::topList(const json& body, const std::string&) {
    const std::string statistic = statisticField(body, "statistic");
    const int64_t start = intField(body, "startPosition", 0, 1'000'000'000, 0);
    const int64_t max = intField(body, "maxResults", 1, 100, 10);
    json entries = json::array();
    // The cast cannot lose anything, as intField() has limited `max` to 100.
    for (const Entry& e : store_->top(statistic, start, static_cast<int>(max)))
        entries.push_back(entryJson(e));
    return json{{"entries", entries}};
}

// Returns the part of a list surrounding a player: the caller, or whoever "playerId" names. A
// player without a position in this statistic gets an empty list, not an error.
json Service::aroundPlayer(const json& body, const std::string& playerId) {
    const std::string statistic = statisticField(body, "statistic");
    const int64_t max = intField(body, "maxResults", 1, 100, 10);
    std::string who = playerId;
    if (!field(body, "playerId").is_null()) who = stringField(body, "playerId");
    json entries = json::array();
    if (auto pos = store_->position(statistic, who)) {
        // Puts the player near the middle: position 50 with 10 results starts at 50 - 4 = 46.
        // Position 2 would start at -2, so it is raised to 0 and the player appears nearer the
        // top.
        const int64_t start = std::max<int64_t>(0, *pos - (max - 1) / 2);
        for (const Entry& e : store_->top(statistic, start, static_cast<int>(max)))
            entries.push_back(entryJson(e));
    }
    return json{{"entries", entries}};
}

// Answers what needs no storage and returns nothing for the rest, which then goes through handle()
// in full. Code added here must not block, as it runs without a worker thread.
std::optional<HttpResponse> Service::handleQuick(const HttpRequest& req) {
    if (req.method == "GET" && req.path == "/v1/health") return answer(200, {{"ok", true}});
    if (req.method == "GET" && req.path == "/metrics") {
        HttpResponse res;
        res.contentType = "text/plain; version=0.0.4";
        res.body = metrics();
        return res;
    }
    // A top list already in memory, for a ticket already in memory, with flood limits that
    // need no storage either: the whole request runs here, without the hop to a worker.
    if (req.method == "POST" && req.path == "/v1/leaderboard")
        if (std::optional<Ready> ready = cachedTopList(req)) return handle(req, &*ready);
    return std::nullopt;
}

// Checks, without changing anything, that nothing in handle() would wait on the storage for
// this top-list request; its answer then, with the ticket's hash and the parsed body, or empty.
std::optional<Service::Ready> Service::cachedTopList(const HttpRequest& req) {
    if (config_.boardCacheMs <= 0) return std::nullopt;
    // Taking a token could mean a storage call, unless the store keeps its tokens in memory. None
    // is taken here: handle() does that, so a request is not charged twice.
    if ((config_.addressRate > 0 || config_.ticketRate > 0) && !store_->tokensInMemory())
        return std::nullopt;
    const std::string_view auth = req.header("Authorization");
    if (auth.substr(0, 7) != "Bearer " || auth.size() <= 7) return std::nullopt;
    Ready ready;
    // Passed on in `ready`, as is the parsed body, so handle() does not hash and parse a second
    // time.
    ready.ticketHash = sha256Hex(auth.substr(7));
    if (!sessionInMemory(ready.ticketHash, unixNow())) return std::nullopt;
    if (req.body.find('\0') != std::string::npos) return std::nullopt;
    // With exceptions off, bad JSON comes back as a discarded value instead of a throw.
    ready.body = json::parse(req.body, nullptr, false);
    if (ready.body.is_discarded() || !ready.body.is_object()) return std::nullopt;
    try {
        // The shared pointer keeps the page alive even if the cache is emptied before the answer
        // is sent.
        ready.top = cachedTopListText(ready.body);
    } catch (const Refusal&) {
        return std::nullopt;  // handle() refuses it the same way
    }
    if (!ready.top) return std::nullopt;
    return ready;
}

// Takes a request through all its checks to an answer. `ready` is set when handleQuick() has found
// a cached page; the limits and the session are still checked, but hash, body and page are reused.
HttpResponse Service::handle(const HttpRequest& req, const Ready* ready) {
    // The test for `ready` also ends the recursion, since handleQuick() calls back here with it
    // set.
    if (!ready)
        if (auto quick = handleQuick(req)) return *quick;
    const Route* route = nullptr;
    for (const Route& r : kRoutes)
        if (req.method == r.method && req.path == r.path) route = &r;
    if (!route) return refusal({404, "NotFound", "there is no such request"});

    // Every request: the flood check by address, the ticket (unless logging in), the JSON body,
    // then the route; refusals and storage failures become error answers.
    const std::string address = clientAddress(req);
    try {
        // A rate of 0 turns the limit off. The address comes first because it is known for all
        // requests, even those without a usable ticket.
        if (config_.addressRate > 0 &&
            !store_->takeToken("address:" + address, config_.addressRate, config_.addressBurst)) {
            ++floodsByAddress_;
            throw Refusal{429, "TooManyRequests", "too many requests; slow down"};
        }
        std::string playerId;
        if (route->needsTicket) {
            const std::string_view auth = req.header("Authorization");
            // The prefix is seven characters long, so a header of seven or fewer carries no
            // ticket.
            if (auth.substr(0, 7) != "Bearer " || auth.size() <= 7)
                throw Refusal{401, "NotAuthenticated", "log in first"};
            const std::string ticketHash = ready ? ready->ticketHash : sha256Hex(auth.substr(7));
            // Charged before the session lookup, so a client repeating a bad ticket is slowed
            // before it costs a read. The key holds the hash, which keeps the ticket itself out of
            // the store.
            if (config_.ticketRate > 0 &&
                !store_->takeToken("ticket:" + ticketHash, config_.ticketRate,
                                   config_.ticketBurst)) {
                ++floodsByTicket_;
                throw Refusal{429, "TooManyRequests", "too many requests; slow down"};
            }
            auto id = sessionOf(ticketHash, unixNow());
            if (!id)
                throw Refusal{401, "InvalidSessionTicket",
                              "the session ticket is unknown or has expired"};
            playerId = *id;
        }
        // Exactly one JSON object: nothing after it, and no NUL, which the parser would take
        // for the end of the text.
        json parsed;
        if (!ready) {
            if (req.body.find('\0') != std::string::npos)
                throw Refusal{400, "InvalidRequest", "the body must be one JSON object"};
            parsed = json::parse(req.body, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object())
                throw Refusal{400, "InvalidRequest", "the body must be a JSON object"};
        }
        const json& body = ready ? ready->body : parsed;
        // Top lists bypass the route's method pointer, because that would read the store each time
        // and build the JSON afresh.
        if (route->run == &Service::topList)
            return answer(200, ready ? ready->top : topListText(body));
        // Once a write is done (or failed half-way), no cached top list may predate it.
        struct Changed {
            Service* service;
            ~Changed() {
                if (service) service->boardsChanged();
            }
        } changed{route->changesBoards ? this : nullptr};
        return answer(200, (this->*route->run)(body, playerId));
    } catch (const Refusal& r) {
        HttpResponse res = refusal(r);
        if (r.status == 429) {
            res.headers.emplace_back("Retry-After", "1");
            // Logs the first refused flood and then one in a thousand (the 1001st, the 2001st), so
            // a flood cannot fill the log as well.
            if (floods_++ % 1000 == 0)
                log("refusing floods from " + address + " (" + std::to_string(floods_.load()) +
                    " so far)");
        } else {
            log(req.method + " " + req.path + " " + std::to_string(r.status) + " " + r.code +
                " from " + address);
        }
        return res;
    } catch (const StoreError& e) {
        // The storage's own message goes to the log; the client learns only that the service is
        // unavailable.
        log(req.method + " " + req.path + " 503 storage: " + e.what());
        return refusal({503, "ServiceUnavailable", "the leaderboard is unavailable"});
    }
}

}  // namespace hv::server
