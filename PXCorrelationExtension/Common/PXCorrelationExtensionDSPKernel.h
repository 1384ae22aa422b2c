#pragma once
// The correlation analyzer's kernel: passes audio through, meters the input and its mid/side
// image, feeds the analysis engine, and holds the sixteen parameter values.
//
// Threads: process() runs on the render thread only (no allocation, lock, log or I/O).
// setParameter() and pushConfig() run on whichever thread changes a parameter; the values are
// atomics and reach the engine's worker through its configuration version. Meter readers on the
// user-interface thread take peaks with exchange(0) (read and reset) and read mean squares as
// plain published values.
#include <atomic>
#include <cstdint>

#include "AUTypes.h"
#include "AmbritEngine.h"
#include "AmbritParameters.h"
#include "QelMidSideMeter.h"

namespace ostrel::ambrit {

class PXCorrelationExtensionDSPKernel {
public:
    // Parameters 0..5 at 16, 100, 0, 20, 20000, 1 and 0 elsewhere, pushed to the engine once.
    PXCorrelationExtensionDSPKernel();

    // The parameter tree's value observer: stores the value of addresses 0..15, held to the
    // parameter's row widened to the values the factory presets give it (NaN takes the default),
    // and, for the engine's addresses (0..5, 7), pushes the configuration. Other addresses are
    // ignored.
    void setParameter(au::AUParameterAddress address, float value);
    // The value of address 0..15, else 0.
    float parameter(au::AUParameterAddress address) const;
    // Converts the engine's parameter values into its configuration.
    void pushConfig();

    // One segment of a render cycle on n = min(inCount, outCount) channels: copies input to
    // output unless they are the same buffer, then (unless the segment is empty or the unit is
    // bypassed) meters and pushes the input to the engine. Render thread.
    void process(const float* const* inputs, uint32_t inCount, float* const* outputs,
                 uint32_t outCount, int64_t sampleTime, uint32_t frames) noexcept;

    // --- meters ---
    std::atomic<float> meterPeak[2]{};   // input peak per channel since the last read
    std::atomic<float> meterMs[2]{};     // smoothed input mean squares, published
    QelMidSideMeter midSide;             // mid and side of the output
    std::atomic<bool> meterMono{false};  // the last block had one channel
    float meterMsState[2]{};             // render thread only

    // --- render resources (set while not rendering) ---
    au::AUHostMusicalContextBlock mMusicalContextBlock;
    au::AUHostTransportStateBlock mTransportStateBlock;
    double mSampleRate = 44100;
    std::atomic<bool> mBypassed{false};
    int32_t mChannels = 2;
    uint32_t mMaxFramesToRender = 1024;

    AmbritEngine engine;

private:
    std::atomic<float> mParams[kAmbritParameterCount]{};
};

}  // namespace ostrel::ambrit
