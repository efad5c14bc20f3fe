#include "server/service.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "server/secure.h"

namespace hv::server {

using nlohmann::json;

namespace {

int64_t unixNow() {
    return static_cast<int64_t>(std::time(nullptr));
}

// An answer that ends the request early: a status, a short code and a message for people.
struct Refusal {
    int status;
    std::string code;
    std::string message;
};

void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void refuse(httplib::Response& res, const Refusal& r) {
    answer(res, r.status, {{"error", r.code}, {"errorMessage", r.message}});
}

bool validStatistic(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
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
    if (e.displayName) j["displayName"] = *e.displayName;
    return j;
}

// Field readers that refuse a wrong type with a message naming the field.
const json& field(const json& body, const char* name) {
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

std::string displayNameProblem(const std::string& name) {
    std::size_t chars = 0;
    bool onlySpaces = true;
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        uint32_t cp = 0;
        std::size_t len = 0;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        } else {
            return "the name is not valid UTF-8 text";
        }
        if (i + len > name.size()) return "the name is not valid UTF-8 text";
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(name[i + k]);
            if ((c & 0xC0) != 0x80) return "the name is not valid UTF-8 text";
            cp = (cp << 6) | (c & 0x3F);
        }
        const bool overlong =
            (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return "the name is not valid UTF-8 text";
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029)
            return "the name may not hold control characters";
        if (cp != ' ') onlySpaces = false;
        ++chars;
        i += len;
    }
    if (chars == 0) return "the name is empty";
    if (chars > 24) return "the name is longer than 24 characters";
    if (onlySpaces) return "the name is only spaces";
    return {};
}

Service::Service(ServiceConfig config) : config_(std::move(config)) {
    if (config_.minScore > config_.maxScore || config_.minScore < -kScoreLimit ||
        config_.maxScore > kScoreLimit)
        throw StoreError("the score range must lie within -" + std::to_string(kScoreLimit) +
                         " .. " + std::to_string(kScoreLimit) + ", lowest first");
    if (!config_.logFile.empty()) {
        std::error_code ec;
        if (config_.logFile.has_parent_path())
            std::filesystem::create_directories(config_.logFile.parent_path(), ec);
        logFile_.open(config_.logFile, std::ios::app);
        if (!logFile_) throw StoreError("cannot write the log file " + config_.logFile.string());
    }
    if (config_.redis.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(config_.dataDir, ec);
        const auto file = config_.dataDir / "leaderboard.sqlite";
        store_ = openSqliteStore(file.string());
        log("storage: SQLite " + file.string());
    } else {
        store_ = openRedisStore(config_.redis, config_.redisPrefix);
        if (std::string problem = store_->durabilityProblem(); !problem.empty()) {
            if (!config_.acceptDataLoss)
                throw StoreError(problem + " (or start with --accept-data-loss)");
            log("warning: " + problem + "; started anyway (--accept-data-loss)");
        }
        log("storage: Redis " + config_.redis);
    }
    http_ = std::make_unique<httplib::Server>();
    routes();
}

Service::~Service() {
    stop();
}

void Service::log(const std::string& line) {
    if (!logFile_.is_open()) return;
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::lock_guard lock(logMutex_);
    logFile_ << stamp << ' ' << line << '\n';
    logFile_.flush();
}

int Service::bind(std::string& error) {
    int port = config_.port;
    if (port == 0) {
        port = http_->bind_to_any_port(config_.listen);
    } else if (!http_->bind_to_port(config_.listen, port)) {
        port = -1;
    }
    if (port <= 0) {
        error = "cannot listen on " + config_.listen + ":" + std::to_string(config_.port);
        return -1;
    }
    log("listening on " + config_.listen + ":" + std::to_string(port));
    return port;
}

void Service::serve() {
    http_->listen_after_bind();
}

int Service::startInBackground(std::string& error) {
    const int port = bind(error);
    if (port < 0) return -1;
    thread_ = std::thread([this] { serve(); });
    // stop() only stops a server that is running: wait until it is, so a stop right after
    // the start cannot be lost.
    for (int i = 0; i < 5000 && !http_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

void Service::stop() {
    if (http_) http_->stop();
    if (thread_.joinable()) thread_.join();
    if (floods_ > 0) log("refused " + std::to_string(floods_.load()) + " flooding requests");
    floods_ = 0;
}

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
    if (sessions_.size() > 100000) sessions_.clear();
    // Kept here until the ticket's own expiry, so it is refused from that second on.
    sessions_[ticketHash] = *record;
    return record->playerId;
}

void Service::routes() {
    httplib::Server& s = *http_;
    const int threads =
        config_.threads > 0
            ? config_.threads
            : std::max(16, 4 * static_cast<int>(std::thread::hardware_concurrency()));
    s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    s.set_payload_max_length(config_.maxBodyBytes);
    s.set_keep_alive_max_count(100000);
    s.set_keep_alive_timeout(config_.keepAliveSeconds);
    // Headers and body go out in separate writes: without this, delayed acknowledgements hold
    // every answer back by tens of milliseconds.
    s.set_tcp_nodelay(true);
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);
    // Answers that httplib makes itself (an oversized body, an unknown path) in the same form.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 413)
            refuse(res, {413, "RequestTooLarge", "the request body is too large"});
        else if (res.status == 404)
            refuse(res, {404, "NotFound", "there is no such request"});
        else
            refuse(res, {res.status, "InvalidRequest", "the request cannot be answered"});
    });

    using Handler = std::function<json(const json& body, const std::string& playerId, int& status)>;
    // Every request: the flood check by address, the ticket (unless logging in), the JSON body,
    // then the handler; refusals and storage failures become error answers.
    auto route = [this](bool needsTicket, Handler handler) {
        return [this, needsTicket, handler](const httplib::Request& req, httplib::Response& res) {
            try {
                if (config_.addressRate > 0 &&
                    !store_->takeToken("address:" + req.remote_addr, config_.addressRate,
                                       config_.addressBurst))
                    throw Refusal{429, "TooManyRequests", "too many requests; slow down"};
                std::string playerId;
                if (needsTicket) {
                    const std::string auth = req.get_header_value("Authorization");
                    if (auth.rfind("Bearer ", 0) != 0 || auth.size() <= 7)
                        throw Refusal{401, "NotAuthenticated", "log in first"};
                    const std::string ticketHash = sha256Hex(std::string_view(auth).substr(7));
                    if (config_.ticketRate > 0 &&
                        !store_->takeToken("ticket:" + ticketHash, config_.ticketRate,
                                           config_.ticketBurst))
                        throw Refusal{429, "TooManyRequests", "too many requests; slow down"};
                    auto id = sessionOf(ticketHash, unixNow());
                    if (!id)
                        throw Refusal{401, "InvalidSessionTicket",
                                      "the session ticket is unknown or has expired"};
                    playerId = *id;
                }
                json body = json::parse(req.body, nullptr, false);
                if (body.is_discarded() || !body.is_object())
                    throw Refusal{400, "InvalidRequest", "the body must be a JSON object"};
                int status = 200;
                json out = handler(body, playerId, status);
                answer(res, status, out);
            } catch (const Refusal& r) {
                if (r.status == 429) {
                    res.set_header("Retry-After", "1");
                    if (floods_++ % 1000 == 0)
                        log("refusing floods from " + req.remote_addr + " (" +
                            std::to_string(floods_.load()) + " so far)");
                } else {
                    log(req.method + " " + req.path + " " + std::to_string(r.status) + " " +
                        r.code + " from " + req.remote_addr);
                }
                refuse(res, r);
            } catch (const StoreError& e) {
                log(req.method + " " + req.path + " 503 storage: " + e.what());
                refuse(res, {503, "ServiceUnavailable", "the leaderboard is unavailable"});
            }
        };
    };

    s.Get("/v1/health", [](const httplib::Request&, httplib::Response& res) {
        answer(res, 200, {{"ok", true}});
    });

    s.Post("/v1/login", route(false, [this](const json& body, const std::string&, int&) {
               const std::string customId = stringField(body, "customId");
               if (!validCustomId(customId))
                   throw Refusal{400, "InvalidCustomId",
                                 "the custom identifier is 16-128 letters, digits, '_' or '-'"};
               const bool create = boolField(body, "createAccount", false);
               const bool profile = boolField(body, "getPlayerProfile", false);
               bool created = false;
               auto player = store_->login(sha256Hex(customId), create, created);
               if (!player) throw Refusal{404, "AccountNotFound", "no account has this identifier"};
               const std::string ticket = randomHex(32);
               store_->addSession(sha256Hex(ticket), player->playerId,
                                  unixNow() + config_.sessionSeconds);
               if (created) log("new player " + player->playerId);
               json out = {{"playerId", player->playerId},
                           {"sessionTicket", ticket},
                           {"newlyCreated", created}};
               if (profile) {
                   json p = {{"playerId", player->playerId}};
                   if (player->displayName) p["displayName"] = *player->displayName;
                   out["profile"] = p;
               }
               return out;
           }));

    s.Post(
        "/v1/statistics", route(true, [this](const json& body, const std::string& playerId, int&) {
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
                if (d < static_cast<double>(config_.minScore) ||
                    d > static_cast<double>(config_.maxScore))
                    throw Refusal{400, "ScoreOutOfRange",
                                  "a score lies between " + std::to_string(config_.minScore) +
                                      " and " + std::to_string(config_.maxScore)};
                updates.emplace_back(std::move(name), v.get<int64_t>());
            }
            json changed = json::array();
            for (const auto& [name, value] : updates)
                changed.push_back(store_->submit(name, playerId, value));
            return json{{"updated", changed}};
        }));

    s.Post("/v1/display-name",
           route(true, [this](const json& body, const std::string& playerId, int&) {
               const std::string name = stringField(body, "displayName");
               if (std::string why = displayNameProblem(name); !why.empty())
                   throw Refusal{400, "InvalidDisplayName", why};
               store_->setDisplayName(playerId, name);
               return json{{"displayName", name}};
           }));

    s.Post("/v1/leaderboard", route(true, [this](const json& body, const std::string&, int&) {
               const std::string statistic = statisticField(body, "statistic");
               const int64_t start = intField(body, "startPosition", 0, 1'000'000'000, 0);
               const int64_t max = intField(body, "maxResults", 1, 100, 10);
               json entries = json::array();
               for (const Entry& e : store_->top(statistic, start, static_cast<int>(max)))
                   entries.push_back(entryJson(e));
               return json{{"entries", entries}};
           }));

    s.Post("/v1/leaderboard/around",
           route(true, [this](const json& body, const std::string& playerId, int&) {
               const std::string statistic = statisticField(body, "statistic");
               const int64_t max = intField(body, "maxResults", 1, 100, 10);
               std::string who = playerId;
               if (!field(body, "playerId").is_null()) who = stringField(body, "playerId");
               json entries = json::array();
               if (auto pos = store_->position(statistic, who)) {
                   const int64_t start = std::max<int64_t>(0, *pos - (max - 1) / 2);
                   for (const Entry& e : store_->top(statistic, start, static_cast<int>(max)))
                       entries.push_back(entryJson(e));
               }
               return json{{"entries", entries}};
           }));
}

}  // namespace hv::server
