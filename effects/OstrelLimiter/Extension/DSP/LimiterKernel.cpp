#include "LimiterKernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "AnalysisMeters.h"
#include "KernelLevels.h"
#include "KernelParams.h"
#include "KitDsp.h"
#include "LoudnessMeter.h"
#include "Oversampler.h"
#include "SlidingMinimum.h"
#include "TruePeakMeter.h"

namespace ostrel::limiter {

namespace {

constexpr int kSliceFrames = 32;
static_assert(kSliceFrames <= dsp::Oversampler::kMaxBlockFrames);

constexpr int kLoudStyle = 6;
constexpr int kSafeStyle = 3;

struct Style {
    float attackScale, releaseScale, kneeDb, detectorScale;
    bool instantAttack, adaptiveRelease;
};

constexpr Style kStyles[8] = {
    {1.0f, 1.0f, 0.0f, 1.0f, false, false},  // Transparent
    {0.5f, 0.6f, 0.0f, 1.0f, false, false},  // Punchy
    {0.2f, 0.3f, 0.0f, 1.0f, false, false},  // Aggressive
    {1.0f, 1.5f, 0.0f, 1.02f, true, false},  // Safe
    {0.7f, 0.4f, 0.0f, 1.0f, false, true},   // Dynamic
    {0.7f, 0.8f, 1.5f, 1.0f, false, true},   // Balanced
    {0.3f, 0.5f, 1.0f, 1.0f, false, false},  // Loud
    {1.5f, 1.5f, 6.0f, 1.0f, false, true},   // Glue
};

// Error-feedback filter of the strong noise shaping, newest error first.
constexpr double kStrongShaping[5] = {2.033, -2.165, 1.959, -1.59, 0.6149};

// Delay of the true-peak detector without oversampling, in base-rate samples.
constexpr int kTruePeakDelay = 8;
// True peaks are estimated from a few points between the samples, and a gain that changes
// around a peak moves the peak of the output a little: they count this much higher.
constexpr double kTruePeakMargin = 1.0093;  // 0.08 dB
// Delay of an up-and-down oversampling pass, in base-rate samples.
constexpr int kOversamplerDelay = 15;

inline int styleIndex(float v) { return std::clamp(int(v + 0.5f), 0, 7); }

inline int factorFor(float v) {
    const int i = int(v + 0.5f);
    return i <= 0 ? 1 : i == 1 ? 2 : i == 2 ? 4 : 8;
}

// Base-rate lookahead samples; one formula for the latency and the signal path.
inline int lookaheadSamples(double sampleRate, float lookaheadMs, int style) {
    const double scale = style == kLoudStyle ? 0.25 : 1.0;
    return std::max(0, int(scale * lookaheadMs * 0.001 * sampleRate + 0.5));
}

inline float sanitiseGain(float g) { return std::isnan(g) ? 1.f : std::clamp(g, 0.f, 1.f); }

inline float toDb(float x) { return x > 1e-10f ? dsp::gainToDb(x) : -200.f; }

// The gain's guard: the average of the last `length` window minima. A sample leaves the line
// `length` - 1 samples after the first of them that holds its target, so every one averaged for
// it is at most its target: the gain has reached what the sample needs when it leaves, whatever
// the smoothing did, and it gets there along a straight line rather than in one step. The bound
// lies a little under the average so that rounding never lifts a sample over the ceiling.
struct GainGuard {
    static constexpr double kMargin = 1.0 - 0x1p-20;
    std::vector<float> ring;
    int length = 1, at = 0;
    double sum = 1.0, scale = kMargin;

    void prepare(int capacity) {
        ring.assign(size_t(std::max(1, capacity)), 1.f);
        restart(1);
    }
    // Forgets every minimum (as if the gain had been 1 all along) and takes a new length.
    void restart(int n) {
        length = std::clamp(n, 1, int(ring.size()));
        std::fill(ring.begin(), ring.begin() + length, 1.f);
        at = 0;
        sum = double(length);
        scale = kMargin / double(length);
    }
    void copyFrom(const GainGuard& o) {
        length = o.length;
        at = o.at;
        sum = o.sum;
        scale = o.scale;
        std::copy(o.ring.begin(), o.ring.begin() + length, ring.begin());
    }
    bool sameAs(const GainGuard& o) const {
        return length == o.length && at == o.at && sum == o.sum &&
               std::equal(ring.begin(), ring.begin() + length, o.ring.begin());
    }
    // Adds the newest window minimum and returns the bound: 1 when every minimum is 1 (the sum
    // of ones is exact). Sums of floats in [0, 1] are exact in a double down to 2^-18 or so
    // (and off by far less than the margin below that).
    float push(float m) {
        sum += double(m) - double(ring[size_t(at)]);
        ring[size_t(at)] = m;
        if (++at == length) at = 0;
        return boundOf(sum, length, scale);
    }
    static float boundOf(double sum, int length, double scale) {
        return sum >= double(length) ? 1.f : float(sum * scale);
    }
};

// Whether this processor runs AVX2, asked once at load time (never on the render thread).
const bool kAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

}  // namespace

struct Kernel::Impl {
    // Parameter slots: targets cross threads, the rest is the render thread's.
    dsp::KernelParams<KMLimiterAddressLimit, KMLimiterParamInfoForAddress> params;
    std::atomic<bool> bypassed{false};
    std::atomic<bool> analysisMeters{true};
    bool controlsReady = false;

    // Derived controls.
    Style style = kStyles[0];
    int styleNumber = 0;
    float inputGain = 1.f, ceiling = 1.f;
    float attackCoef = 1.f, releaseCoef = 1.f, fastCoef = 1.f, slowCoef = 1.f;
    float transientLink = 1.f, releaseLink = 1.f;
    int factor = 1;
    int lookahead = 0, lookaheadOs = 0;
    int window = 1, coreDelay = 0;
    // Window minima the gain guard averages.
    int guardLength = 1;
    bool truePeak = false, truePeakInCore = false, dcOn = false, unity = false, audition = false;
    int ditherBits = 0, noiseShaping = 0;
    float lastMeterReset = 0.f;

    double rate = 44100.0;
    int maxFrames = 4096;

    // Lookahead line (oversampled samples), one per channel, one shared write position.
    std::vector<float> line[2];
    int lineLength = 1;
    int lineWrite = 0;

    // Running minimum of each channel's target gain over the window.
    dsp::SlidingMinimum minimum[2];
    GainGuard guard[2];
    int cachedWindow = -1, cachedGuard = -1;
    int maxHold = 1;
    // At full transient link both channels see the same level, so from a common state their
    // detectors, minima and gains stay equal: channel 0's alone are run and copied.
    bool tied = true;

    float gain[2] = {1.f, 1.f};
    int hold[2] = {0, 0};

    // Dry path for bypass, delayed like the processed path.
    std::vector<float> dry[2];
    int dryLength = 1;
    int dryWrite = 0;

    double dcX1[2] = {0, 0}, dcY1[2] = {0, 0};
    double dcCoef = 0.999;

    double ditherError[2][5] = {};
    uint32_t rng = 0x9E3779B9u;

    dsp::Oversampler oversampler[2];
    dsp::TruePeakInterpolator coreInterp;
    // coreInterp's taps by tap, every phase side by side (for interpolatedPeak).
    alignas(32) double coreInterpByTap[dsp::TruePeakInterpolator::kTapsPerPhase]
                                      [dsp::TruePeakInterpolator::kMaxFactor] = {};
    double tpHistory[2][32] = {};
    int tpPosition[2] = {0, 0};

    dsp::TruePeakMeter truePeakMeter;
    dsp::LoudnessMeter loudness;

    dsp::KernelLevels levels;
    std::atomic<float> gainReductionDb{0.f};
    std::atomic<uint32_t> blocks{0};
    // Samples the clamps to the ceiling changed: the gain should do the limiting, not they.
    std::atomic<uint64_t> clampedSamples{0};
    uint64_t blockClamped = 0;

    Impl() {
        lastMeterReset = params.current[KMLimiterParamMeterReset];
        for (int c = 0; c < 2; ++c) {
            line[c].assign(1, 0.f);
            dry[c].assign(1, 0.f);
            minimum[c].prepare(1);
            oversampler[c].prepare(1);
        }
        prepareCoreInterp(48000.0);
    }

    void prepareCoreInterp(double sampleRate) {
        coreInterp.prepare(sampleRate);
        for (int j = 0; j < dsp::TruePeakInterpolator::kTapsPerPhase; ++j)
            for (int p = 0; p < dsp::TruePeakInterpolator::kMaxFactor; ++p)
                coreInterpByTap[j][p] = coreInterp.taps[p][j];
    }

    int latencyFor(const float* v) const {
        const int f = factorFor(v[KMLimiterParamOversampling]);
        return lookaheadSamples(rate, v[KMLimiterParamLookahead],
                                styleIndex(v[KMLimiterParamStyle])) +
               (f >= 2 ? kOversamplerDelay : 0) +
               (f == 1 && v[KMLimiterParamIsp] >= 0.5f ? kTruePeakDelay : 0);
    }

    bool updateParameters(int frames) {
        const bool changed = params.update(frames);
        return changed || !controlsReady;
    }

    void computeControls() {
        const float* v = params.current;
        styleNumber = styleIndex(v[KMLimiterParamStyle]);
        style = kStyles[styleNumber];

        const int f = factorFor(v[KMLimiterParamOversampling]);
        if (f != factor) {
            factor = f;
            oversampler[0].prepare(f);
            oversampler[1].prepare(f);
            clearCore();
        }
        double osRate = factor * rate;
        if (osRate < 1.0) osRate = 44100.0;

        inputGain = dsp::dbToGain(v[KMLimiterParamGain]);
        ceiling = std::max(1e-9f, dsp::dbToGain(v[KMLimiterParamCeiling]));

        attackCoef = styleNumber == kSafeStyle
                         ? 1.f
                         : dsp::onePoleCoef(v[KMLimiterParamAttack] * style.attackScale, osRate);
        const double release =
            std::min(2500.0, double(v[KMLimiterParamRelease]) * style.releaseScale);
        releaseCoef = dsp::onePoleCoef(release, osRate);
        fastCoef = dsp::onePoleCoef(0.25 * release, osRate);
        slowCoef = dsp::onePoleCoef(3.0 * release, osRate);

        truePeak = v[KMLimiterParamIsp] >= 0.5f;
        truePeakInCore = truePeak && factor == 1;

        lookahead = lookaheadSamples(rate, v[KMLimiterParamLookahead], styleNumber);
        lookaheadOs = lookahead * factor;
        coreDelay = std::min(lineLength - 1, lookaheadOs + kTruePeakDelay * int(truePeakInCore));
        // The window holds every target that still matters for the sample leaving the line, and
        // the guard averages as many minima as fit between a target's arrival and the first
        // output it must hold for. Plain: the sample's own target, from its arrival on. True
        // peaks at the base rate: the interpolator's peaks lie between the samples 8 and 7 back,
        // and the output's own interpolation reaches 8 samples either side of them.
        // Oversampled: the round trip's peaks come a filter's length (16 base-rate samples)
        // before the last output they shape.
        if (truePeakInCore) {
            window = coreDelay + 2;
            guardLength = std::max(1, coreDelay - 15);
        } else if (factor >= 2) {
            window = coreDelay + 1;
            guardLength = std::max(1, coreDelay - 16 * factor + 2);
        } else {
            window = guardLength = coreDelay + 1;
        }
        maxHold = std::max(1, int(rate * 0.4 * factor));

        transientLink = v[KMLimiterParamTransientLink] * 0.01f;
        releaseLink = v[KMLimiterParamReleaseLink] * 0.01f;

        const bool dc = v[KMLimiterParamDcFilter] >= 0.5f;
        if (dc && !dcOn) {
            dcX1[0] = dcX1[1] = dcY1[0] = dcY1[1] = 0.0;
        }
        dcOn = dc;
        unity = v[KMLimiterParamUnityGain] >= 0.5f;
        audition = v[KMLimiterParamAudition] >= 0.5f;

        const int d = int(v[KMLimiterParamDither] + 0.5f);
        ditherBits = d == 1 ? 16 : d == 2 ? 20 : d == 3 ? 24 : 0;
        noiseShaping = int(v[KMLimiterParamNoiseShaping] + 0.5f);

        if (v[KMLimiterParamMeterReset] != lastMeterReset) {
            lastMeterReset = v[KMLimiterParamMeterReset];
            loudness.resetRequest.store(true);
            truePeakMeter.resetRequest.store(true);
        }
        controlsReady = true;
    }

    void clearCore() {
        for (int c = 0; c < 2; ++c) {
            std::fill(line[c].begin(), line[c].end(), 0.f);
            gain[c] = 1.f;
            hold[c] = 0;
            for (double& h : tpHistory[c]) h = 0.0;
            tpPosition[c] = 0;
            oversampler[c].clear();
        }
        lineWrite = 0;
        cachedWindow = -1;
        cachedGuard = -1;
        tied = true;
    }

    void clearAll() {
        clearCore();
        for (int c = 0; c < 2; ++c) {
            std::fill(dry[c].begin(), dry[c].end(), 0.f);
            for (double& e : ditherError[c]) e = 0.0;
            dcX1[c] = dcY1[c] = 0.0;
        }
        dryWrite = 0;
    }

    // Largest interpolated magnitude of the newest input period of one channel.
    __attribute__((always_inline)) float interpolatedPeak(int ch, float x) {
        int& pos = tpPosition[ch];
        pos = (pos + 15) & 15;
        tpHistory[ch][pos] = tpHistory[ch][pos + 16] = x;
        const double* h = &tpHistory[ch][pos];
        // Four interleaved partial sums per phase, so that the additions do not wait on each
        // other; the phases side by side as the lanes of a vector (the phases from the factor on
        // have no taps).
        using v4d = double __attribute__((vector_size(32)));
        v4d a[4] = {};
        for (int j = 0; j < 16; j += 4)
            for (int q = 0; q < 4; ++q) {
                const double in = h[j + q];
                v4d t;
                std::memcpy(&t, coreInterpByTap[j + q], sizeof t);
                a[q] += t * v4d{in, in, in, in};
            }
        const v4d phases = (a[0] + a[1]) + (a[2] + a[3]);
        double interpolated = 0.0;
        for (int p = 0; p < coreInterp.factor; ++p)
            interpolated = std::max(interpolated, std::fabs(phases[p]));
        // The samples on either side of the interpolated points count too.
        return float(std::max({interpolated * kTruePeakMargin, std::fabs(h[7]), std::fabs(h[8])}));
    }

    __attribute__((target("avx2"))) float interpolatedPeakAvx2(int ch, float x) {
        return interpolatedPeak(ch, x);
    }

    float targetGain(float level) const { return targetGainFor(level, style.kneeDb, ceiling); }

    static float targetGainFor(float level, float kneeDb, float ceiling) {
        const float k = kneeDb;
        if (k <= 0.f) {
            const float g = level > ceiling ? ceiling / level : 1.f;
            return sanitiseGain(g);
        }
        if (!(level >= 1e-9f)) return 1.f;
        // dB through base 2, which the maths library computes faster than base 10.
        const float over = dsp::fastGainToDb(level / ceiling);
        if (over <= -k * 0.5f) return 1.f;
        if (over < k * 0.5f) {
            const float t = over + k * 0.5f;
            return dsp::fastDbToGain(-(t * t) / (2.f * k));
        }
        return dsp::fastDbToGain(-over);
    }

    // Slice start: restarts the minima for a new window and ties or unties the channels.
    void prepareCore(int n) {
        if (window != cachedWindow || guardLength != cachedGuard) {
            cachedWindow = window;
            cachedGuard = guardLength;
            for (int c = 0; c < 2; ++c) {
                minimum[c].restart(window);
                guard[c].restart(guardLength);
            }
        }
        const bool link = n == 2 && transientLink == 1.f;
        if (tied && !link) {
            minimum[1].copyFrom(minimum[0]);
            guard[1].copyFrom(guard[0]);
            tied = false;
        } else if (!tied && link && gain[0] == gain[1] && hold[0] == hold[1] &&
                   minimum[0].sameAs(minimum[1]) && guard[0].sameAs(guard[1])) {
            tied = true;
        }
    }

    // One channel's detector: the next gain toward the window's smallest target gain; sets
    // `released` when it moved up (or stayed) and `bound` to the guard's bound.
    float detect(int ch, float level, bool& released, float& bound) {
        const float m = minimum[ch].push(targetGain(level));
        bound = guard[ch].push(m);
        const float cur = gain[ch];
        if (cur > m) {
            if (hold[ch] < maxHold) ++hold[ch];
            return cur + (m - cur) * attackCoef;
        }
        const float c =
            style.adaptiveRelease
                ? fastCoef + (slowCoef - fastCoef) * std::min(float(hold[ch]) / float(maxHold), 1.f)
                : releaseCoef;
        released = true;
        return cur + (m - cur) * c;
    }

    // One step of the tied channels' gain in the loops that keep their state in locals: the
    // guard's running bound, attack or (adaptive) release towards m, the release link and the
    // hold. A copy on the caller's stack, so its stores cannot alias the kernel's fields.
    struct TiedGainStep {
        float* ring;
        int size;
        double scale;
        int at;
        double sum;
        bool adaptive;
        float attack, release, fast, slow, link;
        int holdMax;

        __attribute__((always_inline)) float operator()(float m, float g, int& held) {
            sum += double(m) - double(ring[at]);
            ring[at] = m;
            if (++at == size) at = 0;
            const float bound = GainGuard::boundOf(sum, size, scale);
            // Attack or release by selection rather than a branch: which one follows the signal
            // and is hard to foresee. Both take g + (m - g) c; release then applies the link
            // and may end the hold, attack extends it.
            const bool attacking = g > m;
            const float c =
                attacking
                    ? attack
                    : (adaptive ? fast + (slow - fast) * std::min(float(held) / float(holdMax), 1.f)
                                : release);
            const float moved = g + (m - g) * c;
            // Both channels released to the same gain: the lower of the two is their own, and
            // at full release link the blend is `moved` exactly.
            const float released = link == 1.f  ? std::max(moved, g)
                                   : link > 0.f ? std::max((1.f - link) * moved + link * moved, g)
                                                : moved;
            const float next = attacking ? moved : released;
            held = attacking ? held + int(held < holdMax) : (released > 0.999f ? 0 : held);
            return sanitiseGain(std::min(next, bound));
        }
    };
    TiedGainStep tiedGainStep() {
        return {guard[0].ring.data(),  guard[0].length, guard[0].scale, guard[0].at, guard[0].sum,
                style.adaptiveRelease, attackCoef,      releaseCoef,    fastCoef,    slowCoef,
                releaseLink,           maxHold};
    }

    // core() for both channels when they are tied, over `count` consecutive sub-samples (those
    // of a run of base-rate periods): channel 0's detector alone, its gain for both.
    // `filtered0`/`filtered1`: the round trip's peaks of each sub-sample (oversampled), or null;
    // with `interpolated` instead the interpolated peaks of each sample (true peaks at the base
    // rate), which stand for it.
    // The same operations on the same values as core(), so the same output, in pieces of up to
    // 64 sub-samples, each in three passes as in renderPlainBody: the levels and target gains
    // eight to a vector, the gain one sub-sample after another, the output eight to a vector.
    // A piece never writes a line entry it still reads. Every value the passes carry is a local.
    __attribute__((always_inline)) void coreTiedBody(int count, const float* in0, const float* in1,
                                                     const float* filtered0,
                                                     const float* filtered1, float* limited0,
                                                     float* limited1, float* removed0,
                                                     float* removed1, float& minGain,
                                                     bool interpolated) {
        using v8f = float __attribute__((vector_size(32)));
        using v8i = int32_t __attribute__((vector_size(32)));
        constexpr int P = 64;
        const float scale = style.detectorScale;
        const float limit = ceiling, knee = style.kneeDb;
        const float transient = transientLink;
        const int delay = coreDelay, lineSize = lineLength;
        const int longest = std::clamp(lineSize - delay, 1, P);
        float* const line0 = line[0].data();
        float* const line1 = line[1].data();
        dsp::SlidingMinimum::Cursor window0 = minimum[0].cursor();
        TiedGainStep step = tiedGainStep();
        float g = gain[0], low = minGain;
        int held = hold[0];
        v8i clamped = {};
        // Eight values from `p`, of which `left` are there (the rest of the lanes 0), and back.
        const auto load8 = [](v8f& v, const float* p, int left) {
            v = v8f{};
            if (left >= 8)
                std::memcpy(&v, p, sizeof v);
            else
                for (int k = 0; k < left; ++k) v[k] = p[k];
        };
        const auto store8 = [](float* p, const v8f& v, int left) {
            if (left >= 8)
                std::memcpy(p, &v, sizeof v);
            else
                for (int k = 0; k < left; ++k) p[k] = v[k];
        };
        for (int done = 0; done < count;) {
            const int n = std::min(longest, count - done);
            const int groups = (n + 7) / 8;
            alignas(32) float target[P], gains[P], d0[P], d1[P];
            for (int j = n; j < 8 * groups; ++j) gains[j] = 1.f;
            // The line: this piece's inputs in, then the delayed ones for it out.
            for (int c = 0; c < 2; ++c) {
                float* const ring = c == 0 ? line0 : line1;
                const float* const v = (c == 0 ? in0 : in1) + done;
                const int first = std::min(n, lineSize - lineWrite);
                std::memcpy(ring + lineWrite, v, sizeof(float) * size_t(first));
                std::memcpy(ring, v + first, sizeof(float) * size_t(n - first));
                float* const d = c == 0 ? d0 : d1;
                int r = lineWrite - delay;
                if (r < 0) r += lineSize;
                const int part = std::min(n, lineSize - r);
                std::memcpy(d, ring + r, sizeof(float) * size_t(part));
                std::memcpy(d + part, ring, sizeof(float) * size_t(n - part));
                for (int j = n; j < 8 * groups; ++j) d[j] = 0.f;
            }
            lineWrite = (lineWrite + n) % lineSize;

            for (int q = 0; q < groups; ++q) {
                const int at = done + 8 * q, left = n - 8 * q;
                v8f level;
                if (interpolated) {
                    // As core() blends them.
                    v8f a, b;
                    load8(a, filtered0 + at, left);
                    load8(b, filtered1 + at, left);
                    const v8f maxPeak = a < b ? b : a;  // std::max(a, b)
                    level = ((1.f - transient) * a + transient * maxPeak) * scale;
                } else {
                    // Full link: (1 - 1) * peak + 1 * maxPeak is maxPeak exactly.
                    v8f a, b;
                    load8(a, in0 + at, left);
                    load8(b, in1 + at, left);
                    a = (v8f)((v8i)a & 0x7fffffff);
                    b = (v8f)((v8i)b & 0x7fffffff);
                    v8f peak = a < b ? b : a;
                    if (filtered0) {
                        load8(a, filtered0 + at, left);
                        load8(b, filtered1 + at, left);
                        peak = peak < a ? a : peak;  // std::max({peak, a, b})
                        peak = peak < b ? b : peak;
                    }
                    level = peak * scale;
                }
                if (knee <= 0.f) {
                    // targetGainFor without a knee, then sanitiseGain.
                    v8f t = level > limit ? limit / level : v8f{} + 1.f;
                    t = t != t ? v8f{} + 1.f : t;
                    t = t < 0.f ? v8f{} : (1.f < t ? v8f{} + 1.f : t);
                    std::memcpy(target + 8 * q, &t, sizeof t);
                } else {
                    for (int k = 0; k < 8; ++k)
                        target[8 * q + k] = targetGainFor(level[k], knee, limit);
                }
            }

            for (int j = 0; j < n; ++j) {
                const float m = window0.push(target[j]);
                g = step(m, g, held);
                gains[j] = g;
                low = std::min(low, g);
            }

            for (int q = 0; q < groups; ++q) {
                const int at = done + 8 * q, left = n - 8 * q;
                v8f gv, a, b;
                std::memcpy(&gv, gains + 8 * q, sizeof gv);
                std::memcpy(&a, d0 + 8 * q, sizeof a);
                std::memcpy(&b, d1 + 8 * q, sizeof b);
                const v8f va = gv * a, vb = gv * b;
                // std::clamp(v, -limit, limit), which keeps NaN; a NaN counts as clamped and is 0.
                v8f ya = va < -limit ? v8f{} - limit : (limit < va ? v8f{} + limit : va);
                v8f yb = vb < -limit ? v8f{} - limit : (limit < vb ? v8f{} + limit : vb);
                clamped -= (v8i)(ya != va) + (v8i)(yb != vb);
                ya = (v8f)((v8i)ya & (v8i)(ya == ya));
                yb = (v8f)((v8i)yb & (v8i)(yb == yb));
                store8(limited0 + at, ya, left);
                store8(limited1 + at, yb, left);
                const v8f ra = a - ya, rb = b - yb;
                store8(removed0 + at, ra, left);
                store8(removed1 + at, rb, left);
            }
            done += n;
        }
        minimum[0].store(window0);
        guard[0].at = step.at;
        guard[0].sum = step.sum;
        uint64_t total = 0;
        for (int k = 0; k < 8; ++k) total += uint64_t(clamped[k]);
        blockClamped += total;
        gain[0] = gain[1] = g;
        hold[0] = hold[1] = held;
        minGain = low;
    }

    __attribute__((target("avx2"))) void coreTiedAvx2(int count, const float* in0,
                                                      const float* in1, const float* filtered0,
                                                      const float* filtered1, float* limited0,
                                                      float* limited1, float* removed0,
                                                      float* removed1, float& minGain,
                                                      bool interpolated) {
        coreTiedBody(count, in0, in1, filtered0, filtered1, limited0, limited1, removed0, removed1,
                     minGain, interpolated);
    }

    void coreTied(int count, const float* in0, const float* in1, const float* filtered0,
                  const float* filtered1, float* limited0, float* limited1, float* removed0,
                  float* removed1, float& minGain, bool interpolated) {
        if (kAvx2)
            coreTiedAvx2(count, in0, in1, filtered0, filtered1, limited0, limited1, removed0,
                         removed1, minGain, interpolated);
        else
            coreTiedBody(count, in0, in1, filtered0, filtered1, limited0, limited1, removed0,
                         removed1, minGain, interpolated);
    }

    // One oversampled sample through the limiter core; `filtered`: the round trip's peaks of this
    // sub-sample (oversampled), or null.
    void core(const float* in, const float* filtered, float* limited, float* removed, int n) {
        float peak[2] = {0.f, 0.f};
        for (int ch = 0; ch < n; ++ch) {
            line[ch][size_t(lineWrite)] = in[ch];
            peak[ch] = truePeakInCore ? interpolatedPeak(ch, in[ch]) : std::fabs(in[ch]);
            if (filtered) peak[ch] = std::max(peak[ch], filtered[ch]);
        }
        const float maxPeak = n == 2 ? std::max(peak[0], peak[1]) : peak[0];

        float next[2] = {1.f, 1.f}, bound[2] = {1.f, 1.f};
        bool released[2] = {false, false};
        const int detectors = tied ? 1 : n;
        for (int ch = 0; ch < detectors; ++ch) {
            const float level =
                ((1.f - transientLink) * peak[ch] + transientLink * maxPeak) * style.detectorScale;
            next[ch] = detect(ch, level, released[ch], bound[ch]);
        }
        if (tied) {
            next[1] = next[0];
            bound[1] = bound[0];
            released[1] = released[0];
            hold[1] = hold[0];
        }
        const float low = n == 2 ? std::min(next[0], next[1]) : next[0];
        for (int ch = 0; ch < n; ++ch) {
            if (released[ch]) {
                if (releaseLink > 0.f)
                    next[ch] = std::max(
                        (1.f - releaseLink) * next[ch] + releaseLink * std::min(low, next[ch]),
                        gain[ch]);
                if (next[ch] > 0.999f) hold[ch] = 0;
            }
            gain[ch] = sanitiseGain(std::min(next[ch], bound[ch]));
        }

        int r = lineWrite - coreDelay;
        if (r < 0) r += lineLength;
        for (int ch = 0; ch < n; ++ch) {
            const float d = line[ch][size_t(r)];
            const float v = gain[ch] * d;
            float y = std::clamp(v, -ceiling, ceiling);
            blockClamped += y != v;
            if (std::isnan(y)) y = 0.f;
            limited[ch] = y;
            removed[ch] = d - y;
        }
        if (++lineWrite >= lineLength) lineWrite = 0;
    }

    uint32_t nextRandom() {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
    }

    // Requantises to `ditherBits` with triangular dither and optional error feedback. `limit` is
    // the largest magnitude allowed, already on the grid or infinite.
    float dither(int ch, float a, double limit) {
        double* e = ditherError[ch];
        double v = a;
        if (noiseShaping == 1) {
            v -= e[0];
        } else if (noiseShaping == 2) {
            for (int k = 0; k < 5; ++k) v -= kStrongShaping[k] * e[k];
        }
        const uint32_t u1 = nextRandom(), u2 = nextRandom();
        const double r = double(u1 >> 8) * 0x1p-24 + double(u2 >> 8) * 0x1p-24 - 1.0;
        const double full = std::ldexp(1.0, ditherBits - 1);
        const double q = 1.0 / full;
        double grid = std::round(full * (r * q + v));
        grid = std::clamp(grid, -limit * full, limit * full);
        const double out = grid * q;
        for (int k = 4; k > 0; --k) e[k] = e[k - 1];
        const double err = out - v;
        e[0] = std::fabs(err) < 4.0 * q ? err : 0.0;
        return float(out);
    }

    // The common case: stereo at full transient link, no oversampling, true peak, DC filter,
    // dither, audition or bypass. The same operations on the same values as the general path
    // below and core(), so the same output bit for bit, in three passes over the slice: what does
    // not depend on the gain eight frames to a vector (input checks, drive, levels, target gains),
    // then the gain frame by frame (the sliding minimum, the guard and the smoothing carry from
    // one frame to the next), then the output eight frames to a vector. Sums run in frame order.
    // Every value the loops carry or read is a local: stores to the output could alias the
    // members. Built for AVX2 (not FMA, so nothing is contracted and the arithmetic is the
    // baseline's) and for the baseline, picked once at load.
    __attribute__((always_inline)) void renderPlainBody(const float* const* in, float* const* out,
                                                        int offset, int slice, float& minGain,
                                                        float (&inPeak)[2], float (&outPeak)[2],
                                                        double (&inSum)[2], double (&outSum)[2]) {
        using v8f = float __attribute__((vector_size(32)));
        using v8i = int32_t __attribute__((vector_size(32)));
        using v8d = double __attribute__((vector_size(64)));
        constexpr int N = kSliceFrames;
        // A ring's `n` values from `at` on, wrapping at `size`, to or from a flat array.
        const auto toRing = [](float* ring, int size, int at, const float* v, int n) {
            const int first = std::min(n, size - at);
            std::memcpy(ring + at, v, sizeof(float) * size_t(first));
            std::memcpy(ring, v + first, sizeof(float) * size_t(n - first));
        };
        const auto fromRing = [](const float* ring, int size, int at, float* v, int n) {
            const int first = std::min(n, size - at);
            std::memcpy(v, ring + at, sizeof(float) * size_t(first));
            std::memcpy(v + first, ring, sizeof(float) * size_t(n - first));
        };

        if (slice > N) __builtin_unreachable();
        const int groups = (slice + 7) / 8;
        alignas(32) float s0[N], s1[N], x0[N], x1[N], target[N];
        std::memcpy(s0, in[0] + offset, sizeof(float) * size_t(slice));
        std::memcpy(s1, in[1] + offset, sizeof(float) * size_t(slice));
        for (int j = slice; j < 8 * groups; ++j) s0[j] = s1[j] = 0.f;

        // Inputs, drive and target gains; lanes past the slice hold zeros and are not used.
        const float scale = style.detectorScale;
        const float limit = ceiling, knee = style.kneeDb;
        const v8d gainIn = v8d{} + double(inputGain);
        const v8f huge = v8f{} + HUGE_VALF;
        v8f ip0 = v8f{} + inPeak[0], ip1 = v8f{} + inPeak[1];
        for (int q = 0; q < groups; ++q) {
            v8f a, b;
            std::memcpy(&a, s0 + 8 * q, sizeof a);
            std::memcpy(&b, s1 + 8 * q, sizeof b);
            v8f ma = (v8f)((v8i)a & 0x7fffffff), mb = (v8f)((v8i)b & 0x7fffffff);
            a = (v8f)((v8i)a & (v8i)(ma < huge));  // not finite: 0
            b = (v8f)((v8i)b & (v8i)(mb < huge));
            ma = (v8f)((v8i)a & 0x7fffffff);
            mb = (v8f)((v8i)b & 0x7fffffff);
            std::memcpy(s0 + 8 * q, &a, sizeof a);
            std::memcpy(s1 + 8 * q, &b, sizeof b);
            ip0 = ip0 < ma ? ma : ip0;  // std::max
            ip1 = ip1 < mb ? mb : ip1;
            const v8f xa = __builtin_convertvector(__builtin_convertvector(a, v8d) * gainIn, v8f);
            const v8f xb = __builtin_convertvector(__builtin_convertvector(b, v8d) * gainIn, v8f);
            std::memcpy(x0 + 8 * q, &xa, sizeof xa);
            std::memcpy(x1 + 8 * q, &xb, sizeof xb);
            // Full link: (1 - 1) * peak + 1 * maxPeak is maxPeak exactly.
            const v8f la = (v8f)((v8i)xa & 0x7fffffff), lb = (v8f)((v8i)xb & 0x7fffffff);
            const v8f level = (la < lb ? lb : la) * scale;
            if (knee <= 0.f) {
                // targetGainFor without a knee, then sanitiseGain.
                v8f g = level > limit ? limit / level : v8f{} + 1.f;
                g = g != g ? v8f{} + 1.f : g;
                g = g < 0.f ? v8f{} : (1.f < g ? v8f{} + 1.f : g);
                std::memcpy(target + 8 * q, &g, sizeof g);
            } else {
                for (int k = 0; k < 8; ++k)
                    target[8 * q + k] = targetGainFor(level[k], knee, limit);
            }
        }
        float peak0 = inPeak[0], peak1 = inPeak[1];
        for (int k = 0; k < 8; ++k)
            peak0 = std::max(peak0, ip0[k]), peak1 = std::max(peak1, ip1[k]);
        inPeak[0] = peak0, inPeak[1] = peak1;
        toRing(dry[0].data(), dryLength, dryWrite, s0, slice);
        toRing(dry[1].data(), dryLength, dryWrite, s1, slice);
        dryWrite = (dryWrite + slice) % dryLength;
        toRing(line[0].data(), lineLength, lineWrite, x0, slice);
        toRing(line[1].data(), lineLength, lineWrite, x1, slice);

        // The gain, frame by frame.
        alignas(32) float gains[N];
        for (int j = slice; j < 8 * groups; ++j) gains[j] = 1.f;
        {
            dsp::SlidingMinimum::Cursor window0 = minimum[0].cursor();
            TiedGainStep step = tiedGainStep();
            float g = gain[0], low = minGain;
            int held = hold[0];
            // The input's sums here, where their additions overlap the gain's.
            double is0 = inSum[0], is1 = inSum[1];
            for (int j = 0; j < slice; ++j) {
                const float m = window0.push(target[j]);
                g = step(m, g, held);
                gains[j] = g;
                low = std::min(low, g);
                is0 += double(s0[j]) * double(s0[j]);
                is1 += double(s1[j]) * double(s1[j]);
            }
            inSum[0] = is0, inSum[1] = is1;
            minimum[0].store(window0);
            guard[0].at = step.at;
            guard[0].sum = step.sum;
            gain[0] = gain[1] = g;
            hold[0] = hold[1] = held;
            minGain = low;
        }

        // The delayed samples through the gain and the ceiling.
        alignas(32) float d0[N], d1[N];
        int r = lineWrite - coreDelay;
        if (r < 0) r += lineLength;
        fromRing(line[0].data(), lineLength, r, d0, slice);
        fromRing(line[1].data(), lineLength, r, d1, slice);
        for (int j = slice; j < 8 * groups; ++j) d0[j] = d1[j] = 0.f;
        lineWrite = (lineWrite + slice) % lineLength;
        const bool unityGain = unity;
        const float gainOut = inputGain;
        v8i clamped = {};
        v8f op0 = v8f{} + outPeak[0], op1 = v8f{} + outPeak[1];
        for (int q = 0; q < groups; ++q) {
            v8f g, va, vb;
            std::memcpy(&g, gains + 8 * q, sizeof g);
            std::memcpy(&va, d0 + 8 * q, sizeof va);
            std::memcpy(&vb, d1 + 8 * q, sizeof vb);
            va *= g;
            vb *= g;
            // std::clamp(v, -limit, limit), which keeps NaN; a NaN counts as clamped and is 0.
            v8f ya = va < -limit ? v8f{} - limit : (limit < va ? v8f{} + limit : va);
            v8f yb = vb < -limit ? v8f{} - limit : (limit < vb ? v8f{} + limit : vb);
            clamped -= (v8i)(ya != va) + (v8i)(yb != vb);
            ya = (v8f)((v8i)ya & (v8i)(ya == ya));
            yb = (v8f)((v8i)yb & (v8i)(yb == yb));
            // Within the ceiling already, so the output clamp changes nothing; the values are
            // not NaN, and neither are they divided by the positive, finite input gain.
            if (unityGain) {
                ya /= gainOut;
                yb /= gainOut;
            }
            std::memcpy(d0 + 8 * q, &ya, sizeof ya);
            std::memcpy(d1 + 8 * q, &yb, sizeof yb);
            const v8f ma = (v8f)((v8i)ya & 0x7fffffff), mb = (v8f)((v8i)yb & 0x7fffffff);
            op0 = op0 < ma ? ma : op0;
            op1 = op1 < mb ? mb : op1;
        }
        uint64_t count = 0;
        float peakOut0 = outPeak[0], peakOut1 = outPeak[1];
        for (int k = 0; k < 8; ++k) {
            count += uint64_t(clamped[k]);
            peakOut0 = std::max(peakOut0, op0[k]);
            peakOut1 = std::max(peakOut1, op1[k]);
        }
        blockClamped += count;
        outPeak[0] = peakOut0, outPeak[1] = peakOut1;
        std::memcpy(out[0] + offset, d0, sizeof(float) * size_t(slice));
        std::memcpy(out[1] + offset, d1, sizeof(float) * size_t(slice));
        double os0 = outSum[0], os1 = outSum[1];
        for (int j = 0; j < slice; ++j) {
            os0 += double(d0[j]) * double(d0[j]);
            os1 += double(d1[j]) * double(d1[j]);
        }
        outSum[0] = os0, outSum[1] = os1;
    }

    __attribute__((target("avx2"))) void renderPlainAvx2(const float* const* in, float* const* out,
                                                         int offset, int slice, float& minGain,
                                                         float (&inPeak)[2], float (&outPeak)[2],
                                                         double (&inSum)[2], double (&outSum)[2]) {
        renderPlainBody(in, out, offset, slice, minGain, inPeak, outPeak, inSum, outSum);
    }

    void renderPlain(const float* const* in, float* const* out, int offset, int slice,
                     float& minGain, float (&inPeak)[2], float (&outPeak)[2], double (&inSum)[2],
                     double (&outSum)[2]) {
        if (kAvx2)
            renderPlainAvx2(in, out, offset, slice, minGain, inPeak, outPeak, inSum, outSum);
        else
            renderPlainBody(in, out, offset, slice, minGain, inPeak, outPeak, inSum, outSum);
    }

    void process(const float* const* in, float* const* out, int channels, int frames) {
        dsp::DenormalScope noDenormals;
        const int n = channels >= 2 ? 2 : 1;
        const bool bypass = bypassed.load(std::memory_order_relaxed);
        const float* inRight = n == 2 ? in[1] : nullptr;
        const bool analysis = analysisMeters.load(std::memory_order_relaxed);
        // Stereo, the meters run in one pass after the block, the input's mid/side meter with
        // them unless the output overwrites the input.
        const bool onePass = analysis && n == 2 && frames > 0;
        const bool inputKept = onePass && !dsp::buffersOverlap(in, out, n, frames);
        if (!bypass && analysis && !inputKept)
            levels.inMidSide.publish(in[0], inRight, frames, rate, 1.f);

        float minGain = 1.f;
        float blockInPeak[2] = {0, 0}, blockOutPeak[2] = {0, 0};
        double inSum[2] = {0, 0}, outSum[2] = {0, 0};

        for (int offset = 0; offset < frames;) {
            const int slice = std::min(kSliceFrames, frames - offset);
            if (updateParameters(slice)) computeControls();
            prepareCore(n);

            const int dryDelay =
                std::min(dryLength - 1, kTruePeakDelay * int(truePeakInCore) +
                                            (factor >= 2 ? kOversamplerDelay : 0) + lookahead);
            // The output never exceeds the ceiling: oversampled filtering and dither may
            // overshoot the core's clamp by a little, so the last step clamps again.
            const double outLimit = audition ? HUGE_VAL : ceiling;
            double ditherLimit = HUGE_VAL;
            if (ditherBits > 0 && !audition) {
                const double full = std::ldexp(1.0, ditherBits - 1);
                ditherLimit = std::floor(ceiling * full) / full;
            }

            if (!bypass && n == 2 && tied && factor == 1 && !truePeakInCore && !dcOn &&
                ditherBits == 0 && !audition && coreDelay <= lineLength - kSliceFrames &&
                dryLength >= kSliceFrames) {
                renderPlain(in, out, offset, slice, minGain, blockInPeak, blockOutPeak, inSum,
                            outSum);
                offset += slice;
                continue;
            }

            // In three passes over the slice, each frame in order: the input up to the core's
            // sub-samples, the core over all of them (tied channels: one run, its state in
            // registers throughout), then down-sampling and the output. The passes keep every
            // operation and its order within each stage, so the output is that of taking each
            // frame through all three at once.
            constexpr int K = dsp::Oversampler::kMaxFactor;
            const int count = slice * factor;
            // `filtered` is written wherever it is read: the round trip's peaks oversampled, the
            // interpolated ones with true peaks at the base rate.
            float sub[2][kSliceFrames * K], filtered[2][kSliceFrames * K];
            float limitedSub[2][kSliceFrames * K], removedSub[2][kSliceFrames * K];
            float delayed[kSliceFrames][2];
            const bool tiedPair = tied && n == 2;
            // With true peaks, each sub-sample takes the round trip's points from its own
            // position up to the next one's, or the nearest before it.
            int firstPoint[K] = {}, pointsPer = 1;
            if (factor >= 2 && truePeak) {
                const int points = oversampler[0].roundTripFactor();
                pointsPer = std::max(1, points / factor);
                for (int j = 0; j < factor; ++j) firstPoint[j] = j * points / factor;
            }
            float upIn[2][kSliceFrames];
            for (int f = offset; f < offset + slice; ++f) {
                for (int ch = 0; ch < n; ++ch) {
                    float s = in[ch][f];
                    if (!std::isfinite(s)) s = 0.f;
                    blockInPeak[ch] = std::max(blockInPeak[ch], std::fabs(s));
                    inSum[ch] += double(s) * double(s);

                    dry[ch][size_t(dryWrite)] = s;
                    int r = dryWrite - dryDelay;
                    if (r < 0) r += dryLength;
                    delayed[f - offset][ch] = dry[ch][size_t(r)];

                    double x = s;
                    if (dcOn) {
                        double y = dcCoef * dcY1[ch] + (x - dcX1[ch]);
                        dcX1[ch] = x;
                        if (std::fabs(y) < 1e-30) y = 0.0;
                        dcY1[ch] = y;
                        x = y;
                    }
                    upIn[ch][f - offset] = float(x * inputGain);
                }
                if (++dryWrite >= dryLength) dryWrite = 0;
            }

            // Oversampled, the core also sees what down-sampling will make of its input: with
            // true peaks every sub-sample of it, else those that become output samples.
            for (int ch = 0; ch < n; ++ch) {
                oversampler[ch].upBlock(upIn[ch], slice, sub[ch]);
                if (factor >= 2) {
                    double v[kSliceFrames * K];
                    if (truePeak) {
                        const int points = oversampler[ch].roundTripFactor();
                        oversampler[ch].roundTripAllBlock(slice, v);
                        if (pointsPer == 1) {
                            // One point to a sub-sample: the round trip's four points serve one
                            // sub-sample each at 4x and two at 8x. Each point's peak once, then
                            // to the sub-samples that take it.
                            const auto peakOf = [](double x) {
                                return float(std::max(0.0, std::fabs(x)) * kTruePeakMargin);
                            };
                            float* const to = filtered[ch];
                            if (factor == points) {
                                for (int k = 0; k < slice * points; ++k) to[k] = peakOf(v[k]);
                            } else {
                                for (int k = 0; k < slice * points; ++k)
                                    to[2 * k] = to[2 * k + 1] = peakOf(v[k]);
                            }
                        } else {
                            for (int i = 0; i < slice; ++i)
                                for (int j = 0; j < factor; ++j) {
                                    double p = 0.0;
                                    for (int q = 0; q < pointsPer; ++q)
                                        p = std::max(p,
                                                     std::fabs(v[i * points + firstPoint[j] + q]));
                                    filtered[ch][i * factor + j] = float(p * kTruePeakMargin);
                                }
                        }
                    } else {
                        oversampler[ch].roundTripLastBlock(slice, v);
                        for (int i = 0; i < slice; ++i) {
                            for (int j = 0; j < factor - 1; ++j) filtered[ch][i * factor + j] = 0.f;
                            filtered[ch][i * factor + factor - 1] = float(std::fabs(v[i]));
                        }
                    }
                } else if (tiedPair && truePeakInCore) {
                    // The interpolated peaks of the one sample stand for it.
                    for (int i = 0; i < slice; ++i)
                        filtered[ch][i] = kAvx2 ? interpolatedPeakAvx2(ch, sub[ch][i])
                                                : interpolatedPeak(ch, sub[ch][i]);
                }
            }

            if (tiedPair) {
                const bool os = factor >= 2;
                coreTied(count, sub[0], sub[1], os || truePeakInCore ? filtered[0] : nullptr,
                         os || truePeakInCore ? filtered[1] : nullptr, limitedSub[0], limitedSub[1],
                         removedSub[0], removedSub[1], minGain, truePeakInCore);
            } else {
                for (int j = 0; j < count; ++j) {
                    float coreIn[2] = {sub[0][j], n == 2 ? sub[1][j] : 0.f};
                    float peaks[2] = {};
                    if (factor >= 2)
                        for (int ch = 0; ch < n; ++ch) peaks[ch] = filtered[ch][j];
                    const float* filteredPeaks = factor >= 2 ? peaks : nullptr;
                    float lim[2], rem[2];
                    core(coreIn, filteredPeaks, lim, rem, n);
                    for (int ch = 0; ch < n; ++ch) {
                        limitedSub[ch][j] = lim[ch];
                        removedSub[ch][j] = rem[ch];
                        minGain = std::min(minGain, gain[ch]);
                    }
                }
            }

            float down[2][kSliceFrames];
            if (n == 2)
                dsp::Oversampler::downBlockPair(
                    oversampler[0], oversampler[1], audition ? removedSub[0] : limitedSub[0],
                    audition ? removedSub[1] : limitedSub[1], slice, down[0], down[1]);
            else
                oversampler[0].downBlock(audition ? removedSub[0] : limitedSub[0], slice, down[0]);
            for (int f = offset; f < offset + slice; ++f) {
                for (int ch = 0; ch < n; ++ch) {
                    float y = down[ch][f - offset];
                    if (!audition) {
                        const float v = y;
                        y = float(std::clamp(double(y), -outLimit, outLimit));
                        blockClamped += y != v;
                    }
                    if (unity && !audition) y /= inputGain;
                    if (ditherBits > 0) y = dither(ch, y, ditherLimit);
                    if (bypass) y = delayed[f - offset][ch];
                    if (std::isnan(y)) y = 0.f;
                    out[ch][f] = y;
                    blockOutPeak[ch] = std::max(blockOutPeak[ch], std::fabs(y));
                    outSum[ch] += double(y) * double(y);
                }
            }
            offset += slice;
        }
        clampedSamples.fetch_add(blockClamped, std::memory_order_relaxed);
        blockClamped = 0;
        if (bypass) return;

        const float* outRight = n == 2 ? out[1] : nullptr;
        if (onePass) {
            dsp::meterStereoBlock(loudness, &truePeakMeter, inputKept ? &levels.inMidSide : nullptr,
                                  in[0], in[1], 1.f, levels.outMidSide, out[0], out[1], frames,
                                  rate);
        } else if (analysis) {
            if (frames > 0) {
                truePeakMeter.process(out[0], outRight, frames);
                loudness.process(out[0], outRight, frames);
            } else {
                // An empty block still restarts the held true peak when a reset is pending.
                truePeakMeter.process(out[0], outRight, 0);
            }
            levels.outMidSide.publish(out[0], outRight, frames, rate, 1.f);
        }
        levels.publish(blockInPeak, blockOutPeak, inSum, outSum, n, frames, rate);
        const float grDb = minGain > 1e-6f ? dsp::gainToDb(minGain) : -120.f;
        dsp::lowerTo(gainReductionDb, grDb);
        blocks.fetch_add(1, std::memory_order_relaxed);
    }
};

Kernel::Kernel() : impl_(new Impl) {}

Kernel::~Kernel() { delete impl_; }

void Kernel::prepare(double sampleRate, int channels, int maxFrames) {
    Impl& k = *impl_;
    k.rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    k.maxFrames = std::max(1, maxFrames);
    const int fiveMs = int(k.rate * 0.005);
    // 5 ms of lookahead at the highest oversampling factor, plus the detector's delay.
    k.lineLength = fiveMs * dsp::Oversampler::kMaxFactor + 32;
    const int longestWindow = fiveMs * dsp::Oversampler::kMaxFactor + 20;
    k.dryLength = fiveMs + 29;
    for (int c = 0; c < 2; ++c) {
        k.line[c].assign(size_t(k.lineLength), 0.f);
        k.minimum[c].prepare(longestWindow);
        k.guard[c].prepare(k.lineLength);
        k.dry[c].assign(size_t(k.dryLength), 0.f);
    }
    k.dcCoef = std::exp(-10.0 * M_PI / k.rate);  // 5 Hz one-pole high-pass
    k.prepareCoreInterp(k.rate);
    k.truePeakMeter.prepare(k.rate);
    k.loudness.prepare(k.rate);
    k.factor = 1;
    k.oversampler[0].prepare(1);
    k.oversampler[1].prepare(1);
    k.clearAll();
    k.controlsReady = false;
    k.updateParameters(0);
    k.computeControls();
}

void Kernel::reset() {
    impl_->clearAll();
    impl_->controlsReady = false;
}

void Kernel::setParameter(uint32_t address, float value) { impl_->params.set(address, value); }

float Kernel::parameter(uint32_t address) const { return impl_->params.get(address); }

void Kernel::rampParameter(uint32_t address, float value, uint32_t frames) {
    const KMParamInfo* row = KMLimiterParamInfoForAddress(address);
    const bool continuous = row && row->valueCount == 0 && row->unit != KMParamUnitBoolean;
    if (row && impl_->params.ramp(address, value, frames, continuous)) impl_->controlsReady = false;
}

void Kernel::setBypass(bool bypassed) { impl_->bypassed.exchange(bypassed); }

bool Kernel::bypass() const { return impl_->bypassed.load(std::memory_order_relaxed); }

void Kernel::setAnalysisMeters(bool on) {
    impl_->analysisMeters.store(on, std::memory_order_relaxed);
}

int Kernel::latencySamples() const {
    float values[KMLimiterAddressLimit];
    for (int a = 0; a < KMLimiterAddressLimit; ++a)
        values[a] = impl_->params.target[a].load(std::memory_order_relaxed);
    return impl_->latencyFor(values);
}

double Kernel::sampleRate() const { return impl_->rate; }

uint64_t Kernel::clampedSamples() const {
    return impl_->clampedSamples.load(std::memory_order_relaxed);
}

void Kernel::process(const float* const* in, float* const* out, int channels, int frames) {
    impl_->process(in, out, channels, frames);
}

KMLimiterMeters Kernel::readMeters() {
    Impl& k = *impl_;
    KMLimiterMeters m{};
    k.levels.read(m);
    m.gainReductionDb = dsp::take(k.gainReductionDb);
    m.truePeakDb = toDb(dsp::take(k.truePeakMeter.peak));
    m.truePeakMaxDb = toDb(k.truePeakMeter.maxPeak.load(std::memory_order_relaxed));
    m.momentary = k.loudness.momentary.load(std::memory_order_relaxed);
    m.shortTerm = k.loudness.shortTerm.load(std::memory_order_relaxed);
    m.integrated = k.loudness.integrated.load(std::memory_order_relaxed);
    m.range = k.loudness.range.load(std::memory_order_relaxed);
    m.blocks = k.blocks.exchange(0, std::memory_order_relaxed);
    return m;
}

}  // namespace ostrel::limiter
