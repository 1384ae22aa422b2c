/*
 * Feeds blocks of left and right samples to QelMidSideMeter through publish and reads back its
 * atomic slots, index 0 for mid and index 1 for side. A peak slot holds the largest reading until
 * a reader exchanges it for 0, while an rms slot holds a smoothed mean square whose root is taken
 * at the time of reading. Expected values come from closed formulas or from a plain loop over
 * single frames. The smoothed state carries over from block to block, so each case starts with its
 * own meter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "QelMidSideMeter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The phase starts at 0 and a block holds whole cycles only if frames * hz / rate is an integer,
// which the mean square checks rely on: 100 Hz at 48000 repeats every 480 frames.
std::vector<float> sine(double hz, double amplitude, int frames, double rate = 48000) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[size_t(i)] = float(amplitude * std::sin(2 * kPi * hz * i / rate));
    return v;
}

// Reading also clears the slot in one atomic step, so a second call with no publish in between
// returns 0. Take each peak once per check.
float takePeak(QelMidSideMeter& m, int i) { return m.peak[i].exchange(0.0f); }
// The slot stores power, not level: doubling the gain makes the slot four times larger but this
// result only twice.
float rmsOf(const QelMidSideMeter& m, int i) { return std::sqrt(m.rms[i].load()); }

// publish is used without any setup call, so construction alone has to leave the peaks, the
// readings and the smoothing state at zero.
TEST(QelMidSideMeter, StartsZeroed) {
    QelMidSideMeter m;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m.peak[i].load(), 0.0f);
        EXPECT_EQ(m.rms[i].load(), 0.0f);
        EXPECT_EQ(m.state[i], 0.0f);
    }
}

// Mid is (l + r) / 2 and side is (l - r) / 2: 0.6 and 0.2 give 0.4 and 0.2. A null right channel
// acts as a copy of the left, which leaves no side.
TEST(QelMidSideMeter, SplitsMidAndSide) {
    const std::vector<float> a(256, 0.6f), b(256, 0.2f), minusA(256, -0.6f);
    struct Case {
        const char* name;
        const float* l;
        const float* r;
        float mid, side;
    } cases[] = {
        {"mono reads the left as mid", a.data(), nullptr, 0.6f, 0.0f},
        {"left equal to minus right", a.data(), minusA.data(), 0.0f, 0.6f},
        {"identical channels", a.data(), a.data(), 0.6f, 0.0f},
        {"different levels", a.data(), b.data(), 0.4f, 0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QelMidSideMeter m;
        m.publish(c.l, c.r, 256, 48000, 1.0f);
        EXPECT_FLOAT_EQ(takePeak(m, 0), c.mid);
        EXPECT_FLOAT_EQ(takePeak(m, 1), c.side);
        // A steady block moves the state by 1 - exp(-256 / 14400) of its mean square.
        const float k = 1.0f - std::exp(-256.0f / 14400.0f);
        // The state starts at 0, so one block leaves just the fraction k of the mean square: 0.36
        // * 0.0176 is about 0.0063 for a mid of 0.6.
        EXPECT_FLOAT_EQ(m.rms[0].load(), c.mid * c.mid * k);
        EXPECT_FLOAT_EQ(m.rms[1].load(), c.side * c.side * k);
    }
}

// Each frame count is 0.3 s at its rate. Rates of 0 and -5 must behave as 48000, so they use the
// same 14400 frames.
TEST(QelMidSideMeter, SmoothsWithATimeConstantOfThreeTenthsOfASecond) {
    struct Case {
        double rate;
        int frames;
    } cases[] = {{48000, 14400}, {96000, 28800}, {0, 14400}, {-5, 14400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // The signal needs a usable rate, while publish below gets the raw one so that its
        // fallback is exercised.
        const auto x = sine(100, 0.5, c.frames, c.rate > 0 ? c.rate : 48000);
        double ms = 0;
        for (float v : x) ms += double(v) * v;
        ms /= c.frames;
        QelMidSideMeter m;
        m.publish(x.data(), nullptr, c.frames, c.rate, 1.0f);
        EXPECT_NEAR(m.rms[0].load() / ms, 1 - std::exp(-1.0), 1e-5);  // 63 % of the way
        // Two half-length blocks get to the same place.
        QelMidSideMeter halves;
        halves.publish(x.data(), nullptr, c.frames / 2, c.rate, 1.0f);
        halves.publish(x.data() + c.frames / 2, nullptr, c.frames / 2, c.rate, 1.0f);
        // Each half leaves exp(-0.5) of the remaining distance, and the two factors multiply to
        // exp(-1). This needs equal mean squares in both halves, which holds because each spans 15
        // whole cycles.
        EXPECT_NEAR(halves.rms[0].load(), m.rms[0].load(), 1e-3 * ms);
    }
}

TEST(QelMidSideMeter, GainScalesBothReadings) {
    const auto l = sine(440, 0.5, 4800), r = sine(440, 0.1, 4800);
    QelMidSideMeter unit, doubled;
    unit.publish(l.data(), r.data(), 4800, 48000, 1.0f);
    doubled.publish(l.data(), r.data(), 4800, 48000, 2.0f);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(takePeak(doubled, i), 2 * takePeak(unit, i));
        EXPECT_FLOAT_EQ(rmsOf(doubled, i), 2 * rmsOf(unit, i));
    }
}

// The quiet block must not lower a held 0.9. Its 0.1 shows only once the loud peak has been taken.
TEST(QelMidSideMeter, PeakOnlyGrowsBetweenReads) {
    QelMidSideMeter m;
    const std::vector<float> loud(64, 0.9f), quiet(64, 0.1f);
    m.publish(loud.data(), nullptr, 64, 48000, 1.0f);
    m.publish(quiet.data(), nullptr, 64, 48000, 1.0f);
    EXPECT_FLOAT_EQ(takePeak(m, 0), 0.9f);
    EXPECT_EQ(m.peak[0].load(), 0.0f);  // taken: 0 until the next block raises it
    m.publish(quiet.data(), nullptr, 64, 48000, 1.0f);
    EXPECT_FLOAT_EQ(takePeak(m, 0), 0.1f);
}

// A non-zero block goes first, so that a decay of the RMS or a cleared peak would be visible. A
// null left rejects the block even with a valid right, unlike a null right, which means mono.
TEST(QelMidSideMeter, EmptyOrMissingInputChangesNothing) {
    QelMidSideMeter m;
    const std::vector<float> x(64, 0.5f);
    m.publish(x.data(), nullptr, 64, 48000, 1.0f);
    const float rms = m.rms[0].load(), peak = m.peak[0].load();
    m.publish(x.data(), x.data(), 0, 48000, 1.0f);
    m.publish(x.data(), x.data(), -3, 48000, 1.0f);
    m.publish(nullptr, x.data(), 64, 48000, 1.0f);
    EXPECT_EQ(m.rms[0].load(), rms);
    EXPECT_EQ(m.peak[0].load(), peak);
}

// A NaN or infinite sample, or a mean square beyond the float range, must not stay in the
// smoothed state: the RMS recovers with the next good blocks.
TEST(QelMidSideMeter, BadSamplesDoNotPoisonTheRms) {
    const float inf = std::numeric_limits<float>::infinity(),
                nan = std::numeric_limits<float>::quiet_NaN();
    // The first four fail the 1e30 magnitude limit and count as 0. For 9e29 the square is about
    // 8e59, so the mean square has to be held at the largest float.
    const float bads[] = {nan, inf, -inf, 3e38f, 9e29f};  // the last is kept, its square overflows
    for (float bad : bads) {
        SCOPED_TRACE(bad);
        QelMidSideMeter m;
        auto l = sine(440, 0.5, 480);
        l[100] = bad;
        m.publish(l.data(), l.data(), 480, 48000, 1.0f);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(std::isfinite(m.rms[i].load()));
            EXPECT_TRUE(std::isfinite(m.peak[i].load()));
        }
        const auto good = sine(440, 0.5, 48000);
        // Each second leaves exp(-1 / 0.3), about 0.036, of the old state, so 40 of them wear down
        // even a state near the float limit.
        for (int k = 0; k < 40; ++k) m.publish(good.data(), good.data(), 48000, 48000, 1.0f);
        EXPECT_NEAR(rmsOf(m, 0), 0.5 / std::sqrt(2.0), 1e-3);
        // Equal channels cancel exactly, and a bad sample is replaced alike in both, so the side
        // is exactly zero.
        EXPECT_EQ(rmsOf(m, 1), 0.0f);
    }
}

TEST(QelMidSideMeter, ReadingsAreThoseOfOneFrameAtATime) {
    // Frames run four side by side; peaks and smoothed RMS must be those of the plain sums over
    // one frame after another, bit for bit, whatever the block length and however bad the samples.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> l(1003), r(1003);
    for (size_t i = 0; i < l.size(); ++i) l[i] = dist(gen), r[i] = 1e-3f * dist(gen) + 0.5f * l[i];
    const float bads[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -1e30f, 9e29f, -0.0f, 1e-40f};
    // Bad values sit at different indices in the two channels, so a good sample gets paired with a
    // bad one. -0.0 and 1e-40 are within the limit and must be kept.
    for (size_t i = 0; i < 6; ++i) l[37 * i + 5] = bads[i], r[53 * i + 2] = bads[5 - i];
    // 1 and 3 are less than one group of four, 4 is a full group, and 7 and 1003 leave three
    // frames over.
    for (int frames : {1, 3, 4, 7, 64, 1003}) {
        SCOPED_TRACE(frames);
        QelMidSideMeter m;
        float state[2] = {};
        for (int block = 0; block < 3; ++block) {
            // The three blocks start at the beginning, near the middle and at the last possible
            // offset: 0, 469 and 939 for 64 frames.
            const float* bl = l.data() + block * (1003 - frames) / 2;
            const float* br = r.data() + block * (1003 - frames) / 2;
            float peaks[2] = {};
            double sums[2] = {};
            for (int i = 0; i < frames; ++i) {
                float a = bl[i], b = br[i];
                // The negated comparison also catches NaN, for which every ordering test is false.
                if (!(std::fabs(a) < 1e30f)) a = 0.0f;
                if (!(std::fabs(b) < 1e30f)) b = 0.0f;
                const float ms[2] = {(a + b) * 0.5f, (a - b) * 0.5f};
                for (int c = 0; c < 2; ++c) {
                    peaks[c] = std::max(peaks[c], std::fabs(ms[c]));
                    sums[c] += double(ms[c]) * double(ms[c]);
                }
            }
            m.publish(bl, br, frames, 48000, 0.5f);
            // Here k is the share of the old state that is kept, hence the 1 - k below.
            const float k = std::exp(-float(frames) / float(0.3 * 48000));
            for (int c = 0; c < 2; ++c) {
                // 0.25 is the gain of 0.5 squared. The cap is applied in double, before the
                // narrowing to float could overflow.
                const float meanSquare = float(std::fmin(0.25 * sums[c] / frames, double(FLT_MAX)));
                state[c] += (meanSquare - state[c]) * (1.0f - k);
                EXPECT_EQ(m.rms[c].load(), state[c]) << block << " " << c;
                // Taking the peak empties the slot, so the next block is compared with its own
                // peak alone.
                EXPECT_EQ(takePeak(m, c), 0.5f * peaks[c]) << block << " " << c;
            }
        }
    }
}

// The input is built before the counter, so only the two publish calls are counted: one stereo,
// one mono with the fallback rate.
TEST(QelMidSideMeter, PublishDoesNotAllocate) {
    QelMidSideMeter m;
    const auto x = sine(440, 0.5, 4096);
    ostrel::testing::ScopedAllocationCount count;
    m.publish(x.data(), x.data(), 4096, 48000, 1.0f);
    m.publish(x.data(), nullptr, 4096, 0, 0.5f);
    EXPECT_EQ(count.count(), 0u);
}

}  // namespace
