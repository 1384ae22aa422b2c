/*
 * Checks a real-input forward FFT against a DFT summed directly in double precision. Random input
 * from fixed seeds goes through both, and the differences must stay within a tolerance that grows
 * with the size. Sizes 4 to 4096 are compared at each bin, and 8192 to 1048576 at a handful of
 * bins. The remaining tests cover the sizes the constructor refuses, inputs whose spectrum is
 * known in advance, and a moved transform that must run without allocating.
 */
#include "PelmarFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCounter.h"

using pelmar::dsp::Fft;

namespace {

// Bins 0 .. N/2 of the plain DFT of real x, in double precision: the oracle.
void directDft(const std::vector<float>& x, std::vector<double>& re, std::vector<double>& im) {
    // The double loop below costs about n * n / 2 steps, some 8.4 million at n = 4096, so the
    // sines and cosines are tabulated once instead of computed per step.
    const size_t n = x.size();
    std::vector<double> c(n), s(n);  // twiddles by (k j) mod n
    for (size_t j = 0; j < n; ++j) {
        const double a = 2 * std::numbers::pi * double(j) / double(n);
        c[j] = std::cos(a);
        s[j] = std::sin(a);
    }
    re.assign(n / 2 + 1, 0);
    im.assign(n / 2 + 1, 0);
    for (size_t k = 0; k <= n / 2; ++k)
        for (size_t j = 0; j < n; ++j) {
            // The angle repeats every n steps, so the product can be reduced to a table index:
            // with n = 8, k = 3 and j = 5, 15 becomes 7.
            const size_t t = (k * j) % n;
            re[k] += x[j] * c[t];
            // The minus sign sets the forward convention, under which a sine shows up as a
            // negative imaginary part.
            im[k] -= x[j] * s[t];
        }
}

// An empty result means the constructor accepted the size. Only std::invalid_argument is caught,
// so another exception type escapes and fails the calling test.
std::string messageOf(int size) {
    try {
        Fft f(size);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PelmarFft, RefusesSizesBelowFourOrNotPowersOfTwo) {
    // 1 and 2 are powers of two but too small, while 6 and 100 are large enough but not powers of
    // two, so each half of the rule is tested by itself.
    for (int size : {3, 6, 0, -8, 1, 2, 100})
        EXPECT_EQ(messageOf(size), "Fft: size must be a power of two >= 4") << size;
    EXPECT_EQ(Fft(4).size(), 4);
    EXPECT_EQ(Fft(4096).size(), 4096);
}

TEST(PelmarFft, ForwardEqualsTheDirectDftForEverySizeTheAnalysersUse) {
    std::mt19937 rng(24);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int log2n = 2; log2n <= 12; ++log2n) {
        const int n = 1 << log2n;
        SCOPED_TRACE(n);
        std::vector<float> x(static_cast<size_t>(n));
        for (float& v : x) v = u(rng);
        std::vector<double> wantRe, wantIm;
        directDft(x, wantRe, wantIm);
        Fft f(n);
        // Sentinels past the end show that exactly N/2 + 1 values are written.
        std::vector<float> re(size_t(n / 2 + 2), 1234.f), im(size_t(n / 2 + 2), 1234.f);
        f.forward(x.data(), re.data(), im.data());
        // This allows 8e-5 at n = 4 and about 0.015 at n = 4096.
        const double tol = 2e-5 * std::sqrt(double(n)) * std::log2(double(n));
        double worst = 0;
        for (int k = 0; k <= n / 2; ++k) {
            worst = std::max(worst, std::abs(re[size_t(k)] - wantRe[size_t(k)]));
            worst = std::max(worst, std::abs(im[size_t(k)] - wantIm[size_t(k)]));
        }
        EXPECT_LT(worst, tol);
        // For real input the sine terms vanish at DC and at N/2, and the transform must give exact
        // zeros there, not merely small values.
        EXPECT_EQ(im[0], 0.f);
        EXPECT_EQ(im[size_t(n / 2)], 0.f);
        EXPECT_EQ(re[size_t(n / 2 + 1)], 1234.f);
        EXPECT_EQ(im[size_t(n / 2 + 1)], 1234.f);
    }
}

// Larger sizes against the direct sum at spot bins (a whole direct DFT would take minutes).
TEST(PelmarFft, LargerSizesMatchTheDirectSumAtSpotBins) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int log2n = 13; log2n <= 20; ++log2n) {
        const int n = 1 << log2n;
        SCOPED_TRACE(n);
        std::vector<float> x(static_cast<size_t>(n));
        for (float& v : x) v = u(rng);
        Fft f(n);
        std::vector<float> re(static_cast<size_t>(n / 2 + 1)), im(static_cast<size_t>(n / 2 + 1));
        f.forward(x.data(), re.data(), im.data());
        // The fixed bins cover both ends, their neighbours and the middle; the random ones may
        // repeat them, which does no harm.
        std::vector<int> bins{0, 1, n / 4, n / 2 - 1, n / 2};
        for (int i = 0; i < 6; ++i) bins.push_back(int(rng() % uint32_t(n / 2 + 1)));
        const double tol = 2e-5 * std::sqrt(double(n)) * log2n;
        for (int k : bins) {
            double wantRe = 0, wantIm = 0;
            for (int j = 0; j < n; ++j) {
                // The product needs 64 bits: at n = 1048576 it reaches about 5.5e11. Reducing it
                // mod n also keeps the angle below one turn, where the cosine and sine lose less
                // precision.
                const double a =
                    2 * std::numbers::pi * double((int64_t(k) * j) % n) / double(n);
                wantRe += x[size_t(j)] * std::cos(a);
                wantIm -= x[size_t(j)] * std::sin(a);
            }
            EXPECT_NEAR(re[size_t(k)], wantRe, tol) << k;
            EXPECT_NEAR(im[size_t(k)], wantIm, tol) << k;
        }
    }
}

TEST(PelmarFft, ConstantOneIsNAtDcAndZeroElsewhere) {
    const int n = 1024;
    Fft f(n);
    std::vector<float> x(size_t(n), 1.f), re(size_t(n / 2 + 1)), im(size_t(n / 2 + 1));
    f.forward(x.data(), re.data(), im.data());
    EXPECT_FLOAT_EQ(re[0], float(n));
    for (int k = 1; k <= n / 2; ++k) {
        EXPECT_NEAR(re[size_t(k)], 0, 1e-3) << k;
        EXPECT_NEAR(im[size_t(k)], 0, 1e-3) << k;
    }
}

TEST(PelmarFft, ForwardAllocatesNothingAndSurvivesAMove) {
    const int n = 2048;
    Fft a(n);
    std::vector<float> x(static_cast<size_t>(n)), re(size_t(n / 2 + 1)), im(size_t(n / 2 + 1));
    // Exactly 8 cycles fit in the 2048 samples, so the energy falls in bin 8 alone and its
    // imaginary part is -1024.
    for (int i = 0; i < n; ++i) x[size_t(i)] = std::sin(2 * std::numbers::pi_v<float> * 8 * float(i) / float(n));
    Fft b = std::move(a);
    {
        // The buffers and the transform are built before this scope, so only the ten forward calls
        // fall inside it.
        ostrel::testing::ScopedAllocationCount count;
        for (int i = 0; i < 10; ++i) b.forward(x.data(), re.data(), im.data());
        EXPECT_EQ(count.count(), 0u);
    }
    // sin at bin 8: -N/2 in the imaginary part there.
    EXPECT_NEAR(im[8], -float(n) / 2, 0.05f);
    EXPECT_NEAR(re[8], 0, 0.05f);
}
