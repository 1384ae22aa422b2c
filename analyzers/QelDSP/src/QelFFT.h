#pragma once
// The library's own FFT wrapper (not exported): a complex transform of n = 2^log2n points on
// interleaved (real, imaginary) floats. Callers may fill the fields themselves; the constructor
// fills all three. The setup's plan is made once per size for the process and shared.
#include <complex>
#include <cstdint>
#include <memory>

#include "Fft.h"

namespace qel {

struct FFT {
    int64_t log2n = 0;
    int32_t n = 0;
    std::unique_ptr<ostrel::fft::ComplexFft> setup;  // owned; none: perform does nothing

    FFT() = default;
    // log2n 0 .. 24; anything else throws std::invalid_argument.
    explicit FFT(int64_t log2n);

    // n values in, n values out (they may be the same array). The inverse is scaled by 1/n, so
    // forward then inverse gives the input back; the forward is unscaled.
    void perform(const std::complex<float>* input, std::complex<float>* output, bool inverse);
};

}  // namespace qel
