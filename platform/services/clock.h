// The device's local clock and uniform random numbers, behind small seams so that tests and
// headless runs can hold time still and draw the same numbers every run.
#pragma once

#include <cstdint>
#include <random>

namespace hv {

// A local calendar date and time (no time zone attached: it is whatever the device shows).
struct LocalDateTime {
    int year = 1, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int millisecond = 0;
    bool operator==(const LocalDateTime&) const = default;
};

// 100-nanosecond ticks counted from midnight at the start of 1 January of year 1 in the
// proleptic Gregorian calendar; 10,000 ticks are one millisecond.
constexpr uint64_t kTicksPerMillisecond = 10'000;
constexpr uint64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;
uint64_t toTicks(const LocalDateTime& t);
LocalDateTime fromTicks(uint64_t ticks);

class Clock {
  public:
    virtual ~Clock() = default;
    // The device's local date and time as a tick count.
    virtual uint64_t localTicks() const = 0;
    LocalDateTime localNow() const { return fromTicks(localTicks()); }

    // The clock everyone reads; the system clock unless a test or tool installed another.
    static Clock& shared();
    static void setShared(Clock* clock);  // nullptr restores the system clock
};

class SystemClock : public Clock {
  public:
    uint64_t localTicks() const override;
};

// A clock that moves only when told to.
class ManualClock : public Clock {
  public:
    explicit ManualClock(uint64_t ticks = toTicks({2026, 1, 1, 12, 0, 0, 0})) : ticks_(ticks) {}
    uint64_t localTicks() const override { return ticks_; }
    void set(uint64_t ticks) { ticks_ = ticks; }
    void set(const LocalDateTime& t) { ticks_ = toTicks(t); }
    void advanceMs(int64_t ms) { ticks_ += static_cast<uint64_t>(ms) * kTicksPerMillisecond; }

  private:
    uint64_t ticks_;
};

// Uniform random numbers for game rules (a hoop draw, a wheel's run time).
class Random {
  public:
    Random() : gen_(std::random_device{}()) {}
    explicit Random(uint32_t seed) : gen_(seed) {}
    void seed(uint32_t s) { gen_.seed(s); }
    // An integer in [lo, hi) (hi exclusive); lo when the range is empty.
    int range(int lo, int hi) {
        if (hi <= lo) return lo;
        return std::uniform_int_distribution<int>(lo, hi - 1)(gen_);
    }
    // A float in [lo, hi).
    float range(float lo, float hi) {
        if (!(hi > lo)) return lo;
        return std::uniform_real_distribution<float>(lo, hi)(gen_);
    }

    // The generator game code draws from. Headless runs seed it with kHeadlessSeed.
    static Random& shared();
    static constexpr uint32_t kHeadlessSeed = 20261223;

  private:
    std::mt19937 gen_;
};

}  // namespace hv
