/*
 * Talks to the game's service by sending JSON in POST requests and turning the answers into
 * results. The public calls build a body and hand it to post(), which adds the address, the
 * headers and the session ticket, and sorts failures into error codes. A login stores the ticket
 * that later requests carry, so it has to be answered before calls that need a session are made.
 * The service address is looked up once, on first use, and shared with the requests under way.
 */
#include "platform/services/backend.h"

#include <nlohmann/json.hpp>

#include "platform/services/http.h"

namespace hv {

using nlohmann::json;

namespace {
GameBackend*& sharedSlot() {
    static GameBackend* slot = nullptr;
    return slot;
}

// Reads the entries of a leaderboard answer; fields that are absent read as empty.
std::vector<LeaderboardEntry> entriesOf(const json& answer) {
    std::vector<LeaderboardEntry> out;
    // find() gives end() on anything but an object, so an answer that did not parse comes out as
    // an empty list too.
    const auto it = answer.find("entries");
    if (it == answer.end() || !it->is_array()) return out;
    for (const json& e : *it) {
        if (!e.is_object()) continue;
        LeaderboardEntry entry;
        entry.position = e.value("position", 0);
        entry.displayName = e.value("displayName", "");
        entry.playerId = e.value("playerId", "");
        entry.value = e.value("value", 0);
        out.push_back(std::move(entry));
    }
    return out;
}

std::string dump(const json& j) {
    // Text that is not valid UTF-8 is sent with replacement characters rather than not at all.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
}  // namespace

// Status 404, code "NotFound" and message "no player" read as "NotFound (HTTP 404): no player". A
// status of 0 means there is no HTTP status to tell, and that part is dropped.
std::string BackendError::report() const {
    std::string s = code.empty() ? "error" : code;
    if (httpStatus) s += " (HTTP " + std::to_string(httpStatus) + ")";
    if (!message.empty()) s += ": " + message;
    return s;
}

GameBackend& GameBackend::shared() {
    // Used while no backend is set. Its address is empty, which post() reports as "ServiceNotSet"
    // once the lookup has run.
    static HttpGameBackend unset([] { return std::string(); }, HttpClient::shared());
    GameBackend* s = sharedSlot();
    return s ? *s : unset;
}

void GameBackend::setShared(GameBackend* backend) {
    // Only the pointer is kept: the caller owns the backend and must set null or another one
    // before destroying it.
    sharedSlot() = backend;
}

// The refusal is reported at once, before this call returns, unlike an answer that comes through
// the HTTP client.
void GameBackend::startRound(On<RoundTicket>, OnError failed) {
    if (failed) failed({0, "NotSupported", "this backend hands out no rounds"});
}

void GameBackend::submitRound(const std::string&, On<RoundVerdict>, OnError failed) {
    if (failed) failed({0, "NotSupported", "this backend checks no rounds"});
}

// ---- HTTP ---------------------------------------------------------------------------------

HttpGameBackend::HttpGameBackend(std::function<std::string()> baseUrl, HttpClient& http,
                                 double timeoutSeconds, bool keepAlive)
    : base_(std::make_shared<Base>()),
      http_(http),
      timeout_(timeoutSeconds),
      keepAlive_(keepAlive) {
    base_->find = std::move(baseUrl);
}

const std::string& HttpGameBackend::Base::get() {
    // The lookup runs for the first caller while others wait for it. Its result stays for good, an
    // empty one included, so a failed lookup is not repeated.
    std::call_once(once, [this] {
        if (find) url = find();
        // Request paths begin with a slash, so a slash left here would be doubled when the two are
        // joined.
        while (!url.empty() && url.back() == '/')
            url.pop_back();
        // Set last, after `url` has its final form: post() reads `url` for its error only when
        // this is true.
        found = true;
    });
    return url;
}

// Puts the address in front of the path, once: clearing `base` makes a second call do nothing. An
// empty address empties the whole URL, as a bare path could not be requested.
void resolveBase(HttpRequest& request) {
    if (!request.base) return;
    const std::string base = request.base();
    request.base = nullptr;
    request.url = base.empty() ? std::string() : base + request.url;
}

void HttpGameBackend::post(const std::string& path, std::string body,
                           std::function<void(const std::string&)> done, OnError failed) {
    HttpRequest r;
    // With an offline reason set, the request keeps neither URL nor lookup, and the answer's
    // handler reports that reason.
    r.method = "POST";
    // The address is found by the HTTP client, off the main thread, with the first request.
    if (offline_.empty()) {
        r.url = path;
        // The lambda shares ownership of the address, so the lookup can still run on another
        // thread after this backend is gone.
        r.base = [base = base_] { return base->get(); };
    }
    r.headers = {{"Content-Type", "application/json"}};
    // The ticket is read now, not when the request goes out: a request made before the login is
    // answered carries none.
    if (!ticket_.empty()) r.headers.emplace_back("Authorization", "Bearer " + ticket_);
    r.body = std::move(body);
    r.timeoutSeconds = timeout_;
    r.keepAlive = keepAlive_;
    // The handler captures copies and not `this`, so it needs the backend alive only if `done`
    // does.
    http_.send(std::move(r), [base = base_, offline = offline_, done = std::move(done),
                              failed = std::move(failed)](const HttpResponse& res) {
        if (res.ok()) {
            if (done) done(res.body);
            return;
        }
        BackendError e;
        e.httpStatus = res.status;
        // The causes are tried from the most specific to the least. Offline and a missing address
        // come before the client's own error text, because a request without a URL may fail with a
        // text that hides the real reason.
        if (!offline.empty()) {
            e.code = "Offline";
            e.message = offline;
        } else if (base->found && base->url.empty()) {
            e.code = "ServiceNotSet";
            e.message = "no leaderboard service is available";
        } else if (!res.error.empty()) {
            e.code = "ServiceUnreachable";
            e.message = res.error;
        } else {
            // The service did answer, but with a failure. Parsing without exceptions lets an HTML
            // page from a proxy pass through as a non-object, which ends as "HttpError" with the
            // status kept.
            const json j = json::parse(res.body, nullptr, false);
            if (j.is_object()) {
                e.code = j.value("error", "");
                e.message = j.value("errorMessage", "");
            }
            if (e.code.empty()) e.code = "HttpError";
        }
        if (failed) failed(e);
    });
}

void HttpGameBackend::loginWithCustomId(const std::string& customId, bool createAccount,
                                        bool getPlayerProfile, On<LoginResult> done,
                                        OnError failed) {
    const json body = {{"customId", customId},
                       {"createAccount", createAccount},
                       {"getPlayerProfile", getPlayerProfile}};
    // The success handler writes ticket_ through `this`, so the backend must outlive a login under
    // way.
    post(
        "/v1/login", dump(body),
        [this, done = std::move(done)](const std::string& text) {
            const json j = json::parse(text, nullptr, false);
            if (!j.is_object()) return;
            LoginResult r;
            r.playerId = j.value("playerId", "");
            r.newlyCreated = j.value("newlyCreated", false);
            // Stored before `done` runs, so requests made from there already carry it. An answer
            // without a ticket clears the old one.
            ticket_ = j.value("sessionTicket", "");
            if (auto p = j.find("profile"); p != j.end() && p->is_object()) {
                PlayerProfile profile;
                profile.playerId = p->value("playerId", "");
                // The name may be null for a player who has none; value() would throw on that, so
                // the type is checked first.
                if (auto n = p->find("displayName"); n != p->end() && n->is_string())
                    profile.displayName = n->get<std::string>();
                r.profile = std::move(profile);
            }
            if (done) done(r);
        },
        std::move(failed));
}

void HttpGameBackend::updatePlayerStatistics(std::vector<StatisticUpdate> updates,
                                             std::function<void()> done, OnError failed) {
    // Made an array from the start: with no updates a default json would be sent as null instead
    // of [].
    json list = json::array();
    for (const auto& u : updates)
        list.push_back({{"name", u.name}, {"value", u.value}});
    post(
        "/v1/statistics", dump({{"statistics", list}}),
        [done = std::move(done)](const std::string&) {
            if (done) done();
        },
        std::move(failed));
}

void HttpGameBackend::updateUserTitleDisplayName(const std::string& displayName,
                                                 On<std::string> done, OnError failed) {
    post(
        "/v1/display-name", dump({{"displayName", displayName}}),
        [done = std::move(done)](const std::string& text) {
            const json j = json::parse(text, nullptr, false);
            // Hands on the name as the service answered it, which need not equal the one sent; an
            // answer that is no JSON object gives an empty string.
            if (done) done(j.is_object() ? j.value("displayName", "") : std::string());
        },
        std::move(failed));
}

void HttpGameBackend::getLeaderboard(const std::string& statistic, int startPosition,
                                     int maxResults, On<std::vector<LeaderboardEntry>> done,
                                     OnError failed) {
    const json body = {
        {"statistic", statistic}, {"startPosition", startPosition}, {"maxResults", maxResults}};
    post(
        "/v1/leaderboard", dump(body),
        [done = std::move(done)](const std::string& text) {
            // An unreadable answer reaches `done` as an empty list, not `failed`, so a caller
            // can't tell it from an empty leaderboard.
            if (done) done(entriesOf(json::parse(text, nullptr, false)));
        },
        std::move(failed));
}

void HttpGameBackend::getLeaderboardAroundPlayer(const std::string& statistic, int maxResults,
                                                 On<std::vector<LeaderboardEntry>> done,
                                                 OnError failed) {
    // No start position is sent here, nor a player id: the request itself names the player only
    // through the session ticket.
    const json body = {{"statistic", statistic}, {"maxResults", maxResults}};
    post(
        "/v1/leaderboard/around", dump(body),
        [done = std::move(done)](const std::string& text) {
            if (done) done(entriesOf(json::parse(text, nullptr, false)));
        },
        std::move(failed));
}

void HttpGameBackend::startRound(On<RoundTicket> done, OnError failed) {
    // `failed` is copied into the handler as well as passed on, since a round can fail in the
    // answer's content or in the request.
    post(
        "/v1/rounds/start", "{}",
        [done = std::move(done), failed](const std::string& text) {
            const json j = json::parse(text, nullptr, false);
            // contains() must come before [], which may not be given a missing key on a const
            // json. The seed has to be a whole number of zero or more: -1, 1.5 and "7" are
            // refused.
            if (!j.is_object() || !j.contains("roundId") || !j["roundId"].is_string() ||
                !j.contains("seed") || !j["seed"].is_number_unsigned()) {
                if (failed) failed({200, "BadAnswer", "the round answer has no id and seed"});
                return;
            }
            if (done) done({j["roundId"].get<std::string>(), j["seed"].get<uint32_t>()});
        },
        std::move(failed));
}

void HttpGameBackend::submitRound(const std::string& proofJson, On<RoundVerdict> done,
                                  OnError failed) {
    // The proof goes out as the caller's text, neither parsed nor written anew.
    post(
        "/v1/rounds/finish", proofJson,
        [done = std::move(done), failed](const std::string& text) {
            // Only the service's verdict takes a round out of the queue: any other answer (a
            // page or a proxy answering in its place) keeps it for a later try.
            const json j = json::parse(text, nullptr, false);
            // A score of 0 is a verdict, but "12" or 12.5 is not.
            if (!j.is_object() || !j.contains("score") || !j["score"].is_number_integer()) {
                // Carries the same code post() gives a failed answer it can't read, with no HTTP
                // status.
                if (failed) failed({0, "HttpError", "the answer holds no verdict on the round"});
                return;
            }
            RoundVerdict v;
            v.score = j.value("score", 0);
            // Only the score is required: {"score": 12} is accepted with a best of 0.
            v.best = j.value("best", 0);
            if (done) done(v);
        },
        failed);
}

}  // namespace hv
