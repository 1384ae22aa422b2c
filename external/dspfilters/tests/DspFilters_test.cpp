#include "DspFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace {

// Declared ahead of the fixture include, whose rows are read as this type.
struct Cheby1Row {
    bool highPass;
    double rate, cutoff, ripple, b0, b1, b2, a1, a2;
};
#include "cheby1_fixture.inc"

using LowPass = Dsp::FilterDesign<Dsp::ChebyshevI::Design::LowPass<2>, 2, Dsp::DirectFormII>;
using HighPass = Dsp::FilterDesign<Dsp::ChebyshevI::Design::HighPass<2>, 2, Dsp::DirectFormII>;

// The order is fixed at 2, as setParams throws for anything else.
Dsp::Params params(double rate, double hz, double ripple = 3) {
    Dsp::Params p;
    p[0] = rate;
    p[1] = 2;
    p[2] = hz;
    p[3] = ripple;
    return p;
}

// The tolerance is relative, with a tiny floor so that an expected zero does not demand an exact
// match: for 0.5 it is about 5e-10.
void expectClose(double got, double want, const char* what) {
    EXPECT_NEAR(got, want, 1e-9 * std::abs(want) + 1e-15) << what;
}

// Gain in dB of the section at f Hz.
double gainDb(const Dsp::BiquadCoefficients& c, double rate, double f) {
    // This is 1/z on the unit circle: 1 at DC and -1 at Nyquist, where the angle is -pi.
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / rate);
    const auto num = c.b0 + c.b1 * z1 + c.b2 * z1 * z1;
    const auto den = 1.0 + c.a1 * z1 + c.a2 * z1 * z1;
    return 20 * std::log10(std::abs(num / den));
}

// Both poles lie inside the unit circle exactly when these two conditions hold. With a1 = -1.8, a2
// = 0.85 passes (1.8 < 1.85) and a2 = 0.75 fails (1.8 > 1.75). NaN fails too.
bool stable(const Dsp::BiquadCoefficients& c) { return std::abs(c.a2) < 1 && std::abs(c.a1) < 1 + c.a2; }

bool finite(const Dsp::BiquadCoefficients& c) {
    return std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) &&
           std::isfinite(c.a1) && std::isfinite(c.a2);
}

}  // namespace

TEST(DspChebyshevI, CoefficientsEqualScipyCheby1) {
    for (const Cheby1Row& row : kCheby1Rows) {
        SCOPED_TRACE(testing::Message() << (row.highPass ? "high" : "low") << " rate " << row.rate
                                        << " cutoff " << row.cutoff << " ripple " << row.ripple);
        const Dsp::BiquadCoefficients c =
            row.highPass ? Dsp::ChebyshevI::designHighPass2(row.rate, row.cutoff, row.ripple)
                         : Dsp::ChebyshevI::designLowPass2(row.rate, row.cutoff, row.ripple);
        expectClose(c.b0, row.b0, "b0");
        expectClose(c.b1, row.b1, "b1");
        expectClose(c.b2, row.b2, "b2");
        expectClose(c.a1, row.a1, "a1");
        expectClose(c.a2, row.a2, "a2");
    }
}

TEST(DspChebyshevI, TheCutoffIsTheRippleEdgeAndThePassbandPeaksAtZeroDb) {
    const double rate = 48000;
    const auto lp = Dsp::ChebyshevI::designLowPass2(rate, 1000, 3);
    const auto hp = Dsp::ChebyshevI::designHighPass2(rate, 1000, 3);
    EXPECT_NEAR(gainDb(lp, rate, 1000), -3, 1e-6);
    EXPECT_NEAR(gainDb(hp, rate, 1000), -3, 1e-6);
    EXPECT_NEAR(gainDb(lp, rate, 0), -3, 1e-6);          // bottom of the ripple at DC
    EXPECT_NEAR(gainDb(hp, rate, rate / 2), -3, 1e-6);  // and at Nyquist
    // The order-2 ripple polynomial 2x^2 - 1 is zero at x = 1/sqrt(2), so the peak falls near 707
    // Hz. The 1 Hz steps may straddle it, hence the looser tolerance.
    double peak = -100;
    for (double f = 1; f < 1000; f += 1) peak = std::max(peak, gainDb(lp, rate, f));
    EXPECT_NEAR(peak, 0, 1e-3);
}

TEST(DspFilterDesign, ProcessesAsScipyLfilterInDirectFormTwo) {
    LowPass f;
    f.setParams(params(48000, 1000));
    const size_t n = std::size(kCheby1Impulse);
    std::vector<float> left(n), right(n);
    // A unit impulse on the left alone makes that output the impulse response, while any leak
    // between channels would show up on the silent right.
    left[0] = 1;
    float* channels[] = {left.data(), right.data()};
    f.process(int(n), channels);
    for (size_t i = 0; i < n; ++i) {
        // The filter computes in double but stores each sample as float, which limits how closely
        // the two can agree.
        EXPECT_NEAR(left[i], kCheby1Impulse[i], 1e-7) << i;
        EXPECT_EQ(right[i], 0.f) << i;  // the channels keep their own state
    }
}

TEST(DspFilterDesign, StateCarriesAcrossBlocksUntilReset) {
    // One filter takes 256 samples at once, the other the same samples as 100 and then 156. With
    // the state carried over, every sample goes through the same arithmetic, so the outputs must
    // match exactly.
    HighPass whole, split;
    whole.setParams(params(44100, 300));
    split.setParams(params(44100, 300));
    std::vector<float> a(256), b;
    for (size_t i = 0; i < a.size(); ++i) a[i] = float(std::sin(0.05 * double(i)));
    b = a;
    // The filter has two channels and reads two pointers, so the second needs a buffer of its own.
    std::vector<float> a2 = a, b2 = a;
    float* wholeCh[] = {a.data(), a2.data()};
    whole.process(256, wholeCh);
    float* first[] = {b.data(), b2.data()};
    split.process(100, first);
    float* second[] = {b.data() + 100, b2.data() + 100};
    split.process(156, second);
    EXPECT_EQ(a, b);

    // After reset the same input gives the first block's output again.
    std::vector<float> again(256), again2(256);
    for (size_t i = 0; i < again.size(); ++i) again[i] = again2[i] = float(std::sin(0.05 * double(i)));
    // The state still holds the end of the first run, which would alter the first samples of the
    // next.
    whole.reset();
    float* againCh[] = {again.data(), again2.data()};
    whole.process(256, againCh);
    EXPECT_EQ(again, a);
}

TEST(DspFilterDesign, PassesThroughUntilDesignedAndRefusesOtherOrders) {
    LowPass f;
    std::vector<float> x = {0.5f, -0.25f, 1.f}, y = x;
    float* ch[] = {x.data(), y.data()};
    // A new filter has b0 = 1 and its other coefficients 0, so each sample comes back exactly.
    f.process(3, ch);
    EXPECT_EQ(x, (std::vector<float>{0.5f, -0.25f, 1.f}));
    Dsp::Params p = params(44100, 1000);
    p[1] = 4;
    // The order is checked before anything is stored, so a refused call leaves the earlier design
    // in place.
    EXPECT_THROW(f.setParams(p), std::invalid_argument);
    EXPECT_EQ(f.getNumChannels(), 2);
}

TEST(DspChebyshevI, UnusableValuesGiveSilenceOrClampedFiniteStableCoefficients) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double rate, hz, ripple;
        bool silent;
    };
    // Only a bad rate gives silence. Cutoffs of 22050, 30000 and infinity are limited to 0.4999 of
    // the rate; 0, -100 and NaN to 1e-6 of it. Ripples of 0, -3 and NaN become 0.001 dB, and 500
    // becomes 40 dB.
    const Case cases[] = {
        {0, 1000, 3, true},        {-44100, 1000, 3, true},  {nan, 1000, 3, true},
        {inf, 1000, 3, true},      {44100, 22050, 3, false}, {44100, 30000, 3, false},
        {44100, inf, 3, false},    {44100, 0, 3, false},     {44100, -100, 3, false},
        {44100, nan, 3, false},    {44100, 1000, 0, false},  {44100, 1000, -3, false},
        {44100, 1000, nan, false}, {44100, 1000, 500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz rate, cutoff " << c.hz << ", ripple " << c.ripple);
        for (bool high : {false, true}) {
            const auto s = high ? Dsp::ChebyshevI::designHighPass2(c.rate, c.hz, c.ripple)
                                : Dsp::ChebyshevI::designLowPass2(c.rate, c.hz, c.ripple);
            ASSERT_TRUE(finite(s));
            if (c.silent) {
                // With all three b coefficients zero, the output is zero whatever the input.
                EXPECT_EQ(s.b0, 0);
                EXPECT_EQ(s.b1, 0);
                EXPECT_EQ(s.b2, 0);
            } else {
                EXPECT_TRUE(stable(s));
            }
        }
    }
    // At or above Nyquist the cutoff is the one just below it.
    const auto atNyquist = Dsp::ChebyshevI::designLowPass2(44100, 22050, 3);
    // 22050 / 44100 is 0.5, which is limited to 0.4999, the same as asking for 22045.59 Hz.
    const auto below = Dsp::ChebyshevI::designLowPass2(44100, 0.4999 * 44100, 3);
    EXPECT_EQ(atNyquist.b0, below.b0);
    EXPECT_EQ(atNyquist.a1, below.a1);
}
