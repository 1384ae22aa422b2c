/*
 * Wraps the complex FFT so that forward then inverse restores the input: the constructor checks
 * the size and makes the setup, and perform runs one direction, then scales the output in place.
 */
#include "QelFFT.h"

#include <stdexcept>

namespace qel {

FFT::FFT(int64_t log2) {
    if (log2 < 0 || log2 > ostrel::fft::kMaxLog2Size)
        throw std::invalid_argument("qel::FFT: log2n must be 0 to 24");
    log2n = log2;
    n = int32_t(1) << log2;
    setup = std::make_unique<ostrel::fft::ComplexFft>(n);
}

void FFT::perform(const std::complex<float>* input, std::complex<float>* output, bool inverse) {
    if (!setup) return;
    if (inverse)
        setup->inverse(input, output);
    else
        setup->forward(input, output);
    // The scaling pass runs in both directions, by 1 after a forward transform.
    const float scale = inverse ? 1.0f / float(n) : 1.0f;
    // A std::complex<float> is laid out as two adjacent floats, hence 2 * n values.
    float* f = reinterpret_cast<float*>(output);
    for (int64_t i = 0; i < 2 * int64_t(n); ++i) f[i] *= scale;
}

}  // namespace qel
