#pragma once
// The master plug-in's real-time chain for one stereo (or mono) bus: input gain, equalizer,
// "Glue" compressor, four-band multiband, stereo imager, limiter, output trim and dither, with
// input and output meters (peaks, RMS, mid/side, loudness, true peak, correlation, width), input
// and output analysis taps and a monitor switch.
//
// Parameters are addressed as in KMMaster.h: the master's own at 0..199, the embedded
// equalizer's at 1000 + a, the Glue compressor's at 2000 + a, the limiter's at 3000 + a. Values
// are clamped to their row (NaN takes the default) before they go anywhere; addresses without a
// row are ignored.
//
// Processing runs in sub-blocks of at most 64 frames; the master's own parameters are taken over
// at the start of each. The latency (compressor plus limiter lookahead) stays the same when the
// Glue or the limiter is switched off and under bypass: those stages keep their delay lines.
//
// Threads: process() and rampParameter() on the render thread; setParameter() and setBypass()
// on any thread; readMeters(), copyTap() and latencySamples() on the main thread (also while
// processing); prepare(), reset() and destruction never while process() runs.
#include <cstddef>
#include <cstdint>

#include "KMMaster.h"

namespace ostrel::master {

class Kernel {
public:
    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // Rate not positive means 48000; channels are held to 1..2; maxFrames below 1 means 1.
    // Prepares the embedded kernels, meters and processors, then resets. Allocates.
    void prepare(double sampleRate, int channels, int maxFrames);
    // Clears the signal state of the whole chain; parameters stay.
    void reset();

    void setParameter(uint32_t address, float value);
    // The value held for an address; 0 for one without a row.
    float parameter(uint32_t address) const;
    // Render thread. The embedded kernels ramp their continuous rows; the master's own rows
    // (which glide per sub-block by themselves) are simply set.
    void rampParameter(uint32_t address, float value, uint32_t frames);

    // Bypassed, the input passes delayed by the latency; nothing is metered or tapped.
    void setBypass(bool bypassed);
    bool bypass() const;

    int latencySamples() const;
    double sampleRate() const;

    // Render thread. Never allocates, locks, logs or waits. Only the first two channels are read
    // and written; in and out may be the same buffers. Non-finite input samples count as silence.
    void process(const float* const* in, float* const* out, int channels, int frames);

    // Main thread: meters since the previous read (peaks, gain reductions, true peak and the
    // block count are read and reset).
    KMMasterMeters readMeters();

    // Main thread: the newest frames of the input (output = false) or output tap, oldest first;
    // right may be null. Returns the frames copied (0 when a copy may have been torn).
    size_t copyTap(bool output, float* left, float* right, size_t maxFrames) const;

    struct Impl;

private:
    Impl* impl_;
};

}  // namespace ostrel::master
