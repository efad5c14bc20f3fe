#include "game/services/leaderboard.h"

#include "game/common.h"
#include "game/contest/round.h"
#include "platform/core/log.h"
#include "platform/prefs/store.h"
#include "platform/render/ui.h"
#include "platform/services/device.h"

namespace hv {

namespace {

// The text elements of a row, in child order (depth first): rank, name, score.
void collectTexts(GameObject& o, std::vector<Text*>& out) {
    Engine& e = o.engine();
    for (ObjectId id : o.children()) {
        GameObject* c = e.find(id);
        if (!c) continue;
        if (Text* t = c->get<Text>()) out.push_back(t);
        collectTexts(*c, out);
    }
}

}  // namespace

template <class F>
auto LeaderboardManager::guarded(F&& call) {
    // The answer may arrive after a scene load has destroyed this object.
    return [self = gameObject().handle(), call = std::forward<F>(call)](const auto&... args) {
        GameObject* o = self.get();
        if (!o) return;
        if (auto* m = o->get<LeaderboardManager>()) (m->*call)(args...);
    };
}

void LeaderboardManager::start() {
    playerFound = false;
}

void LeaderboardManager::update() {
    // The login (and with it the HTTP client and the game's own service) waits a moment, so
    // that the scene's first frames are drawn without it.
    if (!loginSent_ && (loginIn_ -= engine().time.unscaledDeltaTime) <= 0) Login();
    PrefStore& prefs = engine().prefs();
    if (prefs.getInt("nameAccepter", 0) == 1) {
        show(nameWindow);
        prefs.setInt("nameAccepter", 0);
    }
}

void LeaderboardManager::Login() {
    loginSent_ = true;
    GameBackend::shared().loginWithCustomId(deviceUniqueIdentifier(), true, true,
                                            guarded(&LeaderboardManager::OnSuccess),
                                            guarded(&LeaderboardManager::OnError));
}

void LeaderboardManager::OnSuccess(const LoginResult& result) {
    loggedInPlayedId = result.playerId;
    logInfo("Successful");
    if (!result.profile || !result.profile->displayName) engine().prefs().setInt("nameAccepter", 1);
    // Rounds still waiting for their proof go first: the service believes the stored best
    // only up to the best round it has played again.
    RoundRecorder::sendQueued(engine(), guarded(&LeaderboardManager::sendHigh));
}

void LeaderboardManager::sendHigh() {
    SendLeaderboard(engine().prefs().getInt("high", 0));
}

void LeaderboardManager::SendLeaderboard(int score) {
    GameBackend::shared().updatePlayerStatistics({{kLeaderboardName, score}},
                                                 guarded(&LeaderboardManager::OnLeaderboardUpdate),
                                                 guarded(&LeaderboardManager::OnError));
}

void LeaderboardManager::SubmitNameButton() {
    // Sent as typed: the service decides what a good name is.
    const TextInput* input = nameInput.get<TextInput>();
    const std::string name = input ? input->text : std::string();
    show(nameWindow, false);
    GameBackend::shared().updateUserTitleDisplayName(
        name, guarded(&LeaderboardManager::OnDisplayNameUpdate),
        guarded(&LeaderboardManager::OnError));
}

void LeaderboardManager::CloseNameWindow() {
    playSfx("Click");
    show(nameWindow, false);
}

void LeaderboardManager::OnDisplayNameUpdate(const std::string&) {
    logInfo("NameUpdated");
}

void LeaderboardManager::OnError(const BackendError& error) {
    logInfo("Error");
    logInfo(error.report());
}

void LeaderboardManager::OnLeaderboardUpdate() {
    logInfo("Successfull leaderboard sent");
}

void LeaderboardManager::GetLeaderboard() {
    // Opened before the login went out: it goes first.
    if (!loginSent_) Login();
    GameBackend::shared().getLeaderboard(kLeaderboardName, 0, 11,
                                         guarded(&LeaderboardManager::OnLeaderboardGet),
                                         guarded(&LeaderboardManager::OnError));
}

void LeaderboardManager::GetLeaderboardAroundPlayer() {
    GameBackend::shared().getLeaderboardAroundPlayer(
        kLeaderboardName, 1, guarded(&LeaderboardManager::OnLeaderboardAroundPlayerGet),
        guarded(&LeaderboardManager::OnError));
}

void LeaderboardManager::OnLeaderboardGet(const std::vector<LeaderboardEntry>& entries) {
    if (GameObject* parent = rowsParent.get()) {
        for (ObjectId id : parent->children()) {
            if (GameObject* row = engine().find(id)) engine().destroy(*row);
        }
    }
    for (const LeaderboardEntry& e : entries) {
        if (e.position > 9) {
            logInfo("getaroundcart");
            GetLeaderboardAroundPlayer();
            continue;
        }
        addRow(e, true);
    }
}

void LeaderboardManager::OnLeaderboardAroundPlayerGet(
    const std::vector<LeaderboardEntry>& entries) {
    for (const LeaderboardEntry& e : entries) {
        if (playerFound) continue;
        addRow(e, false);
    }
}

void LeaderboardManager::addRow(const LeaderboardEntry& e, bool fromTopList) {
    GameObject* parent = rowsParent.get();
    GameObject* row =
        engine().instantiate(rowTemplate.name, std::nullopt, parent ? parent->scene() : SceneId{});
    if (!row) return;
    if (parent) {
        row->setParent(parent);
        row->transform.position = {0, 0, 0};
    }
    std::vector<Text*> texts;
    collectTexts(*row, texts);
    if (texts.size() >= 3) {
        texts[0]->text = std::to_string(e.position + 1);
        texts[1]->text = e.displayName;
        texts[2]->text = std::to_string(e.value);
    }
    std::string line = std::to_string(e.position);
    line += ' ';
    line += e.displayName;
    line += ' ';
    line += std::to_string(e.value);
    logInfo(line);
    if (e.playerId == loggedInPlayedId) {
        // Only the top list's own row stops later around-player answers from adding another.
        if (fromTopList) playerFound = true;
        for (std::size_t i = 0; i < texts.size() && i < 3; ++i)
            texts[i]->color = kHighlight;
        // The highlight colour is dark: the own row gets a light plate so it reads on the panel.
        for (ObjectId id : row->children()) {
            GameObject* c = engine().find(id);
            if (Shape* plate = c && c->name == "Plate" ? c->get<Shape>() : nullptr)
                plate->color.a = 255;
        }
    }
}

void LeaderScore::start() {
    leaderboardManager = findTagged<LeaderboardManager>(engine(), "EventSystem");
}

}  // namespace hv
