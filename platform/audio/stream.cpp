/*
 * Decodes packed clips ahead of playback into per-voice rings, and hands those rings out from a
 * fixed pool. A slot goes from free to active in claim(), to released when its voice is dropped,
 * and back to free in the producer's next pass. Within a ring, the consumer's read position bounds
 * how far fill() may write, and the written position tells the consumer what it may read.
 */
#include "platform/audio/stream.h"

#include <algorithm>

#include "platform/audio/wav.h"

namespace hv {

void ClipStream::fill() {
    const ClipLibrary& lib = ClipLibrary::get();
    if (length_ == 0 || !lib.ready(clip_) || !clip_->packed) return;
    const PackedAudio& packed = *clip_->packed;
    const uint64_t read = read_.load(std::memory_order_acquire);
    // Behind the consumer (it ran dry and played silence): go on from where it is now.
    uint64_t w = std::max(written_.load(std::memory_order_relaxed), read);
    // With read at 50000 and written at 40000, w starts at 50000 and end is 82768: one full ring,
    // so no unread sample is overwritten.
    uint64_t end = read + kCapacity;
    if (!loop_) end = std::min<uint64_t>(end, length_);
    while (w < end) {
        const std::size_t pos = static_cast<std::size_t>(loop_ ? w % length_ : w);
        const std::size_t b = pos / PackedAudio::kBlockSamples;
        if (b != blockIndex_) {
            packed.decodeBlock(b, block_);
            blockIndex_ = b;
        }
        const std::size_t from = pos - b * PackedAudio::kBlockSamples;
        // Without this break, an offset at the block's end would give n = 0 and loop forever; one
        // past it would underflow the subtraction.
        if (from >= block_.size()) break;  // a clip shorter than its length: nothing more
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(block_.size() - from, end - w));
        for (std::size_t i = 0; i < n; ++i)
            ring_[(w + i) & (kCapacity - 1)] = block_[from + i];
        w += n;
        // A block at a time, so the consumer has the first samples as soon as they are there.
        written_.store(w, std::memory_order_release);
        primed_.store(true, std::memory_order_release);
    }
    primed_.store(true, std::memory_order_release);  // also a clip played to its end
}

ClipStream* StreamPool::claim(const AudioClip* clip, std::size_t length, bool loop, bool recycle) {
    for (ClipStream& s : streams_) {
        int state = s.state_.load(std::memory_order_acquire);
        if (state == ClipStream::kReleased && recycle) state = ClipStream::kFree;
        if (state != ClipStream::kFree) continue;
        // Banked before the counter is reset, so the pool's total survives reuse.
        missedBefore_ += s.missed_.load(std::memory_order_relaxed);
        if (!s.ring_) s.ring_.reset(new float[ClipStream::kCapacity]);
        s.clip_ = clip;
        s.loop_ = loop;
        s.length_ = length;
        s.read_.store(0, std::memory_order_relaxed);
        s.written_.store(0, std::memory_order_relaxed);
        s.missed_.store(0, std::memory_order_relaxed);
        s.primed_.store(false, std::memory_order_relaxed);
        // Matches no block, so the previous clip's decoded block can't be taken for this one's.
        s.blockIndex_ = SIZE_MAX;
        // Stored last: its release publishes the plain fields and relaxed resets above to the
        // producer's acquire load.
        s.state_.store(ClipStream::kActive, std::memory_order_release);
        return &s;
    }
    return nullptr;
}

void StreamPool::release(ClipStream* s) {
    // Not kFree yet, because the producer may still be inside fill() on this slot.
    s->state_.store(ClipStream::kReleased, std::memory_order_release);
}

void StreamPool::recycle() {
    for (ClipStream& s : streams_) {
        if (s.state_.load(std::memory_order_acquire) == ClipStream::kReleased)
            s.state_.store(ClipStream::kFree, std::memory_order_release);
    }
}

void StreamPool::fill() {
    recycle();
    for (ClipStream& s : streams_) {
        if (s.state_.load(std::memory_order_acquire) == ClipStream::kActive) s.fill();
    }
}

uint64_t StreamPool::missed() const {
    uint64_t n = missedBefore_;
    for (const ClipStream& s : streams_)
        n += s.missed();
    return n;
}

bool StreamPool::busy() const {
    return std::any_of(streams_.begin(), streams_.end(), [](const ClipStream& s) {
        return s.state_.load(std::memory_order_acquire) != ClipStream::kFree;
    });
}

}  // namespace hv
