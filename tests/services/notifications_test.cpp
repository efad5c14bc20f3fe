// The reminder on the real engine, with the desktop notification store in a temporary folder and
// a manual clock; only the desktop's notification daemon is replaced.
#include "game/services/notifications.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/services/clock.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using nlohmann::json;

struct Reminders : ::testing::Test {
    TempDir dir;
    ManualClock clock{toTicks({2026, 3, 1, 10, 0, 0, 0})};
    std::vector<std::string> shown;
    std::unique_ptr<SqliteNotifications> store;
    std::unique_ptr<Engine> e;

    void SetUp() override {
        Clock::setShared(&clock);
        store = std::make_unique<SqliteNotifications>(
            dir / "notifications.sqlite", [this](const std::string& title, const std::string&) {
                shown.push_back(title);
                return true;
            });
        ASSERT_EQ(store->error(), "");
        LocalNotifications::setShared(store.get());
        e = makeEngine(dir / "prefs.sqlite");
    }
    void TearDown() override {
        e.reset();
        LocalNotifications::setShared(nullptr);
        Clock::setShared(nullptr);
    }
    // Loads a scene holding the reminder: its object is created anew.
    void loadScene() {
        const json scene = {
            {"objects",
             {{{"name", "Reminder"}, {"components", {{{"type", "MobileNotifications"}}}}}}}};
        ASSERT_TRUE(e->loadSceneFromJson(scene, "Reminders")) << e->lastLoadError();
        e->frame(kFrame);
    }
    // Game time and the clock together, a minute a frame.
    void playMinutes(int minutes) {
        for (int i = 0; i < minutes; ++i) {
            e->frame(60.0);
            clock.advanceMs(60'000);
        }
    }
    std::vector<std::string> pendingDue() {
        std::vector<std::string> out;
        for (const auto& p : store->pending())
            out.push_back(formatLocalTime(p.fireTime));
        return out;
    }
};

TEST_F(Reminders, EachCreationLeavesOneReminderEightHoursAhead) {
    loadScene();
    EXPECT_EQ(pendingDue(), (std::vector<std::string>{"2026-03-01 18:00:00"}));
    EXPECT_EQ(e->prefs().getString("LastNotificationTime", ""), "2026-03-01 10:00:00");
    const auto p = store->pending().at(0);
    EXPECT_EQ(p.channel, "channel_id");
    EXPECT_EQ(p.title, "Miss the action? ");
    EXPECT_EQ(p.text,
              "Your court is waiting! Jump back into the game now and keep the excitement alive!");

    // Loaded again half an hour later: only the second creation's reminder is pending.
    clock.advanceMs(30 * 60'000);
    loadScene();
    EXPECT_EQ(pendingDue(), (std::vector<std::string>{"2026-03-01 18:30:00"}));
    EXPECT_EQ(store->checkScheduledNotificationStatus(p.id), NotificationStatus::Unknown);
}

TEST_F(Reminders, TheHourlyCheckReplacesTheReminderOnceEightHoursHavePassed) {
    loadScene();
    playMinutes(7 * 60 + 30);
    EXPECT_EQ(pendingDue(), (std::vector<std::string>{"2026-03-01 18:00:00"}));
    // The reminder fell due meanwhile on the desktop; then the check at the eighth hour of game
    // time finds eight hours gone and schedules a fresh one eight hours ahead.
    EXPECT_EQ(store->deliverDue(clock.localTicks() + 31 * 60 * kTicksPerSecond), 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"Miss the action? "}));
    playMinutes(31);
    EXPECT_EQ(pendingDue(), (std::vector<std::string>{"2026-03-02 02:00:00"}));
    playMinutes(60);  // and every later check does the same
    EXPECT_EQ(pendingDue(), (std::vector<std::string>{"2026-03-02 03:00:00"}));

    // A frozen game (time scale 0) checks nothing, however long the clock runs.
    e->setTimeScale(0);
    playMinutes(180);
    EXPECT_EQ(pendingDue(), (std::vector<std::string>{"2026-03-02 03:00:00"}));
}

TEST_F(Reminders, AnUnreadableStoredTimeMakesTheCheckDoNothing) {
    loadScene();
    // What a culture-dependent form would have left behind.
    e->prefs().setString("LastNotificationTime", "01.03.2026 10:00:00");
    playMinutes(9 * 60);
    EXPECT_EQ(pendingDue(), (std::vector<std::string>{"2026-03-01 18:00:00"}));

    const std::vector<std::pair<std::string, bool>> texts = {
        {"2026-03-01 10:00:00", true},   {"2024-02-29 23:59:59", true},
        {"2026-02-29 10:00:00", false},  {"2026-13-01 10:00:00", false},
        {"2026-03-01 24:00:00", false},  {"2026-03-01T10:00:00", false},
        {"2026-03-01 10:00", false},     {"", false},
        {"3/1/2026 10:00:00 AM", false}, {"2026-03-01 10:00:00 ", false},
    };
    for (const auto& [text, ok] : texts) {
        uint64_t ticks = 0;
        EXPECT_EQ(parseLocalTime(text, ticks), ok) << text;
        if (ok) {
            EXPECT_EQ(formatLocalTime(ticks), text);
        }
    }
}

TEST_F(Reminders, CallsInOrderAndAReminderNotReportedScheduledIsLeftAlone) {
    for (NotificationStatus status : {NotificationStatus::Scheduled, NotificationStatus::Unknown}) {
        RecordingNotifications rec;
        rec.statusAnswer = status;
        LocalNotifications::setShared(&rec);
        loadScene();
        const std::vector<std::string> scheduled = {
            "cancelDisplayed", "register channel_id", "send 1", "status 1", "cancelAll", "send 2"};
        const std::vector<std::string> other = {"cancelDisplayed", "register channel_id", "send 1",
                                                "status 1"};
        EXPECT_EQ(rec.calls, status == NotificationStatus::Scheduled ? scheduled : other);
        ASSERT_EQ(rec.channels.size(), 1u);
        const NotificationChannel& c = rec.channels[0];
        EXPECT_EQ(c.name, "Notification Channel");
        EXPECT_EQ(c.description, "Reminder notifications");
        EXPECT_EQ(c.importance, Importance::Default);
        EXPECT_FALSE(c.canBypassDnd || c.canShowBadge || c.enableLights || c.enableVibration);
        EXPECT_EQ(c.lockScreenVisibility, LockScreenVisibility::Private);
        EXPECT_EQ(rec.sent.back().n.fireTime, clock.localTicks() + MobileNotifications::kDelay);
        LocalNotifications::setShared(store.get());
    }
}

TEST_F(Reminders, TheDesktopStoreShowsDueOnesAndKeepsThemWhenNobodyCanShow) {
    NotificationChannel c = MobileNotifications::channel();
    EXPECT_EQ(store->sendNotification(MobileNotifications::reminder(), "channel_id"), -1)
        << "no channel registered yet";
    store->registerNotificationChannel(c);
    const int id = store->sendNotification(MobileNotifications::reminder(), "channel_id");
    EXPECT_EQ(store->checkScheduledNotificationStatus(id), NotificationStatus::Scheduled);
    EXPECT_EQ(store->deliverDue(clock.localTicks()), 0);  // not due yet

    bool daemon = false;
    SqliteNotifications offline(dir / "notifications.sqlite",
                                [&](const std::string&, const std::string&) { return daemon; });
    const uint64_t later = clock.localTicks() + MobileNotifications::kDelay;
    EXPECT_EQ(offline.deliverDue(later), 0);
    EXPECT_EQ(offline.checkScheduledNotificationStatus(id), NotificationStatus::Scheduled);
    daemon = true;
    EXPECT_EQ(offline.deliverDue(later), 1);
    EXPECT_EQ(store->checkScheduledNotificationStatus(id), NotificationStatus::Delivered);
    EXPECT_TRUE(store->pending().empty());
    store->cancelAllDisplayedNotifications();
    EXPECT_EQ(store->checkScheduledNotificationStatus(id), NotificationStatus::Unknown);
}

// A batch reaches the file as one write: another connection sees none of it until the outer
// batch ends, then all of it; the reminder's start is written as one.
TEST_F(Reminders, ABatchReachesTheFileWholeWhenTheOuterBatchEnds) {
    SqliteNotifications reader(dir / "notifications.sqlite");
    store->beginBatch();
    store->registerNotificationChannel(MobileNotifications::channel());
    store->beginBatch();
    const int id = store->sendNotification(MobileNotifications::reminder(), "channel_id");
    store->endBatch();
    EXPECT_EQ(store->checkScheduledNotificationStatus(id), NotificationStatus::Scheduled)
        << "the batch's own connection sees its writes at once";
    EXPECT_TRUE(reader.pending().empty()) << "an inner batch's end writes nothing yet";
    store->endBatch();
    ASSERT_EQ(reader.pending().size(), 1u);
    EXPECT_EQ(reader.pending()[0].id, id);
    store->endBatch();  // one end too many changes nothing
    store->cancelAllNotifications();
    EXPECT_TRUE(reader.pending().empty()) << "outside a batch each write is on its own";

    // The reminder's start, written as one batch, is there for another connection at once.
    loadScene();
    EXPECT_EQ(reader.pending().size(), 1u);
}

TEST(RemindersCommandLine, ListsWhatIsPending) {
    TempDir dir;
    const std::string bin = HOOPVALE_BIN;
    const std::string data = " --data-dir " + (dir / "data").string();
    auto run = [](const std::string& cmd) {
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[512];
        while (p && fgets(buf, sizeof buf, p))
            out += buf;
        if (p) pclose(p);
        return out;
    };
    EXPECT_EQ(run(bin + " --notifications" + data), "hoopvale: no notification pending\n");
    run(bin + " --headless --frames 2" + data + " 2>&1");
    const std::string listed = run(bin + " --notifications" + data);
    EXPECT_NE(listed.find("1 notification(s) pending"), std::string::npos) << listed;
    EXPECT_NE(listed.find("on channel_id: \"Miss the action? \" Your court is waiting!"),
              std::string::npos)
        << listed;
    // A window writes the start's reminder after its first frame is shown, and a run that
    // ends with that frame still writes it on the way out.
    for (int frames : {1, 3}) {
        const std::string window =
            " --data-dir " + (dir / ("window" + std::to_string(frames))).string();
        run("SDL_VIDEODRIVER=dummy HOOPVALE_RENDERER=software " + bin + " --frames " +
            std::to_string(frames) + window + " 2>&1");
        const std::string shown = run(bin + " --notifications" + window);
        EXPECT_NE(shown.find("1 notification(s) pending"), std::string::npos)
            << frames << " frame(s): " << shown;
    }
}

}  // namespace
}  // namespace hv::test
