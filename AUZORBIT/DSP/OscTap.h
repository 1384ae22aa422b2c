#pragma once
// The scope's tap ring: the render thread folds its audio into bins of 8 frames (sums of squares,
// extremes and mid/side peaks, stamped with the position of their first frame) and appends each
// finished bin to a ring of 16384; the scene reads them on the main thread.
//
// One writer (OscTapWrite, the render thread), readers on the main thread. The count of written
// bins is the only synchronising value: published with release once per call after every bin of
// the call is in the ring, loaded with acquire, so a reader that sees n also sees bins 0 ... n-1.
// There is no flow control: a reader keeps out of the writer's way by never reading more than
// 8192 bins behind the count.
#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kOscTapBinFrames = 8;
inline constexpr uint32_t kOscTapBinCount = 16384;  // a power of two: slot = bin number & mask
inline constexpr uint64_t kOscTapBinMask = kOscTapBinCount - 1;

// One bin of 8 frames.
struct OscTapBin {
    float sumSqL;  // sum of the squares of the 8 left samples
    float sumSqR;
    float minL;  // raw sample values: negative for a signal below zero
    float maxL;
    float minR;
    float maxR;
    float sumSqMid;   // mid = (L + R) * 0.5
    float sumSqSide;  // side = (L - R) * 0.5
    float peakMid;    // largest |mid|
    float peakSide;
    float beatsPerBar;  // in force at the first frame; 1 when the position is in seconds
    uint16_t channels;  // 2 with a right-channel buffer, 1 without
    uint16_t synced;    // 1: beat is in beats; 0: it is a time in seconds
    double beat;        // position of the first frame
};

struct OscTapState {
    OscTapBin bins[kOscTapBinCount];
    std::atomic<uint64_t> writtenBins;  // bins completed since creation
    // The writer's own: the bin being filled.
    float pendSumSqL, pendSumSqR, pendSumSqMid, pendSumSqSide;
    float pendPeakMid, pendPeakSide;
    float pendMinL, pendMaxL, pendMinR, pendMaxR;
    uint32_t pendFrames;  // 0 ... 7
    double pendBeat;
    float pendBeatsPerBar;
    double lastBeat;  // position just after the last frame written
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// Render thread only. `left`, `right`: `frames` samples each, either may be null (null right =
// mono, shown as identical channels; null left = silence). Positions: frame j of the call lies at
// firstBeat + j * beatsPerFrame. No allocation, no lock, one pass.
void OscTapWrite(OscTapState* state, const float* left, const float* right, uint32_t frames,
                 uint8_t synced, double firstBeat, double beatsPerFrame, float beatsPerBar);
// Bins completed so far (acquire). Any thread.
uint64_t OscTapWrittenBins(const OscTapState* state);
// A copy of the slot of bin `index` (its low 14 bits). Valid when index < the acquired count and
// not more than 8192 bins behind it.
OscTapBin OscTapBinAt(const OscTapState* state, uint64_t index);
// Position just after the last written frame. The writer's thread.
double OscTapLastBeat(const OscTapState* state);

// Owns one zero-filled OscTapState for its whole life; the Audio Unit makes it and hands it to the
// view. state() is null only when the record could not be allocated.
class OscelotTap {
public:
    OscelotTap();
    ~OscelotTap();
    OscelotTap(const OscelotTap&) = delete;
    OscelotTap& operator=(const OscelotTap&) = delete;

    OscTapState* state() const { return state_; }
    // The output rate, set by the Audio Unit at allocation (44100 before); read by the scene.
    double sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    void setSampleRate(double rate) { sampleRate_.store(rate, std::memory_order_relaxed); }

private:
    OscTapState* state_;
    std::atomic<double> sampleRate_{44100};
};
