#include "platform/audio/mixer.h"

#include <algorithm>
#include <cmath>

namespace hv {

namespace {
constexpr float kGlideStep = static_cast<float>(1.0 / (kGainGlideSeconds * kSampleRate));
}

Voice Voice::make(const AudioClip* clip, int channel, float scale, bool loop, bool main, float gain,
                  double entrySeconds) {
    Voice v;
    v.clip = clip;
    v.channel = channel;
    v.scale = scale;
    v.loop = loop;
    v.main = main;
    v.gain = gain;
    if (entrySeconds > 0) {
        v.entry = 0;
        v.entryStep = static_cast<float>(1.0 / (entrySeconds * kSampleRate));
    }
    return v;
}

bool voiceFinished(const Voice& v) {
    if (v.stopping && v.gain <= 0) return true;
    return !v.loop && v.pos >= ClipLibrary::get().length(v.clip);
}

void skipVoice(Voice& v, std::size_t frames) {
    const std::size_t len = ClipLibrary::get().length(v.clip);
    v.pos += frames;
    if (v.stream) v.stream->consume(v.stream->consumed() + frames, 0);
    if (v.loop && len > 0) v.pos %= len;
    if (ClipLibrary::get().ready(v.clip))
        v.entry = std::min(1.f, v.entry + v.entryStep * static_cast<float>(frames));
}

void mixVoice(Voice& v, float target, float* out, int frames) {
    const ClipLibrary& lib = ClipLibrary::get();
    if (!lib.ready(v.clip) || (v.clip->packed && v.stream && !v.stream->primed())) {
        v.gain = 0;
        skipVoice(v, static_cast<std::size_t>(frames));
        return;
    }
    const AudioClip& c = *v.clip;
    const bool streamed = c.packed != nullptr;
    const std::size_t len = lib.length(v.clip);
    if (v.stopping) target = 0;
    float gain = v.gain, entry = v.entry;
    std::size_t pos = v.pos;
    // A streamed voice's k-th sample since it started is the ring's k-th; `have` is as far as
    // the reader had got when this block began (without a stream, a streamed clip is silent).
    uint64_t k = v.stream ? v.stream->consumed() : 0;
    const uint64_t have = streamed && v.stream ? v.stream->available() : 0;
    uint64_t missed = 0;
    for (int i = 0; i < frames; ++i) {
        if (pos >= len) {
            if (!v.loop || len == 0) break;
            pos = 0;
        }
        if (gain != target)
            gain = target > gain ? std::min(target, gain + kGlideStep)
                                 : std::max(target, gain - kGlideStep);
        if (entry < 1) entry = std::min(1.f, entry + v.entryStep);
        float s = 0;
        if (!streamed)
            s = c.samples[pos];
        else if (k < have)
            s = v.stream->at(k);
        else
            ++missed;
        ++pos;
        ++k;
        out[i] += s * gain * entry;
    }
    // A voice that ran out moves on to its end; one that stopped early keeps its place.
    v.pos = pos;
    v.gain = gain;
    v.entry = entry;
    if (v.stream) v.stream->consume(k, missed);
}

MasterBus::MasterBus()
    : delay_(kLookahead, 0.f),
      held_(kWindow, 1.0),
      minIndex_(kWindow),
      minValue_(kWindow),
      release_(1 - std::exp(-1.0 / (kReleaseSeconds * kSampleRate))) {}

void MasterBus::process(float* buf, int frames) {
    // The gain each sample needs is pushed into a window of kWindow samples. The lowest need in
    // the window is held (and released slowly), and the gain applied is the average of the held
    // values over the window: every held value in it is at most the need of the sample leaving
    // the delay now, so their average is too, and the gain never steps.
    for (int i = 0; i < frames; ++i) {
        const float x = buf[i] * kGain;
        const float mag = std::abs(x);
        loudestIn_ = std::max(loudestIn_, mag);
        const float need = mag > kCeiling ? kCeiling / mag : 1.f;
        // The monotonic queue keeps the window's minimum at its head.
        while (minCount_ > 0) {
            const int back = (minHead_ + minCount_ - 1) % kWindow;
            if (minValue_[back] < need) break;
            --minCount_;
        }
        const int slot = (minHead_ + minCount_) % kWindow;
        minIndex_[slot] = n_;
        minValue_[slot] = need;
        ++minCount_;
        while (minIndex_[minHead_] < n_ - kLookahead) {
            minHead_ = (minHead_ + 1) % kWindow;
            --minCount_;
        }
        const double lowest = minValue_[minHead_];
        hold_ = std::min(lowest, hold_ + (1 - hold_) * release_);
        if (1 - hold_ < 1e-7) hold_ = 1;
        const int at = static_cast<int>(n_ % kWindow);
        sum_ += hold_ - held_[at];
        held_[at] = hold_;
        // The delay is one sample shorter than the window: the sample leaving it now entered
        // with the oldest need the window still holds.
        const int d = static_cast<int>(n_ % kLookahead);
        const float delayed = delay_[d];
        delay_[d] = x;
        const float g = static_cast<float>(std::min(1.0, sum_ / kWindow));
        deepestGain_ = std::min(deepestGain_, g);
        buf[i] = std::clamp(delayed * g, -kCeiling, kCeiling);
        ++n_;
    }
}

}  // namespace hv
