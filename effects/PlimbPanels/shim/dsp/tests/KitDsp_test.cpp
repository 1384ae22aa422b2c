// The kit's shared real-time pieces: meter atomics, the denormal scope, dB conversions and
// one-pole coefficients.
#include "KitDsp.h"
#include "KernelLevels.h"
#include "KernelParams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <thread>

using namespace ostrel::dsp;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
}

TEST(KitDspMeterAtomics, RaiseAndLowerMoveOneWayAndTakeResets)
{
    struct Case {
        float held, offered, raised, lowered;
    } cases[] = {
        {0.5f, 0.75f, 0.75f, 0.5f},
        {0.5f, 0.25f, 0.5f, 0.25f},
        {0.5f, 0.5f, 0.5f, 0.5f},
        {-3.f, -6.f, -3.f, -6.f},
        {0.5f, kNaN, 0.5f, 0.5f},  // a NaN reading never replaces a value
    };
    for (const Case& c : cases) {
        std::atomic<float> a{c.held}, b{c.held};
        raiseTo(a, c.offered);
        lowerTo(b, c.offered);
        EXPECT_EQ(a.load(), c.raised) << c.held << " " << c.offered;
        EXPECT_EQ(b.load(), c.lowered) << c.held << " " << c.offered;
        EXPECT_EQ(take(a), c.raised);
        EXPECT_EQ(a.load(), 0.f);
    }
}

// A writer raises ever larger values while a reader takes them: every take sees a larger value
// than the one before, and the last raise is never lost.
TEST(KitDspMeterAtomics, ReaderTakingWhileWriterRaisesLosesNothing)
{
    constexpr int kRaises = 200000;
    std::atomic<float> peak{0.f};
    std::atomic<bool> done{false};
    float lastSeen = 0.f;
    bool ordered = true;
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const float v = take(peak);
            if (v == 0.f) continue;
            ordered = ordered && v > lastSeen;
            lastSeen = v;
        }
    });
    for (int i = 1; i <= kRaises; ++i) raiseTo(peak, float(i));
    done.store(true, std::memory_order_release);
    reader.join();
    const float rest = take(peak);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(rest > 0.f ? rest : lastSeen, float(kRaises));
}

TEST(KitDspDenormalScope, FlushesSubnormalsInsideAndRestoresTheModeAfter)
{
    volatile float tiny = FLT_MIN;
    volatile float half = 0.5f;
    const auto product = [&] { return tiny * half; };  // a subnormal unless flushed
    ASSERT_GT(product(), 0.f);
    {
        DenormalScope outer;
#if defined(__SSE2__)
        EXPECT_EQ(product(), 0.f);
        {
            DenormalScope inner;
            EXPECT_EQ(product(), 0.f);
        }
        EXPECT_EQ(product(), 0.f);  // the inner scope gave back the outer one's mode
#endif
    }
    EXPECT_GT(product(), 0.f);
}

TEST(KitDspDecibels, ConversionsMatchTheDefinitionInBothBases)
{
    struct Case {
        float db, gain;
    } cases[] = {{0.f, 1.f}, {20.f, 10.f}, {-20.f, 0.1f}, {-6.0206f, 0.5f}, {-120.f, 1e-6f}};
    for (const Case& c : cases) {
        EXPECT_NEAR(dbToGain(c.db) / c.gain, 1.f, 1e-5f) << c.db;
        EXPECT_NEAR(dbToGain(double(c.db)) / c.gain, 1.0, 1e-5) << c.db;
        EXPECT_NEAR(fastDbToGain(c.db) / c.gain, 1.f, 1e-5f) << c.db;
        EXPECT_NEAR(gainToDb(c.gain), c.db, 1e-4f) << c.db;
        EXPECT_NEAR(gainToDb(double(c.gain)), c.db, 1e-4) << c.db;
        EXPECT_NEAR(fastGainToDb(c.gain), c.db, 1e-4f) << c.db;
    }
    EXPECT_EQ(gainToDb(0.f), -INFINITY);
    EXPECT_EQ(fastGainToDb(0.f), -INFINITY);
    EXPECT_EQ(fastDbToGain(-INFINITY), 0.f);
}

TEST(KitDspOnePole, CoefficientFollowsTheTimeConstantAndStaysInRange)
{
    const double rate = 48000.0;
    struct Case {
        double ms, rate;
        float expected;
    } cases[] = {
        {10.0, rate, float(1.0 - std::exp(-1.0 / (0.01 * rate)))},
        {1000.0, rate, float(1.0 - std::exp(-1.0 / rate))},
        {0.0, rate, float(1.0 - std::exp(-1.0 / (0.00001 * rate)))},   // floored at 0.01 ms
        {-5.0, rate, float(1.0 - std::exp(-1.0 / (0.00001 * rate)))},  // likewise
        {double(kNaN), rate, float(1.0 - std::exp(-1.0 / (0.00001 * rate)))},
        {10.0, double(kNaN), 1.f},  // cannot be computed: follow at once
        {INFINITY, rate, 0.f},
    };
    for (const Case& c : cases) {
        const float k = onePoleCoef(c.ms, c.rate);
        EXPECT_FLOAT_EQ(k, c.expected) << c.ms << " ms at " << c.rate;
        EXPECT_GE(k, 0.f);
        EXPECT_LE(k, 1.f);
    }
}

namespace {
struct LevelRecord {
    float inPeak[2], outPeak[2], inRms[2], outRms[2];
    float inMsPeak[2], outMsPeak[2], inMsRms[2], outMsRms[2];
};
}  // namespace

TEST(KitDspKernelLevels, BlocksSmoothIntoRmsAndReadsTakeThePeaks)
{
    const double rate = 48000.0;
    KernelLevels levels;
    // Mono: channel 0 stands for both; the second entries are ignored.
    levels.publish({0.5f, 9.f}, {0.25f, 9.f}, {0.25 * 480, 9.0}, {0.0625 * 480, 9.0}, 1, 480, rate);
    const float k = float(1.0 - std::exp(-480.0 / (0.3 * rate)));
    LevelRecord m{};
    levels.read(m);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(m.inPeak[ch], 0.5f);
        EXPECT_EQ(m.outPeak[ch], 0.25f);
        EXPECT_FLOAT_EQ(m.inRms[ch], std::sqrt(0.25f * k));
        EXPECT_FLOAT_EQ(m.outRms[ch], std::sqrt(0.0625f * k));
    }

    // A read resets the peaks, not the RMS; an empty block raises peaks only.
    levels.publish({0.1f, 0.2f}, {0.3f, 0.4f}, {1e9, 1e9}, {1e9, 1e9}, 2, 0, rate);
    LevelRecord n{};
    levels.read(n);
    EXPECT_EQ(n.inPeak[0], 0.1f);
    EXPECT_EQ(n.inPeak[1], 0.2f);
    EXPECT_EQ(n.outPeak[1], 0.4f);
    EXPECT_EQ(n.inRms[0], m.inRms[0]);
    LevelRecord o{};
    levels.read(o);
    EXPECT_EQ(o.inPeak[0], 0.f);
    EXPECT_EQ(o.outPeak[1], 0.f);
    EXPECT_EQ(o.outRms[1], m.outRms[1]);

    // The mid/side meters read through the same record.
    const float left[4] = {0.5f, 0.5f, 0.5f, 0.5f}, right[4] = {-0.5f, -0.5f, -0.5f, -0.5f};
    levels.outMidSide.publish(left, right, 4, rate, 1.f);
    LevelRecord p{};
    levels.read(p);
    EXPECT_EQ(p.outMsPeak[0], 0.f);    // mid
    EXPECT_EQ(p.outMsPeak[1], 0.5f);   // side
    EXPECT_GT(p.outMsRms[1], 0.f);
    EXPECT_EQ(p.inMsPeak[1], 0.f);
}

namespace {
// Two rows: address 0 continuous in [-10, 10] (default 1), address 2 indexed 0..3; 1 has none.
const KMParamInfo kTestRows[2] = {
    {0, "level", "Level", 13, -10.f, 10.f, 1.f, 0, nullptr, 0, 1},
    {2, "mode", "Mode", 1, 0.f, 3.f, 0.f, 4, "A,B,C,D", 0, 1},
};
const KMParamInfo* testRow(uint32_t address)
{
    return address == 0 ? &kTestRows[0] : address == 2 ? &kTestRows[1] : nullptr;
}
using TestParams = KernelParams<3, testRow>;
}  // namespace

TEST(KitDspKernelParams, SetClampsAndTheNextSliceTakesItUp)
{
    TestParams p;
    EXPECT_EQ(p.current[0], 1.f);
    EXPECT_FALSE(p.update(32));  // nothing set yet
    struct Case {
        float set, stored;
    } cases[] = {{5.f, 5.f}, {50.f, 10.f}, {-50.f, -10.f}, {NAN, 1.f}};
    for (const Case& c : cases) {
        p.set(0, c.set);
        EXPECT_EQ(p.get(0), c.stored) << c.set;
        EXPECT_TRUE(p.update(32)) << c.set;
        EXPECT_EQ(p.current[0], c.stored) << c.set;
    }
    p.set(1, 7.f);  // no row: ignored
    EXPECT_EQ(p.get(1), 0.f);
    EXPECT_FALSE(p.update(32));
}

TEST(KitDspKernelParams, RampsAdvancePerSliceLandOnTheTargetAndASetEndsThem)
{
    TestParams p;
    EXPECT_FALSE(p.ramp(0, 9.f, 100, true));  // ramps: not taken at once
    EXPECT_EQ(p.get(0), 9.f);
    ASSERT_TRUE(p.update(32));
    EXPECT_FLOAT_EQ(p.current[0], 1.f + 8.f * 32.f / 100.f);
    p.update(32);
    p.update(32);
    ASSERT_TRUE(p.update(32));  // 128 frames: past the ramp's 100
    EXPECT_EQ(p.current[0], 9.f);
    EXPECT_FALSE(p.update(32));

    p.ramp(0, -9.f, 1000, true);
    p.update(32);
    p.set(0, 3.f);  // a plain set during a ramp ends it at the set value
    p.update(32);
    EXPECT_EQ(p.current[0], 3.f);
    EXPECT_EQ(p.rampLeft[0], 0u);

    // Stepped rows, and ramps of no frames, change at once.
    EXPECT_TRUE(p.ramp(2, 2.6f, 100, false));
    EXPECT_EQ(p.current[2], 2.6f);
    EXPECT_TRUE(p.ramp(0, 4.f, 0, true));
    EXPECT_EQ(p.current[0], 4.f);
    EXPECT_FALSE(p.ramp(1, 4.f, 10, true));  // no row
}
