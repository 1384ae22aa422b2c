/*
 * Hands size checking and real transforms to the platform's FFT, kept behind a pointer so its type
 * stays out of the header.
 */
#include "PelmarFft.h"

#include <stdexcept>

#include "Fft.h"

namespace pelmar::dsp {

struct Fft::Impl {
    ostrel::fft::RealFft transform;
};

namespace {
int checkedSize(int size) {
    // A power of two shares no bit with its predecessor: 12 & 11 = 8 is refused, 8 & 7 = 0 passes.
    if (size < 4 || (size & (size - 1)) != 0)
        throw std::invalid_argument("Fft: size must be a power of two >= 4");
    return size;
}
}  // namespace

Fft::Fft(int size) : impl_(new Impl{ostrel::fft::RealFft(checkedSize(size))}) {}
// Defaulted here because unique_ptr can only delete Impl where it is complete.
Fft::~Fft() = default;
Fft::Fft(Fft&&) noexcept = default;
Fft& Fft::operator=(Fft&&) noexcept = default;

int Fft::size() const { return impl_->transform.size(); }

void Fft::forward(const float* input, float* re, float* im) {
    impl_->transform.forward(input, re, im);
}

}  // namespace pelmar::dsp
