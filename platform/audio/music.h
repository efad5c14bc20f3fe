// The music loop: its composition and how long it is. It is rendered once at build time
// (tools/make_music.cpp) into a compressed file that the game streams; synthMusic() makes the
// same loop in code where that file is missing.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/audio/clips.h"

namespace hv {

// 24 bars at 100 beats a minute, in four sections: A (the motif), B (new harmony, busier
// drums, a second line), a break (the drums drop out) and A again.
constexpr double kMusicBeat = 60.0 / 100;
constexpr int kMusicBars = 24;
constexpr std::size_t kMusicFrames =
    static_cast<std::size_t>(kMusicBars * 4 * kMusicBeat * kSampleRate);
// The loop's loudness over its whole length, in LUFS: loud as a clip, so that at the volume it
// plays at in a level it sits a few LU under the effects.
constexpr double kMusicLoudness = -15.0;

AudioClip synthMusic();

// Makes the loop a slice at a time, so that a page without threads makes it between frames.
class MusicMaker {
  public:
    MusicMaker();
    ~MusicMaker();
    MusicMaker(const MusicMaker&) = delete;
    MusicMaker& operator=(const MusicMaker&) = delete;
    // Works for about `budgetMs` (at least one step); true once the loop is made.
    bool work(double budgetMs);
    AudioClip take();  // once made

  private:
    struct State;
    std::unique_ptr<State> st_;
};

}  // namespace hv
