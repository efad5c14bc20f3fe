// Timings for start-up measurements (scripts/bench, bench/launch.cpp). With HOOPVALE_PRESENT_STAMP
// set, the window runner reports on stderr, on the monotonic clock the measuring process shares,
// the moment its first frame is on screen ("first-present NS"), and at the end the longest frame
// (game frame, drawing and present; pacing waits not counted) of the first second after it
// ("first-second-longest-frame-us US"). Without the variable all of it costs a branch.
#pragma once

namespace hv {

class FrameStamps {
  public:
    FrameStamps();
    ~FrameStamps();  // reports the first second's longest frame
    void frameBegan();
    void framePresented();

  private:
    bool on_;
    bool presented_ = false;
    long long firstPresent_ = 0, began_ = 0, longest_ = -1;
};

}  // namespace hv
