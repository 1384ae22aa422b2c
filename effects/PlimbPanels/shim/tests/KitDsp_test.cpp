// The kit's shared real-time pieces: meter atomics, the denormal scope, dB conversions and
// one-pole coefficients.
#include "KitDsp.h"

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
    // The -3 and -6 row shows that order counts, not magnitude: raising -3 by -6 leaves -3.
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
        // Two atomics start from the same value, so the raise can't influence the lower.
        std::atomic<float> a{c.held}, b{c.held};
        raiseTo(a, c.offered);
        lowerTo(b, c.offered);
        EXPECT_EQ(a.load(), c.raised) << c.held << " " << c.offered;
        EXPECT_EQ(b.load(), c.lowered) << c.held << " " << c.offered;
        // Taking returns the held value and leaves 0 behind, ready for the next stretch of
        // readings.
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
    // The reader alone touches these two until join, so they need no atomics.
    float lastSeen = 0.f;
    bool ordered = true;
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const float v = take(peak);
            // Zero means nothing was raised since the last take, as the raises start at 1.
            if (v == 0.f) continue;
            // A value seen twice would mean that a take had failed to clear it.
            ordered = ordered && v > lastSeen;
            lastSeen = v;
        }
    });
    for (int i = 1; i <= kRaises; ++i) raiseTo(peak, float(i));
    done.store(true, std::memory_order_release);
    reader.join();
    const float rest = take(peak);
    EXPECT_TRUE(ordered);
    // If the reader took the final raise, rest is 0 and lastSeen holds 200000; otherwise it is
    // still in rest. Floats hold whole numbers of this size exactly.
    EXPECT_EQ(rest > 0.f ? rest : lastSeen, float(kRaises));
}

TEST(KitDspDenormalScope, FlushesSubnormalsInsideAndRestoresTheModeAfter)
{
    // Volatile operands make the multiplication happen at run time, under the floating-point mode
    // then in force, instead of being folded beforehand.
    volatile float tiny = FLT_MIN;
    volatile float half = 0.5f;
    const auto product = [&] { return tiny * half; };  // a subnormal unless flushed
    ASSERT_GT(product(), 0.f);
    {
        DenormalScope outer;
#if defined(__SSE2__)
        // Flushing is asserted only with SSE2; elsewhere just the checks outside the scope apply.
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
        // Dividing by the expected gain makes the tolerance relative. An absolute 1e-5 would
        // accept even 0 for the 1e-6 row.
        EXPECT_NEAR(dbToGain(c.db) / c.gain, 1.f, 1e-5f) << c.db;
        EXPECT_NEAR(dbToGain(double(c.db)) / c.gain, 1.0, 1e-5) << c.db;
        EXPECT_NEAR(fastDbToGain(c.db) / c.gain, 1.f, 1e-5f) << c.db;
        EXPECT_NEAR(gainToDb(c.gain), c.db, 1e-4f) << c.db;
        EXPECT_NEAR(gainToDb(double(c.gain)), c.db, 1e-4) << c.db;
        EXPECT_NEAR(fastGainToDb(c.gain), c.db, 1e-4f) << c.db;
    }
    // Silence maps to exactly minus infinity, and the fast conversion back gives exactly 0.
    EXPECT_EQ(gainToDb(0.f), -INFINITY);
    EXPECT_EQ(fastGainToDb(0.f), -INFINITY);
    EXPECT_EQ(fastDbToGain(-INFINITY), 0.f);
}

TEST(KitDspOnePole, CoefficientFollowsTheTimeConstantAndStaysInRange)
{
    // Expected values follow 1 - exp(-1 / (seconds * rate)). 10 ms at 48000 is 480 samples, giving
    // about 0.00208; the 0.01 ms floor is 0.48 samples, giving about 0.875. An infinite time gives
    // 0, so the output never moves.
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
