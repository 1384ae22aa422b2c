#pragma once
// Checks a recording of an ostrel-tone channel frame by frame against the tone itself: the tone
// is a function of the server's frame counter, so a recording holds every frame exactly when it
// equals the tone from one starting frame on, without a break.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "ToneSignal.h"

namespace ostrel::recorder::testing {

struct ToneMatch {
    uint64_t start =
        0;  // the server frame of the recording's first frame (modulo the tone's period)
    size_t matched = 0;  // frames equal to the tone from there on, before the first that is not
};

// The tone's frames repeat after `period` frames: its burst period, or one second at a whole
// number of hertz. 24-bit files hold the tone to within 2^-23; 1e-5 leaves room for rounding.
inline std::optional<ToneMatch> matchTone(const std::vector<float>& x, const audio::ToneSpec& spec,
                                          double rate, int channel = 0, double tolerance = 1e-5) {
    const double amplitude = audio::toneAmplitude(spec);
    const uint64_t period = spec.periodFrames > 0 ? spec.periodFrames : uint64_t(rate);
    // The first frames that sound pin the start; silent ones fit too many starts.
    size_t probe = 0;
    while (probe < x.size() && std::fabs(x[probe]) < 0.01) ++probe;
    if (probe + 64 > x.size()) return std::nullopt;
    // A sine of whole hertz repeats every second inside a burst: of the starts that fit the
    // probe, the one that fits from the first frame on.
    std::optional<ToneMatch> best;
    for (uint64_t start = 0; start < period; ++start) {
        bool fits = true;
        for (size_t k = probe; k < probe + 64 && fits; ++k)
            fits = std::fabs(x[k] - audio::toneSample(spec, amplitude, rate, channel, start + k)) <=
                   tolerance;
        if (!fits) continue;
        ToneMatch m{start, 0};
        while (m.matched < x.size() &&
               std::fabs(x[m.matched] - audio::toneSample(spec, amplitude, rate, channel,
                                                          start + m.matched)) <= tolerance)
            ++m.matched;
        if (!best || m.matched > best->matched) best = m;
    }
    return best;
}

}  // namespace ostrel::recorder::testing
