#pragma once
// The compressor's real-time signal processor: a soft-knee compressor for one or two channels
// with eight styles, range, hold, lookahead, automatic and opto release, detector filters, stereo
// link, five detection modes, wet/dry mix with over-compression, and lock-free meters.
//
// Threads: process() and rampParameter() run on the render thread; setParameter() on any thread;
// readMeters() on one reader thread (the main thread); prepare(), reset() and destruction never
// while process() runs.
#include <cstdint>

#include "KMCompressor.h"

namespace ostrel::compressor {

// Per-detector controls, derived from the parameters once per 32-frame slice when they change.
struct PlimbCompressorControls {
    float attack = 0.f;       // one-pole coefficients
    float release = 0.f;
    float fastRelease = 0.f;  // a quarter of the release time
    float slowRelease = 0.f;  // three times the release time
    float rms = 0.f;          // mean-square average
    float threshold = 0.f;    // dB
    float ratio = 0.f;        // 1..100, 100 or more = infinity
    float knee = 0.f;         // dB
    float range = 0.f;        // deepest reduction, dB (positive)
    int32_t detector = 0;     // 0 RMS, 1 feedback, 2 peak
    int32_t autoRelease = 0;  // 1 = program-dependent release
    int32_t hold = 0;         // samples
};

enum DetectorKind : int32_t { kDetectorRms = 0, kDetectorFeedback = 1, kDetectorPeak = 2 };

// One gain computer.
struct PlimbCompressorDetector {
    float envelopeDb = 0.f;  // gain reduction, 0 or negative
    float meanSquare = 0.f;  // of the detector input
    int32_t holdLeft = 0;    // samples
    int32_t overCount = 0;   // samples in attack or hold since the envelope last recovered

    // Advances by one sample and returns the linear gain. `level` is the detector input sample,
    // `feedbackLevel` the magnitude of the previous output sample (feedback detector only).
    float NextGain(float level, float feedbackLevel, const PlimbCompressorControls& controls);

    // NextGain in its steps, for the kernel, which runs each over a run of samples (the maths
    // library's calls then stay out of the loops that keep the state in registers): Level (the
    // mean square and the detected level), LevelDb (in dB), FollowDb (the envelope toward the
    // curve's gain for the level) and GainOf (the envelope as a linear gain). Defined inline in
    // CompressorKernel.cpp.
    float Level(float level, float feedbackLevel, const PlimbCompressorControls& controls);
    static float LevelDb(float detected);
    float FollowDb(float levelDb, const PlimbCompressorControls& controls);
    static float GainOf(float envelopeDb);
};

// Second-order Butterworth section, transposed direct form II in double precision.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    void design(bool highPass, double frequency, double sampleRate);
    void clear() { z1 = z2 = 0; }
    double process(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        if (z1 > -1e-30 && z1 < 1e-30) z1 = 0;  // keeps the recursion out of denormals
        if (z2 > -1e-30 && z2 < 1e-30) z2 = 0;
        return y;
    }
};

// Static curve gain in dB; the kernel's and KMCompressorGainDb's formula.
float staticCurveDb(float inputDb, float thresholdDb, float ratio, float kneeDb, float rangeDb);

class Kernel {
public:
    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // Sizes the lookahead lines for the rate (0 or less means 44100) and clears the state.
    // Allocates: never on the render thread.
    void prepare(double sampleRate, int channels, int maxFrames);
    // Clears the signal state, applies pending parameters and snaps the gains to their targets.
    void reset();

    // Clamps to the address's row (NaN takes the default) and flags the change for the next
    // 32-frame slice. Addresses without a row are ignored. Any thread.
    void setParameter(uint32_t address, float value);
    // The last value set; 0 for an address without a row.
    float parameter(uint32_t address) const;
    // Render thread: a linear ramp over `frames` for a continuous row, else an immediate change.
    void rampParameter(uint32_t address, float value, uint32_t frames);

    void setBypass(bool bypassed);
    bool bypass() const;

    // Any thread; on by default. Off, the loudness and mid/side meters are not run (they keep
    // their last readings): for a kernel embedded where nobody reads them.
    void setAnalysisMeters(bool on);

    // The lookahead in samples as the last set value asks for it.
    int latencySamples() const;
    double sampleRate() const;

    // Render thread; never allocates or locks. min(channels, 2) channels (one when channels < 2);
    // inputs and outputs may be the same buffers.
    void process(const float* const* inputs, float* const* outputs, int channels, int frames);

    // Reader thread: meters since the previous read; peaks, gain reduction, the block count and
    // the mid/side peaks are reset by the read.
    KMCompressorMeters readMeters();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace ostrel::compressor
