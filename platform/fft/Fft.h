#pragma once
// Fast Fourier transforms of power-of-two sizes in single precision, over FFTW3.
//
// Plans are made once per size and kind for the whole process (FFTW's planner in estimate mode,
// so planning is quick and never touches caller data) and shared by every transform object of
// that size. An object owns its aligned work arrays, made at construction: a transform call
// copies the input in, runs the shared plan on the object's own arrays and copies the result
// out, so it allocates nothing, locks nothing and accepts arrays of any alignment.
//
// Threads: construction and destruction may run on any thread (planning is serialised inside).
// One object's calls must come from one thread at a time; different objects, also of the same
// size, may run on different threads at once. The calls themselves are real-time safe.
//
// Sign and scale: forward is X[k] = sum x[n] e^(-2 pi i k n / N), inverse is
// x[n] = sum X[k] e^(+2 pi i k n / N); neither divides by N.
#include <complex>
#include <cstdint>
#include <memory>

namespace ostrel::fft {

inline constexpr int kMaxLog2Size = 24;  // 16,777,216 points

// True when n is 2^k with 0 <= k <= kMaxLog2Size.
bool isPowerOfTwoSize(int64_t n);

// Complex transform of N interleaved (real, imaginary) pairs.
class ComplexFft {
public:
    // N = size, a power of two from 1 to 2^kMaxLog2Size; anything else throws
    // std::invalid_argument ("ComplexFft: size must be a power of two from 1 to 16777216").
    explicit ComplexFft(int size);
    ~ComplexFft();
    ComplexFft(ComplexFft&&) noexcept;
    ComplexFft& operator=(ComplexFft&&) noexcept;

    int size() const;

    // in and out hold size() values each and may be the same array. Unscaled.
    void forward(const std::complex<float>* in, std::complex<float>* out);
    void inverse(const std::complex<float>* in, std::complex<float>* out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Forward transform of N real samples into bins 0 .. N/2: the plain DFT above, unscaled, with
// im[0] = im[N/2] = 0.
class RealFft {
public:
    // N = size, a power of two from 2 to 2^kMaxLog2Size; anything else throws
    // std::invalid_argument ("RealFft: size must be a power of two from 2 to 16777216").
    explicit RealFft(int size);
    ~RealFft();
    RealFft(RealFft&&) noexcept;
    RealFft& operator=(RealFft&&) noexcept;

    int size() const;
    int bins() const { return size() / 2 + 1; }

    // in holds size() samples; re and im receive bins() values each.
    void forward(const float* in, float* re, float* im);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::fft
