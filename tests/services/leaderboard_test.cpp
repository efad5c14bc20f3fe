// The leaderboard panel of the start scene against the real leaderboard service on 127.0.0.1
// (SQLite in a temporary folder), through the libcurl client, pumped between frames.
#include "game/services/leaderboard.h"

#include "game/common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/prefs/store.h"
#include "platform/render/ui.h"
#include "platform/services/device.h"
#include "platform/services/http.h"
#include "server/secure.h"
#include "server/service.h"
#include "tests/support.h"

namespace hv::test {
namespace {

struct Leaderboard : GameSceneTest {
    std::unique_ptr<server::Service> service;
    std::unique_ptr<CurlHttpClient> http;
    std::unique_ptr<HttpGameBackend> backend;

    void SetUp() override {
        GameSceneTest::SetUp();
        setDeviceUniqueIdentifier(std::string(48, 'a'));
        startService(dir / "service");
    }
    void TearDown() override {
        stopService();
        GameSceneTest::TearDown();
    }
    // The service on a kernel-chosen port of 127.0.0.1, its storage in `dataDir`, and the
    // game's backend pointed at it.
    void startService(const std::filesystem::path& dataDir) {
        server::ServiceConfig c;
        c.dataDir = dataDir;
        c.threads = 4;
        service = std::make_unique<server::Service>(c);
        std::string error;
        const int port = service->startInBackground(error);
        ASSERT_GT(port, 0) << error;
        http = std::make_unique<CurlHttpClient>();
        connect(port);
    }
    void stopService() {
        e.reset();
        GameBackend::setShared(nullptr);
        backend.reset();
        http.reset();
        service->stop();
    }
    void connect(int port) {
        const std::string url = "http://127.0.0.1:" + std::to_string(port);
        backend = std::make_unique<HttpGameBackend>([url] { return url; }, *http);
        GameBackend::setShared(backend.get());
    }
    // Starts the game on the start scene as a returning player with this contest high score,
    // and runs it to the frame before the login goes out.
    void startGame(int high) {
        restart();
        e->prefs().setInt("firstland", 1);
        e->prefs().setInt("high", high);
        ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0))) << e->lastLoadError();
        ASSERT_NE(findTagged<LeaderboardManager>(*e, "EventSystem"), nullptr);
        ASSERT_NE(e->findByName("Name Window"), nullptr);
        ASSERT_NE(e->findByName("Leaderboard Rows"), nullptr);
        frames(kBeforeLogin);
    }
    // The scene's first frames go by without the network.
    static constexpr int kBeforeLogin =
        static_cast<int>(LeaderboardManager::kLoginDelaySeconds / kFrame) - 1;
    void frames(int n) { runFramesWithHttp(*e, *http, n); }
    LeaderboardManager& manager() { return *findTagged<LeaderboardManager>(*e, "EventSystem"); }
    bool nameWindowShown() { return e->findByName("Name Window")->activeSelf(); }
    void openPanel() {
        e->findByName("Leaderboard Button")->get<Button>()->click();
        frames(4);
    }
    // Another player, straight into the service's storage.
    void seed(int n, int value) {
        bool created = false;
        auto p = service->store().login(server::sha256Hex(numbered("seed-", n)), true, created);
        service->store().setDisplayName(p->playerId, numbered("Seed ", n));
        service->store().submit(LeaderboardManager::kLeaderboardName, p->playerId, value);
    }
    struct Row {
        std::string rank, name, score;
        bool highlighted;
    };
    std::vector<Row> rows() {
        std::vector<Row> out;
        GameObject* parent = e->findByName("Leaderboard Rows");
        for (ObjectId id : parent->children()) {
            GameObject* row = e->find(id);
            if (!row || row->destroyRequested()) continue;
            std::vector<Text*> t;
            for (ObjectId c : row->children())
                t.push_back(e->find(c)->get<Text>());
            const Color hi = LeaderboardManager::kHighlight;
            out.push_back({t[0]->text, t[1]->text, t[2]->text,
                           t[0]->color == hi && t[1]->color == hi && t[2]->color == hi});
        }
        return out;
    }
};

TEST_F(Leaderboard, ANewDevicePostsItsHighAndIsAskedForANameOnce) {
    startGame(17);
    EXPECT_EQ(http->outstanding(), 0u) << "nothing sent in the scene's first frames";
    EXPECT_EQ(Log::get().count("Successful"), 0u);
    frames(4);
    EXPECT_EQ(Log::get().count("Successful"), 2u);  // the login, and the statistic's answer
    EXPECT_EQ(Log::get().count("Successfull leaderboard sent"), 1u);
    EXPECT_FALSE(manager().loggedInPlayedId.empty());
    EXPECT_TRUE(nameWindowShown());
    EXPECT_EQ(e->prefs().getInt("nameAccepter", -1), 0);
    const auto top = service->store().top(LeaderboardManager::kLeaderboardName, 0, 11);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].value, 17);
    EXPECT_EQ(top[0].playerId, manager().loggedInPlayedId);

    // Typing into the field and pressing OK sends the name as typed.
    Finger{*e}.tapScreen(e->findByName("Name Input")->get<TextInput>()->drawPosition());
    e->input.beginFrame();
    e->input.text = "Ann";
    e->frame(kFrame);
    Finger{*e}.tapScreen(e->findByName("Name Submit")->get<Button>()->drawPosition());
    EXPECT_FALSE(nameWindowShown());  // hidden at once, before any answer
    frames(3);
    EXPECT_EQ(Log::get().count("NameUpdated"), 1u);
    EXPECT_EQ(*service->store().player(manager().loggedInPlayedId)->displayName, "Ann");

    // The next start logs into the same account, which has a name now: no window.
    const std::string id = manager().loggedInPlayedId;
    startGame(17);
    frames(6);
    EXPECT_EQ(manager().loggedInPlayedId, id);
    EXPECT_FALSE(nameWindowShown());
}

TEST_F(Leaderboard, RowsForTheTopTenAndThePlayersOwnRank) {
    struct Case {
        int others;      // seeded players, scores 1000, 990, ...
        int playerHigh;  // where the player lands
        std::size_t rows;
        int highlightedAt;  // index of the highlighted row, -1 for none
        std::string lastRank;
    };
    const std::vector<Case> cases = {
        {0, 5, 1, 0, "1"},        // alone on the board
        {9, 5, 10, 9, "10"},      // ten entries: one row each, no around request
        {20, 975, 10, 3, "10"},   // rank 4 of 21: ten rows, the fourth the player's
        {30, 765, 11, 10, "25"},  // rank 25: ten rows and the player's own under them
    };
    std::optional<TempDir> empty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.others);
        stopService();
        empty.emplace();  // after the stop: the last case's service is done with its folder
        startService(empty->path());
        for (int i = 0; i < c.others; ++i)
            seed(i, 1000 - 10 * i);
        startGame(c.playerHigh);
        frames(4);
        Log::get().clearRecent();
        openPanel();
        const auto got = rows();
        ASSERT_EQ(got.size(), c.rows);
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].highlighted, static_cast<int>(i) == c.highlightedAt) << i;
        EXPECT_EQ(got.back().rank, c.lastRank);
        EXPECT_EQ(Log::get().count("getaroundcart"), c.others + 1 >= 11 ? 1u : 0u);
        if (c.others > 0) {
            EXPECT_EQ(got[0].name, "Seed 0");
            EXPECT_EQ(got[0].score, "1000");
            EXPECT_EQ(Log::get().count("0 Seed 0 1000"), 1u);
        }
        EXPECT_FALSE(e->findByName("Leaderboard Empty")->activeSelf());

        // Opening it again replaces every row, the appended one included.
        openPanel();
        EXPECT_EQ(rows().size(), c.rows);
    }
}

TEST_F(Leaderboard, AnEmptyNameIsSentAndOnlyTheLogHearsItWasRefused) {
    startGame(3);
    frames(4);
    ASSERT_TRUE(nameWindowShown());
    manager().SubmitNameButton();
    EXPECT_FALSE(nameWindowShown());
    frames(3);
    EXPECT_EQ(Log::get().count("NameUpdated"), 0u);
    EXPECT_EQ(Log::get().count("Error"), 1u);
    EXPECT_EQ(Log::get().count("InvalidDisplayName (HTTP 400): the name is empty"), 1u);
    EXPECT_FALSE(service->store().player(manager().loggedInPlayedId)->displayName);
    EXPECT_FALSE(nameWindowShown());
}

TEST_F(Leaderboard, WithNoServiceEveryRequestEndsInTheLog) {
    GameBackend::setShared(nullptr);
    backend = std::make_unique<HttpGameBackend>([] { return std::string(); }, *http);
    GameBackend::setShared(backend.get());
    startGame(3);
    frames(3);
    openPanel();
    // The login and the top list; with no login answer no statistic is posted.
    EXPECT_EQ(Log::get().count("ServiceNotSet"), 2u);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(e->findByName("Leaderboard Empty")->activeSelf());
    EXPECT_FALSE(nameWindowShown());
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

using nlohmann::json;

// Two games, each with its own data folder, against one service: each names itself through the
// window, and the second sees both on its leaderboard.
TEST(LeaderboardGames, TwoInstallsOnOneServiceSeeEachOther) {
    TempDir dir;
    server::ServiceConfig c;
    c.dataDir = dir / "service";
    c.threads = 4;
    server::Service service(c);
    std::string error;
    const int port = service.startInBackground(error);
    ASSERT_GT(port, 0) << error;
    auto play = [&](const std::string& who, int high) {
        const auto data = dir / who;
        {
            PrefStore prefs(data / "prefs.sqlite");
            prefs.setInt("firstland", 1);
            prefs.setInt("high", high);
        }
        // Once the login (a second in) has answered: type the name into the window, press OK,
        // then open the leaderboard.
        const json script = {{"events",
                              {{{"frame", 70}, {"action", "press"}, {"x", 540}, {"y", 930}},
                               {{"frame", 71}, {"action", "release"}},
                               {{"frame", 72}, {"action", "type"}, {"text", who}},
                               {{"frame", 80}, {"action", "press"}, {"x", 540}, {"y", 1090}},
                               {{"frame", 81}, {"action", "release"}},
                               {{"frame", 90}, {"action", "press"}, {"x", 760}, {"y", 1640}},
                               {{"frame", 91}, {"action", "release"}}}}};
        std::ofstream(dir / (who + ".json")) << script.dump();
        const std::string cmd = std::string(HOOPVALE_BIN) + " --headless --frames 110 --data-dir " +
                                data.string() + " --input " + (dir / (who + ".json")).string() +
                                " --set leaderboardUrl=http://127.0.0.1:" + std::to_string(port) +
                                " --dump-state " + (data / "state.json").string() + " >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(data / "state.json");
        return json::parse(in, nullptr, false);
    };
    play("Alice", 12);
    const json state = play("Bob", 9);
    std::vector<std::string> rows;
    for (const json& o : state["objects"]) {
        if (o.value("name", "") == "Name" && o.value("activeInHierarchy", false))
            rows.push_back(o["texts"][0].get<std::string>());
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"Alice", "Bob"}));
    EXPECT_NE(std::filesystem::file_size(dir / "Alice" / "install-secret"), 0u);
    std::ifstream a(dir / "Alice" / "install-secret"), b(dir / "Bob" / "install-secret");
    std::string sa, sb;
    a >> sa;
    b >> sb;
    EXPECT_NE(sa, sb);
    EXPECT_EQ(sa.size(), 48u);
    service.stop();
}

}  // namespace
}  // namespace hv::test
