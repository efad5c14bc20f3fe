/*
 * Checks date-to-tick conversion in both directions, the process-wide clock slot with a
 * hand-driven clock in it, and the seeded random generator's repeatability and bounds.
 */
#include "platform/services/clock.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(Clock, TicksCountFromTheFirstDayOfYearOne) {
    EXPECT_EQ(toTicks({1, 1, 1, 0, 0, 0, 0}), 0u);
    // One day is 86,400 s at 10,000,000 ticks a second, so a tick is 100 ns.
    EXPECT_EQ(toTicks({1, 1, 2, 0, 0, 0, 0}), 864'000'000'000ull);
    // The Unix epoch is 621,355,968,000,000,000 ticks after the start of year 1.
    EXPECT_EQ(toTicks({1970, 1, 1, 0, 0, 0, 0}), 621'355'968'000'000'000ull);
    const LocalDateTime cases[] = {{2024, 2, 29, 23, 59, 59, 999},
                                   {2026, 12, 23, 18, 40, 5, 120},
                                   {1, 1, 1, 0, 0, 0, 1},
                                   {9999, 12, 31, 23, 59, 59, 999}};
    for (const auto& t : cases)
        EXPECT_EQ(fromTicks(toTicks(t)), t);
}

TEST(Clock, ManualClockAndSharedSlot) {
    ManualClock manual(toTicks({2026, 3, 1, 10, 0, 0, 0}));
    Clock::setShared(&manual);
    manual.advanceMs(8 * 3600 * 1000);
    EXPECT_EQ(Clock::shared().localNow(), (LocalDateTime{2026, 3, 1, 18, 0, 0, 0}));
    // Clearing the slot brings back a running clock, and has to happen before `manual` goes out of
    // scope.
    Clock::setShared(nullptr);
    EXPECT_GT(Clock::shared().localNow().year, 2000);
}

TEST(Random, SeededDrawsRepeatAndStayInRange) {
    Random a(7), b(7);
    for (int i = 0; i < 200; ++i) {
        const int x = a.range(0, 5);
        EXPECT_EQ(x, b.range(0, 5));
        EXPECT_GE(x, 0);
        EXPECT_LT(x, 5);
        const float f = a.range(4.0f, 6.0f);
        // The result is dropped, but the draw keeps `b` in step with `a` for the next round's
        // comparison.
        b.range(4.0f, 6.0f);
        EXPECT_GE(f, 4.0f);
        EXPECT_LT(f, 6.0f);
    }
    EXPECT_EQ(a.range(3, 3), 3);
}

}  // namespace
}  // namespace hv
