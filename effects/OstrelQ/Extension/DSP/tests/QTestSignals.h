#pragma once
// Signals and level measurement shared by the kernel tests.
#include <cmath>
#include <cstddef>
#include <vector>

#include "QKernel.h"

namespace qtest {

inline constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> sine(double hz, double amplitude, double fs, size_t frames,
                               double phase = 0.0) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / fs + phase));
    return s;
}

inline std::vector<float> scaled(const std::vector<float>& x, float k) {
    std::vector<float> y(x);
    for (float& v : y) v *= k;
    return y;
}

// Amplitude of the hz component of x[from, from + n), in dB re amplitude 1 (Goertzel). Windows
// hold whole cycles in the tests, so no window function is needed.
inline double levelDb(const std::vector<float>& x, size_t from, size_t n, double hz, double fs) {
    const double w = 2.0 * kPi * hz / fs;
    const double k = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = x[from + i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    const double amplitude = 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n);
    return 20.0 * std::log10(std::fmax(amplitude, 1e-15));
}

// Runs a kernel over whole signals in slices; returns the outputs (out may equal in when inPlace).
struct Run {
    std::vector<float> left, right;
};

inline Run process(ostrel::q::Kernel& k, const std::vector<float>& l, const std::vector<float>* r,
                   size_t slice, bool inPlace = false) {
    Run out{l, r ? *r : std::vector<float>()};
    if (!inPlace) {
        std::fill(out.left.begin(), out.left.end(), -99.0f);
        std::fill(out.right.begin(), out.right.end(), -99.0f);
    }
    for (size_t at = 0; at < l.size(); at += slice) {
        const int n = static_cast<int>(std::min(slice, l.size() - at));
        const float* in[2] = {inPlace ? out.left.data() + at : l.data() + at,
                              r ? (inPlace ? out.right.data() + at : r->data() + at) : nullptr};
        float* o[2] = {out.left.data() + at, r ? out.right.data() + at : nullptr};
        k.process(in, o, r ? 2 : 1, n);
    }
    return out;
}

}  // namespace qtest
