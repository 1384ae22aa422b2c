/*
 * Checks the transforms against a slow double-precision DFT, then checks what callers rely on
 * besides the numbers: refused sizes, in-place and unaligned arrays, calls without allocation, and
 * moves. Random inputs come from fixed seeds, so a failure repeats. Comparisons with the DFT allow
 * for float rounding, while results that come from the same plan on the same input must match
 * exactly.
 */
#include "Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocationCounter.h"

using ostrel::fft::ComplexFft;
using ostrel::fft::RealFft;
using cfloat = std::complex<float>;

namespace {

// The plain DFT in double precision: the oracle. sign -1 forward, +1 inverse; unscaled.
std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x, int sign) {
    // Takes n * n steps, which is why the tests that use it stop at 1024 points.
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (size_t j = 0; j < n; ++j) {
            // Reducing k * j modulo n keeps the angle within one turn, where cos and sin lose
            // least precision. With n = 8, k = 3 and j = 5, 15 becomes 7, which is the same point
            // on the circle.
            const double angle = sign * 2 * std::numbers::pi * double((k * j) % n) / double(n);
            sum += x[j] * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

std::vector<cfloat> randomComplex(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<cfloat> x(static_cast<size_t>(n));
    // The braces fix the order of the two draws: real part first, then imaginary.
    for (auto& v : x) v = {u(rng), u(rng)};
    return x;
}

std::vector<std::complex<double>> widen(const std::vector<cfloat>& x) {
    return {x.begin(), x.end()};
}

// Float rounding of a transform grows with the input's energy; random data of size n has
// ||x|| about sqrt(n).
double tolerance(int n) { return 1e-5 * std::sqrt(double(n)) + 1e-6; }

}  // namespace

TEST(Fft, SizesThatAreNotPowersOfTwoInRangeAreRefused) {
    struct Case {
        int size;
        bool complexOk, realOk;
    };
    // Size 1 separates the two classes: a complex transform of one point is allowed, a real one is
    // not. 1 << 25 is a power of two but over the limit, and is refused before any plan or array
    // is made.
    const Case cases[] = {{0, false, false}, {-4, false, false},     {1, true, false},
                          {2, true, true},   {3, false, false},      {6, false, false},
                          {4096, true, true}, {1 << 25, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        if (c.complexOk)
            EXPECT_EQ(ComplexFft(c.size).size(), c.size);
        else
            EXPECT_THROW(ComplexFft{c.size}, std::invalid_argument);
        if (c.realOk)
            EXPECT_EQ(RealFft(c.size).size(), c.size);
        else
            EXPECT_THROW(RealFft{c.size}, std::invalid_argument);
    }
    // The largest size is accepted (too large to plan in a unit test).
    EXPECT_TRUE(ostrel::fft::isPowerOfTwoSize(1 << 24));
    // The shift is done in 64 bits to match the parameter, so the bound itself is tested and not
    // an int conversion.
    EXPECT_FALSE(ostrel::fft::isPowerOfTwoSize(int64_t(1) << 25));

    // EXPECT_THROW checks only the type, so the text promised in the header is caught and compared
    // here.
    std::string message;
    try {
        ComplexFft bad(6);
    } catch (const std::invalid_argument& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "ComplexFft: size must be a power of two from 1 to 16777216");
}

TEST(Fft, ComplexForwardAndInverseEqualThePlainDftUnscaled) {
    // Starts at n = 1, where the transform is the identity in both directions.
    for (int log2n = 0; log2n <= 10; ++log2n) {
        const int n = 1 << log2n;
        SCOPED_TRACE(n);
        const auto x = randomComplex(n, unsigned(log2n));
        ComplexFft f(n);
        std::vector<cfloat> fwd(static_cast<size_t>(n)), inv(static_cast<size_t>(n));
        f.forward(x.data(), fwd.data());
        // The inverse runs on x, not on fwd: a wrong sign or scale shared by both directions could
        // cancel in a round trip but not here.
        f.inverse(x.data(), inv.data());
        const auto wantFwd = dft(widen(x), -1), wantInv = dft(widen(x), +1);
        for (int k = 0; k < n; ++k) {
            // For n = 1024 the tolerance is 1e-5 * 32 + 1e-6, about 3.2e-4.
            EXPECT_NEAR(fwd[size_t(k)].real(), wantFwd[size_t(k)].real(), tolerance(n));
            EXPECT_NEAR(fwd[size_t(k)].imag(), wantFwd[size_t(k)].imag(), tolerance(n));
            EXPECT_NEAR(inv[size_t(k)].real(), wantInv[size_t(k)].real(), tolerance(n));
            EXPECT_NEAR(inv[size_t(k)].imag(), wantInv[size_t(k)].imag(), tolerance(n));
        }
    }
}

TEST(Fft, ComplexRunsInPlaceAndOnUnalignedArraysAndRoundTrips) {
    const int n = 256;
    const auto x = randomComplex(n, 7);
    ComplexFft f(n);
    std::vector<cfloat> reference(static_cast<size_t>(n));
    f.forward(x.data(), reference.data());

    // One float past an aligned start: a complex array FFTW's SIMD plans could not read directly.
    std::vector<float> raw(size_t(2 * n + 1));
    // raw has 2 * 256 + 1 = 513 floats; the extra one makes room for the shift.
    auto* shifted = reinterpret_cast<cfloat*>(raw.data() + 1);
    std::copy(x.begin(), x.end(), shifted);
    f.forward(shifted, shifted);  // in place
    // Exact equality is right here: each call copies its input to the object's aligned array and
    // runs the same plan there, so the caller's alignment or overlap cannot change the arithmetic.
    for (int k = 0; k < n; ++k) EXPECT_EQ(shifted[k], reference[size_t(k)]);

    f.inverse(shifted, shifted);
    for (int k = 0; k < n; ++k) {
        // Neither direction divides by N, so forward followed by inverse returns n times the
        // input.
        EXPECT_NEAR(shifted[k].real() / n, x[size_t(k)].real(), 1e-6);
        EXPECT_NEAR(shifted[k].imag() / n, x[size_t(k)].imag(), 1e-6);
    }
}

TEST(Fft, RealForwardGivesBinsZeroToNyquistOfThePlainDft) {
    for (int log2n = 1; log2n <= 10; ++log2n) {
        const int n = 1 << log2n;
        SCOPED_TRACE(n);
        // Seeds 101 to 110 keep this data apart from that of the complex test, which uses 0 to 10.
        const auto c = randomComplex(n, 100 + unsigned(log2n));
        std::vector<float> x(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) x[size_t(i)] = c[size_t(i)].real();
        RealFft f(n);
        ASSERT_EQ(f.bins(), n / 2 + 1);
        // The -9 filling makes a bin that forward fails to write show up as a wrong value.
        std::vector<float> re(size_t(f.bins()), -9.f), im(size_t(f.bins()), -9.f);
        f.forward(x.data(), re.data(), im.data());
        std::vector<std::complex<double>> wide(x.begin(), x.end());
        const auto want = dft(wide, -1);
        for (int k = 0; k < f.bins(); ++k) {
            EXPECT_NEAR(re[size_t(k)], want[size_t(k)].real(), tolerance(n));
            EXPECT_NEAR(im[size_t(k)], want[size_t(k)].imag(), tolerance(n));
        }
        // These two bins are compared exactly because forward stores zeros in them itself.
        EXPECT_EQ(im[0], 0.f);
        EXPECT_EQ(im[size_t(n / 2)], 0.f);
    }
}

TEST(Fft, RealForwardOfAConstantPutsEverythingInTheDcBin) {
    const int n = 4096;
    RealFft f(n);
    std::vector<float> x(static_cast<size_t>(n), 1.f), re(size_t(f.bins())), im(size_t(f.bins()));
    f.forward(x.data(), re.data(), im.data());
    // 4096 ones add up to 4096 in bin 0; in the other bins the rotating terms cancel.
    EXPECT_FLOAT_EQ(re[0], float(n));
    for (int k = 1; k < f.bins(); ++k) {
        EXPECT_NEAR(re[size_t(k)], 0, 1e-3);
        EXPECT_NEAR(im[size_t(k)], 0, 1e-3);
    }
}

TEST(Fft, TransformsOfOneSizeAgreeAndCallsNeverAllocate) {
    const int n = 1024;
    ComplexFft a(n), b(n);  // the second one shares the first one's plans
    RealFft r(2 * n);
    const auto x = randomComplex(n, 3);
    std::vector<cfloat> outA(static_cast<size_t>(n)), outB(static_cast<size_t>(n));
    std::vector<float> real(size_t(2 * n), 0.25f), re(size_t(r.bins())), im(size_t(r.bins()));

    // Counting starts only after the transforms and vectors exist, since building those does
    // allocate.
    ostrel::testing::ScopedAllocationCount allocations;
    a.forward(x.data(), outA.data());
    b.forward(x.data(), outB.data());
    // In place, so no further buffer is needed; a and b take the same steps and must end bit for
    // bit equal.
    a.inverse(outA.data(), outA.data());
    b.inverse(outB.data(), outB.data());
    r.forward(real.data(), re.data(), im.data());
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(outA, outB);
}

TEST(Fft, AMovedTransformKeepsWorking) {
    ComplexFft a(8);
    // The move hands over the Impl pointer. Afterwards a.size() is 0 and a must not transform, as
    // forward dereferences that pointer.
    ComplexFft b = std::move(a);
    std::vector<cfloat> x(8, cfloat(1, 0)), out(8);
    b.forward(x.data(), out.data());
    EXPECT_FLOAT_EQ(out[0].real(), 8.f);
    RealFft r(8);
    RealFft s(16);
    // Assignment frees the 16-point arrays and takes over the 8-point ones, so the size changes
    // with them.
    s = std::move(r);
    EXPECT_EQ(s.size(), 8);
}
