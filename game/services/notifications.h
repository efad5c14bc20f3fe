// The reminder: keeps one local notification pending eight hours ahead of the last time the
// object holding this was created, and replaces it when an hourly check of game time finds
// eight hours gone since then.
#pragma once

#include <cstdint>

#include "platform/core/reflect.h"
#include "platform/services/notifications.h"

namespace hv {

class MobileNotifications : public Behaviour {
  public:
    static constexpr double CheckInterval = 3600.0;
    static constexpr const char* kChannelId = "channel_id";
    static constexpr uint64_t kDelay = 8ull * 3600 * 10'000'000;  // 8 h in 100-ns ticks

    void start() override;
    static NotificationChannel channel();
    // The reminder built now: due eight hours from the clock's current local time.
    static Notification reminder();

    static void describe(ClassBuilder<MobileNotifications>&) {}

  private:
    // What a start schedules: the channel and one reminder, in one batch.
    static void scheduleOnStart();
    Routine hourlyCheck();
};

}  // namespace hv
