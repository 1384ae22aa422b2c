#pragma once
// Fixtures of the scene tests: a tap filled by hand and a manual media clock.
#include <cmath>
#include <memory>
#include <vector>

#include "HostTime.h"
#include "OscTap.h"
#include "OscelotScene.h"
#include "SceneFrame.h"

namespace scope_test {

// Writes bins straight into a tap, as the render block would: `count` bins of a square wave of
// `amplitude` (so min −a, max +a), the first at `beat`, `step` apart.
struct TapWriter {
    std::shared_ptr<OscelotTap> tap = std::make_shared<OscelotTap>();
    double beat = 0;

    explicit TapWriter(double rate = 48000) { tap->setSampleRate(rate); }

    void write(uint64_t count, double step = 8.0 / 48000, bool synced = false, float bpb = 1,
               float amplitude = 0.5f, bool stereo = true) {
        std::vector<float> x(size_t(count) * 8);
        for (size_t i = 0; i < x.size(); ++i) x[i] = i % 2 ? -amplitude : amplitude;
        OscTapWrite(tap->state(), x.data(), stereo ? x.data() : nullptr, uint32_t(x.size()),
                    synced ? 1 : 0, beat, step / 8, bpb);
        beat += step * double(count);
    }
    uint64_t written() const { return OscTapWrittenBins(tap->state()); }
};

// A bin as the tap would hold it: 8 frames of ±amplitude at `beat`.
inline OscTapBin bin(double beat, bool synced = true, float bpb = 4, float amplitude = 0.5f,
                     uint16_t channels = 2) {
    OscTapBin b{};
    b.sumSqL = b.sumSqR = 8 * amplitude * amplitude;
    b.minL = b.minR = -amplitude;
    b.maxL = b.maxR = amplitude;
    b.sumSqMid = b.sumSqL;
    b.peakMid = amplitude;
    b.beatsPerBar = bpb;
    b.channels = channels;
    b.synced = synced ? 1 : 0;
    b.beat = beat;
    return b;
}

using ostrel::testing::frameOf;

}  // namespace scope_test
