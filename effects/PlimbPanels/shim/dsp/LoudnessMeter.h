#pragma once
// ostrel::dsp::LoudnessMeter: programme loudness after ITU-R BS.1770 (K-weighting, 400 ms gating
// blocks with 75 % overlap, absolute gate -70 LUFS, relative gate -10 LU) and loudness range after
// EBU Tech 3342 (3 s blocks, relative gate -20 LU, 10th to 95th percentile), in steps of 100 ms.
//
// Gating works on histograms of 0.1 dB bins instead of stored block lists, so memory and work per
// step stay constant however long a measurement runs. All state lives in the object; nothing is
// allocated after construction.
//
// Threads:
// - process() runs on one audio thread (a render thread or the recorder's writer thread). It does
//   not allocate, lock, log or make system calls.
// - The six result fields (momentary ... maxShortTerm) are written at each step and may be loaded
//   from any thread without a lock (relaxed); a reader may see values of neighbouring steps.
// - resetRequest may be set by any thread; the next process() call starts a new integrated
//   measurement (integrated, range and both maxima) while momentary and short-term continue.
// - prepare() runs while processing is stopped, never concurrently with process().
//
// Loudness values are in LUFS, range in LU. -200 means no value (silence or not enough signal
// yet); range is 0 when there is no value.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "KitDsp.h"

namespace ostrel::dsp {

class LoudnessMeter {
public:
    static constexpr int kRingSteps = 30;      // 3 s of 100 ms steps
    static constexpr int kMomentarySteps = 4;  // 400 ms
    static constexpr int kBins = 800;          // 0.1 dB bins from -70 to +10 LUFS
    static constexpr float kNoValue = -200.0f;

    // --- state (public, in this order; touched only by the processing thread and prepare) ---
    double sampleRate = 48000.0;                 // Hz
    double shelfCoeffs[5] = {1, 0, 0, 0, 0};     // b0 b1 b2 a1 a2 of the K-weighting high shelf
    double shelfState[4] = {};                   // s1 left, s1 right, s2 left, s2 right
    double highPassCoeffs[5] = {1, 0, 0, 0, 0};  // b0 b1 b2 a1 a2 of the K-weighting high pass
    double highPassState[4] = {};                // as shelfState
    int32_t stepFrames = 4800;                   // frames per 100 ms step
    double stepSum = 0.0;                        // weighted squares of the current step
    int32_t stepFill = 0;                        // frames in the current step
    double stepPowers[kRingSteps] = {};          // mean square of each of the last 30 steps
    int32_t stepHead = 0;                        // index of the next entry
    int32_t stepsHeld = 0;                       // valid entries, 0 to 30
    uint32_t momentaryCounts[kBins] = {};        // gating-block histogram: blocks per bin
    uint32_t shortTermCounts[kBins] = {};        // range histogram: blocks per bin
    double momentaryEnergy[kBins] = {};          // sum of the blocks' mean squares per bin
    double shortTermEnergy[kBins] = {};          // the same for the range histogram

    // --- shared with other threads ---
    std::atomic<bool> resetRequest{false};
    std::atomic<float> momentary{kNoValue};     // last 400 ms (fewer steps at the start)
    std::atomic<float> shortTerm{kNoValue};     // last 3 s (fewer steps at the start)
    std::atomic<float> integrated{kNoValue};    // gated integrated loudness
    std::atomic<float> range{0.0f};             // loudness range, LU
    std::atomic<float> maxMomentary{kNoValue};  // largest full-window momentary since the reset
    std::atomic<float> maxShortTerm{kNoValue};  // largest full-window short-term since the reset

    LoudnessMeter() noexcept { prepare(48000.0); }
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Loudness of a mean square already summed over the channels; -200 for silence.
    static double loudness(double meanSquare) noexcept {
        return meanSquare > 1e-20 ? 10.0 * std::log10(meanSquare) - 0.691 : double(kNoValue);
    }

    // Centre of histogram bin i in LUFS; bin i covers -70 + 0.1 i to -70 + 0.1 (i + 1).
    static constexpr double binCentre(int i) noexcept { return -70.0 + 0.1 * i + 0.05; }

    // Designs the K-weighting for the rate (not above 0 counts as 48000), sets the step length and
    // clears every measurement. Call it before processing and whenever the rate changes, while
    // processing is stopped.
    void prepare(double rate) noexcept;

    // Meters one block. right == nullptr means a mono signal (left alone, not doubled). NaN samples
    // count as silence; a non-finite filter state is cleared after the block. Real-time safe.
    void process(const float* left, const float* right, int frames) noexcept;

    // Per-step and gating work; called by process() only.
    void endStep() noexcept;
    void updateGated() noexcept;

    // The pieces of process() for a pass that runs the meter together with other work over the
    // same block (the same operations in the same order, so the same readings):
    // serveReset() first, then per frame StereoWeighting::add (or StereoWave's steps), closing
    // the running sum into stepSum with close() at each step's end (before endStep()) and at the
    // block's end, then clearIfPoisoned().
    void serveReset() noexcept {
        // A relaxed look first keeps the read-modify-write off the common path.
        if (resetRequest.load(std::memory_order_relaxed) &&
            resetRequest.exchange(false, std::memory_order_acquire))
            clearMeasurement();
    }
    void clearIfPoisoned() noexcept;

    using v2d = double __attribute__((vector_size(16)));
    using v2l = long long __attribute__((vector_size(16)));
    using v4f = float __attribute__((vector_size(16)));
    using v4i = int __attribute__((vector_size(16)));

    // The stereo K-weighting in registers: lane 0 left, lane 1 right, which is how the states
    // are laid out. Transposed direct form II, s1 = (b1 x + s2) - a1 y: the same sum as
    // b1 x - a1 y + s2, ordered so that only one multiply and one subtract follow y on the
    // recursion. Four frames at a time, the inputs are converted together.
    struct StereoWeighting {
        v2d sb0, sb1, sb2, sa1, sa2, ha1, ha2;
        v2d s1, s2, h1, h2;
        v2d sum = {0.0, 0.0};  // weighted squares since the last close()

        explicit StereoWeighting(const LoudnessMeter& m) noexcept
            : sb0{m.shelfCoeffs[0], m.shelfCoeffs[0]},
              sb1{m.shelfCoeffs[1], m.shelfCoeffs[1]},
              sb2{m.shelfCoeffs[2], m.shelfCoeffs[2]},
              sa1{m.shelfCoeffs[3], m.shelfCoeffs[3]},
              sa2{m.shelfCoeffs[4], m.shelfCoeffs[4]},
              ha1{m.highPassCoeffs[3], m.highPassCoeffs[3]},
              ha2{m.highPassCoeffs[4], m.highPassCoeffs[4]},
              s1{m.shelfState[0], m.shelfState[1]},
              s2{m.shelfState[2], m.shelfState[3]},
              h1{m.highPassState[0], m.highPassState[1]},
              h2{m.highPassState[2], m.highPassState[3]} {}

        __attribute__((always_inline)) void add(float left, float right) noexcept {
            v2d x = {double(left), double(right)};
            add((v2d)((v2l)(x == x) & (v2l)x));  // NaN counts as 0
        }

        // The same as add(left[k], right[k]) for k = 0 .. 3.
        __attribute__((always_inline)) void add4(const float* left, const float* right) noexcept {
            v4f l, r;
            std::memcpy(&l, left, sizeof l);
            std::memcpy(&r, right, sizeof r);
            l = (v4f)((v4i)(l == l) & (v4i)l);  // NaN counts as 0
            r = (v4f)((v4i)(r == r) & (v4i)r);
            const v4f lo = __builtin_shufflevector(l, r, 0, 4, 1, 5);
            const v4f hi = __builtin_shufflevector(l, r, 2, 6, 3, 7);
            add(__builtin_convertvector(__builtin_shufflevector(lo, lo, 0, 1), v2d));
            add(__builtin_convertvector(__builtin_shufflevector(lo, lo, 2, 3), v2d));
            add(__builtin_convertvector(__builtin_shufflevector(hi, hi, 0, 1), v2d));
            add(__builtin_convertvector(__builtin_shufflevector(hi, hi, 2, 3), v2d));
        }

        // One frame, NaN already 0.
        __attribute__((always_inline)) void add(v2d x) noexcept {
            const v2d y = sb0 * x + s1;
            s1 = (sb1 * x + s2) - sa1 * y;
            s2 = sb2 * x - sa2 * y;
            // The high pass's numerator is 1, -2, 1 (prepare), whose products are exact: the
            // same sums without the three multiplies.
            const v2d z = y + h1;
            h1 = (h2 - (y + y)) - ha1 * z;
            h2 = y - ha2 * z;
            sum += z * z;
        }

        // The running sum of both channels, restarting it.
        double close() noexcept {
            const double both = sum[0] + sum[1];
            sum = v2d{0.0, 0.0};
            return both;
        }

        void store(LoudnessMeter& m) const noexcept {
            m.shelfState[0] = s1[0], m.shelfState[1] = s1[1];
            m.shelfState[2] = s2[0], m.shelfState[3] = s2[1];
            m.highPassState[0] = h1[0], m.highPassState[1] = h1[1];
            m.highPassState[2] = h2[0], m.highPassState[3] = h2[1];
        }
    };

    using v4d = double __attribute__((vector_size(32)));

    // The same filters for a pass built for AVX2, as a wavefront: one 4-wide vector holds the
    // high shelf of both channels (lanes 0, 1) and the high pass of both (lanes 2, 3), the high
    // pass one frame behind, so each frame takes one step of both filters (half the operations).
    // Every lane computes what StereoWeighting computes, so the sums and states are the same.
    // A run of frames between two closes is begin() (the shelf alone on its first frame), add()
    // for each further frame, and finish() (the high pass alone on the last shelf output).
    struct StereoWave {
        v4d b0, b1, b2, a1, a2;
        v4d s1, s2;
        v4d y = {0.0, 0.0, 0.0, 0.0};    // the last step's outputs; lanes 0, 1 await the high pass
        v4d sum = {0.0, 0.0, 0.0, 0.0};  // lanes 2, 3: weighted squares since the last close()

        __attribute__((target("avx2"), always_inline)) explicit StereoWave(
            const LoudnessMeter& m) noexcept {
            const double* s = m.shelfCoeffs;
            const double* h = m.highPassCoeffs;
            b0 = v4d{s[0], s[0], h[0], h[0]}, b1 = v4d{s[1], s[1], h[1], h[1]};
            b2 = v4d{s[2], s[2], h[2], h[2]}, a1 = v4d{s[3], s[3], h[3], h[3]};
            a2 = v4d{s[4], s[4], h[4], h[4]};
            s1 = v4d{m.shelfState[0], m.shelfState[1], m.highPassState[0], m.highPassState[1]};
            s2 = v4d{m.shelfState[2], m.shelfState[3], m.highPassState[2], m.highPassState[3]};
        }

        __attribute__((target("avx2"), always_inline)) static v2d inputs(float left,
                                                                         float right) noexcept {
            const v2d x = {double(left), double(right)};
            return (v2d)((v2l)(x == x) & (v2l)x);  // NaN counts as 0
        }

        __attribute__((target("avx2"), always_inline)) void step(v4d u) noexcept {
            y = b0 * u + s1;
            s1 = (b1 * u + s2) - a1 * y;
            s2 = b2 * u - a2 * y;
        }

        __attribute__((target("avx2"), always_inline)) void begin(float left,
                                                                  float right) noexcept {
            const v2d x = inputs(left, right);
            const v4d k1 = s1, k2 = s2;
            step(v4d{x[0], x[1], 0.0, 0.0});
            s1 = __builtin_shufflevector(s1, k1, 0, 1, 6, 7);
            s2 = __builtin_shufflevector(s2, k2, 0, 1, 6, 7);
        }

        __attribute__((target("avx2"), always_inline)) void add(float left, float right) noexcept {
            const v2d x = inputs(left, right);
            step(v4d{x[0], x[1], y[0], y[1]});
            sum += y * y;
        }

        __attribute__((target("avx2"), always_inline)) void finish() noexcept {
            const v4d k1 = s1, k2 = s2;
            step(v4d{0.0, 0.0, y[0], y[1]});
            s1 = __builtin_shufflevector(k1, s1, 0, 1, 6, 7);
            s2 = __builtin_shufflevector(k2, s2, 0, 1, 6, 7);
            sum += y * y;
        }

        // The weighted squares of both channels since the last close(), restarting them.
        __attribute__((target("avx2"), always_inline)) double close() noexcept {
            const double both = sum[2] + sum[3];
            sum = v4d{0.0, 0.0, 0.0, 0.0};
            return both;
        }

        __attribute__((target("avx2"), always_inline)) void store(
            LoudnessMeter& m) const noexcept {
            m.shelfState[0] = s1[0], m.shelfState[1] = s1[1];
            m.shelfState[2] = s2[0], m.shelfState[3] = s2[1];
            m.highPassState[0] = s1[2], m.highPassState[1] = s1[3];
            m.highPassState[2] = s2[2], m.highPassState[3] = s2[3];
        }
    };

private:

    static constexpr std::array<double, kBins> kCentres = [] {
        std::array<double, kBins> c{};
        for (int i = 0; i < kBins; ++i) c[size_t(i)] = -70.0 + 0.1 * i + 0.05;  // binCentre(i)
        return c;
    }();

    // First bin whose centre is not below gate (kBins when none): skips blocks of 16 bins whose
    // last centre is below, then walks the block.
    static int firstBinAtOrAbove(double gate) noexcept {
        int j = 0;
        while (j < kBins && kCentres[size_t(j + 15)] < gate) j += 16;
        while (j < kBins && kCentres[size_t(j)] < gate) ++j;
        return j;
    }

    // Bin of a block above the absolute gate, whatever the value: far below audio rates the
    // K-weighting is unstable and a block's loudness can overflow to +infinity, which must not
    // reach the int conversion.
    static int binOf(double lufs) noexcept {
        const double bin = std::floor((lufs + 70.0) * 10.0);
        if (bin >= 0.0 && bin < double(kBins - 1)) return int(bin);
        return bin < 0.0 ? 0 : kBins - 1;
    }

    void clearMeasurement() noexcept;
    double filterStereo(const float* left, const float* right, int frames) noexcept;
    double filterMono(const float* left, int frames) noexcept;
};

// ------------------------------------------------------------------------------------------------
// Implementation

inline void LoudnessMeter::prepare(double rate) noexcept {
    if (!(rate > 0.0)) rate = 48000.0;
    sampleRate = rate;

    // BS.1770 pre-filter (high shelf) and RLB filter (high pass) by the bilinear transform for
    // this rate; at 48 kHz they equal the coefficients the standard lists.
    {
        const double vh = 1.5848647011308556;  // 3.999843853973347 dB
        const double vb = 1.2587209302325617;
        const double q = 0.7071752369554196;
        const double k = std::tan(5284.078578647628 / rate);  // pi * 1681.974450955533 Hz
        const double a0 = 1.0 + k / q + k * k;
        shelfCoeffs[0] = (vh + vb * k / q + k * k) / a0;
        shelfCoeffs[1] = 2.0 * (k * k - vh) / a0;
        shelfCoeffs[2] = (vh - vb * k / q + k * k) / a0;
        shelfCoeffs[3] = 2.0 * (k * k - 1.0) / a0;
        shelfCoeffs[4] = (1.0 - k / q + k * k) / a0;
    }
    {
        const double q = 0.5003270373238773;
        const double k = std::tan(119.8061151453059 / rate);  // pi * 38.13547087602444 Hz
        const double a0 = 1.0 + k / q + k * k;
        highPassCoeffs[0] = 1.0;
        highPassCoeffs[1] = -2.0;
        highPassCoeffs[2] = 1.0;
        highPassCoeffs[3] = 2.0 * (k * k - 1.0) / a0;
        highPassCoeffs[4] = (1.0 - k / q + k * k) / a0;
    }

    stepFrames = int32_t(std::max(1L, std::lround(0.1 * rate)));
    std::fill(std::begin(shelfState), std::end(shelfState), 0.0);
    std::fill(std::begin(highPassState), std::end(highPassState), 0.0);
    stepSum = 0.0;
    stepFill = 0;
    std::fill(std::begin(stepPowers), std::end(stepPowers), 0.0);
    stepHead = 0;
    stepsHeld = 0;
    resetRequest.store(false, std::memory_order_relaxed);
    clearMeasurement();
    momentary.store(kNoValue, std::memory_order_relaxed);
    shortTerm.store(kNoValue, std::memory_order_relaxed);
}

inline void LoudnessMeter::clearMeasurement() noexcept {
    std::memset(momentaryCounts, 0, sizeof momentaryCounts);
    std::memset(shortTermCounts, 0, sizeof shortTermCounts);
    std::memset(momentaryEnergy, 0, sizeof momentaryEnergy);
    std::memset(shortTermEnergy, 0, sizeof shortTermEnergy);
    integrated.store(kNoValue, std::memory_order_relaxed);
    range.store(0.0f, std::memory_order_relaxed);
    maxMomentary.store(kNoValue, std::memory_order_relaxed);
    maxShortTerm.store(kNoValue, std::memory_order_relaxed);
}

inline void LoudnessMeter::process(const float* left, const float* right, int frames) noexcept {
    serveReset();
    if (left == nullptr || frames <= 0) return;

    // The filter states decay through subnormals after a signal stops; flush them for the call.
    DenormalScope flush;
    int done = 0;
    while (done < frames) {
        const int n = std::min(frames - done, stepFrames - stepFill);
        stepSum += right ? filterStereo(left + done, right + done, n) : filterMono(left + done, n);
        stepFill += n;
        done += n;
        if (stepFill >= stepFrames) endStep();
    }
    clearIfPoisoned();
}

inline void LoudnessMeter::clearIfPoisoned() noexcept {
    // An infinite sample turns the filter states into inf/NaN. Clear them together with the step
    // sum, also when the poisoned step has just closed at the end of this block (its sum is then 0
    // but the states would stay NaN for good).
    double check = stepSum;
    for (int i = 0; i < 4; ++i) check += shelfState[i] + highPassState[i];
    if (!std::isfinite(check)) {
        std::fill(std::begin(shelfState), std::end(shelfState), 0.0);
        std::fill(std::begin(highPassState), std::end(highPassState), 0.0);
        stepSum = 0.0;
    }
}

inline double LoudnessMeter::filterStereo(const float* left, const float* right,
                                          int frames) noexcept {
    StereoWeighting w(*this);
    int i = 0;
    for (; i + 4 <= frames; i += 4) w.add4(left + i, right + i);
    for (; i < frames; ++i) w.add(left[i], right[i]);
    w.store(*this);
    return w.close();
}

inline double LoudnessMeter::filterMono(const float* left, int frames) noexcept {
    const double sb0 = shelfCoeffs[0], sb1 = shelfCoeffs[1], sb2 = shelfCoeffs[2],
                 sa1 = shelfCoeffs[3], sa2 = shelfCoeffs[4];
    const double ha1 = highPassCoeffs[3], ha2 = highPassCoeffs[4];
    double s1 = shelfState[0], s2 = shelfState[2], h1 = highPassState[0], h2 = highPassState[2];
    double sum = 0.0;
    for (int i = 0; i < frames; ++i) {
        double x = double(left[i]);
        if (x != x) x = 0.0;  // NaN counts as 0
        const double y = sb0 * x + s1;
        s1 = (sb1 * x + s2) - sa1 * y;
        s2 = sb2 * x - sa2 * y;
        const double z = y + h1;  // the high pass's numerator 1, -2, 1, as in StereoWeighting
        h1 = (h2 - (y + y)) - ha1 * z;
        h2 = y - ha2 * z;
        sum += z * z;
    }
    shelfState[0] = s1, shelfState[2] = s2, highPassState[0] = h1, highPassState[2] = h2;
    return sum;
}

inline void LoudnessMeter::endStep() noexcept {
    double mean = stepSum / double(stepFrames);
    // A step poisoned by an infinite sample counts as silence; stored, it would pin the maxima
    // and the integrated value at infinity for the rest of the measurement.
    if (!std::isfinite(mean)) mean = 0.0;
    stepPowers[stepHead] = mean;
    stepHead = (stepHead + 1) % kRingSteps;
    if (stepsHeld < kRingSteps) ++stepsHeld;
    stepSum = 0.0;
    stepFill = 0;

    // Entries not yet held are 0, so the sum of the ring is the sum of the held steps.
    double all = 0.0;
    for (double p : stepPowers) all += p;

    if (stepsHeld < kMomentarySteps) {
        const float partial = float(loudness(all / stepsHeld));
        momentary.store(partial, std::memory_order_relaxed);
        shortTerm.store(partial, std::memory_order_relaxed);
        return;
    }

    double newest = 0.0;
    for (int k = 1; k <= kMomentarySteps; ++k)
        newest += stepPowers[(stepHead - k + kRingSteps) % kRingSteps];
    const double p4 = newest / kMomentarySteps;
    const double p30 = all / kRingSteps;
    const bool fullWindow = stepsHeld == kRingSteps;

    const double lm = loudness(p4);
    const double ls = fullWindow ? loudness(p30) : double(kNoValue);
    momentary.store(float(lm), std::memory_order_relaxed);
    shortTerm.store(fullWindow ? float(ls) : float(loudness(all / stepsHeld)),
                    std::memory_order_relaxed);
    maxMomentary.store(std::max(maxMomentary.load(std::memory_order_relaxed), float(lm)),
                       std::memory_order_relaxed);
    maxShortTerm.store(std::max(maxShortTerm.load(std::memory_order_relaxed), float(ls)),
                       std::memory_order_relaxed);

    bool added = false;
    if (lm > -70.0) {
        const int bin = binOf(lm);
        ++momentaryCounts[bin];
        momentaryEnergy[bin] += p4;
        added = true;
    }
    if (fullWindow && ls > -70.0) {
        const int bin = binOf(ls);
        ++shortTermCounts[bin];
        shortTermEnergy[bin] += p30;
        added = true;
    }
    if (added) updateGated();
}

inline void LoudnessMeter::updateGated() noexcept {
    // Integrated: relative gate 10 LU below the loudness of every block above the absolute gate.
    {
        uint64_t count = 0;
        double energy = 0.0;
        for (int i = 0; i < kBins; ++i) count += momentaryCounts[i], energy += momentaryEnergy[i];
        if (count > 0) {
            const double gate = double(float(loudness(energy / double(count)))) - 10.0;
            uint64_t gatedCount = 0;
            double gatedEnergy = 0.0;
            for (int i = firstBinAtOrAbove(gate); i < kBins; ++i)
                gatedCount += momentaryCounts[i], gatedEnergy += momentaryEnergy[i];
            integrated.store(
                gatedCount ? float(loudness(gatedEnergy / double(gatedCount))) : kNoValue,
                std::memory_order_relaxed);
        }
    }
    // Range: relative gate 20 LU below, then the 10th to the 95th percentile of the 3 s blocks.
    {
        uint64_t count = 0;
        double energy = 0.0;
        for (int i = 0; i < kBins; ++i) count += shortTermCounts[i], energy += shortTermEnergy[i];
        if (count > 0) {
            const double gate = double(float(loudness(energy / double(count)))) - 20.0;
            const int first = firstBinAtOrAbove(gate);
            uint64_t n = 0;
            for (int i = first; i < kBins; ++i) n += shortTermCounts[i];
            float result = 0.0f;
            if (n > 1) {
                const double lowAt = 0.1 * double(n - 1), highAt = 0.95 * double(n - 1);
                double low = binCentre(kBins - 1), high = binCentre(kBins - 1);
                bool haveLow = false;
                uint64_t running = 0;
                for (int i = first; i < kBins; ++i) {
                    running += shortTermCounts[i];
                    if (!haveLow && double(running) > lowAt) low = binCentre(i), haveLow = true;
                    if (double(running) > highAt) {
                        high = binCentre(i);
                        break;
                    }
                }
                result = float(high - low);
            }
            range.store(result, std::memory_order_relaxed);
        }
    }
}

}  // namespace ostrel::dsp
