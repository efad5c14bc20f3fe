/*
 * Turns calendar dates into 100-nanosecond ticks and back by way of a day count. The system clock
 * splits the present moment into local calendar fields and sends them through the same conversion,
 * so its ticks follow the device's time zone. The replaceable clock and the random generator live
 * in function-local statics that are shared without a lock.
 */
#include "platform/services/clock.h"

#include <chrono>
#include <ctime>

namespace hv {

namespace {

// Days from 0001-01-01 to the given civil date (proleptic Gregorian), after H. Hinnant's
// days_from_civil, shifted so that 0001-01-01 is day 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day comes last and shifts no other month: January
    // 2024 becomes month 10 of 2023.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 0001-01-01 doe is 306, and 306 - 719468 + 719162 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 719162;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468 - 719162;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days come out before the division: day 1460, the leap day ending year 3, gives 1459 /
    // 365 = 3, not 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

Clock*& sharedSlot() {
    static Clock* slot = nullptr;
    return slot;
}

}  // namespace

uint64_t toTicks(const LocalDateTime& t) {
    const int64_t days =
        daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
    const int64_t ms =
        ((days * 24 + t.hour) * 60 + t.minute) * 60'000 + t.second * 1000 + t.millisecond;
    return static_cast<uint64_t>(ms) * kTicksPerMillisecond;
}

LocalDateTime fromTicks(uint64_t ticks) {
    const uint64_t ms = ticks / kTicksPerMillisecond;
    const uint64_t msPerDay = 86'400'000;
    LocalDateTime t;
    civilFromDays(static_cast<int64_t>(ms / msPerDay), t.year, t.month, t.day);
    uint64_t rest = ms % msPerDay;
    t.hour = static_cast<int>(rest / 3'600'000);
    rest %= 3'600'000;
    t.minute = static_cast<int>(rest / 60'000);
    rest %= 60'000;
    t.second = static_cast<int>(rest / 1000);
    t.millisecond = static_cast<int>(rest % 1000);
    return t;
}

uint64_t SystemClock::localTicks() const {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    const auto subMs = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return toTicks({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec, static_cast<int>(subMs < 0 ? 0 : subMs)});
}

Clock& Clock::shared() {
    static SystemClock system;
    Clock* c = sharedSlot();
    return c ? *c : system;
}

void Clock::setShared(Clock* clock) {
    // Only the pointer is kept, so the installed clock must outlive its use here.
    sharedSlot() = clock;
}

Random& Random::shared() {
    static Random r;
    return r;
}

}  // namespace hv
