/*
 * Reduces audio to small per-bin statistics that one thread produces and another reads. A writing
 * call resumes the partly filled bin that the previous call left in the state, so bin boundaries
 * do not depend on call sizes. Readers fetch the count of finished bins first and then copy bins
 * by number, since the count is what makes the bin contents visible to them. The tap object at the
 * end owns the memory that the free functions work on.
 */
#include "OscTap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

void OscTapWrite(OscTapState* s, const float* left, const float* right, uint32_t frames,
                 uint8_t synced, double firstBeat, double beatsPerFrame, float beatsPerBar) {
    uint64_t written =
        s->writtenBins.load(std::memory_order_relaxed);  // only this thread stores it
    const uint16_t channels = right ? 2 : 1;
    // The pending bin lives in locals for the loop and goes back once at the end.
    float sL = s->pendSumSqL, sR = s->pendSumSqR, sM = s->pendSumSqMid, sS = s->pendSumSqSide;
    float pM = s->pendPeakMid, pS = s->pendPeakSide;
    float mnL = s->pendMinL, mxL = s->pendMaxL, mnR = s->pendMinR, mxR = s->pendMaxR;
    uint32_t n = s->pendFrames;
    double beat = s->pendBeat;
    float bpb = s->pendBeatsPerBar;
    for (uint32_t j = 0; j < frames; ++j) {
        // A call may begin in the middle of a bin. With 5 frames pending, frames 0 to 2 complete
        // that bin under its old position, and the next bin starts at j = 3 with firstBeat + 3 *
        // beatsPerFrame.
        if (n == 0) {
            beat = firstBeat + double(j) * beatsPerFrame;
            bpb = beatsPerBar;
        }
        float l = left ? left[j] : 0.0f;
        float r = right ? right[j] : l;
        // A NaN would spoil the sums for the rest of the bin and fail the comparisons below, so it
        // counts as silence.
        if (std::isnan(l)) l = 0.0f;
        if (std::isnan(r)) r = 0.0f;
        if (n == 0) {
            mnL = mxL = l;
            mnR = mxR = r;
        } else {
            // The first frame seeds both extremes with one value, so min <= max holds and a sample
            // can pass only one of the two.
            if (l < mnL)
                mnL = l;
            else if (l > mxL)
                mxL = l;
            if (r < mnR)
                mnR = r;
            else if (r > mxR)
                mxR = r;
        }
        const float mid = (l + r) * 0.5f, side = (l - r) * 0.5f;
        sL += l * l;
        sR += r * r;
        sM += mid * mid;
        sS += side * side;
        if (std::fabs(mid) > pM) pM = std::fabs(mid);
        if (std::fabs(side) > pS) pS = std::fabs(side);
        if (++n == kOscTapBinFrames) {
            // Bin 16384 falls on slot 0 again and replaces bin 0.
            OscTapBin& b = s->bins[written & kOscTapBinMask];
            b.sumSqL = sL;
            b.sumSqR = sR;
            b.minL = mnL;
            b.maxL = mxL;
            b.minR = mnR;
            b.maxR = mxR;
            b.sumSqMid = sM;
            b.sumSqSide = sS;
            b.peakMid = pM;
            b.peakSide = pS;
            b.beatsPerBar = bpb;
            b.channels = channels;
            b.synced = synced;
            b.beat = beat;
            ++written;
            sL = sR = sM = sS = 0.0f;
            pM = pS = 0.0f;
            n = 0;  // the extremes are re-seeded by the next frame
        }
    }
    s->pendSumSqL = sL;
    s->pendSumSqR = sR;
    s->pendSumSqMid = sM;
    s->pendSumSqSide = sS;
    s->pendPeakMid = pM;
    s->pendPeakSide = pS;
    s->pendMinL = mnL;
    s->pendMaxL = mxL;
    s->pendMinR = mnR;
    s->pendMaxR = mxR;
    s->pendFrames = n;
    s->pendBeat = beat;
    s->pendBeatsPerBar = bpb;
    // Counted from the start of the call, so frames still waiting in an unfinished bin are
    // included.
    s->lastBeat = firstBeat + double(frames) * beatsPerFrame;
    s->writtenBins.store(written, std::memory_order_release);
}

uint64_t OscTapWrittenBins(const OscTapState* s) {
    return s->writtenBins.load(std::memory_order_acquire);
}

OscTapBin OscTapBinAt(const OscTapState* s, uint64_t index) {
    OscTapBin b;
    std::memcpy(&b, &s->bins[index & kOscTapBinMask], sizeof b);
    return b;
}

double OscTapLastBeat(const OscTapState* s) { return s->lastBeat; }

OscelotTap::OscelotTap() {
    // Zero-filled in one block, as the record is plain data plus one lock-free atomic.
    void* p = std::calloc(1, sizeof(OscTapState));
    state_ = p ? new (p) OscTapState : nullptr;
    if (state_) state_->writtenBins.store(0, std::memory_order_relaxed);
}

OscelotTap::~OscelotTap() {
    if (state_) {
        // The memory came from calloc, so the destructor is run by hand and the block goes back
        // through free, not delete.
        state_->~OscTapState();
        std::free(state_);
    }
}
