// Band design: the magnitude functions against a direct evaluation of H(e^jw), the designs
// against known responses and scipy's Butterworth, and the clamps at the edges.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "KMQ.h"
#include "QBandDesign.h"

namespace {

using namespace ostrel::q;
using ostrel::app::panels::q::biquadMagnitude;
using ostrel::app::panels::q::trigAt;

// Checks the filter design functions and the C response functions built on them, without running
// audio through a kernel. Expected values come from several sides: a direct evaluation of the
// transfer function, filter theory, a second design call with the already limited argument, and
// SciPy run as a child process. Comparisons are exact where two calls must produce the same
// coefficients and carry a tolerance where two different calculations meet. The mapping from user
// settings to design arguments is written out again in the random test, so a change to that
// mapping has to be made there too.
constexpr double kPi = 3.14159265358979323846;

// |H(e^jw)| of the first n sections, straight from the transfer function.
double directMagnitude(const PlimbQCoefficients& c, int n, double omega) {
    const std::complex<double> zi = std::polar(1.0, -omega);  // z^-1
    std::complex<double> h = 1.0;
    for (int k = 0; k < n; ++k) {
        const PlimbQSection& s = c.section[k];
        // The leading denominator coefficient is taken as 1, so the sections must come normalized.
        // A first-order section has b2 = a2 = 0 and needs no case of its own.
        h *= (s.b0 + s.b1 * zi + s.b2 * zi * zi) / (1.0 + s.a1 * zi + s.a2 * zi * zi);
    }
    return std::abs(h);
}

// An amplitude of 0 gives minus infinity, so callers apply a floor first or test the magnitude:
// 1e-12 becomes -240 dB.
double toDb(double m) { return 20.0 * std::log10(m); }

// Compares with != on purpose, as equal design arguments must give identical bits. Sections from n
// on are ignored, and the two section counts have to be compared by the caller.
bool sameSections(const PlimbQCoefficients& a, const PlimbQCoefficients& b, int n) {
    for (int k = 0; k < n; ++k) {
        const PlimbQSection &x = a.section[k], &y = b.section[k];
        if (x.b0 != y.b0 || x.b1 != y.b1 || x.b2 != y.b2 || x.a1 != y.a1 || x.a2 != y.a2)
            return false;
    }
    return true;
}

TEST(QBandDesign, MagnitudeFunctionsAgreeWithDirectEvaluationForRandomBands) {
    // The fixed seed makes a failing band come back on the next run.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double rates[] = {44100.0, 48000.0, 96000.0, 192000.0};
    int checked = 0;
    // Both loops step one past the valid range at each end, so the fallbacks for unknown types and
    // slopes are covered. 13 types * 9 slopes * 12 trials give 1404 cases, which is why the count
    // at the end must exceed 1000.
    for (int type = -1; type <= 11; ++type) {
        for (int slope = -1; slope <= 7; ++slope) {
            for (int trial = 0; trial < 12; ++trial) {
                const double fs = rates[trial % 4];
                const double f = std::pow(10.0, unit(rng) * 4.7);  // 1 Hz .. 50 kHz
                const double gain = -30.0 + 60.0 * unit(rng);
                const double q = std::pow(10.0, -1.7 + 3.4 * unit(rng));  // 0.02 .. 50
                const double scale = -200.0 + 400.0 * unit(rng);
                const int follows = trial % 2;
                const double at = std::pow(10.0, 1.0 + unit(rng) * 3.3);  // 10 Hz .. 20 kHz

                PlimbQCoefficients c;
                const int n = designBand(&c, type, slope, f, gain, q, fs);
                ASSERT_GE(n, 1);
                ASSERT_LE(n, 4);
                // The probe frequency ends just below 20 kHz, under 0.49 of even the lowest rate
                // (21609 Hz), so w stands for the same frequency that is handed to
                // KMQBandResponseDb below.
                const double w = 2.0 * kPi * std::fmin(at, 0.49 * fs) / fs;
                double product = 1.0;
                // Sections run in series, so their magnitudes multiply.
                for (int k = 0; k < n; ++k) product *= biquadMagnitude(c.section[k], trigAt(w));
                const double direct = directMagnitude(c, n, w);
                // The tolerance is absolute up to a magnitude of 1 and relative above it, because
                // a strong boost with a high Q also scales the rounding error.
                EXPECT_NEAR(product, direct, 1e-9 * std::fmax(1.0, direct))
                    << "type " << type << " slope " << slope << " f " << f << " fs " << fs;

                // The C entry point: the kernel's mapping, written out here as the oracle.
                const bool scaled = type == 0 || type == 1 || type == 2 || type == 9;
                // The scale is a percentage and applies to the types that have a gain: 12 dB at 50
                // becomes 6 dB, and a negative scale turns a boost into a cut.
                const double g = scaled ? gain * scale / 100.0 : gain;
                // Q follows the scaled gain, by its size and not its sign. At 6 dB the factor is
                // 2^(0.5 - 0.5) = 1, at 18 dB it is 2^(1.5 - 0.5) = 2, and at 0 dB it is about
                // 0.71.
                double qq = (type == 0 && follows) ? q * std::pow(2.0, std::fabs(g) / 12.0 - 0.5) : q;
                // The limit comes after the gain factor, so a Q of 30 doubled to 60 is held at 40.
                qq = std::fmin(std::fmax(qq, 0.025), 40.0);
                PlimbQCoefficients m;
                // The 40 kHz limit belongs to the mapping and is separate from the 0.49 fs ceiling
                // in designBand. At 192 kHz that ceiling is about 94 kHz, so a 50 kHz band is
                // stopped here and not there.
                const int nm = designBand(&m, type, slope, std::fmin(f, 40000.0),
                                          std::fmin(std::fmax(g, -60.0), 60.0), qq, fs);
                // The floor of 1e-12 is -240 dB, the lowest value the C function reports.
                const double expectDb = toDb(std::fmax(directMagnitude(m, nm, w), 1e-12));
                EXPECT_NEAR(KMQBandResponseDb(type, slope, follows, f, gain, q, scale, fs, at),
                            expectDb, 1e-6)
                    << "type " << type << " slope " << slope << " f " << f << " at " << at;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 1000);
}

// One row of the theory table: f is the frequency the band is designed for, at is the frequency
// where its response is read, and what names the row in a failure message.
struct KnownResponse {
    const char* what;
    int type, slope;
    double f, gain, q, at, expectDb, tolerance;
};

class QBandKnownResponse : public ::testing::TestWithParam<KnownResponse> {};

TEST_P(QBandKnownResponse, MatchesTheFilterTheoryValue) {
    const KnownResponse& k = GetParam();
    // The gain scale is 100 and Q does not follow the gain, so the gain and Q in the row reach the
    // design unchanged.
    EXPECT_NEAR(KMQBandResponseDb(k.type, k.slope, 0, k.f, k.gain, k.q, 100.0, 48000.0, k.at),
                k.expectDb, k.tolerance)
        << k.what;
}

// Rows with a tolerance of 1e-9 sit where theory gives an exact value: a bell has its full gain at
// its centre, and a shelf has half its gain in dB at the corner, so 12 dB reads 6. A Butterworth
// cut reads 10 * log10(0.5) = -3.0103 dB at the corner and falls 20 dB per decade and order. The
// band pass skirt is 1 / sqrt(1 + (20 * 9.9)^2), about -46 dB. Looser rows approach their limit
// without reaching it.
INSTANTIATE_TEST_SUITE_P(
    Types, QBandKnownResponse,
    ::testing::Values(
        KnownResponse{"bell peak", kBell, 0, 1000, 6, 1, 1000, 6, 1e-9},
        KnownResponse{"bell cut", kBell, 0, 1000, -12, 4, 1000, -12, 1e-9},
        KnownResponse{"bell far away", kBell, 0, 1000, 12, 4, 30, 0, 0.01},
        KnownResponse{"low shelf below", kLowShelf, 0, 1000, 12, 0.707, 20, 12, 0.05},
        KnownResponse{"low shelf corner", kLowShelf, 0, 1000, 12, 0.707, 1000, 6, 1e-9},
        KnownResponse{"low shelf above", kLowShelf, 0, 1000, 12, 0.707, 20000, 0, 0.05},
        KnownResponse{"high shelf below", kHighShelf, 0, 1000, -9, 0.707, 10, 0, 0.01},
        KnownResponse{"high shelf corner", kHighShelf, 0, 1000, -9, 0.707, 1000, -4.5, 1e-9},
        KnownResponse{"high shelf above", kHighShelf, 0, 1000, -9, 0.707, 23000, -9, 0.05},
        KnownResponse{"6 dB/oct low shelf below", kLowShelf, 1, 200, 10, 1, 1, 10, 0.01},
        KnownResponse{"6 dB/oct low shelf corner", kLowShelf, 1, 200, 10, 1, 200, 5, 1e-9},
        KnownResponse{"48 dB/oct low shelf above", kLowShelf, 6, 200, 10, 1, 800, 0, 0.01},
        KnownResponse{"18 dB/oct high shelf corner", kHighShelf, 3, 4000, -12, 1, 4000, -6, 1e-9},
        KnownResponse{"36 dB/oct high shelf above", kHighShelf, 5, 4000, -12, 1, 16000, -12, 0.01},
        KnownResponse{"tilt below", kTiltShelf, 0, 1000, 12, 0.707, 20, -6, 0.05},
        KnownResponse{"tilt above", kTiltShelf, 0, 1000, 12, 0.707, 23000, 6, 0.05},
        KnownResponse{"24 dB/oct tilt below", kTiltShelf, 4, 1000, 12, 1, 30, -6, 0.01},
        KnownResponse{"24 dB/oct tilt above", kTiltShelf, 4, 1000, 12, 1, 20000, 6, 0.01},
        KnownResponse{"low cut 12 corner", kLowCut12, 0, 1000, 0, 1, 1000, -3.0103, 1e-4},
        KnownResponse{"low cut 12 decade below", kLowCut12, 0, 1000, 0, 1, 100, -40.0, 0.05},
        KnownResponse{"low cut 24 decade below", kLowCut24, 0, 1000, 0, 1, 100, -80.0, 0.1},
        KnownResponse{"high cut 12 corner", kHighCut12, 0, 1000, 0, 1, 1000, -3.0103, 1e-4},
        KnownResponse{"high cut 24 corner", kHighCut24, 0, 1000, 0, 1, 1000, -3.0103, 1e-4},
        KnownResponse{"notch beside", kNotch, 0, 1000, 0, 10, 2000, 0, 0.05},
        KnownResponse{"notch at its frequency is the floor", kNotch, 0, 1000, 0, 1, 1000, -240, 1e-9},
        KnownResponse{"band pass peak", kBandPass, 0, 3000, 0, 2, 3000, 0, 1e-9},
        KnownResponse{"band pass skirt", kBandPass, 0, 3000, 0, 20, 300, -46.0, 0.2},
        KnownResponse{"all pass low", kAllPass, 0, 3000, 0, 2, 100, 0, 1e-9},
        KnownResponse{"all pass at frequency", kAllPass, 0, 3000, 0, 2, 3000, 0, 1e-9},
        KnownResponse{"all pass high", kAllPass, 0, 3000, 0, 0.1, 20000, 0, 1e-9}));

// At 0 dB a peaking filter has the same numerator and denominator, so the ratio has to come out as
// exactly 1 and no tolerance is given, even at the extreme Q values.
TEST(QBandDesign, BellAtZeroDbIsExactlyFlat) {
    for (double at : {1.0, 20.0, 999.0, 1000.0, 5000.0, 23000.0})
        for (double q : {0.025, 1.0, 40.0})
            EXPECT_EQ(KMQBandResponseDb(kBell, 0, 0, 1000.0, 0.0, q, 100.0, 48000.0, at), 0.0);
}

TEST(QBandDesign, SectionCountsFollowTheSlope) {
    // A slope index of 1 to 6 stands for order 1, 2, 3, 4, 6 or 8, and an order needs (order + 1)
    // / 2 sections: index 3 is order 3 with two sections, index 6 is order 8 with four. Bell,
    // notch, band pass and all pass stay at one section whatever the slope.
    struct Row { int type, slope, sections; bool firstIsFirstOrder; };
    const Row rows[] = {
        {kBell, 6, 1, false},     {kNotch, 4, 1, false},   {kLowCut12, 0, 1, false},
        {kLowCut24, 0, 2, false}, {kHighCut24, 0, 2, false},
        {kLowCut12, 1, 1, true},  {kLowCut12, 2, 1, false}, {kLowCut12, 3, 2, true},
        {kLowCut12, 4, 2, false}, {kLowCut12, 5, 3, false}, {kLowCut12, 6, 4, false},
        {kHighCut24, 3, 2, true}, {kLowShelf, 1, 1, true},  {kLowShelf, 2, 1, false},
        {kHighShelf, 3, 2, true}, {kHighShelf, 6, 4, false}, {kTiltShelf, 5, 3, false},
        {kBandPass, 6, 1, false}, {kAllPass, 6, 1, false},
    };
    for (const Row& r : rows) {
        PlimbQCoefficients c;
        EXPECT_EQ(designBand(&c, r.type, r.slope, 500.0, 6.0, 1.0, 48000.0), r.sections)
            << "type " << r.type << " slope " << r.slope;
        // An odd order has one first-order section, recognized by its zero z^-2 terms, and it must
        // come first in the cascade.
        EXPECT_EQ(c.section[0].b2 == 0.0 && c.section[0].a2 == 0.0, r.firstIsFirstOrder)
            << "type " << r.type << " slope " << r.slope;
    }
}

TEST(QBandDesign, SlopeOverridesTheCutsNamedOrder) {
    PlimbQCoefficients a, b;
    // Slope index 4 is 24 dB per octave. Once a slope is given, the 12 or 24 in the type no longer
    // matters, so both calls must yield the same two sections.
    const int n = designBand(&a, kLowCut12, 4, 300.0, 0.0, 1.0, 48000.0);
    ASSERT_EQ(designBand(&b, kLowCut24, 4, 300.0, 0.0, 1.0, 48000.0), n);
    EXPECT_TRUE(sameSections(a, b, n));
}

TEST(QBandDesign, QShapesOnlyTheSecondOrderShelf) {
    // The probe at 1500 Hz lies in the transition just above the 1000 Hz corner, where a change of
    // Q shows clearly. Far from the corner the shelf is flat for either Q.
    auto at = [](int slope, double q) {
        return KMQBandResponseDb(kLowShelf, slope, 0, 1000.0, 12.0, q, 100.0, 48000.0, 1500.0);
    };
    EXPECT_GT(std::fabs(at(2, 0.5) - at(2, 4.0)), 1.0);   // 12 dB/oct: Q shapes the shelf
    EXPECT_EQ(at(1, 0.5), at(1, 4.0));                     // 6 dB/oct: first order, no Q
    // Exact equality, because Q must not enter the calculation at all for the Butterworth slopes.
    EXPECT_EQ(at(4, 0.5), at(4, 4.0));
}

TEST(QBandDesign, ClampsAndFallbacks) {
    // The checks below share one pattern: design once with an out-of-range argument and once with
    // the value it should be limited to, then ask for identical coefficients. This catches a limit
    // that is slightly off, which a response within a tolerance could hide.
    PlimbQCoefficients a, b;
    int n;
    // Frequency: 0.49 fs ceiling (30 kHz at 48 kHz designs at 23520 Hz) and 1 Hz floor.
    n = designBand(&a, kBell, 0, 30000.0, 6.0, 1.0, 48000.0);
    EXPECT_EQ(designBand(&b, kBell, 0, 23520.0, 6.0, 1.0, 48000.0), n);
    EXPECT_TRUE(sameSections(a, b, n));
    // A multi-section shelf is used here, so the 1 Hz floor is checked on the sloped designs as
    // well as on the single bell above.
    n = designBand(&a, kHighShelf, 5, 0.25, 6.0, 1.0, 48000.0);
    EXPECT_EQ(designBand(&b, kHighShelf, 5, 1.0, 6.0, 1.0, 48000.0), n);
    EXPECT_TRUE(sameSections(a, b, n));
    // Sample rate 0 designs at 44100.
    n = designBand(&a, kLowCut24, 0, 100.0, 0.0, 1.0, 0.0);
    EXPECT_EQ(designBand(&b, kLowCut24, 0, 100.0, 0.0, 1.0, 44100.0), n);
    EXPECT_TRUE(sameSections(a, b, n));
    // ... but the C entry points substitute 48000 first.
    EXPECT_EQ(KMQBandResponseDb(kLowCut24, 0, 0, 100.0, 0.0, 1.0, 100.0, 0.0, 60.0),
              KMQBandResponseDb(kLowCut24, 0, 0, 100.0, 0.0, 1.0, 100.0, 48000.0, 60.0));
    // Shows that the two rates do differ at 60 Hz. Without it the equality above could hold for
    // any substituted rate.
    EXPECT_NE(KMQBandResponseDb(kLowCut24, 0, 0, 100.0, 0.0, 1.0, 100.0, 0.0, 60.0),
              KMQBandResponseDb(kLowCut24, 0, 0, 100.0, 0.0, 1.0, 100.0, 44100.0, 60.0));
    // Q 0.025 .. 40.
    n = designBand(&a, kNotch, 0, 1000.0, 0.0, 0.001, 48000.0);
    designBand(&b, kNotch, 0, 1000.0, 0.0, 0.025, 48000.0);
    EXPECT_TRUE(sameSections(a, b, n));
    n = designBand(&a, kBell, 0, 1000.0, 6.0, 400.0, 48000.0);
    designBand(&b, kBell, 0, 1000.0, 6.0, 40.0, 48000.0);
    EXPECT_TRUE(sameSections(a, b, n));
    // A type outside 0..10 is a Bell.
    for (int type : {-3, 11, 99}) {
        n = designBand(&a, type, 0, 800.0, 5.0, 2.0, 48000.0);
        designBand(&b, kBell, 0, 800.0, 5.0, 2.0, 48000.0);
        EXPECT_TRUE(sameSections(a, b, n)) << type;
    }
    // The fixed designs know only types 0..7.
    for (int type : {8, 9, 10, -1}) {
        // The section is filled with nines so that the function has to write the pass-through
        // itself. An early return that leaves the section alone would fail the checks below.
        a.section[0] = {9, 9, 9, 9, 9};
        EXPECT_EQ(PlimbQDesignBand(&a, type, 800.0, 5.0, 2.0, 48000.0), 1);
        EXPECT_EQ(a.section[0].b0, 1.0);
        EXPECT_EQ(a.section[0].b1, 0.0);
        EXPECT_EQ(a.section[0].a2, 0.0);
    }
    // Slope indexes 0, 7 and -1 are "By type".
    for (int type : {kLowShelf, kLowCut12, kHighCut24, kTiltShelf}) {
        n = designBand(&a, type, 0, 700.0, 6.0, 0.8, 48000.0);
        for (int slope : {7, -1}) {
            EXPECT_EQ(designBand(&b, type, slope, 700.0, 6.0, 0.8, 48000.0), n);
            EXPECT_TRUE(sameSections(a, b, n)) << type << " " << slope;
        }
    }
    // Orders beyond what four sections hold are held to 8.
    a = {};
    // Order 11 is cut to 8, and 8 / 2 gives the four sections that the structure can hold.
    EXPECT_EQ(designButterworth(&a, true, 11, 100.0, 48000.0), 4);
    // Order 0 is raised to a first-order shelf, so the result still has one section to run.
    EXPECT_EQ(designShelf(&a, false, 0, 100.0, 6.0, 48000.0), 1);
}

TEST(QBandDesign, BadValuesNeverProduceNaN) {
    const double nan = std::nan("");
    const double inf = INFINITY;
    // Covers not-a-number, both infinities, zero, a negative value and a number large enough to
    // overflow when it is squared or used as an exponent.
    const double bad[] = {nan, inf, -inf, 0.0, -1.0, 1e300};
    for (int type = 0; type <= 10; ++type)
        for (int slope : {0, 3, 6})
            for (double v : bad) {
                // One argument at a time is replaced by the bad value while the others stay
                // ordinary, so a failure points to that argument. Q follows gain is on, which
                // sends a bad gain or scale through the power function of the Q mapping too.
                const double r[] = {
                    KMQBandResponseDb(type, slope, 1, v, 6.0, 1.0, 100.0, 48000.0, 1000.0),
                    KMQBandResponseDb(type, slope, 1, 500.0, v, 1.0, 100.0, 48000.0, 1000.0),
                    KMQBandResponseDb(type, slope, 1, 500.0, 6.0, v, 100.0, 48000.0, 1000.0),
                    KMQBandResponseDb(type, slope, 1, 500.0, 6.0, 1.0, v, 48000.0, 1000.0),
                    KMQBandResponseDb(type, slope, 1, 500.0, 6.0, 1.0, 100.0, v, 1000.0),
                    KMQBandResponseDb(type, slope, 1, 500.0, 6.0, 1.0, 100.0, 48000.0, v),
                };
                for (double x : r) {
                    EXPECT_FALSE(std::isnan(x)) << type << " " << slope << " " << v;
                    // The small slack allows for rounding in the logarithm of the floor value.
                    EXPECT_GE(x, -240.0 - 1e-9);
                }
            }
}

TEST(QBandDesign, ResponseNeverBelowTheFloor) {
    // The sweep starts at 1 Hz and rises by 7 percent a step, 153 points for each pair of type and
    // slope. The last one is near 29 kHz, so frequencies above half the sample rate are asked for
    // as well.
    double lowest = 0.0;
    for (int type : {kLowCut24, kHighCut24, kNotch, kBandPass})
        for (int slope = 0; slope <= 6; ++slope)
            for (double at = 1.0; at < 30000.0; at *= 1.07)
                lowest = std::fmin(lowest, KMQBandResponseDb(type, slope, 0, 5000.0, 0.0, 40.0,
                                                             100.0, 48000.0, at));
    EXPECT_GE(lowest, -240.0 - 1e-9);
    EXPECT_LT(lowest, -200.0);  // the sweep does reach the floor region
}

TEST(QBandDesign, GainScaleAndQFollowsGainMapping) {
    // Fixes a bell at 1000 Hz and leaves gain, Q, scale, the follow switch and the probe frequency
    // open.
    auto bell = [](double gain, double q, double scale, int follows, double at) {
        return KMQBandResponseDb(kBell, 0, follows, 1000.0, gain, q, scale, 48000.0, at);
    };
    EXPECT_NEAR(bell(6, 1, -100, 0, 1000), -6.0, 1e-9);  // turned upside down
    EXPECT_NEAR(bell(6, 1, 0, 0, 1000), 0.0, 1e-12);     // flattened
    EXPECT_NEAR(bell(6, 1, 200, 0, 1000), 12.0, 1e-9);
    // 50 dB at 200 percent would be 100 dB. The limit applies after scaling, since 50 dB alone
    // would pass it.
    EXPECT_NEAR(bell(50, 1, 200, 0, 1000), 60.0, 1e-9);  // the scaled gain is held to 60 dB
    // Q follows gain: unchanged at 6 dB, doubled by each further 12 dB.
    EXPECT_NEAR(bell(6, 1, 100, 1, 1300), bell(6, 1, 100, 0, 1300), 1e-12);
    // The probe is at 1300 Hz because a bell's response at its own centre does not depend on Q. At
    // 18 dB the factor is 2, so Q 1 with the switch on must equal Q 2 with it off.
    EXPECT_NEAR(bell(18, 1, 100, 1, 1300), bell(18, 2, 100, 0, 1300), 1e-12);
    // The same pair with a cut: the factor uses the size of the gain, so -18 dB doubles Q as well.
    EXPECT_NEAR(bell(-18, 1, 100, 1, 1300), bell(-18, 2, 100, 0, 1300), 1e-12);
    // Types without gain ignore the scale.
    for (int type : {kLowCut12, kHighCut24, kNotch, kBandPass, kAllPass})
        EXPECT_EQ(KMQBandResponseDb(type, 0, 0, 900.0, 6.0, 2.0, 0.0, 48000.0, 1100.0),
                  KMQBandResponseDb(type, 0, 0, 900.0, 6.0, 2.0, 100.0, 48000.0, 1100.0))
            << type;
}

TEST(QBandDesign, AutoGain) {
    // The empty initializer leaves every band off, so each block below sets only the entries it
    // needs.
    OstrelQBandArgs bands[8] = {};
    EXPECT_EQ(autoGainDb(bands, 48000.0), 0.0);  // nothing on: exactly 0

    // A wide +30 dB bell lifts nearly everything: the compensation stops at -24.
    bands[0] = {true, kBell, 0, 1000.0, 30.0, 0.025};
    // Compared exactly, because the result has to be the limit itself and not a value near it.
    EXPECT_EQ(autoGainDb(bands, 48000.0), -24.0);

    // A boost and the matching cut cancel (peaking filters of +g and -g are inverses).
    bands[0] = {true, kBell, 0, 1000.0, 9.0, 0.7};
    bands[3] = {true, kBell, 0, 1000.0, -9.0, 0.7};
    // The two bands sit in slots 0 and 3, so the sum has to include bands that are not neighbours.
    EXPECT_NEAR(autoGainDb(bands, 48000.0), 0.0, 1e-9);

    // A broadband +6 dB low shelf at the top of the range costs about 6 dB.
    bands[3].on = false;
    // The requested 40 kHz is designed at 23520 Hz for a 48 kHz rate. Most of the audible range
    // therefore lies below the corner and gets nearly the full 6 dB, which explains the wide
    // tolerance of 0.5.
    bands[0] = {true, kLowShelf, 1, 40000.0, 6.0, 1.0};
    EXPECT_NEAR(autoGainDb(bands, 48000.0), -6.0, 0.5);

    // The C entry point maps like the kernel: +12 dB at 50% scale is +6 dB at 100%.
    const int32_t on[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    const int32_t type[8] = {kBell, 0, 0, 0, kHighShelf, 0, 0, 0};
    const int32_t slope[8] = {};
    const double freq[8] = {200, 0, 0, 0, 5000, 0, 0, 0};
    const double gainHalf[8] = {12, 0, 0, 0, -8, 0, 0, 0};
    const double gainFull[8] = {6, 0, 0, 0, -4, 0, 0, 0};
    const double q[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // Halving 12 and -8 dB gives the 6 and -4 dB of gainFull, so the two calls describe the same
    // filters.
    const double half = KMQAutoGainDb(on, type, slope, freq, gainHalf, q, 50.0, 48000.0, 0);
    EXPECT_NEAR(half, KMQAutoGainDb(on, type, slope, freq, gainFull, q, 100.0, 48000.0, 0), 1e-9);
    // Guards the comparison above, which would also hold if both calls returned 0.
    EXPECT_NE(half, 0.0);
    // A rate of 0 is replaced by 48000 here too, as in the response function.
    EXPECT_EQ(KMQAutoGainDb(on, type, slope, freq, gainFull, q, 100.0, 0.0, 0),
              KMQAutoGainDb(on, type, slope, freq, gainFull, q, 100.0, 48000.0, 0));
    // A missing array gives 0 dB, meaning no compensation.
    EXPECT_EQ(KMQAutoGainDb(on, nullptr, slope, freq, gainFull, q, 100.0, 48000.0, 0), 0.0);
}

// scipy's Butterworth designs (bilinear with pre-warping, as ours) as an independent oracle.
TEST(QBandDesign, ButterworthMatchesScipy) {
    // The script prints one line per point: rate, order, 1 for high pass or 0 for low pass,
    // cutoff, probe frequency and magnitude. repr keeps the full precision of the magnitude. It
    // uses single quotes throughout because the shell command wraps it in double quotes.
    const char* script =
        "import numpy as np\n"
        "from scipy import signal\n"
        "for fs in (44100.0, 96000.0):\n"
        "  for order in (1, 2, 3, 4, 6, 8):\n"
        "    for btype in ('highpass', 'lowpass'):\n"
        "      for fc in (40.0, 1000.0, 15000.0):\n"
        "        sos = signal.butter(order, fc, btype=btype, fs=fs, output='sos')\n"
        "        at = np.array([20.0, 300.0, fc, 5000.0, 19000.0])\n"
        "        w, h = signal.sosfreqz(sos, worN=at, fs=fs)\n"
        "        for a, m in zip(at, np.abs(h)):\n"
        "          print(fs, order, 1 if btype == 'highpass' else 0, fc, a, repr(float(m)))\n";
    // Error output is discarded, so a machine without Python or SciPy simply produces no rows.
    const std::string cmd = std::string("/usr/bin/python3 -c \"") + script + "\" 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    // popen fails only when the pipe or the shell cannot be started. A missing interpreter still
    // gives a valid stream that is empty, which the row count after the loop takes care of.
    if (!p) GTEST_SKIP() << "python3 not available";
    // Maps a filter order to its slope index. Orders 5 and 7 have no slope and hold 0, and the
    // script does not ask for them.
    const int slopeOfOrder[9] = {0, 1, 2, 3, 4, 0, 5, 0, 6};
    int rows = 0;
    double fs, fc, at, mag;
    int order, high;
    // The format must follow the print order of the script. Reading stops at the end of the output
    // or at the first line that does not parse.
    while (std::fscanf(p, "%lf %d %d %lf %lf %lf", &fs, &order, &high, &fc, &at, &mag) == 6) {
        ++rows;
        // The slope index is at least 1 for these orders, so it sets the order and the type only
        // chooses between low cut and high cut.
        const int type = high ? kLowCut12 : kHighCut12;
        const double ours = KMQBandResponseDb(type, slopeOfOrder[order], 0, fc, 0.0, 1.0, 100.0, fs, at);
        // Below 1e-9, or -180 dB, the magnitude is mostly cancellation noise and a comparison in
        // dB would mean little, so there the response is only required to be very low as well.
        if (mag > 1e-9)
            EXPECT_NEAR(ours, toDb(mag), 1e-6)
                << "order " << order << (high ? " high" : " low") << " fc " << fc << " at " << at;
        else
            EXPECT_LT(ours, -170.0);
        // The fixed second- and fourth-order cuts are the same Butterworth filters.
        if (order == 2 || order == 4) {
            // With slope index 0 the order comes from the type name, which takes the other route
            // through the design code.
            const int fixedType = high ? (order == 2 ? kLowCut12 : kLowCut24)
                                       : (order == 2 ? kHighCut12 : kHighCut24);
            const double fixed = KMQBandResponseDb(fixedType, 0, 0, fc, 0.0, 1.0, 100.0, fs, at);
            if (mag > 1e-9) {
                EXPECT_NEAR(fixed, toDb(mag), 1e-6) << "fixed order " << order;
            }
        }
    }
    // The pipe is closed before the skip below can leave the test, so the child process is waited
    // for on both ways out.
    const int status = pclose(p);
    if (rows == 0) GTEST_SKIP() << "scipy not available (status " << status << ")";
    // 2 rates * 6 orders * 2 directions * 3 cutoffs * 5 probes make 360 rows. A script that stops
    // halfway is caught here.
    EXPECT_EQ(rows, 2 * 6 * 2 * 3 * 5);
}

}  // namespace
