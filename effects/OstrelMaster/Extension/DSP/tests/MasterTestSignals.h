/*
 * Stateless helpers, callable in any order: some build mono buffers or frequency grids, the others
 * reduce samples to one level, summing in double.
 */
#pragma once
// Signals and measurements shared by the master chain's tests.
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace ostrel::master::testing {

inline std::vector<float> sine(double hz, double rate, int frames, float amplitude,
                               double phase = 0) {
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[size_t(i)] = amplitude * float(std::sin(2 * M_PI * hz * i / rate + phase));
    return x;
}

// The seed fixes the sequence, so two channels given the same seed and amplitude come out
// identical.
inline std::vector<float> noise(int frames, float amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(static_cast<size_t>(frames));
    for (float& v : x) v = u(rng);
    return x;
}

// Magnitude in dB of the DFT of h at one frequency.
inline double magnitudeDb(const std::vector<float>& h, double hz, double rate) {
    std::complex<double> sum = 0;
    // One sample's phase step: z holds w^n at sample n, so the loop needs no sine per sample.
    const std::complex<double> w = std::polar(1.0, -2 * M_PI * hz / rate);
    std::complex<double> z = 1;
    for (float v : h) {
        sum += double(v) * z;
        z *= w;
    }
    return 20 * std::log10(std::abs(sum));
}

// Log-spaced frequencies from lo to hi.
inline std::vector<double> logFrequencies(double lo, double hi, int count) {
    std::vector<double> f;
    // count must be at least 2 for the division; 20 to 20000 with count 4 gives 20, 200, 2000,
    // 20000.
    for (int i = 0; i < count; ++i) f.push_back(lo * std::pow(hi / lo, double(i) / (count - 1)));
    return f;
}

inline double rms(const float* x, int frames) {
    double s = 0;
    for (int i = 0; i < frames; ++i) s += double(x[i]) * x[i];
    // With no frames this gives 0 rather than 0/0.
    return std::sqrt(s / std::max(frames, 1));
}

}  // namespace ostrel::master::testing
