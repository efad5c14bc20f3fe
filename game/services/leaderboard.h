// The online leaderboard: logs the device in silently (a moment after the start scene opens, so
// the first frames never wait for the network, or at once when the panel is opened), posts the
// stored contest high score,
// asks once for a display name when the account has none, and fills the leaderboard panel with
// one row per player (rank, name, score), the player's own row highlighted and, when they are
// not among the first ten, appended under them. Failures only reach the log.
#pragma once

#include <string>
#include <vector>

#include "platform/core/reflect.h"
#include "platform/services/backend.h"

namespace hv {

class LeaderboardManager : public Behaviour {
  public:
    static constexpr const char* kLeaderboardName = "Hoopvale Leaderboard";
    // The player's own row: red 97, green 56, blue 253.
    static constexpr Color kHighlight{97, 56, 253, 255};
    // How long after the scene opens the login goes out, in unscaled seconds.
    static constexpr double kLoginDelaySeconds = 1.0;

    ObjectRef nameWindow;
    ObjectRef nameInput;
    TemplateRef rowTemplate;
    ObjectRef rowsParent;
    std::string loggedInPlayedId;
    bool playerFound = false;

    void start() override;
    void update() override;

    void Login();
    void OnSuccess(const LoginResult& result);
    void SendLeaderboard(int score);
    void SubmitNameButton();
    // Closes the name window without a name: the account still has none, so the next visit's
    // login asks again.
    void CloseNameWindow();
    void OnDisplayNameUpdate(const std::string& name);
    void OnError(const BackendError& error);
    void OnLeaderboardUpdate();
    void GetLeaderboard();
    void OnLeaderboardGet(const std::vector<LeaderboardEntry>& entries);
    void GetLeaderboardAroundPlayer();
    void OnLeaderboardAroundPlayerGet(const std::vector<LeaderboardEntry>& entries);

    static void describe(ClassBuilder<LeaderboardManager>& c) {
        c.field("nameWindow", &LeaderboardManager::nameWindow)
            .field("nameInput", &LeaderboardManager::nameInput)
            .field("rowTemplate", &LeaderboardManager::rowTemplate)
            .field("rowsParent", &LeaderboardManager::rowsParent)
            .field("loggedInPlayedId", &LeaderboardManager::loggedInPlayedId)
            .field("playerFound", &LeaderboardManager::playerFound);
        c.op("SubmitNameButton", &LeaderboardManager::SubmitNameButton)
            .op("CloseNameWindow", &LeaderboardManager::CloseNameWindow)
            .op("GetLeaderboard", &LeaderboardManager::GetLeaderboard);
    }

  private:
    // Wraps an answer handler so that it does nothing once this manager's object is gone.
    template <class F>
    auto guarded(F&& call);
    void addRow(const LeaderboardEntry& entry, bool fromTopList);
    void sendHigh();
    double loginIn_ = kLoginDelaySeconds;
    bool loginSent_ = false;
};

// Keeps a reference to the leaderboard manager on the object tagged "EventSystem".
class LeaderScore : public Behaviour {
  public:
    BehaviourHandle<LeaderboardManager> leaderboardManager;
    void start() override;
    static void describe(ClassBuilder<LeaderScore>&) {}
};

}  // namespace hv
