#pragma once
// The signal of ostrel-tone, a function of the server's absolute frame counter so that every tone
// client on one server agrees on where a burst starts: recordings of several of them can be checked
// for sample alignment.
#include <cmath>
#include <cstdint>

namespace ostrel::audio {

struct ToneSpec {
    int channels = 2;
    double frequencyHz = 1000.0;  // channel c (0-based) plays frequencyHz × (c + 1)
    double levelDb = -12.0;       // peak level in dBFS
    uint32_t burstFrames = 0;     // with periodFrames > 0: sound during the first burstFrames
    uint32_t periodFrames = 0;    //   of every period; 0 = a steady tone
};

// Peak amplitude of the tone's level (linear).
inline double toneAmplitude(const ToneSpec& spec) { return std::pow(10.0, spec.levelDb / 20.0); }

// Sample of channel c at absolute frame n, with amplitude = toneAmplitude(spec). Each burst
// starts at phase 0 at a multiple of the period, so its first sample is 0 and the second is the
// first non-zero one.
inline float toneSample(const ToneSpec& spec, double amplitude, double sampleRate, int c, uint64_t n) {
    uint64_t position = n;
    if (spec.periodFrames > 0) {
        position = n % spec.periodFrames;
        if (position >= spec.burstFrames) return 0.0f;
    }
    const double cycles = std::fmod(spec.frequencyHz * double(c + 1) * double(position) / sampleRate, 1.0);
    return float(amplitude * std::sin(2.0 * M_PI * cycles));
}

}  // namespace ostrel::audio
