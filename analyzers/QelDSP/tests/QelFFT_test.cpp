// The library's internal FFT wrapper, through the static core (it is not exported).
#include "QelFFT.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

using cfloat = std::complex<float>;

// The sizes start at log2n 0, a single-point transform. No scaling is applied between the two
// calls, so the inverse itself has to divide by n for the values to come back within 1e-5.
TEST(QelFFT, ForwardThenInverseRestoresTheInput) {
    for (int64_t log2n : {0, 1, 3, 10, 12}) {
        SCOPED_TRACE(log2n);
        qel::FFT fft(log2n);
        ASSERT_EQ(fft.log2n, log2n);
        ASSERT_EQ(fft.n, 1 << log2n);
        // Seeding with the size makes the same numbers come back on each run.
        std::mt19937 rng{unsigned(log2n)};
        std::uniform_real_distribution<float> u(-1, 1);
        std::vector<cfloat> x(static_cast<size_t>(fft.n)), spectrum(static_cast<size_t>(fft.n)), back(static_cast<size_t>(fft.n));
        for (auto& v : x) v = {u(rng), u(rng)};
        fft.perform(x.data(), spectrum.data(), false);
        fft.perform(spectrum.data(), back.data(), true);
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_NEAR(back[i].real(), x[i].real(), 1e-5);
            EXPECT_NEAR(back[i].imag(), x[i].imag(), 1e-5);
        }
    }
}

TEST(QelFFT, TheForwardTransformIsUnscaled) {
    qel::FFT fft(3);
    std::vector<cfloat> ones(8, cfloat(1, 0)), out(8);
    fft.perform(ones.data(), out.data(), false);
    // Bin 0 is the plain sum of the eight ones, 8; a forward transform scaled by 1/n would give 1.
    EXPECT_EQ(out[0], cfloat(8, 0));
    for (size_t k = 1; k < 8; ++k) EXPECT_NEAR(std::abs(out[k]), 0, 1e-6);
}

TEST(QelFFT, FieldsFilledByTheCallerAndAMissingSetup) {
    qel::FFT fft;  // no setup: nothing happens
    std::vector<cfloat> in(4, cfloat(1, 1)), out(4, cfloat(7, 7));
    fft.perform(in.data(), out.data(), false);
    // The 7s are still there, so perform returned without writing to the output.
    EXPECT_EQ(out, std::vector<cfloat>(4, cfloat(7, 7)));

    fft.log2n = 2;
    fft.n = 4;
    // The setup takes the length, 4, and not its logarithm, so it agrees with both fields set
    // above.
    fft.setup = std::make_unique<ostrel::fft::ComplexFft>(4);
    fft.perform(in.data(), out.data(), true);
    EXPECT_EQ(out[0], cfloat(1, 1));  // (4 + 4i) / 4

    EXPECT_THROW(qel::FFT(-1), std::invalid_argument);
    EXPECT_THROW(qel::FFT(25), std::invalid_argument);
}
