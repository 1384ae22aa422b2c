/*
 * Checks the correlation measures against results known from symmetry or simple arithmetic, on
 * sines, seeded noise and hand-picked values. The small generators build the inputs, and all tests
 * share one const instance, which works because the class keeps no state. The last test looks at
 * the library's exported symbols instead of its results.
 */
#include "QelCorrelation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "QelExports.h"

namespace {

// cycles counts periods over the whole buffer, not per second. A whole number below n / 2 gives a
// zero mean and puts the energy in bins cycles and n - cycles.
std::vector<float> sine(int n, double cycles, double phase = 0, float amplitude = 0.5f) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = amplitude * float(std::sin(2 * std::numbers::pi * cycles * i / n + phase));
    return x;
}

// Broadband input, so that the bins have energy to compare; a given seed repeats its samples, and
// different seeds give different signals.
std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = u(rng);
    return x;
}

// Takes its argument by value, so the caller's signal stays as it was.
std::vector<float> negated(std::vector<float> x) {
    for (float& v : x) v = -v;
    return x;
}

const QelCorrelation kCorrelation;

}  // namespace

TEST(QelCorrelationTime, EdgeTable) {
    const int n = 256;
    // Five whole cycles, so the sine a quarter period away sums to zero against this one.
    const auto x = sine(n, 5);
    const auto zero = std::vector<float>(size_t(n), 0.f);
    struct Case {
        const char* name;
        std::vector<float> a, b;
        float r;
        bool valid;
    };
    // In the last row the second input is 0.25 throughout: its deviations from the mean are 0, so
    // it counts as silent, and with one silent input the result is a valid 0.
    const Case cases[] = {
        {"x / x", x, x, 1, true},
        {"x / -x", x, negated(x), -1, true},
        {"zero / zero", zero, zero, 0, false},
        {"zero / sine", zero, x, 0, true},
        {"sine / zero", x, zero, 0, true},
        {"sine / quadrature", x, sine(n, 5, std::numbers::pi / 2), 0, true},
        {"offset does not count", x, std::vector<float>(size_t(n), 0.25f), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected flag, so a call that leaves it unwritten fails.
        bool valid = !c.valid;
        EXPECT_NEAR(kCorrelation.calculate_cross_correlation_time(c.a.data(), c.b.data(), n, &valid), c.r, 1e-6);
        EXPECT_EQ(valid, c.valid);
    }
    bool valid = true;
    EXPECT_EQ(kCorrelation.calculate_cross_correlation_time(x.data(), x.data(), 0, &valid), 0);
    EXPECT_FALSE(valid);
    // With the same signal twice, the three sums are equal, which is why an exact comparison with
    // 1 holds.
    EXPECT_EQ(kCorrelation.calculate_cross_correlation_time(x.data(), x.data(), n), 1.f);  // valid optional
}

TEST(QelCorrelationTime, ANonFiniteResultIsZeroAndInvalid) {
    std::vector<float> x = sine(64, 3), y = sine(64, 4);
    // One infinity makes the mean infinite, and infinity minus infinity is NaN, so the sums reach
    // the finite check rather than the silence return.
    y[10] = std::numeric_limits<float>::infinity();
    bool valid = true;
    EXPECT_EQ(kCorrelation.calculate_cross_correlation_time(x.data(), y.data(), 64, &valid), 0);
    EXPECT_FALSE(valid);
}

TEST(QelCorrelationCpsd, IdenticalInputsGiveOneOnEveryEnergeticBin) {
    // Both sizes are powers of two, so the transform covers every bin and none is NaN for lack of
    // length.
    for (int n : {8, 1024}) {
        SCOPED_TRACE(n);
        const auto x = noise(n, unsigned(n));
        // -5 lies outside the possible results, so a bin that was not written shows up.
        std::vector<float> out(size_t(n), -5.f);
        kCorrelation.calculate_cross_correlation_cpsd(out.data(), x.data(), x.data(), n);
        for (int k = 0; k < n; ++k) EXPECT_NEAR(out[size_t(k)], 1, 1e-5) << k;

        // Negating the samples negates every bin: the powers stay the same and the cross term
        // changes sign.
        const auto minus = negated(x);
        kCorrelation.calculate_cross_correlation_cpsd(out.data(), x.data(), minus.data(), n);
        for (int k = 0; k < n; ++k) EXPECT_NEAR(out[size_t(k)], -1, 1e-5) << k;
    }
}

TEST(QelCorrelationCpsd, QuadratureIsZeroAndBinsWithoutEnergyAreNaN) {
    const int n = 64;
    const auto x = sine(n, 4, 0), y = sine(n, 4, std::numbers::pi / 2);
    std::vector<float> out(static_cast<size_t>(n));
    kCorrelation.calculate_cross_correlation_cpsd(out.data(), x.data(), y.data(), n);
    // At bin 4 the two spectra are a quarter turn apart, so their cross term has almost no real
    // part; bin 60 mirrors it because the input is real. The other bins hold only rounding residue
    // and are not checked.
    EXPECT_NEAR(out[4], 0, 1e-4);
    EXPECT_NEAR(out[n - 4], 0, 1e-4);

    // One silent input is enough: its zero power makes the divisor 0 even at bin 4, where the
    // other input has energy.
    const std::vector<float> zero(size_t(n), 0.f);
    kCorrelation.calculate_cross_correlation_cpsd(out.data(), zero.data(), x.data(), n);
    for (float v : out) EXPECT_TRUE(std::isnan(v));
}

TEST(QelCorrelationCpsd, ACountThatIsNotAPowerOfTwoUsesTheLargestOneBelowIt) {
    const int count = 12;  // transform length 8
    const auto x = noise(count, 1), y = noise(count, 2);
    // The two long outputs start from different fills, so a leftover value could not pass for a
    // computed one.
    std::vector<float> eight(8), twelve(size_t(count), 7.f), again(size_t(count), -7.f);
    kCorrelation.calculate_cross_correlation_cpsd(eight.data(), x.data(), y.data(), 8);
    kCorrelation.calculate_cross_correlation_cpsd(twelve.data(), x.data(), y.data(), count);
    kCorrelation.calculate_cross_correlation_cpsd(again.data(), x.data(), y.data(), count);
    // Exact equality is fair here: both calls transform the same first 8 samples, and samples 8 to
    // 11 play no part.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(twelve[size_t(k)], eight[size_t(k)]) << k;
    // Beyond the transform the spectra are zero: no energy, NaN, the same on every call.
    for (int k = 8; k < count; ++k) {
        EXPECT_TRUE(std::isnan(twelve[size_t(k)])) << k;
        EXPECT_TRUE(std::isnan(again[size_t(k)])) << k;
    }

    // Counts of 0 and -3 must leave all four values at 3.
    std::vector<float> untouched(4, 3.f);
    kCorrelation.calculate_cross_correlation_cpsd(untouched.data(), x.data(), y.data(), 0);
    kCorrelation.calculate_cross_correlation_cpsd(untouched.data(), x.data(), y.data(), -3);
    EXPECT_EQ(untouched, std::vector<float>(4, 3.f));
    // The smallest transform has one point: the only bin is the sample itself, and its square over
    // its own power is 1.
    kCorrelation.calculate_cross_correlation_cpsd(untouched.data(), x.data(), x.data(), 1);
    EXPECT_NEAR(untouched[0], 1, 1e-6);
}

TEST(QelCorrelationSpectra, PsdCpsdAndPsde) {
    using C = QelCorrelation::Complex;
    // For (3, 4) the magnitude is 5 and the power 25.
    EXPECT_EQ(kCorrelation.calculate_psd({C(3, 4), C(0, 0), C(-1, 0)}), (std::vector<float>{25, 0, 1}));

    // The second spectrum is longer on purpose; its (9, 9) must not appear. The first product is
    // (1 - 2i)(3 - i) = 1 - 7i, the second (-i)(i) = 1.
    const auto cross = kCorrelation.calculate_cpsd({C(1, 2), C(0, 1)}, {C(3, -1), C(0, 1), C(9, 9)});
    ASSERT_EQ(cross.size(), 2u);  // the first one's length
    EXPECT_EQ(cross[0], std::conj(C(1, 2)) * C(3, -1));
    EXPECT_EQ(cross[1], C(1, 0));
    EXPECT_THROW(kCorrelation.calculate_cpsd({C(1, 0), C(1, 0)}, {C(1, 0)}), std::invalid_argument);

    // Where the plain product is NaN in both parts, the infinity rules keep the infinity.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Plainly, the real part is inf * 1 + NaN * 0 and the imaginary part inf * 0 - NaN * 1, both
    // NaN. Either part may carry the recovered infinity, as a complex value is infinite if one
    // part is.
    const auto special = kCorrelation.calculate_cpsd({C(inf, nan)}, {C(1, 0)});
    EXPECT_TRUE(std::isinf(special[0].real()) || std::isinf(special[0].imag()));

    EXPECT_EQ(kCorrelation.calculate_psde({4, 8}, 4), (std::vector<float>{1, 2}));
    EXPECT_TRUE(kCorrelation.calculate_psde({}, 4).empty());
}

TEST(QelCorrelationGoniometer, RotatesEachPointBy45Degrees) {
    const float h = 0.70710677f;
    struct Case {
        float a, b;
        bool clamp;
        float x, y;
    };
    // Expected points follow ((a - b) h, (a + b) h): (-0.3, 0.8) gives (-1.1 h, 0.5 h). In the
    // clamped rows 1 is first cut to h, so (1, 1) ends at (0, 2 h * h) = (0, 1).
    const Case cases[] = {
        {0.5f, 0.5f, false, 0, h},   {0.5f, -0.5f, false, h, 0},  {0, 0, false, 0, 0},
        {1, 1, true, 0, 1},          {-1, -1, true, 0, -1},       {1, -1, true, 1, 0},
        {0, 0.5f, false, -0.5f * h, 0.5f * h},  {0, -0.5f, false, 0.5f * h, -0.5f * h},
        {-0.5f, 0, false, -0.5f * h, -0.5f * h}, {0.5f, 0, false, 0.5f * h, 0.5f * h},
        {-0.3f, 0.8f, false, -1.1f * h, 0.5f * h}, {0.9f, 0.2f, false, 0.7f * h, 1.1f * h},
        {-0.6f, -0.1f, false, -0.5f * h, -0.7f * h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b << (c.clamp ? " clamped" : ""));
        float out[2] = {9, 9};
        kCorrelation.goniometer(out, &c.a, &c.b, 1, c.clamp);
        EXPECT_NEAR(out[0], c.x, 1e-6);
        EXPECT_NEAR(out[1], c.y, 1e-6);
    }
    // Clamped points stay inside the unit circle.
    const auto a = noise(500, 5), b = noise(500, 6);
    // Two floats per point, so 500 points need 1000.
    std::vector<float> out(1000);
    std::vector<float> loudA(a), loudB(b);
    // Tripling takes samples as far as 3 in size, well past the clamp limit.
    for (float& v : loudA) v *= 3;
    for (float& v : loudB) v *= 3;
    kCorrelation.goniometer(out.data(), loudA.data(), loudB.data(), 500, true);
    // The small margin allows for rounding at the corners, where both samples sit at the limit and
    // the radius is 1.
    for (int i = 0; i < 500; ++i) EXPECT_LE(std::hypot(out[size_t(2 * i)], out[size_t(2 * i + 1)]), 1.0f + 1e-6f);
}

TEST(QelCorrelationPhase, MeanPhaseAngleDifference) {
    // pos includes a zero, which must count as angle 0 like the positive samples; otherwise the
    // mean would not be exactly 0.
    const std::vector<float> pos = {0.5f, 0.1f, 0.f, 0.3f}, neg = {-0.5f, -0.1f, -0.2f, -0.3f};
    const float pi = float(std::numbers::pi);
    EXPECT_NEAR(kCorrelation.phase_difference(pos.data(), neg.data(), 4), -pi, 1e-6);
    EXPECT_NEAR(kCorrelation.phase_difference(neg.data(), pos.data(), 4), pi, 1e-6);
    EXPECT_EQ(kCorrelation.phase_difference(pos.data(), pos.data(), 4), 0);
    // A count below the vector's length still gives pi, because the mean divides by the count
    // passed in.
    EXPECT_NEAR(kCorrelation.phase_difference(neg.data(), pos.data(), 2), pi, 1e-6);
    EXPECT_EQ(kCorrelation.phase_difference(pos.data(), neg.data(), 0), 0);
}

TEST(QelDSPLibrary, ExportsOnlyItsOwnInterface) {
    const auto symbols = qel::testing::ownExports({"Qel"});
    // One member from each of the three classes marked QELDSP_API.
    for (const char* name : {"QelCorrelation::calculate_cross_correlation_cpsd(",
                             "QelFilterBankBandSeparator::build_filter_bank(",
                             "QelFilterBankPassBand::QelFilterBankPassBand("})
        EXPECT_TRUE(qel::testing::exports(symbols, name)) << name;
    EXPECT_FALSE(qel::testing::exports(symbols, "qel::FFT"));  // internal
}
