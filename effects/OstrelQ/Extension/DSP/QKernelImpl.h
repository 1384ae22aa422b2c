#pragma once
// The equalizer kernel's implementation object, private to the kernel; everything else uses
// QKernel.h (and QTapRing.h for rings of the tap format).
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "QBandDesign.h"
#include "QKernel.h"
#include "QParams.h"
#include "QTapRing.h"
#include "QWavefront.h"

namespace ostrel::q {

// State values below this are flushed to 0 so denormals cannot build up.
inline double flushTiny(double v) { return std::fabs(v) < 1e-100 ? 0.0 : v; }

// One-pole smoother stepped once per control block.
struct OstrelQSmoother {
    double controlRate = 44100.0 / 32.0;
    double timeConstant = 0.02;  // 20ms
    double coefficient = 1.0;
    double current = 0.0;
    double target = 0.0;

    void prepare(double rate) {
        controlRate = rate;
        coefficient = timeConstant * rate < 1.0 ? 1.0 : 1.0 - std::exp(-1.0 / (timeConstant * rate));
    }
    void step() { current = flushTiny(current + (target - current) * coefficient); }
    bool settled() const { return std::fabs(target - current) < 1e-9; }
};

// Transposed direct form II section in 64-bit floats.
struct OstrelQSection {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double run(double x) {
        const double y = b0 * x + z1;
        z1 = flushTiny(b1 * x - a1 * y + z2);
        z2 = flushTiny(b2 * x - a2 * y);
        return y;
    }
    void clear() { z1 = z2 = 0.0; }
    void setCoefficients(const PlimbQSection& s) {
        b0 = s.b0; b1 = s.b1; b2 = s.b2; a1 = s.a1; a2 = s.a2;
    }
};

// One band of one channel state.
struct OstrelQBand {
    double sampleRate = 44100.0;
    OstrelQSmoother logFrequency, gainDb, logQ, enable;
    int type = 0;
    int slope = 0;
    int sections = 1;
    double enableAmount = 0.0;
    bool needsDesign = true;
    bool silent = true;
    bool idle = false;  // settled and designed: control blocks have nothing to do
    PlimbQCoefficients coeffs{};
    OstrelQSection run[4];

    OstrelQBand();
    void Prepare(double fs);
    void SetTargets(bool on, int newType, int newSlope, double frequencyHz, double gain, double q);
    void UpdateControlBlock();
    void Snap();
    void ClearState() {
        for (auto& s : run) s.clear();
    }
    // The band's sections, cross-faded with the dry sample by the enable amount.
    double Process(double x) {
        double y = x;
        for (int i = 0; i < sections; ++i) y = run[i].run(y);
        return x + (y - x) * enableAmount;
    }
};

// Left (also mono), right, mid or side.
struct OstrelQChannel {
    double sampleRate = 44100.0;
    double gain = 1.0, gainTarget = 1.0, gainCoefficient = 1.0;  // linear output gain
    OstrelQBand bands[kBandCount];

    void Prepare(double fs);
    void Snap();
    void ClearState() {
        for (auto& b : bands) b.ClearState();
    }
    double StepGain() {
        gain += (gainTarget - gain) * gainCoefficient;
        return gain;
    }
};

struct Kernel::Impl {
    Impl();

    // Parameter store: one clamped value per table row (QParams.h row order).
    std::atomic<float> values[kParamCount];
    std::atomic<uint32_t> changeCount{1};
    uint32_t appliedCount = 0;  // render thread only
    std::atomic<bool> bypassed{false};

    enum { kLeft = 0, kRight, kMid, kSide };
    OstrelQChannel channels[4];

    // Output stage.
    OstrelQSection solo[2];
    int soloBand = 0;
    double soloAmount = 0.0, soloTarget = 0.0, soloCoefficient = 1.0;
    double balance[2] = {1.0, 1.0}, balanceTarget[2] = {1.0, 1.0};
    double balanceCoefficient = 1.0;
    bool midSideBalance = false;
    bool polarity = false;
    bool outputStageActive = false;

    std::vector<float> dry[2];
    WaveLanes waveLanes[2];  // the all-Stereo path's lanes of one control block

    int placement[kBandCount] = {};
    bool allBandsStereo = true;
    bool midSideInUse = false;

    double globalGain = 1.0, globalGainTarget = 1.0, globalGainCoefficient = 1.0;

    bool snapPending = true;
    int controlCounter = 0;  // 0..31
    std::atomic<double> rate{44100.0};

    // Taps: input left/right, output left/right.
    std::unique_ptr<std::atomic<float>[]> tapRing[4];
    std::atomic<uint32_t> inputCount{0};
    std::atomic<uint32_t> outputCount{0};
#ifndef NDEBUG
    std::atomic<bool> rendering{false};  // debug guard: the taps have a single writer
#endif

    float value(int row) const { return values[row].load(std::memory_order_relaxed); }

    void prepare(double sampleRate, int maxFrames);
    void reset();
    void pickUpParameters();
    void applyParameters();
    void designSolo(const OstrelQBandArgs& band);
    void runControlBlocks(int channelCount, bool placed);
    // Whether every band of the first c channel states is settled (OstrelQBand::idle).
    bool settled(int c) const;
    void processStereoBands(const float* const* in, float* const* out, int c, int frames);
    void processPlacedBands(const float* const* in, float* const* out, int c, int frames);
    void processPlaced(double& l, double& r, bool stereo);
    void processOutputStage(float* const* out, int c, int frames, bool dryValid);
    void clearAllBandStates();
    void process(const float* const* in, float* const* out, int channelCount, int frames);
};

}  // namespace ostrel::q
