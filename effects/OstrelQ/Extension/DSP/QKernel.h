#pragma once
// The equalizer's signal processing: eight parametric bands on one or two channels, each placed on
// the stereo pair, one side, or the mid or side signal; click-free parameter glides; an output
// stage (gain, auto gain, band solo, balance or mid/side balance, polarity); and input and output
// analysis taps that the user interface copies without locks.
//
// Parameters are addressed as in KMQ.h (10..17, 100 + 8*band + field). Values are clamped to their
// table row; NaN takes the row's default; an address without a row is ignored.
#include <cstddef>
#include <cstdint>

namespace ostrel::q {

class Kernel {
public:
    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // Main thread, never while process runs. sampleRate <= 0 (or NaN) means 44100; maxFrames below
    // 1 means 1; channels is not used. Sizes the dry buffers, clears filters and taps, and makes the
    // next process start at the stored settings without gliding.
    void prepare(double sampleRate, int channels, int maxFrames);

    // Main thread, never while process runs. Clears every filter memory; nothing else changes.
    void reset();

    // Any thread, including the render thread. Lock-free and allocation-free. Takes effect at the
    // start of the next process call.
    void setParameter(uint32_t address, float value);

    // Render thread. The same as setParameter: every band setting glides by itself, so the host's
    // ramp length is not needed.
    void rampParameter(uint32_t address, float value, uint32_t rampFrames);

    // Any thread: the stored (clamped) value; 0 for an address that has no row.
    float parameter(uint32_t address) const;

    // Any thread. While bypassed the outputs receive the inputs and both taps still run.
    void setBypass(bool bypassed);
    bool bypass() const;

    // Any thread: the prepared sample rate (44100 until prepared).
    double sampleRate() const;

    // Render thread. Never allocates, locks, logs or waits. in and out hold `channels` channel
    // pointers; only the first two channels are read and written; out may alias in. Slices longer
    // than the prepared maximum still process (a solo then filters the processed signal).
    void process(const float* const* in, float* const* out, int channels, int frames);

    // Main thread (any reader thread). Copies the newest frames of the input tap (output = false) or
    // the output tap into left (and right, when not null), oldest first. Returns the frames copied:
    // at most maxFrames and at most kTapMaxCopyFrames (QTapRing.h); 0 before any audio after
    // prepare, and 0 when the audio thread may have overwritten part of the copy.
    size_t copyTap(bool output, float* left, float* right, size_t maxFrames) const;

    // The output tap's write count (frames since prepare, wrapping at 2^32); a change means new audio.
    uint32_t tapWritePosition() const;

    // Defined in QKernelImpl.h.
    struct Impl;

private:
    Impl* impl_;
};

}  // namespace ostrel::q
