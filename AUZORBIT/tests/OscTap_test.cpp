// The tap ring's writer and readers on one thread: binning, statistics, positions, wrap.
#include "OscTap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Feeds hand-made sample blocks to the tap's writer and reads the finished bins back on the same
// thread. Each test makes its own Tap, so the bins, the pending frames and the last position start
// afresh. Samples collect into bins of eight frames, and a remainder waits in pendFrames until a
// later write completes it. The order of writes within a test therefore decides which bin a check
// reads.
struct Tap {
    OscelotTap tap;
    OscTapState* s() { return tap.state(); }
};

TEST(OscTap, StartsEmptyAt44100) {
    Tap t;
    ASSERT_NE(t.s(), nullptr);
    EXPECT_EQ(OscTapWrittenBins(t.s()), 0u);
    EXPECT_EQ(t.tap.sampleRate(), 44100);
}

TEST(OscTap, BinsCarryStatisticsOfTheirEightFrames) {
    Tap t;
    const float l[8] = {0.5f, -0.25f, 0.75f, 0, -1, 0.1f, 0.2f, -0.3f};
    const float r[8] = {0.5f, 0.25f, -0.75f, 0, 1, 0.1f, 0.2f, 0.3f};
    // After the frame count come the synced flag, the beat of the first frame, beats per frame and
    // beats per bar.
    OscTapWrite(t.s(), l, r, 8, 1, 10.0, 0.5, 3);
    ASSERT_EQ(OscTapWrittenBins(t.s()), 1u);
    const OscTapBin b = OscTapBinAt(t.s(), 0);
    float sL = 0, sR = 0, sM = 0, sS = 0, pM = 0, pS = 0;
    for (int i = 0; i < 8; ++i) {
        const float m = (l[i] + r[i]) * 0.5f, d = (l[i] - r[i]) * 0.5f;
        sL += l[i] * l[i];
        sR += r[i] * r[i];
        sM += m * m;
        sS += d * d;
        pM = std::max(pM, std::fabs(m));
        pS = std::max(pS, std::fabs(d));
    }
    EXPECT_FLOAT_EQ(b.sumSqL, sL);
    EXPECT_FLOAT_EQ(b.sumSqR, sR);
    EXPECT_FLOAT_EQ(b.sumSqMid, sM);
    EXPECT_FLOAT_EQ(b.sumSqSide, sS);
    EXPECT_FLOAT_EQ(b.peakMid, pM);
    EXPECT_FLOAT_EQ(b.peakSide, pS);
    EXPECT_EQ(b.minL, -1);
    EXPECT_EQ(b.maxL, 0.75f);
    EXPECT_EQ(b.minR, -0.75f);
    EXPECT_EQ(b.maxR, 1);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.synced, 1);
    EXPECT_EQ(b.beatsPerBar, 3);
    EXPECT_EQ(b.beat, 10.0);
    // Eight frames at 0.5 beats each carry the position from 10 to 14, the beat just past the last
    // frame.
    EXPECT_EQ(OscTapLastBeat(t.s()), 14.0);
}

TEST(OscTap, ExtremesAreReseededForEachBin) {
    // A bin of all-positive samples after one that went negative keeps its own minimum.
    Tap t;
    std::vector<float> x(16, 0.5f);
    for (int i = 0; i < 8; ++i) x[size_t(i)] = -0.9f;
    // Index 12 is frame 4 of the second bin, so that bin peaks at 0.8 while its other samples hold
    // the minimum at 0.5.
    x[12] = 0.8f;
    OscTapWrite(t.s(), x.data(), nullptr, 16, 0, 0, 1, 1);
    const OscTapBin b = OscTapBinAt(t.s(), 1);
    EXPECT_EQ(b.minL, 0.5f);
    EXPECT_EQ(b.maxL, 0.8f);
}

TEST(OscTap, BinStraddlingTwoCallsKeepsItsFirstFramePositionAndTheLaterFlag) {
    Tap t;
    std::vector<float> x(12, 0.25f);
    OscTapWrite(t.s(), x.data(), x.data(), 12, 0, 100.0, 0.5, 1);
    EXPECT_EQ(OscTapWrittenBins(t.s()), 1u);
    EXPECT_EQ(t.s()->pendFrames, 4u);
    EXPECT_EQ(OscTapBinAt(t.s(), 0).beat, 100.0);
    OscTapWrite(t.s(), x.data(), x.data(), 4, 1, 106.0, 0.5, 4);
    ASSERT_EQ(OscTapWrittenBins(t.s()), 2u);
    const OscTapBin b = OscTapBinAt(t.s(), 1);
    EXPECT_EQ(b.beat, 104.0);  // frame 8 of the first call
    // The meter stays with the bin's first frame as well: 1, not the 4 passed by the call that
    // completes the bin.
    EXPECT_EQ(b.beatsPerBar, 1);
    EXPECT_EQ(b.synced, 1);
    EXPECT_FLOAT_EQ(b.sumSqL, 8 * 0.0625f);
    EXPECT_EQ(t.s()->pendFrames, 0u);
}

TEST(OscTap, MissingChannelsAndNaN) {
    Tap t;
    const float l[8] = {0.5f, -0.5f, NAN, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
    // Mono: right mirrors left, side is silent, NaN counts as 0.
    OscTapWrite(t.s(), l, nullptr, 8, 0, 0, 1, 1);
    OscTapBin b = OscTapBinAt(t.s(), 0);
    EXPECT_EQ(b.channels, 1);
    // The NaN adds nothing, which leaves seven samples of 0.5 squared.
    EXPECT_FLOAT_EQ(b.sumSqL, 7 * 0.25f);
    EXPECT_EQ(b.sumSqR, b.sumSqL);
    EXPECT_EQ(b.minR, b.minL);
    EXPECT_EQ(b.maxR, b.maxL);
    EXPECT_EQ(b.sumSqSide, 0);
    EXPECT_EQ(b.peakSide, 0);
    EXPECT_FALSE(std::isnan(b.sumSqMid));
    // Null left with a right channel: left is silence.
    OscTapWrite(t.s(), nullptr, l, 8, 0, 8, 1, 1);
    b = OscTapBinAt(t.s(), 1);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.sumSqL, 0);
    EXPECT_EQ(b.minL, 0);
    EXPECT_EQ(b.maxL, 0);
    EXPECT_FLOAT_EQ(b.sumSqR, 7 * 0.25f);
    // Neither: silent bins whose positions still advance.
    OscTapWrite(t.s(), nullptr, nullptr, 16, 0, 16, 1, 1);
    ASSERT_EQ(OscTapWrittenBins(t.s()), 4u);
    // Sixteen frames from beat 16 fill bins 2 and 3, so bin 3 begins at 16 + 8 = 24.
    EXPECT_EQ(OscTapBinAt(t.s(), 3).beat, 24.0);
    EXPECT_EQ(OscTapBinAt(t.s(), 3).sumSqR, 0);
    EXPECT_EQ(OscTapLastBeat(t.s()), 32.0);
}

TEST(OscTap, EmptyCallOnlyMovesTheLastPosition) {
    Tap t;
    std::vector<float> x(20, 0.1f);
    OscTapWrite(t.s(), x.data(), nullptr, 20, 1, 0, 0.25, 4);
    const uint64_t n = OscTapWrittenBins(t.s());
    OscTapWrite(t.s(), nullptr, nullptr, 0, 1, 42.0, 0.25, 4);
    EXPECT_EQ(OscTapWrittenBins(t.s()), n);
    // Twenty frames make two bins and leave four pending, which a call with no frames must not
    // drop.
    EXPECT_EQ(t.s()->pendFrames, 4u);
    EXPECT_EQ(OscTapLastBeat(t.s()), 42.0);
}

TEST(OscTap, RingWrapsAfter16384Bins) {
    Tap t;
    std::vector<float> x(kOscTapBinCount * 8, 0.0f);
    OscTapWrite(t.s(), x.data(), nullptr, uint32_t(x.size()), 0, 0, 1, 1);
    ASSERT_EQ(OscTapWrittenBins(t.s()), uint64_t(kOscTapBinCount));
    x.assign(8, 0.5f);
    // At one beat per frame the first write ends at 16384 * 8 = 131072, so this one continues its
    // positions.
    OscTapWrite(t.s(), x.data(), nullptr, 8, 0, 131072.0, 1, 1);
    ASSERT_EQ(OscTapWrittenBins(t.s()), uint64_t(kOscTapBinCount) + 1);
    // Bin numbers 16384 and 0 share a slot, so asking for bin 0 now returns the newer bin.
    const OscTapBin a = OscTapBinAt(t.s(), kOscTapBinCount), b = OscTapBinAt(t.s(), 0);
    EXPECT_EQ(a.beat, 131072.0);
    EXPECT_EQ(b.beat, 131072.0);
    EXPECT_EQ(OscTapBinAt(t.s(), 1).beat, 8.0);  // the next oldest is still there
}

}  // namespace
