// The mixer's signal path: voices summed with gains that glide instead of jumping, and the
// master bus after the sum (fixed headroom, then a look-ahead limiter), so that no combination
// of sounds reaches full scale and no start, stop, mute or volume change clicks.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/audio/clips.h"
#include "platform/audio/stream.h"

namespace hv {

// One sound being played: a clip, where it is, and its gain on the way to where it should be.
struct Voice {
    const AudioClip* clip = nullptr;
    std::size_t pos = 0;
    int channel = -1;  // -1: its channel closed; it fades out on its own
    float scale = 1;
    bool loop = false;
    bool main = false;             // the channel's own clip (not a one-shot)
    bool stopping = false;         // fading out, then removed
    float gain = 0;                // the gain it has reached
    float entry = 1;               // 0..1 along its entrance fade
    float entryStep = 1;           // how far the entrance moves a sample (1: none)
    ClipStream* stream = nullptr;  // a streamed clip's samples, decoded ahead by a reader

    // Starts at the clip's own beginning at `gain`; a looping voice (the music) enters with a
    // fade of `entrySeconds`.
    static Voice make(const AudioClip* clip, int channel, float scale, bool loop, bool main,
                      float gain, double entrySeconds);
};

// A gain change takes this long from silence to full (linear): short enough to follow a press,
// long enough not to click.
constexpr double kGainGlideSeconds = 0.005;
// The music (a looping voice) fades in over this on start.
constexpr double kMusicEntrySeconds = 1.5;

// Adds `frames` samples of `v` at its gliding gain towards `target` into `out`, moving it on.
// A voice whose clip is not ready yet (or whose stream the reader has not filled yet) moves on
// silently, its gain held at 0 so that it fades in from wherever it has got to once ready. A
// streamed clip is read from its stream only, never from its file: what the reader has not
// decoded in time plays as silence, and the voice moves on in step.
void mixVoice(Voice& v, float target, float* out, int frames);
// The voice's position after `frames` more samples (looping or not), with no sound made.
void skipVoice(Voice& v, std::size_t frames);
bool voiceFinished(const Voice& v);

class MasterBus {
  public:
    // The sum is scaled by kGain, then held under kCeiling (-1 dBFS) by a limiter that sees
    // kLookahead samples ahead and turns the gain down smoothly before a peak arrives.
    static constexpr float kGain = 1.0f;
    static constexpr float kCeiling = 0.8912509f;
    static constexpr int kLookahead = 88;  // 2 ms
    static constexpr double kReleaseSeconds = 0.12;

    MasterBus();
    // In place. The output lags the input by kLookahead samples.
    void process(float* buf, int frames);
    // What the bus has seen so far: the largest sample of the sum coming in, and the lowest
    // gain the limiter applied (1: it never had to act).
    float loudestIn() const { return loudestIn_; }
    float deepestGain() const { return deepestGain_; }

  private:
    static constexpr int kWindow = kLookahead + 1;
    std::vector<float> delay_;         // the input, kLookahead samples back
    std::vector<double> held_;         // the held gains the smoothing window averages
    std::vector<long long> minIndex_;  // a running minimum over the window (monotonic queue)
    std::vector<float> minValue_;
    int minHead_ = 0, minCount_ = 0;
    long long n_ = 0;
    double hold_ = 1, sum_ = kWindow, release_;
    float loudestIn_ = 0, deepestGain_ = 1;
};

}  // namespace hv
