#pragma once
// Test signals shared by the meter tests.
#include <cmath>
#include <random>
#include <vector>

namespace ostrel::dsp::signals {

inline constexpr double kPi = 3.14159265358979323846;

// `frames` samples of amplitude * sin(2 pi hz t + phase) at `rate`.
inline std::vector<float> sine(double rate, double hz, double amplitude, int frames,
                               double phase = 0) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[size_t(i)] = float(amplitude * std::sin(2 * kPi * hz * i / rate + phase));
    return v;
}

// Uniform white noise in [-amplitude, amplitude), the same for the same seed.
inline std::vector<float> noise(unsigned seed, double amplitude, int frames) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<float> v(static_cast<size_t>(frames));
    for (auto& x : v) x = float(amplitude * dist(gen));
    return v;
}

}  // namespace ostrel::dsp::signals
