/*
 * Compresses one or two channels of audio and gathers meters on the way. Each process call is cut
 * into slices of up to 32 frames; for each slice the parameters advance, the derived controls are
 * recomputed if needed, and one of three render loops or the bypass runs. A frame passes through
 * input gain, detector filters, level, static curve, envelope, delay line, gain and mix. Parameter
 * targets and meters cross threads, while controls, detectors, filters and delay lines belong to
 * the render thread. prepare has to run before process and never beside it, since it sizes the
 * delay lines.
 */
#include "CompressorKernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "AnalysisMeters.h"
#include "CompressorCurve.h"
#include "KernelLevels.h"
#include "KernelParams.h"
#include "KitDsp.h"
#include "LoudnessMeter.h"

namespace ostrel::compressor {

namespace {

// Controls are refreshed once per slice, so this is the grid on which a parameter change takes
// effect. It is also the length of the stack arrays in the step loops, so no slice may be longer.
constexpr int kSliceFrames = 32;

// The numbers are the parameter's own values. Mid and side detection run one detector and leave
// the other component at gain 1. The biased modes run on both and take the square root of the less
// favoured component's gain, which is half its reduction in dB.
enum Detection : int { kStereo = 0, kMid = 1, kSide = 2, kMidBiased = 3, kSideBiased = 4 };

// Auto release reaches the slow coefficient after this many samples of compression or hold.
constexpr float kAutoReleaseSamples = 19200.f;
// Keeps the count of compressed samples from overflowing during endless compression. Auto release
// stops changing at 19200, so the cap has no audible effect.
constexpr int32_t kOverCountLimit = 1 << 30;

// What a style fixes beyond its curve. The scales multiply the attack and release times,
// autoReleaseForced overrides the parameter, and opto makes the release follow the depth of
// compression.
struct StyleProfile {
    int32_t detector;
    float attackScale;
    float releaseScale;
    float rmsWindowMs;
    bool autoReleaseForced;
    bool opto;
};

// Indexed by the style parameter, so the order may not change. Style 2, for example, uses the peak
// detector and turns an attack of 20 ms into 5 ms.
constexpr StyleProfile kStyles[8] = {
    {kDetectorRms, 1.f, 1.f, 10.f, false, false},       // Clean
    {kDetectorFeedback, 1.f, 1.f, 10.f, false, false},  // Classic
    {kDetectorPeak, 0.25f, 1.f, 10.f, false, false},    // Punch
    {kDetectorRms, 1.f, 1.f, 5.f, true, false},         // Vocal
    {kDetectorRms, 1.f, 1.f, 3.f, true, false},         // Mastering
    {kDetectorFeedback, 2.f, 1.f, 10.f, true, false},   // Bus
    {kDetectorRms, 2.f, 1.f, 20.f, false, true},        // Opto
    {kDetectorPeak, 0.25f, 0.5f, 10.f, false, false},   // Pump
};

inline float clamp01(float v) { return std::min(1.f, std::max(0.f, v)); }

// Four frames of one channel in a vector: the scalar code's operations lane by lane.
using v4f = float __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));
using v2d = double __attribute__((vector_size(16)));

// memcpy because p need not be aligned to 16 bytes; offset audio buffers often are not.
inline v4f load4(const float* p)
{
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }
// Clears each lane's sign bit, which is what fabs does.
inline v4f abs4(v4f v) { return (v4f)((v4i)v & 0x7fffffff); }
// isfinite(v) ? v : 0.f
inline v4f finiteOrZero4(v4f v)
{
    // The comparison yields all ones or all zeros per lane, and the AND keeps or clears the value.
    // NaN compares false, so it becomes 0 like an infinity.
    return (v4f)((v4i)v & (abs4(v) <= std::numeric_limits<float>::max()));
}
// std::max(a, b) and std::min(a, b); without NaN, as here, a largest or smallest of many is the
// same value in any order.
inline v4f max4(v4f a, v4f b) { return a < b ? b : a; }
inline v4f min4(v4f a, v4f b) { return b < a ? b : a; }
inline float largest(v4f v) { return std::max(std::max(v[0], v[1]), std::max(v[2], v[3])); }
inline float smallest(v4f v) { return std::min(std::min(v[0], v[1]), std::min(v[2], v[3])); }
// double(v[i]) * double(v[i]) into q[0 .. 3]
inline void squares4(v4f v, double* q)
{
    // Widened to double before squaring, two lanes at a time. The square of a float is exact in
    // double, so the result equals the scalar loop's.
    v2d lo = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), v2d);
    v2d hi = __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), v2d);
    lo *= lo;
    hi *= hi;
    std::memcpy(q, &lo, sizeof lo);
    std::memcpy(q + 2, &hi, sizeof hi);
}

// One-pole coefficient for a time constant in ms; y += (x - y) * coef.
inline float timeCoef(float ms, double sampleRate)
{
    // A rate below 1 cannot give a usable coefficient, so 44100 takes its place.
    return dsp::onePoleCoef(ms, sampleRate < 1.0 ? 44100.0 : sampleRate);
}

}  // namespace

float staticCurveDb(float inputDb, float thresholdDb, float ratio, float kneeDb, float rangeDb)
{
    return curveDb(inputDb, thresholdDb, ratio, kneeDb, rangeDb);
}

// First stage of the chain, from sample to level. The mean square advances for every detector
// kind, so it is up to date when the style changes to an RMS one. The feedback kind does not use
// the sample for its result but returns the magnitude of the previous output.
inline float PlimbCompressorDetector::Level(float level, float feedbackLevel,
                                            const PlimbCompressorControls& c)
{
    float x = level;
    if (!std::isfinite(x)) x = 0.f;
    const float a = std::fabs(x);
    // One-pole average of the squared level: with a coefficient of 0.1, a step from 0 to 1 gives
    // 0.1 and then 0.19.
    meanSquare += (a * a - meanSquare) * c.rms;
    // A decay toward silence ends at 0 rather than at the smallest subnormal, where x - x * c
    // rounds back to x forever.
    if (!(meanSquare >= 1e-30f) || !std::isfinite(meanSquare)) meanSquare = 0.f;

    if (c.detector == kDetectorRms) return std::sqrt(meanSquare);
    if (c.detector == kDetectorFeedback)
        return std::isnan(feedbackLevel) ? 0.f : std::fabs(feedbackLevel);
    return a;
}

inline float PlimbCompressorDetector::LevelDb(float detected)
{
    // The floor of 1e-9 is -180 dB, so silence has a finite level instead of the logarithm of 0.
    return dsp::fastGainToDb(std::max(detected, 1e-9f));
}

// Moves the envelope, a gain in dB that is 0 or negative, toward the curve's target. A deeper
// target attacks at once and rearms the hold. A shallower one first uses up the hold, during which
// the envelope stands still, and only then releases.
inline float PlimbCompressorDetector::FollowDb(float levelDb, const PlimbCompressorControls& c)
{
    const float target = curveDb(levelDb, c.threshold, c.ratio, c.knee, c.range);
    if (envelopeDb > target) {
        envelopeDb += (target - envelopeDb) * c.attack;
        holdLeft = c.hold;
        if (overCount < kOverCountLimit) ++overCount;
    } else if (holdLeft > 0) {
        --holdLeft;
        if (overCount < kOverCountLimit) ++overCount;
    } else {
        // The longer the compression lasted, the slower the release: an overCount of 9600 lies
        // halfway between the fast and the slow coefficient, and from 19200 on the slow one
        // applies. A short peak therefore recovers quickly.
        const float k = c.autoRelease
                            ? c.fastRelease + (c.slowRelease - c.fastRelease) *
                                                  std::min(1.f, float(overCount) / kAutoReleaseSamples)
                            : c.release;
        envelopeDb += (target - envelopeDb) * k;
        // The count survives until the envelope is within 0.05 dB of rest, so peaks that follow
        // closely add up to a slower release.
        if (envelopeDb > -0.05f) overCount = 0;
    }
    // NaN and positive values end as no reduction, and -240 dB is the floor. The last step turns
    // tiny remainders into exactly 0, which GainOf tests for.
    if (std::isnan(envelopeDb) || envelopeDb > 0.f) envelopeDb = 0.f;
    if (envelopeDb < -240.f) envelopeDb = -240.f;
    if (envelopeDb > -1e-12f) envelopeDb = 0.f;
    return envelopeDb;
}

inline float PlimbCompressorDetector::GainOf(float envelopeDb)
{
    // An idle envelope is exactly 0, so audio below the threshold gets a gain of exactly 1 without
    // a conversion.
    if (envelopeDb == 0.f) return 1.f;
    const float g = dsp::fastDbToGain(envelopeDb);
    return std::isnan(g) ? 1.f : g;
}

// Runs the four stages for one sample. detectorSteps runs the same stages as loops over a slice,
// so a change to the chain has to be made in both.
float PlimbCompressorDetector::NextGain(float level, float feedbackLevel,
                                        const PlimbCompressorControls& c)
{
    return GainOf(FollowDb(LevelDb(Level(level, feedbackLevel, c)), c));
}

// Second-order Butterworth filter: alpha = sin(w) / sqrt(2) corresponds to a Q of 0.707, which
// puts the cutoff 3 dB down. Dividing by n makes the leading feedback coefficient 1, so it is not
// stored. The filter's history is left alone.
void Biquad::design(bool highPass, double frequency, double sampleRate)
{
    // Holds the cutoff between 10 Hz and 0.45 of the rate, 19845 Hz at 44100, below the Nyquist
    // frequency. If the bounds cross at a tiny rate, 10 Hz wins.
    const double f = std::max(10.0, std::min(0.45 * sampleRate, frequency));
    const double w = 2.0 * M_PI * f / sampleRate;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double n = 1.0 + alpha;
    if (highPass) {
        // b0 + b1 + b2 is 0, so a constant offset is removed entirely.
        b0 = b2 = (1.0 + cw) / (2.0 * n);
        b1 = -(1.0 + cw) / n;
    } else {
        // b0 + b1 + b2 equals 1 + a1 + a2, so the lowest frequencies pass at gain 1.
        b0 = b2 = (1.0 - cw) / (2.0 * n);
        b1 = (1.0 - cw) / n;
    }
    a1 = -2.0 * cw / n;
    a2 = (1.0 - alpha) / n;
}

struct Kernel::Impl {
    // Parameter slots. Targets cross threads; the rest belongs to the render thread.
    dsp::KernelParams<KMCompressorAddressLimit, KMCompressorParamInfoForAddress> params;
    // Read once per process call, so a block is bypassed as a whole or not at all.
    std::atomic<bool> bypassed{false};
    // Switches the loudness and mid/side meters; peaks, gain reduction and the block count go on
    // without it.
    std::atomic<bool> analysisMeters{true};
    // While false, the next slice recomputes the controls even if no parameter moved.
    bool controlsValid = false;

    // One set per detector. They differ only for an opto style, where each release follows its own
    // detector's depth.
    PlimbCompressorControls controls[2];
    // Left and right, or mid and side, depending on the detection; mono uses the first alone.
    PlimbCompressorDetector detectors[2];
    StyleProfile profile = kStyles[0];
    int style = 0;
    // Release time in ms after the style's scale, kept so that updateOptoRelease can derive new
    // coefficients from it every slice.
    float effectiveReleaseMs = 100.f;

    // Lookahead: L samples per channel, one shared write index, D samples of delay.
    std::vector<float> delay[2];
    // At least 1, so index 0 exists from construction on. The lookahead always stays below it.
    int delayLength = 1;
    int writeIndex = 0;
    int lookahead = 0;

    // Magnitudes of the last frame's compressed signal, with makeup but before the mix and output
    // gain. The feedback detector takes them as its input one frame later.
    float feedback[2] = {0.f, 0.f};

    // A gain that glides to its target, one step per frame. It has to land on the target exactly,
    // because render compares the two for equality to decide whether the step loops may run.
    struct Smoothed {
        float current = 1.f, target = 1.f;
        void advance(float coef)
        {
            current += (target - current) * coef;
            if (std::fabs(target - current) < 1e-9f) current = target;  // lands instead of creeping
        }
        void snap() { current = target; }
    };
    Smoothed inputGain, makeupGain, outputGain, wetMix, dryMix, dryGain, wetBoost;
    float smoothCoef = 1.f;

    Biquad highPass[2], lowPass[2];
    // The two filter flags also hold the previous state, from which computeControls sees that a
    // filter is being switched on.
    bool highPassOn = false, lowPassOn = false, listen = false;
    // At 0 each detector follows its own signal; at 1 both follow the louder one.
    float link = 1.f;
    int detection = kStereo;

    double rate = 44100.0;
    int maxFrames = 4096;

    dsp::LoudnessMeter loudness;

    // Meters shared with the reader.
    dsp::KernelLevels levels;
    // Deepest reduction since the last read. detectorDb, in contrast, holds the latest block's
    // value and is not reset by reading.
    std::atomic<float> gainReductionDb{0.f};
    std::atomic<float> detectorDb{-120.f};
    std::atomic<uint32_t> blocks{0};

    // Accumulators of one process call.
    struct Block {
        // Starts at 1, so a block without compression reports no reduction.
        float minGain = 1.f;
        float inPeak[2] = {0.f, 0.f};
        float outPeak[2] = {0.f, 0.f};
        // Negative until a frame has been rendered; process then leaves the published level as it
        // was.
        float detectorLevel = -1.f;
        double inSum[2] = {0.0, 0.0};
        double outSum[2] = {0.0, 0.0};
    };

    Impl()
    {
        delay[0].assign(1, 0.f);
        delay[1].assign(1, 0.f);
    }

    float v(uint32_t address) const { return params.current[address]; }

    bool updateParameters(int frames)
    {
        // Called before the flag is looked at: placed behind a short-circuit, the call could be
        // skipped and the parameters would miss these frames.
        const bool changed = params.update(frames);
        return changed || !controlsValid;
    }

    // Lets each release follow its detector's envelope as it stands at the start of the slice. The
    // factor runs from 0.5 at rest to 2 at 12 dB of reduction or more: with 100 ms and an envelope
    // of -6 dB the depth is 0.5 and r is 125 ms, with a fast release of 31.25 ms and a slow one of
    // 375 ms.
    void updateOptoRelease()
    {
        for (int k = 0; k < 2; ++k) {
            const float depth = std::min(detectors[k].envelopeDb / -12.f, 1.f);
            const float r = (0.5f + 1.5f * depth) * effectiveReleaseMs;
            controls[k].release = timeCoef(r, rate);
            controls[k].fastRelease = timeCoef(0.25f * r, rate);
            controls[k].slowRelease = timeCoef(3.f * r, rate);
        }
    }

    // Derives everything the render loops read from the current parameters. With snap the gains
    // jump to their targets, as reset wants after clearing the state; without it they glide there.
    void computeControls(bool snap)
    {
        // Adding 0.5 and truncating rounds to the nearest entry, and the clamp keeps the index
        // inside kStyles: 2.6 gives 3 and 9 gives 7.
        style = std::clamp(int(std::trunc(v(KMCompressorParamStyle) + 0.5f)), 0, 7);
        profile = kStyles[style];
        effectiveReleaseMs = v(KMCompressorParamRelease) * profile.releaseScale;

        PlimbCompressorControls& c = controls[0];
        c.attack = timeCoef(v(KMCompressorParamAttack) * profile.attackScale, rate);
        c.release = timeCoef(effectiveReleaseMs, rate);
        c.fastRelease = timeCoef(0.25f * effectiveReleaseMs, rate);
        c.slowRelease = timeCoef(3.f * effectiveReleaseMs, rate);
        const double r = rate < 1.0 ? 44100.0 : rate;
        // 1 - exp(-1 / window in samples): 10 ms at 48000 Hz are 480 samples and give about
        // 0.0021. A NaN becomes 1 below, which means no averaging.
        float rmsCoef = clamp01(float(1.0 - std::exp(-1.0 / (r * profile.rmsWindowMs * 0.001))));
        c.rms = std::isnan(rmsCoef) ? 1.f : rmsCoef;
        c.threshold = v(KMCompressorParamThreshold);
        // The style may reshape ratio and knee. This has to come before the automatic makeup,
        // which evaluates the curve with the resulting values.
        KMCompressorStyleCurve(style, v(KMCompressorParamRatio), v(KMCompressorParamKnee), &c.ratio,
                               &c.knee);
        c.range = v(KMCompressorParamRange);
        c.detector = profile.detector;
        c.autoRelease =
            (profile.autoReleaseForced || v(KMCompressorParamAutoRelease) >= 0.5f) ? 1 : 0;
        // Rounded to whole samples, since FollowDb counts them down: 10 ms at 48000 Hz are 480.
        c.hold = int32_t(std::trunc(v(KMCompressorParamHold) * rate / 1000.0 + 0.5));
        // Copied before the opto step, which then gives each detector its own release; a later
        // copy would overwrite the second one.
        controls[1] = c;
        if (profile.opto) updateOptoRelease();

        // Automatic makeup undoes the reduction that a 0 dB input would get. With threshold -20,
        // an effective ratio of 4, no knee and a wide range, the curve gives -15 dB, so 15 dB are
        // added and the makeup parameter is ignored.
        const float makeupDb = v(KMCompressorParamAutoGain) >= 0.5f
                                   ? -staticCurveDb(0.f, c.threshold, c.ratio, c.knee, c.range)
                                   : v(KMCompressorParamMakeup);
        makeupGain.target = dsp::fastDbToGain(makeupDb);
        inputGain.target = dsp::fastDbToGain(v(KMCompressorParamInputGain));
        outputGain.target = dsp::fastDbToGain(v(KMCompressorParamOutputGain));
        // Up to 100 % the mix crossfades; above that the dry share stays 0 and the excess deepens
        // the compression. 75 gives wet 0.75, dry 0.25 and boost 1, while 130 gives 1, 0 and 1.3.
        const float m = v(KMCompressorParamMix) * 0.01f;
        wetMix.target = std::min(1.f, m);
        dryMix.target = 1.f - std::min(1.f, m);
        wetBoost.target = std::max(1.f, m);
        // Off has to be exactly 0: converting -60 dB would leave a dry signal at 0.001.
        dryGain.target = v(KMCompressorParamDryGain) <= -59.99f
                             ? 0.f
                             : dsp::fastDbToGain(v(KMCompressorParamDryGain));
        if (snap) {
            for (Smoothed* s : {&inputGain, &makeupGain, &outputGain, &wetMix, &dryMix, &dryGain,
                                &wetBoost})
                s->snap();
        }

        // Whole samples, 5 ms at 48000 Hz being 240. A lookahead equal to the line's length would
        // read the sample just written, hence the limit one below.
        lookahead = std::clamp(int(std::trunc(rate * v(KMCompressorParamLookahead) / 1000.0 + 0.5)),
                               0, delayLength - 1);

        const bool hp = v(KMCompressorParamDetectorHighPass) >= 0.5f,
                   lp = v(KMCompressorParamDetectorLowPass) >= 0.5f;
        // A filter that was off has not seen the recent audio, so its old history is cleared when
        // it comes on. The comparison must precede the update of the flags below.
        if (hp && !highPassOn) highPass[0].clear(), highPass[1].clear();
        if (lp && !lowPassOn) lowPass[0].clear(), lowPass[1].clear();
        highPassOn = hp;
        lowPassOn = lp;
        for (int k = 0; k < 2; ++k) {
            // Redesigned whether on or off. Since design touches only coefficients, a running
            // filter keeps its history while the cutoff moves.
            highPass[k].design(true, v(KMCompressorParamDetectorHighPassFreq), rate);
            lowPass[k].design(false, v(KMCompressorParamDetectorLowPassFreq), rate);
        }

        listen = v(KMCompressorParamListenDetector) >= 0.5f;
        link = v(KMCompressorParamStereoLink) * 0.01f;
        detection = std::clamp(int(std::trunc(v(KMCompressorParamDetection) + 0.5f)), 0, 4);
        controlsValid = true;
    }

    // Forgets the audio so far: detectors, delay lines, feedback and filter history. Parameters,
    // gains and meters are not touched.
    void clearState()
    {
        for (PlimbCompressorDetector& d : detectors) d = PlimbCompressorDetector{};
        for (std::vector<float>& line : delay) std::fill(line.begin(), line.end(), 0.f);
        feedback[0] = feedback[1] = 0.f;
        for (Biquad* b : {&highPass[0], &highPass[1], &lowPass[0], &lowPass[1]}) b->clear();
        writeIndex = 0;
    }

    // Passes the input on with the lookahead's delay, so the latency is the same as when
    // compressing. The delay line keeps filling, which leaves recent audio in it when bypass ends.
    // No gain is applied here, not even the input gain.
    void renderBypassed(const float* const* in, float* const* out, int channels, int offset, int n)
    {
        for (int f = offset; f < offset + n; ++f) {
            for (int ch = 0; ch < channels; ++ch) {
                // Taken before the output is written, so a channel may be rendered in place.
                const float x = in[ch][f];
                delay[ch][size_t(writeIndex)] = x;
                out[ch][f] = lookahead > 0 ? delay[ch][size_t(readIndex())] : x;
            }
            if (++writeIndex >= delayLength) writeIndex = 0;
        }
    }

    int readIndex() const
    {
        // Wraps at most once because the lookahead is shorter than the line: with a length of 100,
        // a write index of 10 and a lookahead of 30, -20 becomes 80.
        int r = writeIndex - lookahead;
        return r < 0 ? r + delayLength : r;
    }

    // One frame's dry samples after the input gain (x) and the detector's signals (a, b: mid and
    // side when the detection asks for them, filtered when the filters are on).
    struct FrameIn {
        float x[2];
        float a, b;
    };

    // The input side of frame f: FrameIn, and the block's input meters and detector level.
    __attribute__((always_inline)) FrameIn frameInput(const float* const* in, int channels, int f,
                                                      int mode, Block& block)
    {
        const bool stereo = channels == 2;
        FrameIn r;
        // A non-finite sample counts as silence: one infinity would otherwise poison the mean
        // square and the delay line for good.
        for (int ch = 0; ch < channels; ++ch) {
            float s = in[ch][f];
            if (!std::isfinite(s)) s = 0.f;
            s *= inputGain.current;
            r.x[ch] = s;
            // Metered after the input gain, so the input meters show what the compressor works on.
            block.inPeak[ch] = std::max(block.inPeak[ch], std::fabs(s));
            block.inSum[ch] += double(s) * double(s);
        }
        // Mono fills both places with the same sample, so that the code after it needs no separate
        // mono form.
        if (!stereo) r.x[1] = r.x[0];

        float a = r.x[0], b = r.x[1];
        if (mode != kStereo) {
            // Halving here lets a plain sum and difference restore the channels: 0.8 and 0.2
            // become mid 0.5 and side 0.3, and 0.5 + 0.3 and 0.5 - 0.3 lead back.
            a = (r.x[0] + r.x[1]) * 0.5f;
            b = (r.x[0] - r.x[1]) * 0.5f;
        }
        if (highPassOn) {
            a = float(highPass[0].process(a));
            // The second filter does not run in mono; b is copied from a further down instead.
            if (stereo) b = float(highPass[1].process(b));
        }
        if (lowPassOn) {
            a = float(lowPass[0].process(a));
            if (stereo) b = float(lowPass[1].process(b));
        }
        if (!stereo) b = a;
        r.a = a;
        r.b = b;
        const float absA = std::fabs(a), absB = std::fabs(b);
        // Overwritten by each frame, so what is published is the level at the end of the block and
        // not its peak.
        block.detectorLevel = mode == kMid ? absA : mode == kSide ? absB : std::max(absA, absB);
        return r;
    }

    // The output side of frame f for the detectors' gains gA and gB: the gain, delay line, mix
    // and the block's output meters.
    __attribute__((always_inline)) void frameOutput(float* const* out, int channels, int f,
                                                    int mode, const FrameIn& in, float gA, float gB,
                                                    Block& block)
    {
        const bool stereo = channels == 2;
        float* const line0 = delay[0].data();
        float* const line1 = delay[1].data();
        // Taken before boost and makeup, so the meter shows the reduction the detectors asked for.
        block.minGain = std::min(block.minGain, std::min(gA, gB));

        const float boost = wetBoost.current;
        // Raising a gain to the power of boost multiplies its reduction in dB: at a mix of 130 %,
        // 10 dB become 13 dB. Gains of 1 skip the two costly calls, and the 1e-9 floor keeps the
        // logarithm finite.
        if (boost > 1.0001f) {
            if (gA < 1.f) gA = std::exp(boost * std::log(std::max(gA, 1e-9f)));
            if (gB < 1.f) gB = std::exp(boost * std::log(std::max(gB, 1e-9f)));
        }

        // The current sample is stored and an older one read back, while the gains come from the
        // current input. That is how the reduction can begin before a peak reaches the output.
        line0[writeIndex] = in.x[0];
        if (stereo) line1[writeIndex] = in.x[1];
        float d0 = in.x[0], d1 = in.x[1];
        if (lookahead > 0) {
            const int r = readIndex();
            d0 = line0[r];
            d1 = stereo ? line1[r] : d0;
        }

        // Applied after the boost, which would otherwise scale the makeup as well.
        gA *= makeupGain.current;
        gB *= makeupGain.current;

        float wet0, wet1, m = 0.f, s = 0.f;
        if (mode != kStereo) {
            m = (d0 + d1) * 0.5f;
            s = (d0 - d1) * 0.5f;
            wet0 = gA * m + gB * s;
            wet1 = gA * m - gB * s;
            feedback[0] = std::fabs(gA * m);
            feedback[1] = std::fabs(gB * s);
        } else {
            wet0 = gA * d0;
            wet1 = gB * d1;
            feedback[0] = std::fabs(gA * d0);
            feedback[1] = std::fabs(gB * d1);
        }
        // Cleared here because the next frame's detector reads it.
        if (!std::isfinite(feedback[0])) feedback[0] = 0.f;
        if (!std::isfinite(feedback[1])) feedback[1] = 0.f;

        float o[2];
        // Listening replaces the mix with the filtered detector signal, with no delay, makeup or
        // output gain. In mid detection a goes to both channels; in side detection b goes to the
        // left and -b to the right.
        if (listen) {
            if (mode == kStereo) {
                o[0] = in.a;
                o[1] = in.b;
            } else {
                const float mm = mode == kSide ? 0.f : in.a;
                const float ss = mode == kMid ? 0.f : in.b;
                o[0] = mm + ss;
                o[1] = mm - ss;
            }
        } else {
            // The dry gain adds to the mix's own dry share: a mix of 50 % with 0 dB of dry gain
            // passes 0.5 + 1 = 1.5 times the dry signal.
            const float dryPart = dryMix.current + dryGain.current;
            o[0] = (wet0 * wetMix.current + d0 * dryPart) * outputGain.current;
            o[1] = (wet1 * wetMix.current + d1 * dryPart) * outputGain.current;
        }
        for (int ch = 0; ch < channels; ++ch) {
            float y = o[ch];
            if (!std::isfinite(y)) y = 0.f;
            out[ch][f] = y;
            block.outPeak[ch] = std::max(block.outPeak[ch], std::fabs(y));
            block.outSum[ch] += double(y) * double(y);
        }
        // Moved once per frame, after both channels are done with it, because they share the
        // index.
        if (++writeIndex >= delayLength) writeIndex = 0;
    }

    // Picks the loop for one slice. renderFrames can handle every case; the step loops need gains
    // that stand still and no feedback detector, so that no frame depends on the output of the one
    // before it.
    void render(const float* const* in, float* const* out, int channels, int offset, int n,
                Block& block)
    {
        const bool stereo = channels == 2;
        // Mono has no side signal, so any detection setting is treated as stereo detection.
        const int mode = stereo ? detection : kStereo;
        // A smoother on its target stays there: advancing it adds 0.
        bool gliding = false;
        for (const Smoothed* s : {&inputGain, &makeupGain, &outputGain, &wetMix, &dryMix,
                                  &dryGain, &wetBoost})
            gliding = gliding || s->current != s->target;
        // At full link in stereo detection both detectors get the same level and feedback, so
        // from equal states they stay equal: detector 0 alone runs and detector 1 copies it.
        const bool linked = stereo && link == 1.f &&
                            (mode == kStereo || mode == kMidBiased || mode == kSideBiased) &&
                            sameState(detectors[0], detectors[1]) &&
                            sameControls(controls[0], controls[1]);
        const bool steps = !gliding && controls[0].detector != kDetectorFeedback &&
                           controls[1].detector != kDetectorFeedback;
        // renderStereoInSteps has no code for filters, listening, lookahead or boost, so each has
        // to be ruled out here. The boost limit is the one frameOutput tests.
        if (steps && channels == 2 && mode == kStereo && !highPassOn && !lowPassOn && !listen &&
            lookahead == 0 && !(wetBoost.current > 1.0001f))
            renderStereoInSteps(in, out, offset, n, linked, block);
        else if (steps)
            renderInSteps(in, out, channels, offset, n, mode, linked, block);
        else
            renderFrames(in, out, channels, offset, n, mode, linked, gliding, block);
        // The second detector did not run. The copy keeps the two equal, so the next slice can
        // link again, or run both from a correct state if the link has changed.
        if (linked) detectors[1] = detectors[0];
    }

    // Frame by frame: the feedback detector needs the previous frame's output, and gliding
    // smoothers change the gains every frame.
    void renderFrames(const float* const* in, float* const* out, int channels, int offset, int n,
                      int mode, bool linked, bool gliding, Block& block)
    {
        const bool stereo = channels == 2;
        for (int f = offset; f < offset + n; ++f) {
            // Advanced before the frame uses them. The flag holds for the whole slice, so the step
            // loops can take over from the next slice once every gain has landed.
            if (gliding)
                for (Smoothed* s : {&inputGain, &makeupGain, &outputGain, &wetMix, &dryMix,
                                    &dryGain, &wetBoost})
                    s->advance(smoothCoef);
            const FrameIn x = frameInput(in, channels, f, mode, block);
            const float absA = std::fabs(x.a), absB = std::fabs(x.b);
            float gA = 1.f, gB = 1.f;
            // The component that is not detected keeps a gain of 1, and its detector stands still.
            if (mode == kSide) {
                gB = detectors[1].NextGain(absB, feedback[1], controls[1]);
            } else if (mode == kMid) {
                gA = detectors[0].NextGain(absA, feedback[0], controls[0]);
            } else {
                const float peak = std::max(absA, absB);
                const float pMax = std::max(feedback[0], feedback[1]);
                // Each level is blended with the louder one: 0.2 and 0.8 at a link of 0.5 become
                // 0.5 and 0.8. The feedback values are blended in the same way.
                gA = detectors[0].NextGain((1.f - link) * absA + link * peak,
                                           (1.f - link) * feedback[0] + link * pMax, controls[0]);
                if (linked)
                    gB = gA;
                else
                    gB = stereo ? detectors[1].NextGain((1.f - link) * absB + link * peak,
                                                        (1.f - link) * feedback[1] + link * pMax,
                                                        controls[1])
                                : gA;
                // The square root halves the reduction in dB: a gain of 0.25, about -12 dB,
                // becomes 0.5, about -6 dB.
                if (mode == kSideBiased) gA = std::sqrt(gA);
                if (mode == kMidBiased) gB = std::sqrt(gB);
            }
            frameOutput(out, channels, f, mode, x, gA, gB, block);
        }
    }

    // Each detector in use over its n input levels in gains[d], which it replaces by its gains.
    void detectorSteps(float (&gains)[2][kSliceFrames], const bool (&uses)[2], int n)
    {
        // NextGain's stages as separate passes, each overwriting the buffer for the next one. The
        // feedback level is passed as 0, which holds only because render sends feedback detectors
        // elsewhere. Level and FollowDb carry state from sample to sample, so their passes must go
        // in order.
        for (int d = 0; d < 2; ++d) {
            if (!uses[d]) continue;
            PlimbCompressorDetector& detector = detectors[d];
            const PlimbCompressorControls& c = controls[d];
            float* g = gains[d];
            for (int k = 0; k < n; ++k) g[k] = detector.Level(g[k], 0.f, c);
            for (int k = 0; k < n; ++k) g[k] = PlimbCompressorDetector::LevelDb(g[k]);
            for (int k = 0; k < n; ++k) g[k] = detector.FollowDb(g[k], c);
            for (int k = 0; k < n; ++k) g[k] = PlimbCompressorDetector::GainOf(g[k]);
        }
    }

    // renderInSteps for the common stereo case (stereo detection, no detector filters, no
    // listening, no lookahead, no over-compression), its steps written so that the compiler
    // can run the frames of each side by side: the same values, and the sums of squares still
    // added frame after frame in order.
    void renderStereoInSteps(const float* const* in, float* const* out, int offset, int n,
                             bool linked, Block& block)
    {
        const float* const in0 = in[0] + offset;
        const float* const in1 = in[1] + offset;
        float x0[kSliceFrames], x1[kSliceFrames];
        double q0[kSliceFrames], q1[kSliceFrames];
        float gains[2][kSliceFrames];
        // When linked, the first detector serves both channels and the second is left alone.
        const bool uses[2] = {true, !linked};
        const float gainIn = inputGain.current, l = link;
        float peak0 = block.inPeak[0], peak1 = block.inPeak[1];
        int k = 0;
        {
            // Adding a scalar to a zero vector puts it in all four lanes.
            const v4f oneLessLink = v4f{} + (1.f - l), linkPart = v4f{} + l;
            v4f peaks0 = v4f{} + peak0, peaks1 = v4f{} + peak1;
            // Whole groups of four; the scalar loop after it takes the rest, so 30 frames are
            // seven groups and two single frames. Both loops must compute the same values.
            for (; k + 4 <= n; k += 4) {
                const v4f s0 = finiteOrZero4(load4(in0 + k)) * gainIn;
                const v4f s1 = finiteOrZero4(load4(in1 + k)) * gainIn;
                store4(x0 + k, s0);
                store4(x1 + k, s1);
                const v4f a0 = abs4(s0), a1 = abs4(s1);
                peaks0 = max4(peaks0, a0);
                peaks1 = max4(peaks1, a1);
                squares4(s0, q0 + k);
                squares4(s1, q1 + k);
                const v4f peak = max4(a0, a1);
                store4(gains[0] + k, oneLessLink * a0 + linkPart * peak);
                store4(gains[1] + k, oneLessLink * a1 + linkPart * peak);
            }
            // The four lanes hold separate maxima until they are joined here for the scalar loop
            // to go on with.
            peak0 = std::max(peak0, largest(peaks0));
            peak1 = std::max(peak1, largest(peaks1));
        }
        for (; k < n; ++k) {
            // A non-finite sample counts as silence (frameInput).
            const float s0 = (std::isfinite(in0[k]) ? in0[k] : 0.f) * gainIn;
            const float s1 = (std::isfinite(in1[k]) ? in1[k] : 0.f) * gainIn;
            x0[k] = s0;
            x1[k] = s1;
            const float a0 = std::fabs(s0), a1 = std::fabs(s1);
            peak0 = std::max(peak0, a0);
            peak1 = std::max(peak1, a1);
            q0[k] = double(s0) * double(s0);
            q1[k] = double(s1) * double(s1);
            const float peak = std::max(a0, a1);
            gains[0][k] = (1.f - l) * a0 + l * peak;
            gains[1][k] = (1.f - l) * a1 + l * peak;
        }
        block.inPeak[0] = peak0;
        block.inPeak[1] = peak1;
        // Sums kept per lane would round differently from the frame-by-frame loop, so the squares
        // are stored first and added here.
        for (k = 0; k < n; ++k) {
            block.inSum[0] += q0[k];
            block.inSum[1] += q1[k];
        }
        // The last frame's level, as frameInput leaves it. n is at least 1, since process makes no
        // empty slices.
        block.detectorLevel = std::max(std::fabs(x0[n - 1]), std::fabs(x1[n - 1]));

        detectorSteps(gains, uses, n);

        // The delay line holds the dry samples as frameOutput writes them, for a later lookahead.
        const int first = std::min(n, delayLength - writeIndex);
        // Two copies take care of the wrap: with a length of 100, a write index of 90 and 32
        // frames, 10 go to the end and 22 to the start, which leaves the index at 22. This needs a
        // line at least as long as the slice.
        std::memcpy(delay[0].data() + writeIndex, x0, sizeof(float) * size_t(first));
        std::memcpy(delay[1].data() + writeIndex, x1, sizeof(float) * size_t(first));
        std::memcpy(delay[0].data(), x0 + first, sizeof(float) * size_t(n - first));
        std::memcpy(delay[1].data(), x1 + first, sizeof(float) * size_t(n - first));
        writeIndex = n - first > 0 ? n - first : writeIndex + n;
        // Reached when the slice ends exactly at the end of the line and nothing was left to copy
        // to its start.
        if (writeIndex >= delayLength) writeIndex = 0;

        float* const out0 = out[0] + offset;
        float* const out1 = out[1] + offset;
        // Read once for the whole slice, which is correct because render sends only settled gains
        // here.
        const float makeup = makeupGain.current, wet = wetMix.current,
                    dryPart = dryMix.current + dryGain.current, gainOut = outputGain.current;
        float minGain = block.minGain, outPeak0 = block.outPeak[0], outPeak1 = block.outPeak[1];
        k = 0;
        {
            v4f minGains = v4f{} + minGain, peaks0 = v4f{} + outPeak0, peaks1 = v4f{} + outPeak1;
            for (; k + 4 <= n; k += 4) {
                // When linked, gains[1] still holds levels, because detectorSteps skipped it, so
                // it must not be read as a gain.
                const v4f gA = load4(gains[0] + k), gB = linked ? gA : load4(gains[1] + k);
                minGains = min4(minGains, min4(gA, gB));
                const v4f d0 = load4(x0 + k), d1 = load4(x1 + k);
                const v4f w0 = gA * makeup * d0, w1 = gB * makeup * d1;
                const v4f y0 = finiteOrZero4((w0 * wet + d0 * dryPart) * gainOut);
                const v4f y1 = finiteOrZero4((w1 * wet + d1 * dryPart) * gainOut);
                store4(out0 + k, y0);
                store4(out1 + k, y1);
                peaks0 = max4(peaks0, abs4(y0));
                peaks1 = max4(peaks1, abs4(y1));
                squares4(y0, q0 + k);
                squares4(y1, q1 + k);
            }
            minGain = std::min(minGain, smallest(minGains));
            outPeak0 = std::max(outPeak0, largest(peaks0));
            outPeak1 = std::max(outPeak1, largest(peaks1));
        }
        for (; k < n; ++k) {
            // The frames left over after the groups of four, with the same arithmetic and the same
            // rule for linked detectors.
            const float gA = gains[0][k], gB = linked ? gA : gains[1][k];
            minGain = std::min(minGain, std::min(gA, gB));
            const float w0 = gA * makeup * x0[k], w1 = gB * makeup * x1[k];
            const float o0 = (w0 * wet + x0[k] * dryPart) * gainOut;
            const float o1 = (w1 * wet + x1[k] * dryPart) * gainOut;
            const float y0 = std::isfinite(o0) ? o0 : 0.f, y1 = std::isfinite(o1) ? o1 : 0.f;
            out0[k] = y0;
            out1[k] = y1;
            outPeak0 = std::max(outPeak0, std::fabs(y0));
            outPeak1 = std::max(outPeak1, std::fabs(y1));
            q0[k] = double(y0) * double(y0);
            q1[k] = double(y1) * double(y1);
        }
        block.minGain = minGain;
        block.outPeak[0] = outPeak0;
        block.outPeak[1] = outPeak1;
        for (k = 0; k < n; ++k) {
            block.outSum[0] += q0[k];
            block.outSum[1] += q1[k];
        }
        // The previous output's magnitudes, as frameOutput leaves them.
        const float gA = gains[0][n - 1] * makeup;
        // Kept up to date although no detector here reads it: after a change to a feedback style,
        // the first frame starts from the real previous output.
        const float gB = (linked ? gains[0][n - 1] : gains[1][n - 1]) * makeup;
        feedback[0] = std::fabs(gA * x0[n - 1]);
        feedback[1] = std::fabs(gB * x1[n - 1]);
        if (!std::isfinite(feedback[0])) feedback[0] = 0.f;
        if (!std::isfinite(feedback[1])) feedback[1] = 0.f;
    }

    // The same operations on the same values as renderFrames, step by step over the slice: the
    // inputs of every frame, then each detector's levels, levels in dB, envelope and gains, then
    // the outputs. The detector's feedback input is not used (no feedback detector here), and the
    // gains stand still (no smoother glides), so no frame needs the one before it finished; the
    // maths library's logarithms and powers run in loops of their own, and the other loops keep
    // their values in registers instead of saving them around every call.
    void renderInSteps(const float* const* in, float* const* out, int channels, int offset, int n,
                       int mode, bool linked, Block& block)
    {
        const bool stereo = channels == 2;
        FrameIn x[kSliceFrames];
        float gains[2][kSliceFrames];
        // The first detector works in all modes but side; the second works in side detection and,
        // when not linked, in stereo and the biased modes.
        const bool uses[2] = {mode != kSide, mode == kSide || (mode != kMid && stereo && !linked)};
        for (int k = 0; k < n; ++k) {
            // Run in frame order, because the detector filters carry history. All inputs are read
            // before any output is written.
            x[k] = frameInput(in, channels, offset + k, mode, block);
            const float absA = std::fabs(x[k].a), absB = std::fabs(x[k].b);
            if (mode == kSide) {
                gains[1][k] = absB;
            } else if (mode == kMid) {
                gains[0][k] = absA;
            } else {
                const float peak = std::max(absA, absB);
                gains[0][k] = (1.f - link) * absA + link * peak;
                if (uses[1]) gains[1][k] = (1.f - link) * absB + link * peak;
            }
        }
        detectorSteps(gains, uses, n);
        for (int k = 0; k < n; ++k) {
            float gA = 1.f, gB = 1.f;
            if (mode == kSide) {
                gB = gains[1][k];
            } else if (mode == kMid) {
                gA = gains[0][k];
            } else {
                gA = gains[0][k];
                // An unused gains[1] was never filled, so mono and linked stereo take the first
                // detector's gain.
                gB = uses[1] ? gains[1][k] : gA;
                if (mode == kSideBiased) gA = std::sqrt(gA);
                if (mode == kMidBiased) gB = std::sqrt(gB);
            }
            // Also in frame order, since each call writes the delay line and moves the index on.
            frameOutput(out, channels, offset + k, mode, x[k], gA, gB, block);
        }
    }

    // Exact equality is intended, since only equal states stay equal on equal input. A NaN
    // compares unequal and just keeps the detectors running separately.
    static bool sameState(const PlimbCompressorDetector& a, const PlimbCompressorDetector& b)
    {
        return a.envelopeDb == b.envelopeDb && a.meanSquare == b.meanSquare &&
               a.holdLeft == b.holdLeft && a.overCount == b.overCount;
    }

    // Compared field by field, so a new control has to be added here, or render could link
    // detectors that behave differently.
    static bool sameControls(const PlimbCompressorControls& a, const PlimbCompressorControls& b)
    {
        return a.attack == b.attack && a.release == b.release && a.fastRelease == b.fastRelease &&
               a.slowRelease == b.slowRelease && a.rms == b.rms && a.threshold == b.threshold &&
               a.ratio == b.ratio && a.knee == b.knee && a.range == b.range &&
               a.detector == b.detector && a.autoRelease == b.autoRelease && a.hold == b.hold;
    }

    // Renders one block and then publishes its meters. The meters are gathered in a local Block
    // first, so the shared ones are updated once per call and not once per frame.
    void process(const float* const* inputs, float* const* outputs, int channels, int frames)
    {
        dsp::DenormalScope noDenormals;
        // Channels beyond the second are neither read nor written.
        const int nch = channels >= 2 ? 2 : 1;
        const bool bypass = bypassed.load(std::memory_order_relaxed);
        const float* inRight = nch == 2 ? inputs[1] : nullptr;
        const bool analysis = analysisMeters.load(std::memory_order_relaxed);
        // Stereo, the meters run in one pass after the block, the input's mid/side meter with
        // them unless the output overwrites the input.
        const bool onePass = !bypass && analysis && nch == 2 && frames > 0;
        // An output that shares memory with the input destroys it, so the input can be metered
        // afterwards only when the buffers are apart. Otherwise it is metered before the render.
        const bool inputKept = onePass && !dsp::buffersOverlap(inputs, outputs, nch, frames);
        float inMidSideGain = 1.f;
        if (!bypass && frames > 0 && analysis) {
            // One gain stands for the whole block here, so the parameter's target is used and not
            // the gliding value.
            const float inputGainDb =
                params.target[KMCompressorParamInputGain].load(std::memory_order_relaxed);
            inMidSideGain = dsp::fastDbToGain(inputGainDb);
            if (!inputKept)
                levels.inMidSide.publish(inputs[0], inRight, frames, rate, inMidSideGain);
        }

        Block block;
        for (int offset = 0; offset < frames;) {
            const int n = std::min(kSliceFrames, frames - offset);
            // Advances the parameters by exactly the frames about to be rendered. An opto style
            // needs new release times every slice even when no parameter moved; computeControls
            // already includes that step.
            if (updateParameters(n))
                computeControls(false);
            else if (profile.opto)
                updateOptoRelease();
            if (bypass)
                renderBypassed(inputs, outputs, nch, offset, n);
            else
                render(inputs, outputs, nch, offset, n, block);
            offset += n;
        }
        // A bypassed block publishes nothing, so peaks, reduction and the block count keep their
        // values.
        if (bypass) return;

        const float* outRight = nch == 2 ? outputs[1] : nullptr;
        if (onePass) {
            dsp::meterStereoBlock(loudness, nullptr, inputKept ? &levels.inMidSide : nullptr,
                                  inputs[0], inputs[1], inMidSideGain, levels.outMidSide,
                                  outputs[0], outputs[1], frames, rate);
        } else if (frames > 0 && analysis) {
            loudness.process(outputs[0], outRight, frames);
            levels.outMidSide.publish(outputs[0], outRight, frames, rate, 1.f);
        }
        levels.publish(block.inPeak, block.outPeak, block.inSum, block.outSum, nch, frames, rate);
        // Gains of 1e-6 and less are reported as -120 dB, which is what 1e-6 stands for.
        const float grDb = block.minGain > 1e-6f ? dsp::fastGainToDb(block.minGain) : -120.f;
        dsp::lowerTo(gainReductionDb, grDb);
        if (block.detectorLevel >= 0.f)
            detectorDb.store(dsp::fastGainToDb(std::max(block.detectorLevel, 1e-9f)),
                             std::memory_order_relaxed);
        blocks.fetch_add(1, std::memory_order_relaxed);
    }
};

Kernel::Kernel() : impl_(new Impl) {}

Kernel::~Kernel() { delete impl_; }

// Allocates the delay lines and ends with reset, so earlier audio is forgotten and the gains sit
// on their targets. A rate of 0 or less becomes 44100.
void Kernel::prepare(double sampleRate, int channels, int maxFrames)
{
    Impl& k = *impl_;
    k.rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    k.maxFrames = std::max(1, maxFrames);
    // Room for the longest lookahead (20 ms) beside one full block.
    k.delayLength = k.maxFrames + int(std::floor(0.02 * k.rate + 0.5)) + 1;
    // At 48000 Hz with blocks of 1024 frames the length is 1024 + 960 + 1 = 1985 samples.
    k.delay[0].assign(size_t(k.delayLength), 0.f);
    k.delay[1].assign(size_t(k.delayLength), 0.f);
    const double r = k.rate < 1.0 ? 44100.0 : k.rate;
    // Time constant of 5 ms for the gliding gains: 240 samples at 48000 Hz, a coefficient of about
    // 0.0042 per frame.
    k.smoothCoef = clamp01(float(1.0 - std::exp(-1.0 / (0.005 * r))));
    k.loudness.prepare(k.rate);
    reset();
}

void Kernel::reset()
{
    Impl& k = *impl_;
    // Cleared first, because the opto release worked out in computeControls depends on the
    // detectors' envelopes.
    k.clearState();
    k.updateParameters(0);
    k.computeControls(true);
}

void Kernel::setParameter(uint32_t address, float value) { impl_->params.set(address, value); }

float Kernel::parameter(uint32_t address) const { return impl_->params.get(address); }

void Kernel::rampParameter(uint32_t address, float value, uint32_t frames)
{
    const KMParamInfo* row = KMCompressorParamInfoForAddress(address);
    // An unknown address has no row and is ignored. The last argument is false for parameters with
    // a list of values, which have nothing between their entries to glide through.
    if (row && impl_->params.ramp(address, value, frames, row->valueCount == 0))
        impl_->controlsValid = false;
}

void Kernel::setBypass(bool bypassed) { impl_->bypassed.exchange(bypassed); }

bool Kernel::bypass() const { return impl_->bypassed.load(std::memory_order_relaxed); }

void Kernel::setAnalysisMeters(bool on) { impl_->analysisMeters.store(on, std::memory_order_relaxed); }

// Computed from the parameter's target and not from the render thread's lookahead, so a change
// shows before the next block is rendered. It is rounded and limited in the same way, so both
// agree once the change has arrived: 5 ms at 48000 Hz give 240.
int Kernel::latencySamples() const
{
    const Impl& k = *impl_;
    const double ms = k.params.target[KMCompressorParamLookahead].load(std::memory_order_relaxed);
    const int d = std::min(k.delayLength - 1, int(std::floor(k.rate * ms / 1000.0 + 0.5)));
    return d < 1 ? 0 : d;
}

double Kernel::sampleRate() const { return impl_->rate; }

void Kernel::process(const float* const* inputs, float* const* outputs, int channels, int frames)
{
    impl_->process(inputs, outputs, channels, frames);
}

// Reading the reduction and the block count also resets them, so two readers would take values
// from each other. The detector level and the loudness are only copied.
KMCompressorMeters Kernel::readMeters()
{
    Impl& k = *impl_;
    KMCompressorMeters m{};
    k.levels.read(m);
    m.gainReductionDb = dsp::take(k.gainReductionDb);
    m.detectorDb = k.detectorDb.load(std::memory_order_relaxed);
    m.momentary = k.loudness.momentary.load(std::memory_order_relaxed);
    m.shortTerm = k.loudness.shortTerm.load(std::memory_order_relaxed);
    // Read and zeroed in one atomic step, so a block that finishes meanwhile is counted in this
    // read or in the next one.
    m.blocks = k.blocks.exchange(0, std::memory_order_relaxed);
    return m;
}

}  // namespace ostrel::compressor
