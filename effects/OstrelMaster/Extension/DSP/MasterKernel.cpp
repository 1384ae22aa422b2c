/*
 * Runs the mastering chain on one or two channels, in stretches of at most 64 frames: input gain,
 * EQ, Glue, multiband, imager, limiter, output trim and dither, with meters and taps before and
 * after. Setters on other threads store the master's own values in atomics and raise a flag; the
 * render thread copies them at the start of a stretch. Values for the embedded kernels are passed
 * straight on to them. Meter readings travel back through atomics, which readMeters collects and
 * partly clears. prepare sets the rate, the coefficients and a clean state, and must not overlap
 * with process.
 */
#include "MasterKernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "CompressorKernel.h"
#include "KitDsp.h"
#include "LimiterKernel.h"
#include "LoudnessMeter.h"
#include "MasterProcessors.h"
#include "QKernel.h"
#include "QTapRing.h"
#include "TruePeakMeter.h"

namespace ostrel::master {

namespace {

// About 1.33 ms at 48 kHz. The scratch buffers have this length, so no stretch may be longer.
constexpr int kSubBlock = 64;  // frames; also the longest stretch between parameter pick-ups
// Must agree with q::kTapRingMask, which writeTap uses to wrap its positions.
constexpr uint32_t kTapFrames = q::kTapRingFrames;

// Through double, then rounded once to float.
inline float dbToGain(float db) { return float(dsp::dbToGain(double(db))); }

// NaN has to be caught first: std::clamp compares, every comparison with NaN is false, and the NaN
// would come back out. Infinities end at the row's limits.
inline float sanitize(const KMMasterParamInfo& row, float v) {
    if (std::isnan(v)) return row.defaultValue;
    return std::clamp(v, row.minValue, row.maxValue);
}

using dsp::lowerTo;
using dsp::raiseTo;

// The floor avoids the logarithm of zero and meets the curve without a jump, since a gain of 1e-10
// is -200 dB. NaN fails the comparison and gives -200 as well.
inline float toDb(float x) { return x > 1e-10f ? dsp::gainToDb(x) : -200.f; }

// Meter states decay through subnormals after the signal stops; flush them for the call.
using dsp::DenormalScope;

// A state of zero would stay zero for good, hence the nonzero seeds. Each other state leads to a
// nonzero one.
inline uint32_t xorshift(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

}  // namespace

// Plain members belong to the render thread, or to prepare and reset while it is idle. What other
// threads read or write here is atomic or goes through the embedded kernels.
struct Kernel::Impl {
    q::Kernel eq;
    compressor::Kernel glue;
    limiter::Kernel limiter;

    // Own parameters: raw values written by any thread, pulled into p by the render thread.
    std::atomic<float> raw[KMMasterOwnAddressLimit];
    // Starts raised so that the first pull takes place even if nothing was set.
    std::atomic<uint32_t> dirty{1};
    float p[KMMasterOwnAddressLimit] = {};
    float lastMeterReset = 0;

    // The Stereo Link and Detection values last asked for. In mid/side mode the Glue itself holds
    // 0 for both, so these are what parameter() reports and what returns when the mode ends.
    std::atomic<float> storedLink{100}, storedDetection{0};
    bool glueMidSide = false;  // render side

    std::atomic<bool> bypassed{false};
    std::atomic<double> rate{48000.0};
    int maxFrames = 4096;

    // The chain works in place here, so the caller's input is left alone and may share its buffers
    // with the output.
    float scratch[2][kSubBlock] = {};
    // The gain in force and the one it is heading for; ramp() moves the first to the second within
    // one stretch.
    float inGain = 1, inGainTarget = 1, trim = 1, trimTarget = 1;
    // Share of the way to each new squared sample for a mean with a 0.3 s time constant. At 48 kHz
    // that is 14400 frames, or about 0.0000694 per frame.
    double meterCoef = 1.0 - std::exp(-1.0 / (0.3 * 48000.0));

    dsp::Multiband multiband;
    // True while the multiband holds no old sound, so that its state is cleared once and not on
    // every stretch.
    bool multibandClean = true;
    dsp::MidSideStage midSide;
    plugins::brantel::Processor imager;

    // Fixed, distinct, nonzero seeds.
    uint32_t ditherState[2] = {0x9E3779B9u, 0x7F4A7C15u};
    // The last sample's error per channel, in steps of the target word length, carried from one
    // stretch to the next.
    double ditherError[2] = {0, 0};

    // Meters.
    std::atomic<float> inPeak[2]{}, outPeak[2]{};
    // Running mean squares, kept in double and used by the render thread. The square roots are
    // published in the atomics beside them.
    double inMs[2] = {}, outMs[2] = {};
    std::atomic<float> inRms[2]{}, outRms[2]{};
    double inMidSideMs[2] = {}, outMidSideMs[2] = {};
    std::atomic<float> inMidSidePeak[2]{}, outMidSidePeak[2]{};
    std::atomic<float> inMidSideRms[2]{}, outMidSideRms[2]{};
    std::atomic<float> bandGr[4]{};
    // Running means of left times right, left squared and right squared, from which the
    // correlation is formed.
    double cross = 0, corrL = 0, corrR = 0;
    std::atomic<float> correlation{1}, width{0}, monoLoss{0};
    dsp::LoudnessMeter outLoudness, inLoudness;
    dsp::TruePeakMeter truePeak;
    std::atomic<uint32_t> blocks{0};

    // Taps: input left, input right, output left, output right; one count for all four.
    std::unique_ptr<std::atomic<float>[]> ring[4];
    // Frames written so far. It may wrap at 2^32, because only the bits under the ring mask choose
    // a slot.
    std::atomic<uint32_t> tapCount{0};

    Impl() {
        // Nobody reads the embedded kernels' loudness, true-peak and mid/side meters.
        glue.setAnalysisMeters(false);
        // The master table has no rows for the three settings turned off below, so setParameter
        // cannot turn them on again. Dither inside the limiter would come before the output trim,
        // which would scale the samples off the grid.
        limiter.setAnalysisMeters(false);
        limiter.setParameter(KMLimiterParamDither, 0);
        limiter.setParameter(KMLimiterParamNoiseShaping, 0);
        limiter.setParameter(KMLimiterParamAudition, 0);
        // Addresses in the gaps between rows hold 0.
        for (int a = 0; a < KMMasterOwnAddressLimit; ++a) {
            const KMMasterParamInfo* row = KMMasterParamInfoForAddress(uint32_t(a));
            const float v = row ? row->defaultValue : 0.f;
            raw[a].store(v, std::memory_order_relaxed);
            p[a] = v;
        }
        // Starts equal to the current value so that the first pull does not count as a reset.
        lastMeterReset = p[KMMasterParamMeterReset];
        // Allocated here so that the render thread need not allocate.
        for (auto& r : ring) {
            r = std::make_unique<std::atomic<float>[]>(kTapFrames);
            for (uint32_t i = 0; i < kTapFrames; ++i) r[i].store(0.f, std::memory_order_relaxed);
        }
    }

    double sr() const { return rate.load(std::memory_order_relaxed); }

    // Acts only when the mode changes. Entering mid/side unlinks the Glue, since a linked detector
    // would let the mid channel drive the side; leaving it brings the stored values back.
    void applyGlueMode(bool on) {
        if (on == glueMidSide) return;
        glueMidSide = on;
        if (on) {
            glue.setParameter(KMCompressorParamStereoLink, 0);
            glue.setParameter(KMCompressorParamDetection, 0);
        } else {
            glue.setParameter(KMCompressorParamStereoLink,
                              storedLink.load(std::memory_order_relaxed));
            glue.setParameter(KMCompressorParamDetection,
                              storedDetection.load(std::memory_order_relaxed));
        }
    }

    void pullOwn() {
        // Acquire pairs with the release in setParameter, so a value stored before the flag went
        // up is visible here. The flag is lowered before the copy, so a write that lands during
        // the copy raises it again and is taken at the next pull.
        if (dirty.exchange(0, std::memory_order_acquire) == 0) return;
        for (int a = 0; a < KMMasterOwnAddressLimit; ++a)
            p[a] = raw[a].load(std::memory_order_relaxed);
        inGainTarget = dbToGain(p[KMMasterParamInput]);
        trimTarget = dbToGain(p[KMMasterParamOutputTrim]);
        // Switched off, the Glue and the limiter are bypassed but still run, because their delay
        // is part of the latency reported to the host.
        glue.setBypass(p[KMMasterParamGlueOn] < 0.5f);
        limiter.setBypass(p[KMMasterParamLimiterOn] < 0.5f);

        dsp::Multiband::Params mp;
        // Relies on the three crossover addresses being consecutive.
        for (int i = 0; i < 3; ++i) mp.crossoverHz[i] = p[KMMasterParamCrossover1 + i];
        mp.enabled = p[KMMasterParamMultibandOn] >= 0.5f;
        mp.imager = p[KMMasterParamImagerOn] >= 0.5f;
        mp.midSide = p[KMMasterParamMultibandStereoMode] >= 0.5f;
        for (int b = 0; b < KMMasterBandCount; ++b) {
            // Points at the band's first field; the field constants are offsets from there.
            const float* f = p + KMMasterBandAddress(b, 0);
            dsp::Multiband::Band& band = mp.bands[b];
            band.thresholdDb = f[KMMasterBandThreshold];
            band.ratio = f[KMMasterBandRatio];
            band.attackMs = f[KMMasterBandAttack];
            band.releaseMs = f[KMMasterBandRelease];
            band.gainDb = f[KMMasterBandGain];
            band.solo = f[KMMasterBandSolo] >= 0.5f;
            band.bypass = f[KMMasterBandBypass] >= 0.5f;
            // Percent to factor: 150 becomes 1.5.
            band.width = f[KMMasterBandWidth] * 0.01f;
            band.midGainDb = f[KMMasterBandMidGain];
            band.sideGainDb = f[KMMasterBandSideGain];
        }
        multiband.setParams(mp);
        imager.setTarget(plugins::brantel::imagerCoeffs(p[KMMasterParamImagerWidth],
                                                        p[KMMasterParamImagerBalance]));
        midSide.set(p[KMMasterParamImagerMidGain], p[KMMasterParamImagerSideGain],
                    p[KMMasterParamMonoBass] >= 0.5f, p[KMMasterParamMonoBassFrequency]);
        applyGlueMode(p[KMMasterParamGlueStereoMode] >= 0.5f);
        // Any change of value asks for a reset, whichever way it goes, so moving from 0 to 1 and
        // later back to 0 asks twice. The meters are only sent a request here.
        if (p[KMMasterParamMeterReset] != lastMeterReset) {
            lastMeterReset = p[KMMasterParamMeterReset];
            outLoudness.resetRequest.store(true, std::memory_order_release);
            inLoudness.resetRequest.store(true, std::memory_order_release);
            truePeak.resetRequest.store(true, std::memory_order_release);
        }
    }

    // The band widths belong to the imager but are applied inside the multiband, so that has to
    // run with its own switch off when the imager is on and a width is not 100 %. A width of
    // 100.005 still counts as 100.
    bool multibandNeeded() const {
        if (p[KMMasterParamMultibandOn] >= 0.5f) return true;
        if (p[KMMasterParamImagerOn] < 0.5f) return false;
        for (int b = 0; b < KMMasterBandCount; ++b)
            if (std::fabs(p[KMMasterBandAddress(b, KMMasterBandWidth)] - 100.f) > 0.01f)
                return true;
        return false;
    }

    // Changes gain in a straight line across the stretch to avoid clicks. From 1 to 0.5 over 64
    // frames the step is -0.0078125: the first frame gets 0.9921875 and the last 0.5. frames must
    // be above zero once the gain has to move.
    static void ramp(float* const* ch, int n, int frames, float& current, float target) {
        if (current == target) {
            if (current != 1.f)
                for (int c = 0; c < n; ++c)
                    for (int i = 0; i < frames; ++i) ch[c][i] *= current;
            return;
        }
        const float step = (target - current) / float(frames);
        float g = current;
        for (int i = 0; i < frames; ++i) {
            g += step;
            for (int c = 0; c < n; ++c) ch[c][i] *= g;
        }
        // Assigned rather than taken from g, whose rounding error would make the equality test
        // above fail next time.
        current = target;
    }

    // The peak is the largest magnitude in this stretch; the RMS comes from the running mean. A
    // steady full-scale sine settles at a mean square of 0.5 and reads about 0.707.
    void meterChannels(float* const* ch, int n, int frames, double ms[2],
                       std::atomic<float> peaks[2], std::atomic<float> rms[2]) {
        float peak[2] = {0, 0};
        const double c = meterCoef;
        for (int k = 0; k < n; ++k) {
            double m = ms[k];
            float pk = 0;
            for (int i = 0; i < frames; ++i) {
                const double x = ch[k][i];
                m += (x * x - m) * c;
                pk = std::max(pk, std::fabs(ch[k][i]));
            }
            ms[k] = m;
            peak[k] = pk;
        }
        // Mono shows the same reading on both sides.
        if (n == 1) {
            ms[1] = ms[0];
            peak[1] = peak[0];
        }
        for (int k = 0; k < 2; ++k) {
            raiseTo(peaks[k], peak[k]);
            rms[k].store(float(std::sqrt(std::max(ms[k], 0.0))), std::memory_order_relaxed);
        }
    }

    void meterMidSide(const float* left, const float* right, int frames, double meanSquares[2],
                      std::atomic<float> peaks[2], std::atomic<float> rms[2]) {
        // A missing right channel counts as equal to the left, so mid is the signal and side is
        // zero. With left 1 and right 0, both are 0.5.
        if (!right) right = left;
        const double c = meterCoef;
        double m = meanSquares[0], s = meanSquares[1];
        float pm = 0, ps = 0;
        for (int i = 0; i < frames; ++i) {
            const double mid = (double(left[i]) + right[i]) * 0.5;
            const double side = (double(left[i]) - right[i]) * 0.5;
            m += (mid * mid - m) * c;
            s += (side * side - s) * c;
            pm = std::max(pm, float(std::fabs(mid)));
            ps = std::max(ps, float(std::fabs(side)));
        }
        meanSquares[0] = m;
        meanSquares[1] = s;
        raiseTo(peaks[0], pm);
        raiseTo(peaks[1], ps);
        rms[0].store(float(std::sqrt(std::max(m, 0.0))), std::memory_order_relaxed);
        rms[1].store(float(std::sqrt(std::max(s, 0.0))), std::memory_order_relaxed);
    }

    // TPDF dither to `bits`, with first-order error feedback when noiseShaping is on. The error
    // fed back is held to +-2 steps on every sample: after a clipped sample the raw error is as
    // large as the overload, and fed back it would pin the following samples to the rail.
    void applyDither(float* samples, int frames, int channel, int bits, bool noiseShaping) {
        // Steps from zero to full scale: 32768 for 16 bits, 8388608 for 24.
        const double F = std::ldexp(1.0, bits - 1);
        uint32_t& state = ditherState[channel];
        double e = ditherError[channel];
        for (int i = 0; i < frames; ++i) {
            // The sum of two independent uniform draws, each within half a step either way, has a
            // triangular spread of up to one step either way.
            const uint32_t u1 = xorshift(state);
            const uint32_t u2 = xorshift(state);
            const double g = double(samples[i]) * F - (noiseShaping ? e : 0.0);
            double h = std::round(g + (double(u2) * 0x1p-32 - 0.5) + (double(u1) * 0x1p-32 - 0.5));
            // The top code is one step below full scale: at 16 bits an input of 1.0 ends at 32767
            // / 32768 at most.
            h = std::clamp(h, -F, F - 1);
            samples[i] = float(h / F);
            // For example, g = 40000 at 16 bits gives h = 32767 and a raw error of -7233, held to
            // -2. With shaping off the error is zeroed, so none is left over when shaping comes
            // on.
            e = noiseShaping ? std::clamp(h - g, -2.0, 2.0) : 0.0;
        }
        ditherError[channel] = e;
    }

    // Writes one pair of rings at the current count without advancing it, so the input and output
    // taps of a stretch land on the same positions. render() advances the count after both.
    void writeTap(int first, const float* left, const float* right, int frames) {
        if (!right) right = left;
        const uint32_t w = tapCount.load(std::memory_order_relaxed);  // this thread writes it
        std::atomic<float>* l = ring[first].get();
        std::atomic<float>* r = ring[first + 1].get();
        for (int i = 0; i < frames; ++i) {
            const uint32_t at = (w + uint32_t(i)) & q::kTapRingMask;
            l[at].store(left[i], std::memory_order_release);
            r[at].store(right[i], std::memory_order_release);
        }
    }

    // Halving on the way in makes the plain sum and difference on the way out restore the
    // channels: left 0.8 and right 0.2 become mid 0.5 and side 0.3, then 0.8 and 0.2 again. Mono
    // skips the conversion.
    void runGlue(float* left, float* right, int n, int frames) {
        float* ch[2] = {left, right};
        if (n == 2 && glueMidSide) {
            for (int i = 0; i < frames; ++i) {
                const float l = left[i], r = right[i];
                left[i] = (l + r) * 0.5f;
                right[i] = (l - r) * 0.5f;
            }
            glue.process(ch, ch, 2, frames);
            for (int i = 0; i < frames; ++i) {
                const float m = left[i], s = right[i];
                left[i] = m + s;
                right[i] = m - s;
            }
        } else {
            glue.process(ch, ch, n, frames);
        }
    }

    void render(float* left, float* right, int n, int frames) {
        float* ch[2] = {left, right};
        // In mono the second scratch channel is not loaded, so the meters get null and must not
        // read it.
        const float* inR = n == 2 ? right : nullptr;

        ramp(ch, n, frames, inGain, inGainTarget);
        // The input meters and tap come after the input gain, so they show what the chain
        // receives.
        meterChannels(ch, n, frames, inMs, inPeak, inRms);
        meterMidSide(left, inR, frames, inMidSideMs, inMidSidePeak, inMidSideRms);
        inLoudness.process(left, inR, frames);
        writeTap(0, left, inR, frames);

        if (p[KMMasterParamEqOn] >= 0.5f) eq.process(ch, ch, n, frames);
        runGlue(left, right, n, frames);

        if (multibandNeeded()) {
            float gr[4] = {0, 0, 0, 0};
            multiband.process(left, n == 2 ? right : nullptr, n, frames, gr);
            for (int j = 0; j < 4; ++j) lowerTo(bandGr[j], gr[j]);
            // Once it has run, the multiband holds sound in its state. It is cleared on the first
            // stretch that does not need it, so old sound is not heard when it returns.
            multibandClean = false;
        } else if (!multibandClean) {
            multiband.clear();
            multibandClean = true;
        }

        // Mid/side gains and mono bass come before width and balance. All of them need two
        // channels, so mono passes by.
        if (n == 2 && p[KMMasterParamImagerOn] >= 0.5f) {
            if (midSide.active()) midSide.process(left, right, frames);
            imager.process(left, right, left, right, frames);
        }

        limiter.process(ch, ch, n, frames);
        // The trim follows the limiter, and its range ends at 0 dB, so it can only lower the
        // limited level.
        ramp(ch, n, frames, trim, trimTarget);

        // Rounds the stored float to an index: 0 off, 1 for 16 bits, 2 for 24. Dither follows
        // every gain change because scaling afterwards would take the samples off the grid.
        const int ditherChoice = int(p[KMMasterParamDither] + 0.5f);
        if (ditherChoice > 0) {
            const int bits = ditherChoice == 1 ? 16 : 24;
            for (int c = 0; c < n; ++c)
                applyDither(ch[c], frames, c, bits, p[KMMasterParamNoiseShaping] >= 0.5f);
        }

        meterChannels(ch, n, frames, outMs, outPeak, outRms);
        if (n == 2) {
            const double c = meterCoef;
            for (int i = 0; i < frames; ++i) {
                const double l = left[i], r = right[i];
                cross += (l * r - cross) * c;
                corrL += (l * l - corrL) * c;
                corrR += (r * r - corrR) * c;
            }
            // Identical channels give 1 and inverted ones -1. In near silence the quotient would
            // mean nothing, so it reads 1.
            const double d = std::sqrt(corrL * corrR);
            correlation.store(d > 1e-12 ? float(std::clamp(cross / d, -1.0, 1.0)) : 1.f,
                              std::memory_order_relaxed);
        } else {
            correlation.store(1.f, std::memory_order_relaxed);
        }
        meterMidSide(left, inR, frames, outMidSideMs, outMidSidePeak, outMidSideRms);
        {
            const double m = outMidSideMs[0], s = outMidSideMs[1];
            float w = 0, loss = 0;
            // Width is the side's share of the energy, and the loss is how far mid alone falls
            // below the total. Sound on the left only has equal mid and side energy: width 0.5,
            // loss about -3 dB. The 1e-30 floor keeps the logarithm finite when there is no mid at
            // all.
            if (m + s > 1e-12) {
                w = float(s / (m + s));
                loss = float(10.0 * std::log10(std::max(1e-30, m) / (m + s)));
            }
            width.store(w, std::memory_order_relaxed);
            monoLoss.store(loss, std::memory_order_relaxed);
        }
        outLoudness.process(left, inR, frames);
        truePeak.process(left, inR, frames);
        writeTap(2, left, inR, frames);
        // Advanced with release once all four rings are written, so a reader that acquires the
        // count finds those frames in place.
        tapCount.store(tapCount.load(std::memory_order_relaxed) + uint32_t(frames),
                       std::memory_order_release);

        // Comes after the meters and the output tap, which therefore show the master and not the
        // monitored signal. What is chosen here does reach the output.
        const int monitor = int(p[KMMasterParamMonitor] + 0.5f);
        if (n == 2 && frames > 0 && monitor != 0) {
            for (int i = 0; i < frames; ++i) {
                const float l = left[i], r = right[i];
                float v;
                switch (monitor) {
                    case 4: v = r; break;
                    case 3: v = l; break;
                    case 2: v = (l - r) * 0.5f; break;
                    // Mid (1) and Mono (5) are the same half sum.
                    default: v = (l + r) * 0.5f; break;
                }
                left[i] = right[i] = v;
            }
        }
    }

    // Non-finite samples enter as silence, so no meter or filter state can turn NaN.
    static void load(float* to, const float* from, int frames) {
        // Half of a stretch may be bad and the rest still plays, as each sample is tested by
        // itself.
        for (int i = 0; i < frames; ++i) to[i] = std::isfinite(from[i]) ? from[i] : 0.f;
    }

    void process(const float* const* in, float* const* out, int channels, int frames) {
        DenormalScope flush;
        // Channels past the second are neither read nor written.
        const int n = channels >= 2 ? 2 : 1;
        const int chunk = std::min(maxFrames, kSubBlock);
        if (!bypassed.load(std::memory_order_relaxed)) {
            for (int done = 0; done < frames;) {
                // The last stretch is shorter: 150 frames run as 64, 64 and 22. Parameters are
                // pulled for each stretch.
                const int m = std::min(chunk, frames - done);
                pullOwn();
                for (int c = 0; c < n; ++c) load(scratch[c], in[c] + done, m);
                render(scratch[0], scratch[1], n, m);
                for (int c = 0; c < n; ++c) std::copy(scratch[c], scratch[c] + m, out[c] + done);
                done += m;
            }
            // Counts calls, not stretches. Bypassed calls are not counted, and they leave the
            // master's meters and taps as they were.
            blocks.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // Bypassed: only the Glue and the limiter run, both bypassed, for their delay lines; the
        // output stays time-aligned with the processed sound.
        pullOwn();
        for (int done = 0; done < frames;) {
            const int m = std::min(chunk, frames - done);
            for (int c = 0; c < n; ++c) load(scratch[c], in[c] + done, m);
            // The user's own switches are saved and put back for each stretch, so leaving bypass
            // finds them unchanged.
            const bool glueWas = glue.bypass(), limiterWas = limiter.bypass();
            glue.setBypass(true);
            limiter.setBypass(true);
            runGlue(scratch[0], scratch[1], n, m);
            float* ch[2] = {scratch[0], scratch[1]};
            limiter.process(ch, ch, n, m);
            glue.setBypass(glueWas);
            limiter.setBypass(limiterWas);
            for (int c = 0; c < n; ++c) std::copy(scratch[c], scratch[c] + m, out[c] + done);
            done += m;
        }
    }

    // Clears the sound held in each stage and puts the gains on their targets, so the next stretch
    // starts without a ramp. The dither generators run on, and the loudness and true-peak meters
    // are not touched.
    void resetState() {
        eq.reset();
        glue.reset();
        limiter.reset();
        multiband.clear();
        multibandClean = true;
        midSide.clear();
        imager.reset(imager.target());
        inGain = inGainTarget;
        trim = trimTarget;
        ditherError[0] = ditherError[1] = 0;
        inMs[0] = inMs[1] = outMs[0] = outMs[1] = 0;
        cross = corrL = corrR = 0;
        for (int k = 0; k < 2; ++k) inMidSideMs[k] = outMidSideMs[k] = 0;
    }

    void prepare(double sampleRate, int channels, int frames) {
        // Zero, negative and NaN rates all fail this test and fall back to 48 kHz.
        const double fs = sampleRate > 0 ? sampleRate : 48000.0;
        rate.store(fs, std::memory_order_relaxed);
        maxFrames = std::max(1, frames);
        const int n = std::clamp(channels, 1, 2);
        eq.prepare(fs, n, maxFrames);
        glue.prepare(fs, n, maxFrames);
        limiter.prepare(fs, n, maxFrames);
        multiband.prepare(fs);
        midSide.prepare(fs);
        outLoudness.prepare(fs);
        inLoudness.prepare(fs);
        truePeak.prepare(fs);
        meterCoef = 1.0 - std::exp(-1.0 / (0.3 * fs));
        // Forces a full pull after the stages know their rate. It has to come before resetState,
        // which takes the gain targets it computes. The flag is raised again afterwards so that
        // the next process call pulls once more.
        dirty.store(1, std::memory_order_relaxed);
        pullOwn();
        dirty.store(1, std::memory_order_relaxed);
        resetState();
    }
};

Kernel::Kernel() : impl_(new Impl) {}
Kernel::~Kernel() { delete impl_; }

void Kernel::prepare(double sampleRate, int channels, int maxFrames) {
    impl_->prepare(sampleRate, channels, maxFrames);
}

void Kernel::reset() { impl_->resetState(); }

// Clamps the value, then picks the owner by address, testing the highest offset first. This relies
// on the offsets rising from EQ to Glue to limiter, with the master's own addresses below them
// all.
void Kernel::setParameter(uint32_t address, float value) {
    const KMMasterParamInfo* row = KMMasterParamInfoForAddress(address);
    if (!row) return;
    const float v = sanitize(*row, value);
    Impl& k = *impl_;
    if (address >= KMMasterLimiterOffset) {
        k.limiter.setParameter(address - KMMasterLimiterOffset, v);
    } else if (address >= KMMasterGlueOffset) {
        const uint32_t a = address - KMMasterGlueOffset;
        // Stored in either mode, so that parameter() returns what was set.
        if (a == KMCompressorParamStereoLink || a == KMCompressorParamDetection) {
            (a == KMCompressorParamStereoLink ? k.storedLink : k.storedDetection)
                .store(v, std::memory_order_relaxed);
            // In mid/side mode the Glue runs unlinked; the value waits for the mode to end.
            if (k.raw[KMMasterParamGlueStereoMode].load(std::memory_order_relaxed) >= 0.5f) return;
        }
        k.glue.setParameter(a, v);
    } else if (address >= KMMasterEQOffset) {
        k.eq.setParameter(address - KMMasterEQOffset, v);
    } else {
        // The value must be stored before the flag is raised with release, or the render thread
        // could lower the flag and still read the old value.
        k.raw[address].store(v, std::memory_order_relaxed);
        k.dirty.store(1, std::memory_order_release);
    }
}

float Kernel::parameter(uint32_t address) const {
    const KMMasterParamInfo* row = KMMasterParamInfoForAddress(address);
    if (!row) return 0;
    const Impl& k = *impl_;
    if (address >= KMMasterLimiterOffset)
        return k.limiter.parameter(address - KMMasterLimiterOffset);
    // These two tests must come before the general Glue branch, which would return the 0 that
    // mid/side mode puts there. An unknown address reads as 0.
    if (address == KMMasterGlueAddress(KMCompressorParamStereoLink))
        return k.storedLink.load(std::memory_order_relaxed);
    if (address == KMMasterGlueAddress(KMCompressorParamDetection))
        return k.storedDetection.load(std::memory_order_relaxed);
    if (address >= KMMasterGlueOffset) return k.glue.parameter(address - KMMasterGlueOffset);
    if (address >= KMMasterEQOffset) return k.eq.parameter(address - KMMasterEQOffset);
    return k.raw[address].load(std::memory_order_relaxed);
}

// Only the embedded kernels ramp over the given frames. The master's own parameters and the two
// stored Glue values are set at once, though input gain and output trim are still smoothed over
// one stretch by ramp().
void Kernel::rampParameter(uint32_t address, float value, uint32_t frames) {
    const KMMasterParamInfo* row = KMMasterParamInfoForAddress(address);
    if (!row) return;
    const float v = sanitize(*row, value);
    Impl& k = *impl_;
    if (address >= KMMasterLimiterOffset)
        k.limiter.rampParameter(address - KMMasterLimiterOffset, v, frames);
    else if (address == KMMasterGlueAddress(KMCompressorParamStereoLink) ||
             address == KMMasterGlueAddress(KMCompressorParamDetection))
        setParameter(address, v);
    else if (address >= KMMasterGlueOffset)
        k.glue.rampParameter(address - KMMasterGlueOffset, v, frames);
    else if (address >= KMMasterEQOffset)
        k.eq.rampParameter(address - KMMasterEQOffset, v, frames);
    else
        setParameter(address, v);
}

void Kernel::setBypass(bool bypassed) { impl_->bypassed.exchange(bypassed); }
bool Kernel::bypass() const { return impl_->bypassed.load(std::memory_order_relaxed); }

// Both stages run on each stretch, bypassed or not, so both delays count whatever the switches
// say.
int Kernel::latencySamples() const {
    return impl_->glue.latencySamples() + impl_->limiter.latencySamples();
}

double Kernel::sampleRate() const { return impl_->sr(); }

void Kernel::process(const float* const* in, float* const* out, int channels, int frames) {
    impl_->process(in, out, channels, frames);
}

// Meant for one reader: peaks, band gain reduction and the block count go back to zero as they are
// read, so a second reader would take part of them. RMS, loudness, correlation and width are read
// without clearing.
KMMasterMeters Kernel::readMeters() {
    Impl& k = *impl_;
    KMMasterMeters m{};
    for (int c = 0; c < 2; ++c) {
        m.inPeak[c] = k.inPeak[c].exchange(0, std::memory_order_relaxed);
        m.outPeak[c] = k.outPeak[c].exchange(0, std::memory_order_relaxed);
        m.inRms[c] = k.inRms[c].load(std::memory_order_relaxed);
        m.outRms[c] = k.outRms[c].load(std::memory_order_relaxed);
        m.inMsPeak[c] = k.inMidSidePeak[c].exchange(0, std::memory_order_relaxed);
        m.outMsPeak[c] = k.outMidSidePeak[c].exchange(0, std::memory_order_relaxed);
        m.inMsRms[c] = k.inMidSideRms[c].load(std::memory_order_relaxed);
        m.outMsRms[c] = k.outMidSideRms[c].load(std::memory_order_relaxed);
    }
    m.width = k.width.load(std::memory_order_relaxed);
    m.monoLossDb = k.monoLoss.load(std::memory_order_relaxed);
    m.glueGrDb = k.glue.readMeters().gainReductionDb;
    m.limiterGrDb = k.limiter.readMeters().gainReductionDb;
    for (int j = 0; j < 4; ++j) m.bandGrDb[j] = k.bandGr[j].exchange(0, std::memory_order_relaxed);
    m.truePeakDb = toDb(k.truePeak.peak.exchange(0, std::memory_order_relaxed));
    // The highest peak is only read, so it outlasts this call, unlike the peak above.
    m.truePeakMaxDb = toDb(k.truePeak.maxPeak.load(std::memory_order_relaxed));
    m.momentary = k.outLoudness.momentary.load(std::memory_order_relaxed);
    m.shortTerm = k.outLoudness.shortTerm.load(std::memory_order_relaxed);
    m.integrated = k.outLoudness.integrated.load(std::memory_order_relaxed);
    m.range = k.outLoudness.range.load(std::memory_order_relaxed);
    m.inShortTermLufs = k.inLoudness.shortTerm.load(std::memory_order_relaxed);
    m.correlation = k.correlation.load(std::memory_order_relaxed);
    m.blocks = k.blocks.exchange(0, std::memory_order_relaxed);
    return m;
}

size_t Kernel::copyTap(bool output, float* left, float* right, size_t maxFrames) const {
    const Impl& k = *impl_;
    // Rings 0 and 1 hold the input pair, 2 and 3 the output pair.
    const int first = output ? 2 : 0;
    return q::tapRingCopy(k.ring[first].get(), k.ring[first + 1].get(), k.tapCount, left, right,
                          maxFrames);
}

}  // namespace ostrel::master
