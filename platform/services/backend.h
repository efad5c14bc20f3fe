// The seam to the game-backend service of the online leaderboard: log in with a custom
// identifier, update statistics and the display name, read the top list and the entries around
// the logged-in player. Every call is asynchronous; its answer or error reaches the handlers on
// the main thread between frames.
// HttpGameBackend speaks to the leaderboard service (server/) over HTTP; the tests drive it
// against a real service on 127.0.0.1.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hv {

class HttpClient;

struct BackendError {
    int httpStatus = 0;  // 0 when no answer came
    std::string code;    // the service's short code, e.g. "InvalidDisplayName"
    std::string message;
    std::string report() const;  // one line for the log
};

struct PlayerProfile {
    std::string playerId;
    std::optional<std::string> displayName;
};

struct LoginResult {
    std::string playerId;
    bool newlyCreated = false;
    std::optional<PlayerProfile> profile;  // present when asked for
};

struct StatisticUpdate {
    std::string name;
    int value = 0;
};

// A contest round the service handed out: the draws of the round come from `seed`.
struct RoundTicket {
    std::string roundId;
    uint32_t seed = 0;
};

// The service's answer to a round's proof it played again and accepted.
struct RoundVerdict {
    int score = 0;  // the score the service's own play of the round reached
    int best = 0;   // the player's best proven round now
};

struct LeaderboardEntry {
    int position = 0;  // 0-based
    std::string displayName;
    std::string playerId;
    int value = 0;
};

class GameBackend {
  public:
    using OnError = std::function<void(const BackendError&)>;
    template <class T>
    using On = std::function<void(const T&)>;
    virtual ~GameBackend() = default;

    virtual void loginWithCustomId(const std::string& customId, bool createAccount,
                                   bool getPlayerProfile, On<LoginResult> done, OnError failed) = 0;
    virtual void updatePlayerStatistics(std::vector<StatisticUpdate> updates,
                                        std::function<void()> done, OnError failed) = 0;
    virtual void updateUserTitleDisplayName(const std::string& displayName, On<std::string> done,
                                            OnError failed) = 0;
    virtual void getLeaderboard(const std::string& statistic, int startPosition, int maxResults,
                                On<std::vector<LeaderboardEntry>> done, OnError failed) = 0;
    // Around the logged-in player.
    virtual void getLeaderboardAroundPlayer(const std::string& statistic, int maxResults,
                                            On<std::vector<LeaderboardEntry>> done,
                                            OnError failed) = 0;

    // Proven rounds: a round (id and seed) for a contest about to start, and the proof of a
    // finished one (its JSON text), which the service plays again before it believes the score.
    // A backend without them fails both at once.
    virtual void startRound(On<RoundTicket> done, OnError failed);
    virtual void submitRound(const std::string& proofJson, On<RoundVerdict> done, OnError failed);

    // The backend the game uses. Unless the app or a test installed another, it has no service
    // address and every call ends in an error.
    static GameBackend& shared();
    static void setShared(GameBackend* backend);  // nullptr restores the unset one
};

// The leaderboard service over HTTP. `baseUrl` is asked for on the first request, so a service
// started on demand (the game's own, in-process) costs nothing until the leaderboard is used;
// an empty address makes every call fail.
class HttpGameBackend : public GameBackend {
  public:
    // `keepAlive` false closes each connection after its answer (a service in this process
    // then stops at once, with no idle connection to wait for).
    HttpGameBackend(std::function<std::string()> baseUrl, HttpClient& http,
                    double timeoutSeconds = 10, bool keepAlive = true);

    void loginWithCustomId(const std::string& customId, bool createAccount, bool getPlayerProfile,
                           On<LoginResult> done, OnError failed) override;
    void updatePlayerStatistics(std::vector<StatisticUpdate> updates, std::function<void()> done,
                                OnError failed) override;
    void updateUserTitleDisplayName(const std::string& displayName, On<std::string> done,
                                    OnError failed) override;
    void getLeaderboard(const std::string& statistic, int startPosition, int maxResults,
                        On<std::vector<LeaderboardEntry>> done, OnError failed) override;
    void getLeaderboardAroundPlayer(const std::string& statistic, int maxResults,
                                    On<std::vector<LeaderboardEntry>> done,
                                    OnError failed) override;

    void startRound(On<RoundTicket> done, OnError failed) override;
    void submitRound(const std::string& proofJson, On<RoundVerdict> done, OnError failed) override;

    bool loggedIn() const { return !ticket_.empty(); }
    // Every request fails at once with `reason` and contacts no service (the game has no
    // identity to log in with).
    void setOffline(std::string reason) { offline_ = std::move(reason); }

  private:
    // Posts `body` (JSON text) to `path`; `done` gets the parsed answer of a 2xx.
    void post(const std::string& path, std::string body,
              std::function<void(const std::string& answer)> done, OnError failed);
    // The service's address, found once (from whichever thread asks first: the HTTP client
    // asks off the main thread, since finding it may start the game's own service).
    struct Base {
        std::function<std::string()> find;
        std::once_flag once;
        std::string url;
        std::atomic<bool> found{false};  // get() has answered (url is final)
        const std::string& get();
    };

    std::shared_ptr<Base> base_;
    HttpClient& http_;
    double timeout_;
    bool keepAlive_;
    std::string offline_;
    std::string ticket_;  // the session ticket of the last successful login; never logged
};

}  // namespace hv
