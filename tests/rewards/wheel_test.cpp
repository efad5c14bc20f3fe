// The daily prize wheel on the real start scene: the cooldown and its countdown on a held clock,
// the wheel's run and sector index, both prize tables, and the reachability probe against a real
// HTTP server on 127.0.0.1.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "game/rewards/wheel.h"

#include "game/fx/fx.h"
#include "platform/services/clock.h"
#include "platform/services/http.h"
#include "tests/rewards/rewards.h"

namespace hv::test {
namespace {

struct Wheel : RewardsTest {
    ManualClock clock{toTicks({2026, 12, 23, 20, 0, 0, 0})};
    void SetUp() override {
        Clock::setShared(&clock);
        RewardsTest::SetUp();
    }
    void TearDown() override {
        Clock::setShared(nullptr);
        RewardsTest::TearDown();
    }

    SpinnerTimer& timer() { return *obj("Wheel Button").get<SpinnerTimer>(); }
    Button& entry() { return *obj("Wheel Button").get<Button>(); }
    WheelManager& manager() { return *obj("Prize Wheel Face").get<WheelManager>(); }
    std::string countdown() { return obj("Wheel Countdown").get<Text>()->text; }
    void openedAgo(int64_t ms) {
        e->prefs().setString(
            "LastTimeClicked",
            std::to_string(clock.localTicks() - static_cast<uint64_t>(ms) * kTicksPerMillisecond));
    }
    // A wheel panel in a scene of that name, with the test's wheel in it.
    ScriptedSpinWheel& sceneWithWheel(const std::string& name) {
        const nlohmann::json doc = {
            {"objects",
             {{{"name", "Panel"},
               {"children",
                {{{"name", "Face"},
                  {"components",
                   {{{"type", "WheelManager"}, {"spin", "Spin"}, {"spinner", "Panel"}}}}},
                 {{"name", "Spin"}, {"components", {{{"type", "Button"}}}}}}}}}}};
        EXPECT_TRUE(e->loadSceneFromJson(doc, name)) << e->lastLoadError();
        auto w = std::make_unique<ScriptedSpinWheel>();
        ScriptedSpinWheel& ref = *w;
        obj("Face").get<WheelManager>()->useWheel(std::move(w));
        frames(1);
        return ref;
    }
};

TEST(WheelParts, SectorIndexAndCountdownText) {
    const std::pair<float, int> sectors[] = {{0.f, 1},  {44.9f, 1},  {45.0f, 2},
                                             {90.f, 3}, {314.9f, 7}, {359.9f, 8}};
    for (auto [angle, index] : sectors)
        EXPECT_EQ(sectorIndex(angle, 8), index) << angle;
    const std::pair<float, const char*> texts[] = {{3725.4f, "1h02m 05s"},
                                                   {59.6f, "0h00m 60s"},
                                                   {0.4f, "0h00m 00s"},
                                                   {86399.f, "23h59m 59s"},
                                                   {86400.f, "24h00m 00s"}};
    for (auto [seconds, text] : texts)
        EXPECT_EQ(SpinnerTimer::countdownText(seconds), text);
}

TEST_F(Wheel, TheCooldownIsStrictAndComparedInSinglePrecision) {
    struct Case {
        const char* msToWait;
        std::optional<int64_t> openedMsAgo;  // none: never opened
        bool ready;
    };
    const Case cases[] = {
        {"60000", std::nullopt, true},
        {"60000", 60000, false},  // exactly the cooldown: still waiting
        {"60000", 60001, true},
        {"86400000", 86400001, false},  // rounds to 86400000 as a float
        {"86400000", 86400008, true},
        {"86400000", -5000, true},  // the clock was set back: available at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.msToWait) + " " + std::to_string(c.openedMsAgo.value_or(-1)));
        fresh();
        e->settings().set("msToWait", c.msToWait);
        if (c.openedMsAgo) openedAgo(*c.openedMsAgo);
        load(0);
        frames(1);
        EXPECT_EQ(timer().Ready(), c.ready);
        EXPECT_EQ(entry().interactable, c.ready);
        EXPECT_EQ(entry().label, c.ready ? "Free spin" : "Next spin");
        if (!c.ready) {
            EXPECT_NE(countdown(), "Ready!");
            EXPECT_EQ(Log::get().count(countdown()), 1u) << "the countdown goes to the log";
        }
    }
    fresh();
    e->prefs().setString("LastTimeClicked", "12ab");
    load(0);
    frames(1);
    EXPECT_TRUE(entry().interactable) << "a damaged time stamp counts as never opened";
}

TEST_F(Wheel, OpeningStartsTheCooldownThatARestartKeeps) {
    load(0);
    frames(1);
    EXPECT_EQ(countdown(), "Ready!");
    tap("Wheel Button");
    EXPECT_EQ(e->prefs().getString("LastTimeClicked", ""), std::to_string(clock.localTicks()));
    EXPECT_TRUE(shown("Prize Wheel"));
    EXPECT_FALSE(entry().interactable);
    EXPECT_EQ(audio(*e).countPlayed("Click"), 1u);

    clock.advanceMs(86'400'000 - 3'725'400);
    restart();
    load(0);
    frames(1);
    EXPECT_FALSE(entry().interactable) << "waiting from the start";
    EXPECT_EQ(countdown(), "1h02m 05s");
    EXPECT_EQ(entry().label, "Next spin");
    EXPECT_NEAR(SpinnerTimer::secondsLeft, 125.4f, 0.01f) << "less the whole hours";
    clock.advanceMs(3'725'410);  // a day and 10 ms: past the day even as a float
    frames(1);
    EXPECT_TRUE(entry().interactable);
    EXPECT_EQ(countdown(), "Ready!");
    frames(1);
    EXPECT_EQ(entry().label, "Free spin");
}

// The coins of sectors 1 to 8, written out here rather than read from the tables under test.
constexpr std::array<int, 8> kStartPrizes{20, 50, 200, 100, 200, 5, 200, 500};
constexpr std::array<int, 8> kContestPrizes{20, 50, 1000, 100, 10, 5, 200, 500};

TEST_F(Wheel, EachSceneHasItsPrizeTableAndAPrizeAddsToTheTotalAsStored) {
    for (const std::string name : {"SampleEndlessScene", "Start"}) {
        SCOPED_TRACE(name);
        const bool contest = name == "SampleEndlessScene";
        for (int index = 1; index <= 9; ++index) {
            fresh();
            ScriptedSpinWheel& w = sceneWithWheel(name);
            e->prefs().setInt("TotalCoins", 40);
            obj("Face").get<WheelManager>()->Spin();
            obj("Face").get<WheelManager>()->Spin();
            EXPECT_EQ(w.spins, 1) << "a run going refuses a second spin";
            e->prefs().setInt("TotalCoins", 100);  // earned elsewhere meanwhile
            w.stopAt(index);
            const int prize = index > 8
                                  ? 0
                                  : (contest ? kContestPrizes
                                             : kStartPrizes)[static_cast<std::size_t>(index - 1)];
            EXPECT_EQ(stored("TotalCoins"), 100 + prize) << index;
            EXPECT_EQ(onDisk("TotalCoins"), 100 + prize) << "flushed";
            EXPECT_FALSE(shown("Spin")) << "hidden whether or not it paid";
        }
    }
    // Each scene's face shows the prizes its wheel pays.
    for (const auto& [index, prizes] :
         {std::pair{0, kStartPrizes}, std::pair{47, kContestPrizes}}) {
        fresh();
        load(index);
        frames(1);
        const std::vector<std::string>& labels =
            obj("Prize Wheel Face").get<WheelFace>()->shownLabels();
        ASSERT_EQ(labels.size(), 8u);
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(labels[i], std::to_string(prizes[i]));
    }
    EXPECT_EQ(WheelManager::kContestPrizes, kContestPrizes);
    EXPECT_EQ(WheelManager::kPrizes, kStartPrizes);
}

// The spin the player started is never lost: it turns on while the game stands still (a round
// that just ended), pays when "Play again" unloads it mid-run, counts as not taken on disk until
// it pays (a killed game gives it back), and every opening of the wheel offers its spin.
TEST_F(Wheel, ASpinIsNeverLostAndEveryOpeningOffersOne) {
    enum class During { TimeStops, PlayAgain, Closed };
    for (During how : {During::TimeStops, During::PlayAgain, During::Closed}) {
        SCOPED_TRACE(static_cast<int>(how));
        fresh();
        e->prefs().setInt("TotalCoins", 40);
        load(47);
        frames(1);
        tap("Wheel Button");
        const std::string opened(e->prefs().getString("LastTimeClicked", ""));
        ASSERT_FALSE(opened.empty());
        tap("Prize Wheel Spin");
        ASSERT_EQ(manager().wheel().running(), 1);
        EXPECT_EQ(PrefStore(dir / "prefs.sqlite").getString("LastTimeClicked", "?"), "")
            << "a game killed now finds the day's spin still there";
        if (how == During::TimeStops) {
            e->setTimeScale(0);
            for (int f = 0; f < 600 && manager().wheel().running() > 0; ++f)
                frames(1);
        } else if (how == During::PlayAgain) {
            frames(5);
            load(47);
        } else {
            frames(5);
            tap("Prize Wheel Close");
        }
        EXPECT_GT(stored("TotalCoins"), 40) << "paid";
        EXPECT_EQ(onDisk("TotalCoins"), stored("TotalCoins"));
        EXPECT_EQ(PrefStore(dir / "prefs.sqlite").getString("LastTimeClicked", ""), opened)
            << "the spin is taken: the cooldown stands";
    }
    // Opened, spun and paid while the game stands still; the next day's opening in the same scene
    // load offers the spin again.
    fresh();
    load(47);
    frames(1);
    e->setTimeScale(0);
    for (int day = 0; day < 2; ++day) {
        SCOPED_TRACE(day);
        tap("Wheel Button");
        ASSERT_TRUE(shown("Prize Wheel"));
        ASSERT_TRUE(shown("Prize Wheel Spin"));
        EXPECT_TRUE(obj("Prize Wheel Spin").get<Button>()->interactable);
        const int before = stored("TotalCoins");
        tap("Prize Wheel Spin");
        for (int f = 0; f < 600 && shown("Prize Wheel Spin"); ++f)
            frames(1);
        EXPECT_GT(stored("TotalCoins"), before);
        tap("Prize Wheel Close");
        clock.advanceMs(static_cast<int64_t>(SpinnerTimer::kDefaultWait) + 1000);
        frames(2);
    }
}

TEST_F(Wheel, ARunSpeedsUpThenSlowsToRestAndPaysTheSectorUnderThePointer) {
    e->prefs().setInt("TotalCoins", 40);
    load(0);
    frames(1);
    tap("Wheel Button");
    float angle = 0;
    for (uint32_t seed : {7u, 99u}) {
        SCOPED_TRACE(seed);
        Random::shared().seed(seed);
        const float runTime = Random(seed).range(1.2f, 3.0f);
        show(ObjectRef{"", obj("Prize Wheel Spin").handle()});
        const int before = stored("TotalCoins");
        tap("Prize Wheel Spin");
        tap("Prize Wheel Spin");  // during the run: refused
        EXPECT_EQ(audio(*e).countPlayed("Click"), seed == 7u ? 2u : 3u);
        angle = obj("Prize Wheel Face").transform.rotation;
        std::vector<float> turns;
        for (int f = 0; f < 600 && shown("Prize Wheel Spin"); ++f) {
            frames(1);
            const float now = obj("Prize Wheel Face").transform.rotation;
            float d = now - angle;  // the last step may turn back a hair: it follows the time left
            d += d > 180 ? -360.f : d < -180 ? 360.f : 0.f;
            turns.push_back(d);
            angle = now;
        }
        // One 0.01 s step a frame (a wait ends at the earliest in the next frame); the two
        // taps above already ran two.
        const int steps = static_cast<int>(turns.size()) + 2;
        EXPECT_NEAR(steps, runTime / 0.01f, 1.5f);
        const auto peak = std::max_element(turns.begin(), turns.end());
        EXPECT_NEAR(*peak, 20.f, 0.3f);
        EXPECT_LE(*peak, 20.01f);
        EXPECT_TRUE(std::is_sorted(turns.begin(), peak)) << "speeds up";
        EXPECT_TRUE(std::is_sorted(turns.rbegin(), std::reverse_iterator(peak))) << "slows down";
        EXPECT_LT(turns.back(), 0.5f) << "comes to rest";
        const int index = sectorIndex(angle, 8);
        EXPECT_EQ(stored("TotalCoins"), before + WheelManager::kPrizes[index - 1]);
        // The face lights the paid sector, whatever the pointer's place on its border, and the
        // coins fly into the wheel panel's own counter.
        EXPECT_EQ(obj("Prize Wheel Face").get<WheelFace>()->paid, index);
        const RewardFlight& flight = *obj("Reward Flight").get<RewardFlight>();
        EXPECT_GT(flight.flying(), 0u);
        EXPECT_NEAR(flight.destination().y, obj("Prize Wheel Coins").get<Text>()->drawPosition().y,
                    1.f);
    }
}

// Wherever the wheel comes to rest, the pointer's tip ends inside the sector that was paid, at
// least the margin away from its borders: a stop on or near a line leans the pointer into the
// paid side, a stop well inside leaves it upright; the next spin stands it up again.
TEST_F(Wheel, AfterAStopThePointersTipStandsInsideThePaidSector) {
    for (int scene : {0, 47}) {
        load(scene);
        frames(1);
        GameObject& face = obj("Prize Wheel Face");
        GameObject& pointer = obj("Prize Wheel Pointer");
        WheelFace& look = *face.get<WheelFace>();
        obj("Prize Wheel").setActive(true);
        frames(20);
        const Vec3 home = pointer.transform.position;
        const Vec3 centre = face.transform.position;
        for (float stop : {0.f, 0.5f, 44.9f, 45.f, 90.3f, 112.5f, 130.f, 178.f, 359.99f}) {
            SCOPED_TRACE(numbered("scene ", scene, numbered(", stop at ", static_cast<int>(stop))));
            face.transform.rotation = stop;
            look.paid = sectorIndex(stop, 8);
            frames(30);
            // The tip's place on the face: the face's angle under it, from the pointer's turn
            // about the centre (clockwise on screen).
            const float dx = pointer.transform.position.x - centre.x;
            const float dy = pointer.transform.position.y - centre.y;
            const float lean = std::atan2(dx, -dy) * 180.f / 3.14159265f;
            EXPECT_NEAR(lean, look.pointerLean(), 0.05f);
            EXPECT_NEAR(pointer.transform.rotation, -lean, 0.05f) << "the tip points at the centre";
            float under = std::fmod(stop + lean + 360.f, 360.f);
            EXPECT_EQ(sectorIndex(under, 8), look.paid) << under;
            const float into = std::fmod(under, 45.f);
            EXPECT_GE(into, look.pointerMargin - 0.05f) << under;
            EXPECT_LE(into, 45.f - look.pointerMargin + 0.05f) << under;
            const float inside = std::fmod(stop, 45.f);
            if (inside > look.pointerMargin && inside < 45.f - look.pointerMargin) {
                EXPECT_NEAR(lean, 0.f, 0.01f) << "a stop well inside leaves it upright";
            }
        }
        look.paid = 0;  // a new spin
        frames(30);
        EXPECT_NEAR(pointer.transform.position.x, home.x, 0.01f);
        EXPECT_NEAR(pointer.transform.rotation, 0.f, 0.01f);
    }
}

class Server {
  public:
    Server() {
        server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            res.set_content("ok", "text/plain");
        });
        server_.set_keep_alive_max_count(1);  // no idle connection holds up the stop
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Server() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

TEST_F(Wheel, TheProbeAnswersBetweenFramesAndNeverHoldsOneUp) {
    Server server;
    for (const int port : {server.port(), closedPort()}) {
        const bool answers = port == server.port();
        SCOPED_TRACE(answers ? "a server that answers" : "a closed port");
        fresh();
        e->settings().set("reachabilityUrl", "http://127.0.0.1:" + std::to_string(port) + "/");
        load(0);
        frames(1);
        tap("Wheel Button");  // the wheel starts with the panel, and sends the probe
        EXPECT_EQ(manager().probeAnswers(), 0);
        if (answers) {
            // The server takes 300 ms: frames go on meanwhile.
            for (int f = 0; f < 3; ++f) {
                HttpClient::pumpShared();
                frames(1);
            }
            EXPECT_EQ(manager().probeAnswers(), 0);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (manager().probeAnswers() == 0 && std::chrono::steady_clock::now() < end) {
            HttpClient::pumpShared();
            frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(manager().probeAnswers(), 1);
        EXPECT_EQ(manager().internet, answers);
    }
}

}  // namespace
}  // namespace hv::test
