#pragma once
// Analysis tap ring: a single-writer ring of float frames (one ring per channel) and an atomic
// count of frames written. Frame n lies at index n & kTapRingMask; the count wraps at 2^32.
//
// Writer (the render thread, one only): tapRingWrite stores the samples and then publishes the
// new count with release order, at most kTapPublishFrames frames per publication. Readers (any
// number, any thread): tapRingCopy copies the newest frames and then checks, through the count,
// whether the writer may have overwritten any of them meanwhile; such a copy returns 0.
//
// Why the bound: the reader can only see writes that were published, plus those of the one batch
// the writer may be storing right now. Every sample store is a release store and every reader
// load an acquire load, so a reader that sees a sample of a batch also sees the count published
// before that batch. A copy of n frames starting at `start` is therefore whole when the count read
// afterwards, w2, satisfies w2 - start <= kTapRingFrames - kTapPublishFrames; copies are limited
// to kTapMaxCopyFrames so that a quiet writer always lets them through.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ostrel::q {

inline constexpr uint32_t kTapRingFrames = 16384;
inline constexpr uint32_t kTapRingMask = kTapRingFrames - 1;
inline constexpr uint32_t kTapPublishFrames = 256;
inline constexpr uint32_t kTapMaxCopyFrames = kTapRingFrames - kTapPublishFrames;

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Writer side: appends frames (right = null writes left twice). Never allocates or blocks.
inline void tapRingWrite(std::atomic<float>* leftRing, std::atomic<float>* rightRing,
                         std::atomic<uint32_t>& count, const float* left, const float* right,
                         int frames) {
    if (frames <= 0) return;
    if (!right) right = left;
    uint32_t w = count.load(std::memory_order_relaxed);  // only this thread writes it
    int done = 0;
    while (done < frames) {
        const int chunk = frames - done < static_cast<int>(kTapPublishFrames)
                              ? frames - done
                              : static_cast<int>(kTapPublishFrames);
        // The chunk's ring positions in at most two runs (the ring's end wraps to its start).
        const uint32_t at = w & kTapRingMask;
        const int first = std::min(chunk, static_cast<int>(kTapRingFrames - at));
        for (int i = 0; i < first; ++i) {
            leftRing[at + i].store(left[done + i], std::memory_order_release);
            rightRing[at + i].store(right[done + i], std::memory_order_release);
        }
        for (int i = first; i < chunk; ++i) {
            leftRing[i - first].store(left[done + i], std::memory_order_release);
            rightRing[i - first].store(right[done + i], std::memory_order_release);
        }
        w += static_cast<uint32_t>(chunk);
        done += chunk;
        count.store(w, std::memory_order_release);
    }
}

// Reader side: copies the newest min(maximum, written, kTapMaxCopyFrames) frames, oldest first,
// into leftOut (and rightOut when not null). Returns the frames copied, or 0 when nothing has been
// written, leftOut is null, maximum is 0, or the copy may have been torn.
inline size_t tapRingCopy(const std::atomic<float>* leftRing, const std::atomic<float>* rightRing,
                          const std::atomic<uint32_t>& count, float* leftOut, float* rightOut,
                          size_t maximum) {
    if (!leftOut || maximum == 0) return 0;
    const uint32_t w = count.load(std::memory_order_acquire);
    if (w == 0) return 0;
    uint32_t n = w < kTapMaxCopyFrames ? w : kTapMaxCopyFrames;
    if (maximum < n) n = static_cast<uint32_t>(maximum);
    const uint32_t start = w - n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = (start + i) & kTapRingMask;
        leftOut[i] = leftRing[at].load(std::memory_order_acquire);
        if (rightOut) rightOut[i] = rightRing[at].load(std::memory_order_acquire);
    }
    const uint32_t w2 = count.load(std::memory_order_acquire);
    // Unsigned arithmetic: a count that wrapped at 2^32 is harmless, one that went backwards
    // (prepare) reads as far ahead and rejects the copy.
    if (w2 - start > kTapRingFrames - kTapPublishFrames) return 0;
    return n;
}

}  // namespace ostrel::q
