/*
 * Times frames from frameBegan() to framePresented() in monotonic nanoseconds. A frame never
 * presented leaves no time, as the next frameBegan() overwrites its start.
 */
#include "platform/sdl/stamps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace hv {

namespace {
long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
}  // namespace

FrameStamps::FrameStamps() : on_(std::getenv("HOOPVALE_PRESENT_STAMP") != nullptr) {}

FrameStamps::~FrameStamps() {
    // Below 0 means no frame was measured.
    if (on_ && longest_ >= 0)
        std::fprintf(stderr, "first-second-longest-frame-us %lld\n", longest_ / 1000);
}

void FrameStamps::frameBegan() {
    if (on_) began_ = nowNs();
}

void FrameStamps::framePresented() {
    if (!on_) return;
    const long long now = nowNs();
    // The first present only starts the second; its own frame is not measured.
    if (!presented_) {
        presented_ = true;
        firstPresent_ = now;
        std::fprintf(stderr, "first-present %lld\n", now);
        return;
    }
    // The present decides: a frame shown 1.1 s after the first is left out, even if begun at 0.9
    // s.
    if (now - firstPresent_ <= 1000000000LL && began_ > 0)
        longest_ = std::max(longest_, now - began_);
}

}  // namespace hv
