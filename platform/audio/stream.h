// Streamed clips: a voice of a clip whose samples stay in a file (the music) plays from a ring
// of samples decoded ahead of it, never from the file itself. A reader (a thread of the sound
// system's own, or the main thread where there is none) reads and decodes the blocks; the
// audio callback only copies floats, so a slow read can never make it miss its deadline.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/clips.h"

namespace hv {

// One voice's read-ahead: a single-producer/single-consumer ring of decoded samples that takes
// no lock. Its sample k is the voice's k-th sample since it started: the clip's sample
// k % length for a loop, so the loop point is just the next block. The consumer (the mixer)
// takes samples in order; where the producer has not got to yet it plays silence and moves on,
// and the producer then goes on from where the consumer is, so the voice stays in step with
// the time that passed.
class ClipStream {
  public:
    // How far ahead the reader may decode: 743 ms, room for a slow disk or a long hitch.
    static constexpr std::size_t kCapacity = std::size_t{1} << 15;

    const AudioClip* clip() const { return clip_; }

    // The consumer's side (the audio callback, or whichever thread mixes).
    // True once the reader has filled the ring at least once: until then the voice counts as
    // not ready yet (it moves on silently and fades in once there is sound).
    bool primed() const { return primed_.load(std::memory_order_acquire); }
    // The voice's position in samples since it started, and how far the ring holds samples.
    uint64_t consumed() const { return read_.load(std::memory_order_relaxed); }
    uint64_t available() const { return written_.load(std::memory_order_acquire); }
    // Sample k, for consumed() <= k < available().
    float at(uint64_t k) const { return ring_[k & (kCapacity - 1)]; }
    // Moves the position on to `k`; `missed` of the samples passed were not there in time.
    void consume(uint64_t k, uint64_t missed) {
        if (missed) missed_.fetch_add(missed, std::memory_order_relaxed);
        read_.store(k, std::memory_order_release);
    }
    uint64_t missed() const { return missed_.load(std::memory_order_relaxed); }

    // The producer's side: decodes blocks until the ring holds kCapacity samples ahead of the
    // consumer (or the clip's end, not looping). Nothing before the clip is ready.
    void fill();

  private:
    friend class StreamPool;
    enum State : int { kFree, kActive, kReleased };
    std::atomic<int> state_{kFree};
    // Set by the main thread while the slot is free, read by the others once it is active.
    const AudioClip* clip_ = nullptr;
    bool loop_ = false;
    std::size_t length_ = 0;
    std::unique_ptr<float[]> ring_;  // kCapacity samples, made on the stream's first use
    std::atomic<uint64_t> read_{0}, written_{0}, missed_{0};
    std::atomic<bool> primed_{false};
    // The producer's own: the block last decoded.
    std::vector<float> block_;
    std::size_t blockIndex_ = SIZE_MAX;
};

// The streams of one sound system, a fixed set so that the audio thread never allocates or
// frees one. Claimed by the main thread when a voice starts, released by whichever thread
// drops the voice, filled and recycled by the one producer.
class StreamPool {
  public:
    static constexpr std::size_t kStreams = 8;

    // A stream for a new voice of `clip` (`length` samples, looping or not); nullptr when every
    // stream is in use. Main thread. `recycle`: the caller is the producer too (no reader
    // thread), so streams released since its last fill() may be taken back here.
    ClipStream* claim(const AudioClip* clip, std::size_t length, bool loop, bool recycle);
    // The voice is gone; the producer recycles the stream. Any thread, once per claim.
    static void release(ClipStream* s);
    // The producer's work: every active stream filled, every released one made free again.
    void fill();
    // Samples that were not there in time, over every stream since the start.
    uint64_t missed() const;
    // A stream is in use or waits to be recycled: the producer has work now and then.
    bool busy() const;

  private:
    void recycle();
    std::array<ClipStream, kStreams> streams_;
    uint64_t missedBefore_ = 0;  // missed by streams before they were claimed again (main's)
};

}  // namespace hv
