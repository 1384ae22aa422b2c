#pragma once
// Music-like test material for the limiter and the chains that embed it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ostrel::limiter::testing {

struct Stereo {
    std::vector<float> l, r;
};

// Music-like and the same on every machine: chords of harmonic tones whose upper partials sit
// near 11 and 15 kHz, changing every 0.75 s, a plucked envelope on each, bursts of noise, a bass
// line, different mixes left and right; normalised to a sample peak of -0.9 dBFS.
inline Stereo music(double rate, double seconds) {
    const size_t n = size_t(seconds * rate);
    std::vector<double> l(n, 0.0), r(n, 0.0);
    uint32_t rng = 0x2545F491u;
    auto uniform = [&rng] {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return double(rng) * 0x1p-31 - 1.0;
    };
    const double chords[4][3] = {{220.0, 277.18, 329.63},
                                 {196.0, 246.94, 293.66},
                                 {174.61, 220.0, 261.63},
                                 {246.94, 311.13, 369.99}};
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const int c = int(t / 0.75) % 4;
        const double since = std::fmod(t, 0.75);
        const double pluck = std::exp(-since * 3.0);
        double a = 0.0, b = 0.0;
        for (int v = 0; v < 3; ++v) {
            const double f = chords[c][v];
            for (int h = 1; h <= 6; ++h) {
                const double w = 2.0 * M_PI * f * h * t;
                a += std::sin(w + v) / h * 0.3;
                b += std::sin(w + 0.7 * v + h) / h * 0.3;
            }
        }
        // Bright partials near 11 and 15 kHz, beating against each other.
        const double bright = pluck * (0.35 * std::sin(2 * M_PI * 11025.0 * t) +
                                       0.3 * std::sin(2 * M_PI * 14990.0 * t + 0.4) +
                                       0.25 * std::sin(2 * M_PI * 15130.0 * t));
        const double bass =
            0.6 * std::sin(2 * M_PI * chords[c][0] / 4 * t) * std::exp(-std::fmod(t, 0.375) * 4.0);
        // A 60 ms burst of noise every 0.6 s, and a snare-like one every 1.5 s.
        double noiseL = 0.0, noiseR = 0.0;
        const double burst = std::fmod(t, 0.6);
        if (burst < 0.06) {
            const double e = std::exp(-burst * 40.0);
            noiseL = 0.9 * e * uniform();
            noiseR = 0.9 * e * uniform();
        }
        if (std::fmod(t + 0.3, 1.5) < 0.02) {
            const double e = std::exp(-std::fmod(t + 0.3, 1.5) * 100.0);
            noiseL += 1.3 * e * uniform();
            noiseR += 1.3 * e * uniform();
        }
        l[i] = pluck * a + bright + bass + noiseL;
        r[i] = pluck * b + 0.8 * bright + bass + noiseR;
    }
    double peak = 0.0;
    for (size_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    const double scale = std::pow(10.0, -0.9 / 20.0) / peak;
    Stereo out;
    out.l.resize(n);
    out.r.resize(n);
    for (size_t i = 0; i < n; ++i) {
        out.l[i] = float(l[i] * scale);
        out.r[i] = float(r[i] * scale);
    }
    return out;
}

}  // namespace ostrel::limiter::testing
