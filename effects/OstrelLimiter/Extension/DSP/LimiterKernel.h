#pragma once
// The limiter's real-time signal processor: a lookahead peak limiter for one or two channels
// with eight styles, 1x/2x/4x/8x oversampling, optional inter-sample (true) peak detection, a DC
// filter, input drive with unity-gain compensation, an audition mode that plays what the limiter
// removes, dither with noise shaping, and lock-free output meters (peaks, RMS, gain reduction,
// true peak, BS.1770 loudness, mid/side).
//
// Threads: process() and rampParameter() on the render thread; setParameter() and setBypass()
// on any thread; readMeters() and latencySamples() on the main thread, also while processing;
// prepare(), reset() and destruction never while process() runs.
#include <cstdint>

#include "KMLimiter.h"

namespace ostrel::limiter {

class Kernel {
public:
    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // Sizes every delay line for the rate (not positive means 44100) and clears the state.
    // Allocates: never on the render thread. `channels` is not used.
    void prepare(double sampleRate, int channels, int maxFrames);
    // Clears the signal state; the controls are derived again at the next slice.
    void reset();

    // Clamps to the address's row (NaN takes the default) and flags the change for the next
    // 32-frame slice; addresses without a row are ignored. Any thread.
    void setParameter(uint32_t address, float value);
    // The last value set; 0 for an address without a row.
    float parameter(uint32_t address) const;
    // Render thread: a linear ramp over `frames` for a continuous row, else an immediate change.
    void rampParameter(uint32_t address, float value, uint32_t frames);

    void setBypass(bool bypassed);
    bool bypass() const;

    // Any thread; on by default. Off, the true-peak, loudness and mid/side meters are not run
    // (they keep their last readings): for a kernel embedded where nobody reads them.
    void setAnalysisMeters(bool on);

    // Delay in samples that the last set values give: lookahead, plus 15 with oversampling,
    // plus 8 for true-peak detection without oversampling. The same whether bypassed or not.
    int latencySamples() const;
    double sampleRate() const;
    // Samples (of either channel, oversampled ones counted singly) that the last clamps to the
    // ceiling changed since construction: the gain does the limiting, so this stays near 0.
    // Any thread.
    uint64_t clampedSamples() const;

    // Render thread; never allocates or locks. One channel when channels < 2, else two; inputs
    // and outputs may be the same buffers.
    void process(const float* const* in, float* const* out, int channels, int frames);

    // Main thread: meters since the previous read (peaks, gain reduction, true peak and the
    // block count are reset by the read).
    KMLimiterMeters readMeters();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace ostrel::limiter
