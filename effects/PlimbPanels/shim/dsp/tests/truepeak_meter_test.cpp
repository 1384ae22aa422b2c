/*
 * Checks the true peak meter against three references: filter taps computed with numpy, the
 * interpolator run one sample at a time, and libebur128. prepare sets the filter for a rate, and
 * process then filters a block, returns its peak and updates two atomics, peak for readers to take
 * and maxPeak for the running maximum. The last 16 inputs of each channel carry over between
 * blocks, so results depend on what was processed before and each case builds its own meter. Tests
 * that skip prepare rely on a new meter being set for 48 kHz.
 */
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "MeterTestSignals.h"
#include "TruePeakMeter.h"

namespace {

using ostrel::dsp::TruePeakInterpolator;
using ostrel::dsp::TruePeakMeter;

using ostrel::dsp::signals::kPi;
using ostrel::dsp::signals::noise;
using ostrel::dsp::signals::sine;

// White noise through (1 + 2 z^-1 + z^-2) / 4: its true peak is well defined, where that of
// noise right up to the Nyquist frequency depends mostly on each interpolator's edge.
std::vector<float> softNoise(unsigned seed, double amplitude, int frames) {
    // Two extra samples are needed because output i reads inputs i to i + 2.
    auto v = noise(seed, amplitude, frames + 2);
    std::vector<float> out(static_cast<size_t>(frames));
    // The weights sum to 1, so the level never exceeds the input's. An alternating 1, -1, 1 gives
    // 0.25 * (1 - 2 + 1) = 0, which removes the Nyquist frequency.
    for (size_t i = 0; i < out.size(); ++i) out[i] = 0.25f * (v[i] + 2 * v[i + 1] + v[i + 2]);
    return out;
}

// Zero gives minus infinity, so silence has to be compared as a linear value.
double db(double linear) { return 20 * std::log10(linear); }

// libebur128's true peak of a stereo or mono signal (its own interpolator).
double oracleTruePeak(double rate, const std::vector<float>& l, const std::vector<float>* r) {
    // A null right pointer selects a single channel, and the second interleaved slot is then never
    // written.
    const unsigned channels = r ? 2 : 1;
    ebur128_state* st = ebur128_init(channels, (unsigned long)rate, EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved(l.size() * channels);
    for (size_t i = 0; i < l.size(); ++i) {
        interleaved[i * channels] = l[i];
        if (r) interleaved[i * 2 + 1] = (*r)[i];
    }
    EXPECT_EQ(ebur128_add_frames_float(st, interleaved.data(), l.size()), EBUR128_SUCCESS);
    double peak = 0;
    // The library reports each channel by itself. The larger one is kept because the meter gives a
    // single reading for both.
    for (unsigned c = 0; c < channels; ++c) {
        double p = 0;
        EXPECT_EQ(ebur128_true_peak(st, c, &p), EBUR128_SUCCESS);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    return peak;
}

// The factor drops from 4 to 2 at exactly 192000, which the pair 191999 and 192000 pins down.
TEST(TruePeakInterpolator, FactorAndTapsFollowTheRate) {
    struct Case {
        double rate;
        int factor;
    } cases[] = {
        {44100, 4}, {48000, 4}, {96000, 4}, {191999, 4}, {192000, 2}, {384000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        TruePeakInterpolator ip;
        ip.prepare(c.rate);
        ASSERT_EQ(ip.factor, c.factor);
        // All phases up to kMaxFactor are visited, so that those beyond the current factor are
        // checked to be zero.
        for (int p = 0; p < TruePeakInterpolator::kMaxFactor; ++p) {
            double sum = 0;
            for (int j = 0; j < 16; ++j) sum += ip.taps[p][j];
            if (p < c.factor) {
                // Each phase is normalised separately, so a constant input comes out unchanged at
                // every interpolated position. Normalising only the whole prototype would let the
                // phases differ slightly and ripple.
                EXPECT_NEAR(sum, 1.0, 1e-14) << "phase " << p;  // unit gain at DC
                // The prototype is symmetric about its centre: phase p mirrors phase L - 1 - p.
                for (int j = 0; j < 16; ++j)
                    EXPECT_NEAR(ip.taps[p][j], ip.taps[c.factor - 1 - p][15 - j], 1e-15);
            } else {
                EXPECT_EQ(sum, 0.0) << "unused phase " << p;
            }
        }
    }
}

// At 48 kHz, phase 0 and tap 8 give n = 8 * 4 = 32 and t = 32 - 31.5 = 0.5, right beside the
// centre, hence the large 0.9737. By the mirror symmetry checked above, phases 0 and 1 also stand
// for 3 and 2.
TEST(TruePeakInterpolator, TapsMatchAKaiserWindowedSincDesignedElsewhere) {
    // numpy: h = sinc(t / L) * kaiser(16 L, 7), t = n - (16 L - 1) / 2; phase p = h[p::L] / sum.
    struct Case {
        double rate;
        int phase;
        double taps[5];
    } cases[] = {
        {48000,
         0,
         {-9.1751486445406128e-05, 0.006313512411079256, 0.13374568295533457, 0.97373562766228616,
          -0.00048757360844782087}},
        {48000,
         1,
         {-0.00044037334879324145, 0.01870680650317855, 0.46102379107647368, 0.77849270049930774,
          -0.0007516044533838049}},
        {192000,
         0,
         {-0.00017226193607178776, 0.012341971036648317, 0.29111722352106306, 0.89728130109652238,
          -0.00059370208171648827}},
    };
    // Indices of the five listed taps: both ends, the two in the middle and one on the slope. The
    // order must match the taps arrays.
    const int at[5] = {0, 3, 7, 8, 15};
    for (const auto& c : cases) {
        TruePeakInterpolator ip;
        ip.prepare(c.rate);
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(ip.taps[c.phase][at[k]], c.taps[k], 1e-12)
                << c.rate << " phase " << c.phase << " tap " << at[k];
    }
}

TEST(TruePeakMeter, BlockPathMatchesSampleBySampleFiltering) {
    // The meter filters in chunks; its result and the history it leaves must be those of the
    // per-sample filter, whatever the block sizes.
    const auto l = noise(11, 0.8, 3000), r = noise(12, 0.8, 3000);
    // Sizes below, at and above 16 and 256 put the block edges in different places. 3000 is not a
    // multiple of several of them, so the last block is then shorter.
    for (int block : {1, 3, 16, 255, 256, 257, 1000}) {
        SCOPED_TRACE(block);
        auto meter = std::make_unique<TruePeakMeter>();
        TruePeakInterpolator ref;
        ref.prepare(48000);
        for (int at = 0; at < 3000; at += block) {
            const int n = std::min(block, 3000 - at);
            // want restarts for each block because process returns the peak of that block alone,
            // while ref keeps its history across blocks just as the meter does.
            double want = 0, out[4];
            for (int i = at; i < at + n; ++i) {
                for (int c = 0; c < 2; ++c) {
                    // One call feeds one input to channel c and fills all four outputs, since the
                    // factor is 4 at this rate.
                    ref.filter(c, c == 0 ? l[size_t(i)] : r[size_t(i)], out);
                    for (double y : out) want = std::max(want, std::fabs(y));
                }
            }
            // The comparison is exact: the reference peak stays in double and is rounded to float
            // once, at the end.
            ASSERT_EQ(meter->process(l.data() + at, r.data() + at, n), float(want)) << at;
        }
        // The same 16 newest inputs, newest first (write indices may differ).
        for (int c = 0; c < 2; ++c) {
            // position marks the newest input and older ones follow at rising indices, so both
            // histories are read relative to their own position.
            const auto& ip = meter->interpolator;
            for (int j = 0; j < 16; ++j)
                EXPECT_EQ(ip.history[c][ip.position[c] + j], ref.history[c][ref.position[c] + j]);
        }
    }
}

TEST(TruePeakMeter, ReadsEveryOutputExactlyWhereManyComeClose) {
    // The meter sums only the outputs that could raise its reading; the reading must still be
    // that of every output, bit for bit, also where many outputs come within rounding of the
    // largest: a limiter's clipped output, repeated crests, levels near the float limits, one
    // channel far louder than the other, blocks with a ragged end, with and without flushing.
    const auto clip = [](std::vector<float> v, float c) {
        // A sample of 0.3 becomes 1.2 and is cut to c, which leaves runs of equal extremes and
        // many nearly equal outputs.
        for (float& x : v) x = std::clamp(4.0f * x, -c, c);
        return v;
    };
    const auto scaled = [](std::vector<float> v, float k) {
        for (float& x : v) x *= k;
        return v;
    };
    std::vector<float> crests(3000);
    // Twelve frames at 0.75 and twelve at -0.75 repeat 125 times, so the same overshoot comes back
    // at each edge.
    for (size_t i = 0; i < crests.size(); ++i) crests[i] = i % 24 < 12 ? 0.75f : -0.75f;
    struct Case {
        const char* name;
        double rate;
        std::vector<float> l, r;
    };
    const Case cases[] = {
        {"clipped noise", 48000, clip(noise(31, 0.5, 3000), 0.891f), clip(noise(32, 0.5, 3000), 0.891f)},
        {"clipped noise 192k", 192000, clip(noise(33, 0.5, 3000), 0.5f), clip(noise(34, 0.5, 3000), 0.5f)},
        {"square crests", 48000, crests, crests},
        {"tiny", 44100, scaled(noise(35, 1.0, 3000), 1e-36f), scaled(noise(36, 1.0, 3000), 3e-39f)},
        {"huge", 96000, scaled(noise(37, 1.0, 3000), 9e29f), noise(38, 1.0, 3000)},
        {"loud left, quiet right", 48000, sine(48000, 11000, 0.9, 3000, 0.3), noise(39, 0.01, 3000)},
        {"quiet left, loud right", 48000, noise(40, 0.01, 3000), sine(48000, 7000, 0.9, 3000)},
    };
    for (const bool flush : {false, true}) {
        for (const Case& c : cases) {
            for (int block : {1, 7, 9, 100, 256, 512, 1000}) {
                SCOPED_TRACE(std::string(c.name) + " block " + std::to_string(block) +
                             (flush ? " flushed" : ""));
                std::optional<ostrel::dsp::DenormalScope> scope;
                // The scope is entered before the meter and the reference run, so both compute in
                // the same denormal mode. This matters for the tiny case, whose 3e-39 channel lies
                // below the smallest normal float.
                if (flush) scope.emplace();
                auto meter = std::make_unique<TruePeakMeter>();
                meter->prepare(c.rate);
                TruePeakInterpolator ref;
                ref.prepare(c.rate);
                for (int at = 0; at < 3000; at += block) {
                    const int n = std::min(block, 3000 - at);
                    double want = 0, out[4];
                    for (int i = at; i < at + n; ++i)
                        for (int ch = 0; ch < 2; ++ch) {
                            ref.filter(ch, (ch == 0 ? c.l : c.r)[size_t(i)], out);
                            // Only factor outputs exist per input, two at 192 kHz. out starts
                            // uninitialised, so reading all four could pick up stale values.
                            for (int p = 0; p < ref.factor; ++p)
                                want = std::max(want, std::fabs(out[p]));
                        }
                    ASSERT_EQ(meter->process(c.l.data() + at, c.r.data() + at, n), float(want))
                        << at;
                }
            }
        }
    }
}

// The filter spans 16 inputs, so the first 64 ones flush the initial zeros out. After that every
// phase sums to 1, and the second call must not carry the overshoot over from the first.
TEST(TruePeakMeter, ConstantInputReadsItselfOnceTheHistoryIsFull) {
    for (double rate : {48000.0, 192000.0}) {
        auto meter = std::make_unique<TruePeakMeter>();
        meter->prepare(rate);
        const std::vector<float> ones(64, 1.0f);
        meter->process(ones.data(), ones.data(), 64);  // the step from silence may overshoot
        EXPECT_NEAR(meter->process(ones.data(), ones.data(), 64), 1.0f, 1e-6f) << rate;
    }
}

// One sine per case, with the phase in radians and the permitted distance from libebur128 in
// decibels.
struct SineCase {
    std::string name;
    double rate, hz, phase, amplitude;
    double vsOracleDb;  // libebur128 interpolates with its own filter (2x only at 96 kHz)
};

class TruePeakOfSines : public ::testing::TestWithParam<SineCase> {};

// The right channel has half the level and another phase, so the left decides the reading, and
// amplitude is the true crest to compare with.
TEST_P(TruePeakOfSines, ReadsTheCrestBetweenSamples) {
    const SineCase& c = GetParam();
    const int n = int(c.rate);  // 1 s
    const auto l = sine(c.rate, c.hz, c.amplitude, n, c.phase);
    const auto r = sine(c.rate, c.hz, c.amplitude * 0.5, n, c.phase + 1.0);
    auto meter = std::make_unique<TruePeakMeter>();
    meter->prepare(c.rate);
    const float got = meter->process(l.data(), r.data(), n);

    float samplePeak = 0;
    for (float x : l) samplePeak = std::max(samplePeak, std::fabs(x));
    // A 4x estimate of a sine can fall short of its crest by up to cos(pi / 16) near fs / 4.
    EXPECT_NEAR(db(got), db(c.amplitude), 0.2);
    EXPECT_LE(db(got), db(c.amplitude) + 0.1);  // passband ripple
    // The interpolated points lie between the input samples, an eighth of a sample away at best
    // with factor 4, so a tiny shortfall against the sample peak is allowed.
    EXPECT_GE(db(got), db(samplePeak) - 0.001);
    // Tests whether the name starts with this text. Here the samples reach only 0.9 * 0.707 =
    // 0.636, so just an interpolated point can come near 0.9.
    if (c.name.rfind("QuarterRateOffCrest", 0) == 0) {
        EXPECT_GT(db(got), db(samplePeak) + 2.9);
    }
    EXPECT_NEAR(db(got), db(oracleTruePeak(c.rate, l, &r)), c.vsOracleDb);
    // With a fresh meter and a single block, the returned peak, the peak to be taken and the
    // maximum are all the same value.
    EXPECT_EQ(meter->peak.load(), got);
    EXPECT_EQ(meter->maxPeak.load(), got);
}

// The last argument turns the name field into the test name, so names must be unique and made of
// letters, digits and underscores. The test body also picks its extra check by name, so renaming
// the first case would silently drop it.
INSTANTIATE_TEST_SUITE_P(
    Rates, TruePeakOfSines,
    ::testing::Values(
        // fs / 4 with the samples 45 degrees off the crests: sample peak -3 dB below true peak.
        SineCase{"QuarterRateOffCrest_48k", 48000, 12000, kPi / 4, 0.9, 0.2},
        SineCase{"NearQuarterRate_44k1", 44100, 11025 * 0.97, 0.3, 0.5, 0.2},
        SineCase{"Sine997_48k", 48000, 997, 0.0, 1.0, 0.05},
        SineCase{"HighSine_96k", 96000, 19000, 0.7, 0.7, 0.2},
        SineCase{"Sine5k_192k", 192000, 5000, 0.2, 0.8, 0.2}),
    [](const auto& param) { return param.param.name; });

TEST(TruePeakMeter, NoiseAndSilenceAgreeWithLibebur128) {
    struct Case {
        double rate;
        double amplitude;
        unsigned seed;
    } cases[] = {{44100, 0.5, 21}, {48000, 0.9, 23}, {96000, 0.3, 25}, {192000, 0.7, 27}};
    // The right channel uses seed + 1, and the seeds are two apart so that no noise is shared
    // between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const int n = int(c.rate * 2);
        const auto l = softNoise(c.seed, c.amplitude, n), r = softNoise(c.seed + 1, c.amplitude, n);
        float samplePeak = 0;
        for (size_t i = 0; i < l.size(); ++i)
            samplePeak = std::max({samplePeak, std::fabs(l[i]), std::fabs(r[i])});
        auto meter = std::make_unique<TruePeakMeter>();
        meter->prepare(c.rate);
        // The signal goes in as blocks of 512 with a shorter last one, so the overall peak has to
        // be read from maxPeak and not from a single return value.
        for (int at = 0; at < n; at += 512)
            meter->process(l.data() + at, r.data() + at, std::min(512, n - at));
        const double oracle = oracleTruePeak(c.rate, l, &r);
        // From 192 kHz libebur128 no longer oversamples: its true peak is the sample peak there.
        EXPECT_NEAR(db(meter->maxPeak.load()), db(oracle), c.rate < 192000 ? 0.1 : 0.3);
        EXPECT_GE(meter->maxPeak.load(), samplePeak);
    }
    const std::vector<float> zeros(48000);
    auto meter = std::make_unique<TruePeakMeter>();
    EXPECT_EQ(meter->process(zeros.data(), zeros.data(), 48000), 0.0f);
    EXPECT_EQ(oracleTruePeak(48000, zeros, &zeros), 0.0);
}

// A null right channel must read exactly like a silent one, since zeros add nothing to the peak.
TEST(TruePeakMeter, MonoMetersTheLeftAlone) {
    const auto l = sine(48000, 3000, 0.25, 4800, 0.1);
    auto mono = std::make_unique<TruePeakMeter>();
    auto stereo = std::make_unique<TruePeakMeter>();
    const std::vector<float> zeros(l.size());
    EXPECT_EQ(mono->process(l.data(), nullptr, 4800),
              stereo->process(l.data(), zeros.data(), 4800));
    EXPECT_NEAR(db(oracleTruePeak(48000, l, nullptr)), db(mono->maxPeak.load()), 0.05);
}

TEST(TruePeakMeter, BadSamplesCountAsZero) {
    const float inf = std::numeric_limits<float>::infinity(),
                nan = std::numeric_limits<float>::quiet_NaN();
    auto x = sine(48000, 440, 0.5, 2048);
    auto bad = x;
    const float values[] = {nan, inf, -inf, 1e30f, -3e35f};
    // Every 101st sample is replaced, cycling through the five values: NaN at 0, infinity at 101,
    // -infinity at 202 and so on. x gets 0 at the same places, so the two readings must be equal
    // bit for bit.
    for (size_t i = 0; i < bad.size(); i += 101) {
        bad[i] = values[(i / 101) % 5];
        x[i] = 0.0f;
    }
    auto clean = std::make_unique<TruePeakMeter>();
    auto dirty = std::make_unique<TruePeakMeter>();
    EXPECT_EQ(dirty->process(bad.data(), bad.data(), 2048),
              clean->process(x.data(), x.data(), 2048));
    EXPECT_LT(dirty->peak.load(), 0.6f);
    EXPECT_LT(dirty->maxPeak.load(), 0.6f);
    // Just below the limit still counts.
    std::vector<float> big(32);
    // A lone impulse comes out scaled by the taps, the largest of which is about 0.97, so the
    // result stays well above 5e29. The 32 frames are long enough for it to pass all 16 taps.
    big[0] = 9.9e29f;
    EXPECT_GT(dirty->process(big.data(), nullptr, 32), 5e29f);
}

TEST(TruePeakMeter, ReadersTakeThePeakAndResetTheMaximum) {
    auto meter = std::make_unique<TruePeakMeter>();
    const auto loud = sine(48000, 1000, 0.8, 4800), quiet = sine(48000, 1000, 0.2, 4800);
    meter->process(loud.data(), loud.data(), 4800);
    EXPECT_NEAR(meter->peak.exchange(0.0f), 0.8f, 0.01f);
    EXPECT_EQ(meter->peak.load(), 0.0f);  // taken: 0 until the next block
    // The first outputs still draw on the end of the loud block held in the history, so this peak
    // can exceed 0.2. It is therefore compared with the returned value.
    const float quietBlock = meter->process(quiet.data(), quiet.data(), 4800);
    EXPECT_EQ(meter->peak.load(), quietBlock);
    EXPECT_NEAR(meter->maxPeak.load(), 0.8f, 0.01f);

    // An empty block changes no peak but honours a pending reset of the maximum.
    meter->resetRequest.store(true);
    const float peakBefore = meter->peak.load();
    // With no frames the return value is 0, which says nothing about the peak a reader has yet to
    // take.
    EXPECT_EQ(meter->process(loud.data(), loud.data(), 0), 0.0f);
    EXPECT_EQ(meter->peak.load(), peakBefore);
    EXPECT_EQ(meter->maxPeak.load(), 0.0f);
    EXPECT_FALSE(meter->resetRequest.load());
    meter->process(quiet.data(), quiet.data(), 4800);
    // The history now holds quiet samples only, so the maximum restarts from the quiet level with
    // no trace of the loud block.
    EXPECT_NEAR(meter->maxPeak.load(), 0.2f, 0.01f);

    // prepare clears both readings at once, with no reset request needed.
    meter->prepare(48000);
    EXPECT_EQ(meter->peak.load(), 0.0f);
    EXPECT_EQ(meter->maxPeak.load(), 0.0f);
}

TEST(TruePeakMeter, ProcessDoesNotAllocate) {
    auto meter = std::make_unique<TruePeakMeter>();
    const auto x = noise(5, 0.5, 4096);
    // The pending request makes the first counted call go through the reset path too. The meter
    // and the noise are created before counting starts.
    meter->resetRequest.store(true);
    ostrel::testing::ScopedAllocationCount count;
    meter->process(x.data(), x.data(), 4096);
    meter->process(x.data(), nullptr, 17);
    EXPECT_EQ(count.count(), 0u);
}

}  // namespace
