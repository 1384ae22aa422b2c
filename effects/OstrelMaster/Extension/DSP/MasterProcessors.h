#pragma once
// The master chain's own processors, besides the three embedded kernels:
// - dyndsp::Biquad and dyndsp::Crossover: cookbook low- and high-pass sections and the
//   fourth-order Linkwitz-Riley pair built from them (low + high is an all-pass of the input);
// - dsp::Multiband: a four-band compressor over three crossovers, with all-pass compensation so
//   the bands stay in phase and sum flat, per-band mid/side gains and stereo width;
// - dsp::MidSideStage: mid and side gains and "mono bass" (no side below a frequency);
// - brantel::Processor: a 2x2 input, mid/side and output matrix (width and balance) whose
//   coefficients glide to new targets.
// All run on the render thread: nothing here allocates, locks or waits. Filters run in double
// precision.
#include <array>
#include <cstdint>

namespace ostrel::plugins::plimb::dyndsp {

// Transposed direct form II, normalised to a0 = 1; state for two channels. The master runs these
// under flush-to-zero (its DenormalScope), so decaying states need no flushing of their own.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1[2] = {}, s2[2] = {};

    // type 0 low-pass, 1 high-pass. Frequency below 10 Hz uses 10 Hz; above 0.45 x rate uses
    // 0.45 x rate; q below 0.05 uses 0.05.
    void design(double sampleRate, double frequency, double q, int type);
    void clear() { s1[0] = s1[1] = s2[0] = s2[1] = 0; }
    double process(int channel, double x) {
        const double y = b0 * x + s1[channel];
        s1[channel] = b1 * x - a1 * y + s2[channel];
        s2[channel] = b2 * x - a2 * y;
        return y;
    }
};

// Fourth-order Linkwitz-Riley split: two Butterworth (Q = 1/sqrt 2) sections per side.
struct Crossover {
    Biquad low[2], high[2];

    void set(double sampleRate, double frequency);
    void clear() {
        for (Biquad& b : low) b.clear();
        for (Biquad& b : high) b.clear();
    }
    void split(int channel, double x, double& lowOut, double& highOut) {
        lowOut = low[1].process(channel, low[0].process(channel, x));
        highOut = high[1].process(channel, high[0].process(channel, x));
    }
};

// The in-phase sum low + high of a Crossover at the same frequency as one section: the fourth-
// order Linkwitz-Riley pair sums to the second-order all-pass with the Butterworth poles,
// (a2 + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2), so the phase compensation of the bands needs
// a quarter of the work of a full split.
struct AllPass {
    double a1 = 0, a2 = 0;
    double s1[2] = {}, s2[2] = {};

    void set(const Crossover& x) {
        a1 = x.low[0].a1;
        a2 = x.low[0].a2;
    }
    void clear() { s1[0] = s1[1] = s2[0] = s2[1] = 0; }
    double process(int channel, double x) {
        const double y = a2 * x + s1[channel];
        s1[channel] = a1 * x - a1 * y + s2[channel];
        s2[channel] = x - a2 * y;
        return y;
    }
};

}  // namespace ostrel::plugins::plimb::dyndsp

namespace ostrel::dsp {

class Multiband {
public:
    static constexpr int kBands = 4;

    Multiband();

    struct Band {
        float thresholdDb = 0, ratio = 2, attackMs = 10, releaseMs = 150, gainDb = 0;
        float width = 1;  // 0..2 (percentage x 0.01)
        float midGainDb = 0, sideGainDb = 0;
        bool solo = false, bypass = false;
    };
    struct Params {
        float crossoverHz[3] = {120, 1000, 6000};
        Band bands[kBands];
        bool enabled = true;   // multibandOn: compression and band mid/side gains
        bool imager = true;    // imagerOn: band widths
        bool midSide = false;  // multibandStereoMode: detect mid and side apart
    };

    // Stores the rate (not positive means 48000) and clears the filters and gain reductions; the
    // next setParams designs the crossovers again.
    void prepare(double sampleRate);
    void setParams(const Params& p);
    // Clears filter and gain-reduction state.
    void clear();

    // In place. Stereo when channels >= 2 and right is not null. bandGainReductionDb[j] is
    // lowered to the deepest gain reduction band j reached (dB, <= 0).
    void process(float* left, float* right, int channels, int frames, float bandGainReductionDb[4]);

    // The crossover rule with n = 0.45 x rate: c1 in 20 .. n / 1.25, c2 in c1 x 1.12 .. n / 1.12,
    // c3 in c2 x 1.12 .. n. A request below a lower bound takes the bound (even above the upper
    // bound); any other takes min(request, upper bound).
    static void clampCrossovers(double sampleRate, const float requested[3], double result[3]);

    // Whether the detectors run four bands side by side (where the processor and the maths
    // library allow it, the default) or one band at a time: the same output either way; tests
    // compare the two.
    void setLanes(bool on);

    // What setParams made of the parameters (tests and the panel's crossover handles).
    double crossoverInUse(int i) const { return inUse_[i]; }
    bool anySolo() const { return anySolo_; }

private:
    static constexpr int kChunk = 64;  // frames split at a time

    // The four bands of each frame of a stereo chunk (n <= kChunk): both channels side by side
    // through the same crossovers and all-passes, each channel's sums exactly as one at a time.
    void splitStereo(const float* left, const float* right, int n, double (*band)[2][kBands]);
    void splitMono(const float* left, int n, double (*band)[2][kBands]);
    // The band gains, mid/side gains and widths of one frame, and the sum of the bands.
    void processFrame(const double (&band)[2][kBands], bool stereo, float& outLeft,
                      float& outRight, float bandGainReductionDb[4]);
    // processFrame for frames 0 .. n - 1 of a chunk (outputs at out*[k * step]), the four bands
    // side by side: the same operations on the same values, so the same output. Stops before
    // the first frame whose logarithms or exponentials leave the range the lanes compute as the
    // maths library does, and returns how many frames it did.
    int processFramesLanes(const double (*band)[2][kBands], int n, bool stereo, float* outLeft,
                           float* outRight, int step, float bandGainReductionDb[4]);

    struct BandState {
        float threshold = 0, ratio = 2;
        float attack = 0, release = 0;  // one-pole coefficients
        float makeup = 1, width = 1, midGain = 1, sideGain = 1;
        bool solo = false, active = false;
    };
    // The bands' values as processFramesLanes reads them: band j in lane j.
    struct Lanes {
        alignas(16) float threshold[kBands], ratio[kBands], inverseLess1[kBands];
        alignas(16) float attack[kBands], release[kBands], makeup[kBands];
        alignas(16) int32_t active[kBands], muted[kBands];  // all ones or 0
        alignas(32) double midGain[kBands], sideGain[kBands], width[kBands];
    };

    double rate_ = 48000;
    double inUse_[3] = {0, 0, 0};
    bool designed_ = false;
    // A, B, C split the bands; D (at c2), E and F (at c3) are the all-pass compensation of
    // bands 0 and 1, each the in-phase sum of a crossover at that frequency.
    plugins::plimb::dyndsp::Crossover a_, b_, c_;
    plugins::plimb::dyndsp::AllPass d_, e_, f_;
    BandState bands_[kBands];
    Lanes lanes_{};
    alignas(16) float grDb_[2][kBands] = {};  // gain reduction per detector and band
    bool anySolo_ = false;
    bool midSide_ = false;
    bool lanesOn_;
};

class MidSideStage {
public:
    // Rate (not positive means 48000); forgets the crossover frequency, clears its state and
    // puts the gains on their targets.
    void prepare(double sampleRate);
    void set(float midGainDb, float sideGainDb, bool monoBass, float monoBassHz);
    bool active() const;
    void clear() { crossover_.clear(); }
    // Stereo, in place.
    void process(float* left, float* right, int frames);

    double frequencyInUse() const { return frequency_; }

private:
    double rate_ = 48000;
    double frequency_ = -1;
    bool monoBass_ = false;
    float midTarget_ = 1, sideTarget_ = 1, mid_ = 1, side_ = 1;
    plugins::plimb::dyndsp::Crossover crossover_;  // channel 0 side, channel 1 mid
};

}  // namespace ostrel::dsp

namespace ostrel::plugins::brantel {

// c0..c3 input matrix, c4..c7 mid/side matrix, c8..c11 output matrix.
using Coeffs = std::array<float, 12>;
inline constexpr Coeffs kId = {1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1};
inline bool isIdentity(const Coeffs& c) { return c == kId; }

class Processor {
public:
    Processor() { reset(kId); }
    // Targets and current coefficients jump to c.
    void reset(const Coeffs& c);
    // New targets to glide to; nothing happens when they equal the present targets.
    void setTarget(const Coeffs& c);
    // in and out may be the same buffers.
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 int frames);
    // Moves every coefficient 1/16 of the way to its target (snapping within 1e-6).
    void step();

    const Coeffs& current() const { return current_; }
    const Coeffs& target() const { return target_; }
    bool settled() const { return settled_; }

private:
    Coeffs target_{}, current_{};
    bool settled_ = true, identity_ = true;
    int counter_ = 0;  // 0..3: a glide step every fourth sample
};

// The matrix of a width in dB and a balance in -100..100.
Coeffs imagerCoeffs(float widthDb, float balance);

}  // namespace ostrel::plugins::brantel
