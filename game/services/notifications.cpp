#include "game/services/notifications.h"

#include "platform/core/engine.h"
#include "platform/prefs/store.h"
#include "platform/services/clock.h"

namespace hv {

NotificationChannel MobileNotifications::channel() {
    NotificationChannel c;
    c.id = kChannelId;
    c.name = "Notification Channel";
    c.description = "Reminder notifications";
    c.importance = Importance::Default;
    c.canBypassDnd = false;
    c.canShowBadge = false;
    c.enableLights = false;
    c.enableVibration = false;
    c.lockScreenVisibility = LockScreenVisibility::Private;
    return c;
}

Notification MobileNotifications::reminder() {
    Notification n;
    n.title = "Miss the action? ";
    n.text = "Your court is waiting! Jump back into the game now and keep the excitement alive!";
    n.fireTime = Clock::shared().localTicks() + kDelay;
    return n;
}

void MobileNotifications::start() {
    // Two synced writes (the time it was set, the reminder): on a screen they come with the
    // frames after the first one shown, one each.
    engine().afterFirstShown([&e = engine()] {
        // One fixed text form, so a change of the device's language never makes it unreadable.
        PrefStore& prefs = e.prefs();
        prefs.setString("LastNotificationTime", formatLocalTime(Clock::shared().localTicks()));
        prefs.flush();
    });
    engine().afterFirstShown(scheduleOnStart);
    startRoutine(hourlyCheck());
}

void MobileNotifications::scheduleOnStart() {
    LocalNotifications& service = LocalNotifications::shared();
    // The start's writes reach the notification store together, in one synced write.
    service.beginBatch();
    service.cancelAllDisplayedNotifications();
    service.registerNotificationChannel(channel());
    const int id = service.sendNotification(reminder(), kChannelId);
    if (service.checkScheduledNotificationStatus(id) == NotificationStatus::Scheduled) {
        // Only this start's reminder stays pending.
        service.cancelAllNotifications();
        service.sendNotification(reminder(), kChannelId);
    }
    service.endBatch();
}

Routine MobileNotifications::hourlyCheck() {
    for (;;) {
        co_await wait(CheckInterval);
        uint64_t last = 0;
        const std::string text(engine().prefs().getString("LastNotificationTime", ""));
        if (text.empty() || !parseLocalTime(text, last)) continue;
        const uint64_t now = Clock::shared().localTicks();
        if (now >= last && now - last >= kDelay) {
            LocalNotifications::shared().cancelAllNotifications();
            LocalNotifications::shared().sendNotification(reminder(), kChannelId);
        }
    }
}

}  // namespace hv
