#include "platform/core/routine.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/core/log.h"

namespace hv {

void Routine::promise_type::unhandled_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        logError(std::string("a waiting routine failed: ") + e.what());
    } catch (...) {
        logError("a waiting routine failed");
    }
}

Routine& Routine::operator=(Routine&& o) noexcept {
    if (this != &o) {
        if (h_) h_.destroy();
        h_ = o.h_;
        o.h_ = {};
    }
    return *this;
}

Routine::~Routine() {
    if (h_) h_.destroy();
}

void WaitSeconds::await_suspend(Routine::Handle h) const {
    h.promise().scheduler->scheduleAt(h.promise().slot, seconds);
}

void WaitFrame::await_suspend(Routine::Handle h) const {
    h.promise().scheduler->scheduleFrame(h.promise().slot);
}

Scheduler::~Scheduler() {
    clear();
}

uint32_t Scheduler::allocate(ObjectId owner) {
    uint32_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        slot = static_cast<uint32_t>(tasks_.size());
        tasks_.emplace_back();
    }
    Task& t = tasks_[slot];
    t.owner = owner;
    t.live = true;
    t.interval = 0;
    ++live_;
    return slot;
}

void Scheduler::release(uint32_t slot) {
    Task& t = tasks_[slot];
    if (!t.live) return;
    if (t.co) t.co.destroy();
    t.co = {};
    t.fn = nullptr;
    t.live = false;
    ++t.generation;
    --live_;
    free_.push_back(slot);
}

RoutineId Scheduler::start(ObjectId owner, Routine routine) {
    Routine::Handle h = routine.release();
    if (!h) return {};
    uint32_t slot = allocate(owner);
    tasks_[slot].co = h;
    h.promise().scheduler = this;
    h.promise().slot = slot;
    RoutineId id{slot, tasks_[slot].generation};
    resume(slot, now_);
    return id;
}

RoutineId Scheduler::every(ObjectId owner, double first, double interval,
                           std::function<void()> fn) {
    uint32_t slot = allocate(owner);
    tasks_[slot].fn = std::move(fn);
    tasks_[slot].interval = interval;
    scheduleAt(slot, first);
    return {slot, tasks_[slot].generation};
}

RoutineId Scheduler::after(ObjectId owner, double delay, std::function<void()> fn) {
    return every(owner, delay, 0, std::move(fn));
}

void Scheduler::stop(RoutineId id) {
    if (id.slot < tasks_.size() && tasks_[id.slot].generation == id.generation) release(id.slot);
}

void Scheduler::scheduleAt(uint32_t slot, double delay) {
    heap_.push_back({now_ + std::max(0.0, delay), seq_++, slot, tasks_[slot].generation});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
}

void Scheduler::scheduleFrame(uint32_t slot) {
    frameWaiters_.push_back({slot, tasks_[slot].generation, frame_});
}

void Scheduler::resume(uint32_t slot, double dueAt) {
    Task& t = tasks_[slot];
    if (!ownerAlive(t)) {
        release(slot);
        return;
    }
    if (t.co) {
        Routine::Handle h = t.co;
        h.resume();
        // The routine either waits again (it re-registered itself) or has finished.
        if (h.done()) release(slot);
        return;
    }
    // A timer: call it, then plan the next call (the callback may have stopped it).
    uint32_t generation = t.generation;
    std::function<void()> fn = t.fn;  // the callback may start tasks and grow tasks_
    fn();
    Task& again = tasks_[slot];
    if (!again.live || again.generation != generation) return;
    if (again.interval > 0) {
        // Planned from the due time, not from now: a repeating timer keeps its rhythm.
        heap_.push_back({dueAt + again.interval, seq_++, slot, generation});
        std::push_heap(heap_.begin(), heap_.end(), Later{});
    } else {
        release(slot);
    }
}

void Scheduler::advance(double now, bool timeRuns) {
    now_ = now;
    if (timeRuns) {
        // A frame wait resumes in the first later frame in which time runs.
        frameRunning_.swap(frameWaiters_);
        for (const FrameWait& w : frameRunning_) {
            if (w.frame >= frame_) {
                frameWaiters_.push_back(w);
            } else if (tasks_[w.slot].live && tasks_[w.slot].generation == w.generation) {
                resume(w.slot, now_);
            }
        }
        frameRunning_.clear();
    }
    // Timed waits that fell due. With time frozen only waits of 0 s are due: they have nothing
    // to wait for and end on the next frame. Waits scheduled during this frame resume in a later
    // frame at the earliest, so a routine that waits 0 seconds in a loop cannot hang the frame.
    while (!heap_.empty() && heap_.front().at <= now_ && heap_.front().seq < frameSeqLimit_) {
        std::pop_heap(heap_.begin(), heap_.end(), Later{});
        Due d = heap_.back();
        heap_.pop_back();
        if (tasks_[d.slot].live && tasks_[d.slot].generation == d.generation) resume(d.slot, d.at);
    }
}

void Scheduler::purgeDead() {
    for (uint32_t slot = 0; slot < tasks_.size(); ++slot) {
        if (tasks_[slot].live && !ownerAlive(tasks_[slot])) release(slot);
    }
    std::erase_if(heap_, [&](const Due& d) {
        return !tasks_[d.slot].live || tasks_[d.slot].generation != d.generation;
    });
    std::make_heap(heap_.begin(), heap_.end(), Later{});
    std::erase_if(frameWaiters_, [&](FrameWait w) {
        return !tasks_[w.slot].live || tasks_[w.slot].generation != w.generation;
    });
}

void Scheduler::clear() {
    for (uint32_t slot = 0; slot < tasks_.size(); ++slot)
        release(slot);
    heap_.clear();
    frameWaiters_.clear();
}

}  // namespace hv
