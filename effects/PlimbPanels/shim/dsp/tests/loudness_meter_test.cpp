#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "MeterTestSignals.h"
#include "LoudnessMeter.h"

namespace {

using ostrel::dsp::LoudnessMeter;

using ostrel::dsp::signals::kPi;
using ostrel::dsp::signals::noise;
using ostrel::dsp::signals::sine;

struct Signal {
    std::vector<float> left, right;  // right empty: mono
    int frames() const { return int(left.size()); }
    const float* rightOrNull() const { return right.empty() ? nullptr : right.data(); }
};

// Noise whose level changes every `segment` frames, walking through `levelsDb`.
std::vector<float> steppedNoise(unsigned seed, const std::vector<double>& levelsDb, int segment) {
    auto v = noise(seed, 1.0, segment * int(levelsDb.size()));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] *= float(std::pow(10.0, levelsDb[i / size_t(segment)] / 20.0));
    return v;
}

// libebur128 measuring the same signal.
class Oracle {
public:
    Oracle(unsigned channels, double rate, int mode)
        : state_(ebur128_init(channels, (unsigned long)rate, mode)), channels_(channels) {}

    void add(const Signal& s, int offset, int frames) {
        interleaved_.resize(size_t(frames) * channels_);
        for (int i = 0; i < frames; ++i) {
            interleaved_[size_t(i) * channels_] = s.left[size_t(offset + i)];
            if (channels_ == 2) interleaved_[size_t(i) * 2 + 1] = s.right[size_t(offset + i)];
        }
        ASSERT_EQ(ebur128_add_frames_float(state_.get(), interleaved_.data(), size_t(frames)),
                  EBUR128_SUCCESS);
    }
    double momentary() { return get(&ebur128_loudness_momentary); }
    double shortTerm() { return get(&ebur128_loudness_shortterm); }
    double integrated() { return get(&ebur128_loudness_global); }
    double range() { return get(&ebur128_loudness_range); }
    double window(unsigned long ms) {
        double out = 0;
        EXPECT_EQ(ebur128_loudness_window(state_.get(), ms, &out), EBUR128_SUCCESS);
        return out;
    }

private:
    double get(int (*fn)(ebur128_state*, double*)) {
        double out = 0;
        EXPECT_EQ(fn(state_.get(), &out), EBUR128_SUCCESS);
        return out;
    }
    struct Destroy {
        void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
    };
    std::unique_ptr<ebur128_state, Destroy> state_;
    unsigned channels_;
    std::vector<float> interleaved_;
};

// Feeds a signal in uneven pieces that still meet at every step boundary, so readings can be
// compared step by step.
void feedStep(LoudnessMeter& meter, const Signal& s, int offset, int frames) {
    const int pieces[] = {1000, 37, 1, 511};
    int done = 0;
    for (int k = 0; done < frames; ++k) {
        const int n = std::min(pieces[k % 4], frames - done);
        meter.process(s.left.data() + offset + done,
                      s.right.empty() ? nullptr : s.right.data() + offset + done, n);
        done += n;
    }
}

struct OracleCase {
    std::string name;
    double rate;
    std::function<Signal(double rate)> make;
    // libebur128's own range takes a 3 s block every second rather than every 100 ms; where level
    // changes come every few seconds the two sample the short-term curve differently.
    std::optional<double> oracleRangeTolerance = 0.1;
};

// Loudness range after EBU Tech 3342 from a list of short-term loudness values: absolute gate
// -70 LUFS, relative gate 20 LU below their power mean, 10th to 95th percentile.
double rangeOf(std::vector<double> values) {
    std::vector<double> above;
    double energy = 0;
    for (double v : values)
        if (v > -70) above.push_back(v), energy += std::pow(10.0, v / 10);
    if (above.empty()) return 0;
    const double gate = 10 * std::log10(energy / double(above.size())) - 20;
    std::vector<double> gated;
    for (double v : above)
        if (v >= gate) gated.push_back(v);
    if (gated.size() < 2) return 0;
    std::sort(gated.begin(), gated.end());
    const auto at = [&](double q) {
        return gated[size_t(std::lround(q * double(gated.size() - 1)))];
    };
    return at(0.95) - at(0.10);
}

class LoudnessAgainstOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(LoudnessAgainstOracle, MatchesStepByStepAndAtTheEnd) {
    const OracleCase& c = GetParam();
    const Signal s = c.make(c.rate);
    const unsigned channels = s.right.empty() ? 1 : 2;
    Oracle oracle(channels, c.rate,
                  EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare(c.rate);

    const int step = meter->stepFrames;
    int steps = 0;
    std::vector<double> shortTerms;  // the oracle's 3 s loudness at every 100 ms step
    for (int offset = 0; offset + step <= s.frames(); offset += step) {
        feedStep(*meter, s, offset, step);
        oracle.add(s, offset, step);
        ++steps;
        // The oracle pads the window with silence at the start; compare full windows only.
        if (steps >= 4) {
            const double want = oracle.momentary();
            if (std::isfinite(want) && want > -70) {
                ASSERT_NEAR(meter->momentary.load(), want, 0.002) << "step " << steps;
            }
        }
        if (steps >= 30) {
            const double want = oracle.shortTerm();
            shortTerms.push_back(want);
            if (std::isfinite(want) && want > -70) {
                ASSERT_NEAR(meter->shortTerm.load(), want, 0.002) << "step " << steps;
            }
        }
    }
    // The histograms place the relative gate and the percentiles at 0.1 LU bin resolution.
    EXPECT_NEAR(meter->integrated.load(), oracle.integrated(), 0.01);
    EXPECT_NEAR(meter->range.load(), rangeOf(shortTerms), 0.1);
    if (c.oracleRangeTolerance) {
        EXPECT_NEAR(meter->range.load(), oracle.range(), *c.oracleRangeTolerance);
    }
}

Signal stereo(std::vector<float> l, std::vector<float> r) { return {std::move(l), std::move(r)}; }

INSTANTIATE_TEST_SUITE_P(
    Signals, LoudnessAgainstOracle,
    ::testing::Values(
        OracleCase{"Sine997Minus20_48k", 48000,
                   [](double fs) {
                       const int n = int(fs * 8);
                       return stereo(sine(fs, 997, 0.1, n), sine(fs, 997, 0.1, n, 0.3));
                   }},
        OracleCase{"Sine50LeftOnly_44k1", 44100,
                   [](double fs) {
                       const int n = int(fs * 6);
                       return stereo(sine(fs, 50, 0.5, n), std::vector<float>(size_t(n)));
                   }},
        OracleCase{"Sine10kStereo_96k", 96000,
                   [](double fs) {
                       const int n = int(fs * 5);
                       return stereo(sine(fs, 10000, 0.3, n), sine(fs, 10000, 0.2, n));
                   }},
        OracleCase{"Sine1kMono_44k1", 44100,
                   [](double fs) {
                       return Signal{sine(fs, 1000, 0.25, int(fs * 5)), {}};
                   }},
        OracleCase{"WhiteNoise_48k", 48000,
                   [](double fs) {
                       const int n = int(fs * 8);
                       return stereo(noise(1, 0.3, n), noise(2, 0.3, n));
                   }},
        // Level changes every 2 s: a wide range, and blocks on both sides of both gates.
        OracleCase{"SteppedNoise_48k", 48000,
                   [](double fs) {
                       const std::vector<double> db = {-20, -35, -12, -28, -85, -18, -40, -24,
                                                       -15, -32, -22, -50, -26, -16, -30};
                       return stereo(steppedNoise(3, db, int(fs * 2)),
                                     steppedNoise(4, db, int(fs * 2)));
                   },
                   1.0},
        OracleCase{"SlowSteppedNoise_48k", 48000,
                   [](double fs) {
                       const std::vector<double> db = {-20, -26, -14, -23, -18, -30};
                       return stereo(steppedNoise(6, db, int(fs * 10)),
                                     steppedNoise(7, db, int(fs * 10)));
                   },
                   0.1},
        // Mostly below the absolute gate, with short louder bursts.
        OracleCase{"QuietWithBursts_44k1", 44100,
                   [](double fs) {
                       std::vector<double> db;
                       for (int i = 0; i < 16; ++i) db.push_back(i % 4 == 0 ? -40 : -90);
                       return Signal{steppedNoise(5, db, int(fs * 1)), {}};
                   },
                   std::nullopt}),  // a 1 s hop falls in step with the 4 s burst pattern
    [](const auto& param) { return param.param.name; });

TEST(LoudnessMeter, KWeightingAt48kMatchesTheStandardsCoefficients) {
    LoudnessMeter m;
    m.prepare(48000);
    EXPECT_NEAR(m.shelfCoeffs[0], 1.53512485958697, 1e-12);
    EXPECT_NEAR(m.shelfCoeffs[1], -2.69169618940638, 1e-12);
    EXPECT_NEAR(m.shelfCoeffs[2], 1.19839281085285, 1e-12);
    EXPECT_NEAR(m.shelfCoeffs[3], -1.69065929318241, 1e-12);
    EXPECT_NEAR(m.shelfCoeffs[4], 0.73248077421585, 1e-12);
    EXPECT_EQ(m.highPassCoeffs[0], 1.0);
    EXPECT_EQ(m.highPassCoeffs[1], -2.0);
    EXPECT_EQ(m.highPassCoeffs[2], 1.0);
    EXPECT_NEAR(m.highPassCoeffs[3], -1.99004745483398, 1e-12);
    EXPECT_NEAR(m.highPassCoeffs[4], 0.99007225036621, 1e-12);
}

TEST(LoudnessMeter, StepFramesFollowTheRate) {
    struct Case {
        double rate;
        int frames;
        double stored;
    } cases[] = {
        {44100, 4410, 44100},
        {48000, 4800, 48000},
        {96000, 9600, 96000},
        {0, 4800, 48000},
        {-1, 4800, 48000},
        {std::nan(""), 4800, 48000},
        {4, 1, 4},  // never below one frame
    };
    for (const auto& c : cases) {
        LoudnessMeter m;
        m.prepare(c.rate);
        EXPECT_EQ(m.stepFrames, c.frames) << c.rate;
        EXPECT_EQ(m.sampleRate, c.stored) << c.rate;
    }
    LoudnessMeter zero, normal;
    zero.prepare(0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zero.shelfCoeffs[i], normal.shelfCoeffs[i]);
}

TEST(LoudnessMeter, DigitalSilenceGivesNoValueAndNoBlocks) {
    auto m = std::make_unique<LoudnessMeter>();
    const std::vector<float> zeros(48000 * 5);
    m->process(zeros.data(), zeros.data(), int(zeros.size()));
    EXPECT_EQ(m->stepsHeld, 30);
    EXPECT_EQ(m->momentary.load(), -200.0f);
    EXPECT_EQ(m->shortTerm.load(), -200.0f);
    EXPECT_EQ(m->integrated.load(), -200.0f);
    EXPECT_EQ(m->range.load(), 0.0f);
    EXPECT_EQ(m->maxMomentary.load(), -200.0f);
    EXPECT_EQ(m->maxShortTerm.load(), -200.0f);
    for (int i = 0; i < LoudnessMeter::kBins; ++i)
        ASSERT_EQ(m->momentaryCounts[i] + m->shortTermCounts[i], 0u);
}

TEST(LoudnessMeter, FullScaleSineOnTheLeftAloneReadsMinus3) {
    for (bool mono : {false, true}) {
        auto m = std::make_unique<LoudnessMeter>();
        const auto left = sine(48000, 997, 1.0, 4800 * 4);
        const std::vector<float> right(left.size());
        m->process(left.data(), mono ? nullptr : right.data(), int(left.size()));
        EXPECT_EQ(m->stepsHeld, 4);
        EXPECT_NEAR(m->momentary.load(), -3.01, 0.02) << (mono ? "mono" : "stereo");
    }
}

TEST(LoudnessMeter, StartUpShowsTheLoudnessOfTheStepsSoFar) {
    // Rising level, 0.02 more amplitude per step; libebur128's window of the same length is the
    // reference for the partial readings.
    auto m = std::make_unique<LoudnessMeter>();
    Oracle oracle(2, 48000, EBUR128_MODE_S);
    Signal s;
    for (int step = 1; step <= 31; ++step) {
        const auto x = sine(48000, 997, 0.02 * step, 4800, 2 * kPi * 997 * (step - 1) * 0.1);
        s.left.insert(s.left.end(), x.begin(), x.end());
    }
    s.right = s.left;
    for (int step = 1; step <= 31; ++step) {
        SCOPED_TRACE(step);
        m->process(s.left.data() + (step - 1) * 4800, s.right.data() + (step - 1) * 4800, 4800);
        oracle.add(s, (step - 1) * 4800, 4800);
        const double soFar = oracle.window(std::min(step, 30) * 100);
        if (step < 4) {
            EXPECT_NEAR(m->momentary.load(), soFar, 0.002);
            EXPECT_EQ(m->maxMomentary.load(), -200.0f);
        } else {
            EXPECT_NEAR(m->momentary.load(), oracle.window(400), 0.002);
            EXPECT_EQ(m->maxMomentary.load(),
                      m->momentary.load());  // rising: the newest is largest
        }
        EXPECT_NEAR(m->shortTerm.load(), soFar, 0.002);
        if (step < 30) {
            EXPECT_EQ(m->maxShortTerm.load(), -200.0f);
        } else {
            EXPECT_EQ(m->maxShortTerm.load(), m->shortTerm.load());
        }
    }
}

// Puts a step of the given mean square into a meter that already holds 30 equal steps, so the
// 400 ms and 3 s blocks both have that loudness.
void enterSteadyBlock(LoudnessMeter& m, double meanSquare) {
    for (double& p : m.stepPowers) p = meanSquare;
    m.stepsHeld = 30;
    m.stepSum = meanSquare * m.stepFrames;
    m.endStep();
}

// The mean square whose loudness is exactly `lufs` as the meter computes it.
double meanSquareFor(double lufs) {
    double ms = std::pow(10.0, (lufs + 0.691) / 10.0);
    for (int i = 0; i < 64 && LoudnessMeter::loudness(ms) != lufs; ++i)
        ms = std::nextafter(ms, LoudnessMeter::loudness(ms) < lufs ? 1e9 : 0.0);
    return ms;
}

TEST(LoudnessMeter, HistogramBinsAtTheEdges) {
    struct Case {
        double lufs;
        int bin;
    } cases[] = {
        {-70.0, -1},  // at the absolute gate: not counted
        {-69.95, 0}, {-23.0, 470}, {9.95, 799}, {12.0, 799},
    };
    for (const auto& c : cases) {
        auto m = std::make_unique<LoudnessMeter>();
        const double ms = meanSquareFor(c.lufs);
        enterSteadyBlock(*m, ms);
        for (int i = 0; i < LoudnessMeter::kBins; ++i) {
            const uint32_t want = i == c.bin ? 1u : 0u;
            ASSERT_EQ(m->momentaryCounts[i], want) << c.lufs << " bin " << i;
            ASSERT_EQ(m->shortTermCounts[i], want) << c.lufs << " bin " << i;
        }
        if (c.bin >= 0) {
            EXPECT_DOUBLE_EQ(m->momentaryEnergy[c.bin], ms);
            EXPECT_NEAR(m->integrated.load(), c.lufs, 1e-4);
        } else {
            EXPECT_EQ(m->integrated.load(), -200.0f);
        }
    }
}

TEST(LoudnessMeter, RangeOfOneBinIsZeroAndOfTwoLevelsIsTheirDistance) {
    auto m = std::make_unique<LoudnessMeter>();
    for (int i = 0; i < 50; ++i) enterSteadyBlock(*m, meanSquareFor(-20.03));
    EXPECT_EQ(m->range.load(), 0.0f);
    for (int i = 0; i < 50; ++i) enterSteadyBlock(*m, meanSquareFor(-26.03));
    EXPECT_NEAR(m->range.load(), 6.0, 1e-4);
    // Blocks more than 20 LU below the mean loudness do not widen the range.
    for (int i = 0; i < 50; ++i) enterSteadyBlock(*m, meanSquareFor(-60.0));
    EXPECT_NEAR(m->range.load(), 6.0, 1e-4);
}

TEST(LoudnessMeter, ResetRequestStartsANewMeasurementWithoutAGap) {
    // 4 s at -14 LUFS, then 40 s at -6 LUFS (997 Hz on both channels). The first part passes the
    // relative gate, so only a reset keeps it out of the integrated value.
    const auto before = sine(48000, 997, 0.2, 48000 * 4);
    const auto after = sine(48000, 997, 0.5, 48000 * 40);
    auto withReset = std::make_unique<LoudnessMeter>();
    auto without = std::make_unique<LoudnessMeter>();
    for (auto* m : {withReset.get(), without.get()})
        m->process(before.data(), before.data(), int(before.size()));
    const float momentaryBefore = withReset->momentary.load();
    ASSERT_NEAR(withReset->integrated.load(), -13.98, 0.02);

    withReset->resetRequest.store(true);
    withReset->process(after.data(), after.data(), 0);  // an empty call still takes the request
    EXPECT_FALSE(withReset->resetRequest.load());
    EXPECT_EQ(withReset->integrated.load(), -200.0f);
    EXPECT_EQ(withReset->range.load(), 0.0f);
    EXPECT_EQ(withReset->maxMomentary.load(), -200.0f);
    EXPECT_EQ(withReset->maxShortTerm.load(), -200.0f);
    EXPECT_EQ(withReset->momentary.load(), momentaryBefore);

    // The ring carried on: the first step after the reset is already a full-window reading.
    withReset->process(after.data(), after.data(), 4800);
    EXPECT_GT(withReset->maxShortTerm.load(), -14.5f);
    EXPECT_GT(withReset->maxMomentary.load(), -14.5f);

    withReset->process(after.data() + 4800, after.data() + 4800, int(after.size()) - 4800);
    without->process(after.data(), after.data(), int(after.size()));
    EXPECT_NEAR(withReset->integrated.load(), -6.02, 0.05);
    EXPECT_LT(without->integrated.load(), -6.2f);
    EXPECT_NEAR(withReset->maxMomentary.load(), -6.02, 0.02);
}

TEST(LoudnessMeter, NaNSamplesCountAsSilence) {
    auto clean = std::make_unique<LoudnessMeter>();
    auto dirty = std::make_unique<LoudnessMeter>();
    auto x = sine(48000, 440, 0.3, 48000 * 4);
    auto withNaN = x;
    for (size_t i = 0; i < withNaN.size(); i += 97) {
        withNaN[i] = std::numeric_limits<float>::quiet_NaN();
        x[i] = 0.0f;
    }
    clean->process(x.data(), x.data(), int(x.size()));
    dirty->process(withNaN.data(), withNaN.data(), int(x.size()));
    EXPECT_EQ(dirty->momentary.load(), clean->momentary.load());
    EXPECT_EQ(dirty->integrated.load(), clean->integrated.load());
    EXPECT_EQ(dirty->range.load(), clean->range.load());
    dirty->process(withNaN.data(), nullptr, int(x.size()));
    EXPECT_TRUE(std::isfinite(dirty->momentary.load()));
}

// An infinite sample must neither freeze the integrated value and the maxima nor leave the filters
// stuck, whatever the block size (blocks that end on a step boundary are the treacherous case).
TEST(LoudnessMeter, InfiniteSampleIsForgottenAfterItsBlock) {
    const auto x = sine(48000, 997, 0.1, 48000 * 12);  // -20 dBFS on both channels: -20 LUFS
    for (int block : {4800, 9600, 1000, 512}) {
        auto m = std::make_unique<LoudnessMeter>();
        auto poisoned = x;
        // One on the last frame of a step (its mean is inf, not NaN), one inside a later step.
        poisoned[size_t(48000 * 4 + 4799)] = std::numeric_limits<float>::infinity();
        poisoned[size_t(48000 * 6 + 123)] = -std::numeric_limits<float>::infinity();
        for (size_t at = 0; at < x.size(); at += size_t(block)) {
            const int n = int(std::min<size_t>(size_t(block), x.size() - at));
            m->process(poisoned.data() + at, x.data() + at, n);
        }
        SCOPED_TRACE(block);
        EXPECT_NEAR(m->momentary.load(), -20.0, 0.02);
        EXPECT_NEAR(m->shortTerm.load(), -20.0, 0.02);
        EXPECT_NEAR(m->maxMomentary.load(), -20.0, 0.02);
        EXPECT_NEAR(m->maxShortTerm.load(), -20.0, 0.02);
        // The poisoned steps (up to a block each) count as silence: a short dip in the gated mean.
        EXPECT_NEAR(m->integrated.load(), -20.0, 0.3);
        for (double s : m->highPassState) EXPECT_TRUE(std::isfinite(s));
    }
}

// Far below audio rates the K-weighting filters are unstable and a block's loudness overflows to
// +infinity; the histograms must still only be written inside their bins.
TEST(LoudnessMeter, RatesFarBelowAudioKeepEveryBlockInsideTheHistograms) {
    const auto x = noise(21, 1.0, 4000);
    for (double rate : {1.0, 2.0, 3.0, 10.0, 100.0, 999.0}) {
        SCOPED_TRACE(rate);
        auto m = std::make_unique<LoudnessMeter>();
        m->prepare(rate);
        int steps = 0;
        for (size_t at = 0; at < x.size(); at += 100) {
            m->process(x.data() + at, x.data() + at, 100);
            steps += (int(at) + 100) / m->stepFrames - int(at) / m->stepFrames;
        }
        uint64_t momentary = 0, shortTerm = 0;
        for (int i = 0; i < LoudnessMeter::kBins; ++i)
            momentary += m->momentaryCounts[i], shortTerm += m->shortTermCounts[i];
        EXPECT_LE(momentary, uint64_t(steps));
        EXPECT_LE(shortTerm, uint64_t(steps));
        EXPECT_FALSE(std::isnan(m->integrated.load()));
        EXPECT_FALSE(std::isnan(m->range.load()));
    }
}

TEST(LoudnessMeter, ProcessDoesNotAllocate) {
    auto m = std::make_unique<LoudnessMeter>();
    const auto x = noise(9, 0.5, 48000 * 4);
    m->resetRequest.store(true);
    ostrel::testing::ScopedAllocationCount count;
    m->process(x.data(), x.data(), int(x.size()));
    m->process(x.data(), nullptr, int(x.size()));
    EXPECT_EQ(count.count(), 0u);
}

}  // namespace
