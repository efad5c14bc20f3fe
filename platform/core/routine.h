// Waiting routines (C++20 coroutines that `co_await wait(seconds)` or `co_await nextFrame()`)
// and repeating timers, all on scaled game time. They stand still while the time scale is 0 and
// end when the object that started them is gone.
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/core/ids.h"

namespace hv {

class Scheduler;

class Routine {
  public:
    struct promise_type {
        Scheduler* scheduler = nullptr;
        uint32_t slot = 0;
        Routine get_return_object() {
            return Routine{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine() = default;
    explicit Routine(Handle h) : h_(h) {}
    Routine(Routine&& o) noexcept : h_(o.h_) { o.h_ = {}; }
    Routine& operator=(Routine&& o) noexcept;
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine();

    Handle release() {
        Handle h = h_;
        h_ = {};
        return h;
    }

  private:
    Handle h_;
};

struct WaitSeconds {
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const;
    void await_resume() const noexcept {}
};

struct WaitFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const;
    void await_resume() const noexcept {}
};

// Suspends the routine for `seconds` of scaled game time.
inline WaitSeconds wait(double seconds) {
    return {seconds};
}
// Suspends the routine until the next frame in which game time runs.
inline WaitFrame nextFrame() {
    return {};
}

struct RoutineId {
    uint32_t slot = UINT32_MAX;
    uint32_t generation = 0;
};

class Scheduler {
  public:
    using AliveFn = bool (*)(void* context, ObjectId owner);

    Scheduler(AliveFn alive, void* context) : alive_(alive), context_(context) {}
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Runs `routine` at once up to its first wait; it then resumes between frames.
    RoutineId start(ObjectId owner, Routine routine);
    // Calls `fn` after `first` seconds and then every `interval` seconds (interval > 0).
    RoutineId every(ObjectId owner, double first, double interval, std::function<void()> fn);
    // Calls `fn` once after `delay` seconds.
    RoutineId after(ObjectId owner, double delay, std::function<void()> fn);
    void stop(RoutineId id);

    // Marks the start of a frame: what is scheduled from here on resumes in a later frame.
    void beginFrame(uint64_t frame, double now) {
        frame_ = frame;
        now_ = now;
        frameSeqLimit_ = seq_;
    }
    // Resumes everything that fell due by scaled time `now`. When time stood still this frame
    // (`timeRuns` false) frame waits and timed waits stay put; only waits of 0 s end.
    void advance(double now, bool timeRuns);
    // Frees routines whose owner is gone (after a scene load).
    void purgeDead();
    void clear();

    std::size_t pending() const { return live_; }
    double now() const { return now_; }

    // Used by the awaiters.
    void scheduleAt(uint32_t slot, double delay);
    void scheduleFrame(uint32_t slot);

  private:
    struct Task {
        Routine::Handle co;
        std::function<void()> fn;
        double interval = 0;
        ObjectId owner;
        uint32_t generation = 0;
        bool live = false;
    };
    struct Due {
        double at;
        uint64_t seq;
        uint32_t slot;
        uint32_t generation;
    };
    struct Later {
        bool operator()(const Due& a, const Due& b) const {
            return a.at != b.at ? a.at > b.at : a.seq > b.seq;
        }
    };

    uint32_t allocate(ObjectId owner);
    void release(uint32_t slot);
    void resume(uint32_t slot, double dueAt);
    bool ownerAlive(const Task& t) const { return !t.owner.valid() || alive_(context_, t.owner); }

    AliveFn alive_;
    void* context_;
    std::vector<Task> tasks_;
    std::vector<uint32_t> free_;
    std::vector<Due> heap_;
    struct FrameWait {
        uint32_t slot;
        uint32_t generation;
        uint64_t frame;
    };
    std::vector<FrameWait> frameWaiters_, frameRunning_;
    uint64_t seq_ = 0;
    uint64_t frameSeqLimit_ = 0;
    uint64_t frame_ = 0;
    double now_ = 0;
    std::size_t live_ = 0;
};

}  // namespace hv
