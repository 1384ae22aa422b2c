#pragma once
// The real forward FFT of the panels' analysers (the equalizer's spectrum and the master's): a
// thin face over the platform's RealFft (platform/fft), which plans once per size for the process
// and owns the work arrays, so one transform layer sits over FFTW.
//
// Threads: construct and destroy on any thread, but not on an audio thread (construction may plan
// and allocates). `forward` allocates nothing and takes no lock; one object's calls come from one
// thread at a time.
#include <memory>

namespace pelmar::dsp {

class Fft {
public:
    // N = size, a power of two of at least 4 (and at most the platform's 2^24). Throws
    // std::invalid_argument ("Fft: size must be a power of two >= 4") for a size below 4 or not a
    // power of two; a power of two above 2^24 throws the platform's own invalid_argument.
    explicit Fft(int size);
    ~Fft();
    Fft(Fft&&) noexcept;
    Fft& operator=(Fft&&) noexcept;
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    int size() const;

    // input holds size() samples; re and im receive size() / 2 + 1 values each: the plain DFT
    // X[k] = sum x[n] e^(-2 pi i k n / N) for k = 0 .. N/2, not divided by N; im[0] = im[N/2] = 0.
    void forward(const float* input, float* re, float* im);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelmar::dsp
