#pragma once
// The compressor's static curve, shared by the kernel's detectors (per sample, so inline) and
// KMCompressorGainDb.
#include <algorithm>
#include <cmath>

namespace ostrel::compressor {

// Gain in dB (0 or negative) for an input level in dB: a soft knee of kneeDb around the
// threshold, a ratio at or above 100 taken as infinity, limited to -rangeDb.
inline float curveDb(float inputDb, float thresholdDb, float ratio, float kneeDb, float rangeDb)
{
    const float o = inputDb - thresholdDb;
    const float r = std::max(ratio, 1.f);
    const float k = std::max(kneeDb, 0.f);
    const float s = r >= 100.f ? -1.f : 1.f / r - 1.f;
    float g = 0.f;
    if (k > 0.f && -k < 2.f * o && 2.f * o < k) {
        const float t = o + k * 0.5f;
        g = s * t * t / (2.f * k);
    } else if (2.f * o >= k) {
        g = s * o;
    }
    if (std::isnan(g)) g = 0.f;
    g = std::min(g, 0.f);
    return std::max(g, -std::max(rangeDb, 0.f));
}

}  // namespace ostrel::compressor
