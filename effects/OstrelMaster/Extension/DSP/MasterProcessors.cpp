/*
 * Implements three stereo processors plus the filters they run on: a four-band compressor with
 * per-band mid/side gains, a mid/side gain stage that can make the low end mono, and a smoothed
 * 3-stage stereo matrix. The first two design their crossovers from two cascaded biquads per
 * branch and keep filter and gain state between calls, so blocks must arrive in order. For both,
 * the sample rate comes first through prepare, then the parameters, then audio, since coefficients
 * and time constants are computed from the rate. The multiband splits a chunk into bands and then
 * applies gains frame by frame, through a four-lane vector path where possible and a scalar path
 * for the rest.
 */
#include "MasterProcessors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "LibmLanes.h"

namespace ostrel::plugins::plimb::dyndsp {

// Writes coefficients only, so a running filter keeps its state across a redesign. Type 0 gives a
// low-pass, other types a high-pass. At a quarter of the sample rate with q 0.7071, cw is 0 and a0
// is 1.7071, so the low-pass gets b0 = 0.2929, b1 = 0.5858, a1 = 0, a2 = 0.1716 and unity gain at
// DC.
void Biquad::design(double sampleRate, double frequency, double q, int type) {
    // Holding the frequency below Nyquist keeps w under pi, where the sine, and with it alpha, is
    // positive.
    const double f = frequency < 10 ? 10.0 : std::min(frequency, 0.45 * sampleRate);
    const double w = 2.0 * M_PI * f / sampleRate;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * std::max(0.05, q));
    const double a0 = 1.0 + alpha;
    if (type == 0) {
        b0 = b2 = (1.0 - cw) / 2.0 / a0;
        b1 = (1.0 - cw) / a0;
    } else {
        b0 = b2 = (1.0 + cw) / 2.0 / a0;
        b1 = -(1.0 + cw) / a0;
    }
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
}

// Two Butterworth sections in series make each branch a fourth-order Linkwitz-Riley filter: both
// branches are 6 dB down at the crossover and their sum has a flat magnitude, with only the phase
// changed.
void Crossover::set(double sampleRate, double frequency) {
    const double q = 1.0 / std::sqrt(2.0);
    for (Biquad& b : low) b.design(sampleRate, frequency, q, 0);
    for (Biquad& b : high) b.design(sampleRate, frequency, q, 1);
}

}  // namespace ostrel::plugins::plimb::dyndsp

namespace ostrel::dsp {

namespace {
inline float dbToGain(float db) { return float(std::pow(10.0, double(db) / 20.0)); }
// Returns the share of the old value kept per sample. 10 ms at 48000 Hz is 480 samples, giving
// exp(-1/480), about 0.9979. The 0.001 ms floor avoids a division by zero.
inline float onePole(float ms, double rate) {
    return float(std::exp(-1.0 / (std::max(0.001, double(ms)) * 0.001 * rate)));
}
// Replaces NaN with 0; other values are just narrowed to float.
inline float finiteOrZero(double v) { return std::isnan(v) ? 0.f : float(v); }
}  // namespace

// Works upwards, because each lower bound depends on the crossover already settled below it.
// Requests of 100, 50 and 60 Hz at 48 kHz become 100, 112 and 125.44 Hz.
void Multiband::clampCrossovers(double sampleRate, const float requested[3], double result[3]) {
    const double n = 0.45 * sampleRate;
    const double r0 = requested[0], r1 = requested[1], r2 = requested[2];
    const double c1 = r0 < 20 ? 20.0 : std::min(n / 1.25, r0);
    const double c2 = r1 < c1 * 1.12 ? c1 * 1.12 : std::min(n / 1.12, r1);
    const double c3 = r2 < c2 * 1.12 ? c2 * 1.12 : std::min(n, r2);
    result[0] = c1;
    result[1] = c2;
    result[2] = c3;
}

Multiband::Multiband() : lanesOn_(libm::kLibmLanes) {}

// The lane path is compiled for AVX2 and FMA, so a request to turn it on has no effect unless
// kLibmLanes holds as well.
void Multiband::setLanes(bool on) { lanesOn_ = on && libm::kLibmLanes; }

void Multiband::prepare(double sampleRate) {
    rate_ = sampleRate > 0 ? sampleRate : 48000.0;
    // Coefficients depend on the rate, so the next setParams must redesign the filters even if it
    // is given the same frequencies.
    designed_ = false;
    clear();
}

void Multiband::clear() {
    for (auto* x : {&a_, &b_, &c_}) x->clear();
    for (auto* x : {&d_, &e_, &f_}) x->clear();
    // 0 dB means no gain reduction, so compression starts from rest.
    for (float* d : grDb_) std::fill(d, d + kBands, 0.f);
}

// Turns user units into the per-sample factors that the audio loops read. Call it after prepare
// and before process.
void Multiband::setParams(const Params& p) {
    double c[3];
    clampCrossovers(rate_, p.crossoverHz, c);
    // Compares the clamped values, so requests that clamp to the same frequencies cost no new
    // trigonometry.
    if (!designed_ || c[0] != inUse_[0] || c[1] != inUse_[1] || c[2] != inUse_[2]) {
        a_.set(rate_, c[0]);
        b_.set(rate_, c[1]);
        c_.set(rate_, c[2]);
        // The all-passes copy the phase of the second and third crossovers. e_ and f_ share one
        // design but filter different bands, so each needs its own state.
        d_.set(b_);
        e_.set(c_);
        f_.set(c_);
        for (int i = 0; i < 3; ++i) inUse_[i] = c[i];
        designed_ = true;
    }
    midSide_ = p.midSide;
    anySolo_ = false;
    for (int j = 0; j < kBands; ++j) {
        const Band& in = p.bands[j];
        BandState& b = bands_[j];
        b.threshold = in.thresholdDb;
        b.ratio = in.ratio;
        b.attack = onePole(in.attackMs, rate_);
        b.release = onePole(in.releaseMs, rate_);
        b.makeup = dbToGain(in.gainDb);
        b.width = p.imager ? std::clamp(in.width, 0.f, 2.f) : 1.f;
        // Disabled, the bands are still split and summed, and width and solo still apply;
        // compression, makeup and the mid/side gains drop out.
        if (p.enabled) {
            b.midGain = dbToGain(in.midGainDb);
            b.sideGain = dbToGain(in.sideGainDb);
            b.active = !in.bypass;
        } else {
            b.midGain = b.sideGain = 1;
            b.active = false;
        }
        b.solo = in.solo;
        anySolo_ = anySolo_ || in.solo;
    }
    // Needs a loop of its own: whether a band is muted depends on anySolo_, which is known only
    // after all bands have been read.
    for (int j = 0; j < kBands; ++j) {
        const BandState& b = bands_[j];
        const float r = std::max(1.f, b.ratio);
        lanes_.threshold[j] = b.threshold;
        lanes_.ratio[j] = r;
        // The slope change of the knee: ratio 4 gives -0.75, ratio 1 gives 0.
        lanes_.inverseLess1[j] = 1 / r - 1;
        lanes_.attack[j] = b.attack;
        lanes_.release[j] = b.release;
        lanes_.makeup[j] = b.makeup;
        // Masks for the lane code: -1 has all bits set and selects a lane, 0 clears it.
        lanes_.active[j] = b.active ? -1 : 0;
        lanes_.muted[j] = anySolo_ && !b.solo ? -1 : 0;
        lanes_.midGain[j] = b.midGain;
        lanes_.sideGain[j] = b.sideGain;
        lanes_.width[j] = b.width;
    }
}

namespace {

using v2d = double __attribute__((vector_size(16)));
using v2l = long long __attribute__((vector_size(16)));

// A Biquad's coefficients and both channels' states, lane 0 left and lane 1 right.
struct Section2 {
    v2d b0, b1, b2, a1, a2, s1, s2;
    explicit Section2(const plugins::plimb::dyndsp::Biquad& q)
        : b0{q.b0, q.b0}, b1{q.b1, q.b1}, b2{q.b2, q.b2}, a1{q.a1, q.a1}, a2{q.a2, q.a2},
          s1{q.s1[0], q.s1[1]}, s2{q.s2[0], q.s2[1]} {}
    // Transposed direct form II. s1 must be updated first, as it needs the s2 of the previous
    // sample.
    v2d run(v2d x) {
        const v2d y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
    // Writes the state back to the member filter; without it the next chunk would continue from
    // old state.
    void store(plugins::plimb::dyndsp::Biquad& q) const {
        q.s1[0] = s1[0], q.s1[1] = s1[1], q.s2[0] = s2[0], q.s2[1] = s2[1];
    }
};

// The numerator holds the denominator's coefficients in reverse order (a2, a1, 1), which leaves
// the magnitude at 1 and turns only the phase.
struct AllPass2 {
    v2d a1, a2, s1, s2;
    explicit AllPass2(const plugins::plimb::dyndsp::AllPass& q)
        : a1{q.a1, q.a1}, a2{q.a2, q.a2}, s1{q.s1[0], q.s1[1]}, s2{q.s2[0], q.s2[1]} {}
    v2d run(v2d x) {
        const v2d y = a2 * x + s1;
        s1 = a1 * x - a1 * y + s2;
        s2 = x - a2 * y;
        return y;
    }
    void store(plugins::plimb::dyndsp::AllPass& q) const {
        q.s1[0] = s1[0], q.s1[1] = s1[1], q.s2[0] = s2[0], q.s2[1] = s2[1];
    }
};

}  // namespace

// Bands 0 and 1 pass the all-pass responses of the later crossovers, so all four bands share one
// phase and sum to an all-pass.
void Multiband::splitStereo(const float* left, const float* right, int n,
                            double (*band)[2][kBands]) {
    // Works on local copies of the filters for the length of the loop. The chain runs upwards: the
    // first crossover cuts off band 0, the second splits its high part into band 1 and a rest, the
    // third splits that rest into bands 2 and 3.
    Section2 al0(a_.low[0]), al1(a_.low[1]), ah0(a_.high[0]), ah1(a_.high[1]);
    Section2 bl0(b_.low[0]), bl1(b_.low[1]), bh0(b_.high[0]), bh1(b_.high[1]);
    Section2 cl0(c_.low[0]), cl1(c_.low[1]), ch0(c_.high[0]), ch1(c_.high[1]);
    AllPass2 d(d_), e(e_), f(f_);
    for (int i = 0; i < n; ++i) {
        v2d x = {double(left[i]), double(right[i])};
        // The comparison yields an all-ones mask per lane, so a NaN in one channel leaves the
        // other untouched. Let through, it would stay in the recursive filter state.
        x = (v2d)((v2l)(x == x) & (v2l)x);  // NaN counts as 0
        const v2d low1 = al1.run(al0.run(x)), high1 = ah1.run(ah0.run(x));
        const v2d b1 = bl1.run(bl0.run(high1)), rest = bh1.run(bh0.run(high1));
        const v2d b2 = cl1.run(cl0.run(rest)), b3 = ch1.run(ch0.run(rest));
        const v2d b0 = e.run(d.run(low1));
        const v2d b1p = f.run(b1);
        for (int c = 0; c < 2; ++c) {
            band[i][c][0] = b0[c];
            band[i][c][1] = b1p[c];
            band[i][c][2] = b2[c];
            band[i][c][3] = b3[c];
        }
    }
    al0.store(a_.low[0]), al1.store(a_.low[1]), ah0.store(a_.high[0]), ah1.store(a_.high[1]);
    bl0.store(b_.low[0]), bl1.store(b_.low[1]), bh0.store(b_.high[0]), bh1.store(b_.high[1]);
    cl0.store(c_.low[0]), cl1.store(c_.low[1]), ch0.store(c_.high[0]), ch1.store(c_.high[1]);
    d.store(d_), e.store(e_), f.store(f_);
}

// Same tree as splitStereo, using channel 0 of the member filters directly. The channel 1 entries
// stay unwritten, and the mono sums do not use them.
void Multiband::splitMono(const float* left, int n, double (*band)[2][kBands]) {
    for (int i = 0; i < n; ++i) {
        double x = left[i];
        if (std::isnan(x)) x = 0;
        double low1, high1, rest;
        a_.split(0, x, low1, high1);
        b_.split(0, high1, band[i][0][1], rest);
        c_.split(0, rest, band[i][0][2], band[i][0][3]);
        // Band 0 was cut off before the second and third crossovers, so it needs both their phase
        // turns; band 1 lacks only the third.
        band[i][0][0] = e_.process(0, d_.process(0, low1));
        band[i][0][1] = f_.process(0, band[i][0][1]);
    }
}

// Works in place. bandGainReductionDb is only ever lowered here, so the caller sets its starting
// values and can collect the deepest reduction over several calls.
void Multiband::process(float* left, float* right, int channels, int frames,
                        float bandGainReductionDb[4]) {
    // Without a right buffer the signal is treated as mono, whatever the channel count.
    const bool stereo = channels >= 2 && right != nullptr;
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        double bands[kChunk][2][kBands];
        if (stereo)
            splitStereo(left + start, right + start, n, bands);
        else
            splitMono(left + start, n, bands);
        // The lane path may stop early. If it finishes 5 of 32 frames, processFrame takes frame 5
        // and the lanes resume at frame 6.
        for (int k = 0; k < n;) {
            if (lanesOn_)
                k += processFramesLanes(bands + k, n - k, stereo, left + start + k,
                                        stereo ? right + start + k : left + start + k, 1,
                                        bandGainReductionDb);
            if (k == n) break;
            const int i = start + k;
            // In mono the right output argument is a placeholder that processFrame does not write.
            processFrame(bands[k], stereo, left[i], right ? right[i] : left[i],
                         bandGainReductionDb);
            ++k;
        }
    }
}

// Computes one output frame: per band a detector level, a smoothed gain in dB and the mid/side
// gains, then the sum of the bands. processFramesLanes mirrors this arithmetic, so change both
// together.
void Multiband::processFrame(const double (&band)[2][kBands], bool stereo, float& outLeft,
                             float& outRight, float bandGainReductionDb[4]) {
    double sumL = 0, sumR = 0;
    for (int j = 0; j < kBands; ++j) {
        BandState& b = bands_[j];
        double mid, side;
        if (stereo) {
            mid = (band[0][j] + band[1][j]) * 0.5;
            side = (band[0][j] - band[1][j]) * 0.5;
        } else {
            mid = band[0][j];
            side = 0;
        }
        double gMid = 1, gSide = 1;
        if (!b.active) {
            // Clearing the state lets a band that is switched on again start without reduction.
            grDb_[0][j] = grDb_[1][j] = 0;
        } else {
            double det[2];
            int detectors = 1;
            if (stereo && midSide_) {
                det[0] = std::fabs(mid);
                det[1] = std::fabs(side);
                detectors = 2;
            } else if (stereo) {
                // One level from the louder channel drives both, so compression does not shift the
                // stereo image.
                det[0] = std::max(std::fabs(band[0][j]), std::fabs(band[1][j]));
            } else {
                det[0] = std::fabs(band[0][j]);
            }
            const float r = std::max(1.f, b.ratio);
            double g[2] = {1, 1};
            for (int k = 0; k < detectors; ++k) {
                // 20 log10(d) and 10^(s/20) in single precision: the detector needs no more.
                const float level = det[k] > 1e-9 ? 8.685889638f * std::log(float(det[k])) : -180.f;
                // Detector values up to 1e-9 count as -180 dB, which is 20 log10(1e-9), so the
                // logarithm never sees zero.
                const float over = level - b.threshold;
                // A soft knee 6 dB wide around the threshold. With threshold -20 and ratio 4, a
                // level of -8 is 12 over and comes out at -17, a target of -9 dB. Exactly at the
                // threshold the target is -0.5625 dB. At 3 dB over, both formulas give -2.25 dB,
                // so the curve has no step.
                float out;
                if (2 * over >= 6)
                    out = b.threshold + over / r;
                else if (2 * over > -6)
                    out = level + (1 / r - 1) * (over + 3) * (over + 3) / 12;
                else
                    out = level;
                const float target = out - level;
                float& s = grDb_[k][j];
                // Reductions are negative, so a state above the target means more reduction is
                // needed and the attack time applies; otherwise the release time does.
                s = target + (s - target) * (s > target ? b.attack : b.release);
                // The minimum is the deepest reduction, makeup gain not included.
                bandGainReductionDb[j] = std::min(bandGainReductionDb[j], s);
                g[k] = double(std::exp(s * 0.1151292546f) * b.makeup);
            }
            if (detectors == 1) {
                g[1] = g[0];
                // No side detector ran, so its state is cleared and a later switch to mid/side
                // starts from rest.
                grDb_[1][j] = 0;
            }
            gMid = g[0];
            gSide = g[1];
        }
        // Muting comes after detection, so a band silenced by a solo keeps its gain state and
        // meter moving and returns without a jump.
        if (anySolo_ && !b.solo) gMid = gSide = 0;
        const double m = mid * gMid * b.midGain;
        const double s = side * gSide * b.sideGain * b.width;
        // Decodes mid/side back to left (m + s) and right (m - s).
        sumL += m + s;
        sumR += m - s;
    }
    outLeft = finiteOrZero(sumL);
    if (stereo) outRight = finiteOrZero(sumR);
}

namespace {

using v4f = float __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));
using v4d = double __attribute__((vector_size(32)));
using v4l = long long __attribute__((vector_size(32)));

// The memcpy makes the load valid for arrays of any alignment.
template <class V, class T>
__attribute__((target("avx2,fma"), always_inline)) inline V load4(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Clears the sign bit, which is the absolute value of a double.
__attribute__((target("avx2,fma"), always_inline)) inline v4d magnitude(v4d v) {
    return (v4d)((v4l)v & 0x7fffffffffffffffLL);
}

}  // namespace

// Handles one frame at a time with the four bands in the four lanes. Returns how many leading
// frames are finished, possibly 0; the caller must process the next one by other means.
// Consecutive output samples lie step floats apart.
__attribute__((target("avx2,fma"))) int Multiband::processFramesLanes(
    const double (*band)[2][kBands], int n, bool stereo, float* outLeft, float* outRight, int step,
    float bandGainReductionDb[4]) {
    const v4f threshold = load4<v4f>(lanes_.threshold), ratio = load4<v4f>(lanes_.ratio);
    const v4f inverseLess1 = load4<v4f>(lanes_.inverseLess1);
    const v4f attack = load4<v4f>(lanes_.attack), release = load4<v4f>(lanes_.release);
    const v4f makeup = load4<v4f>(lanes_.makeup);
    const v4i active = load4<v4i>(lanes_.active), muted = load4<v4i>(lanes_.muted);
    const v4d midGain = load4<v4d>(lanes_.midGain), sideGain = load4<v4d>(lanes_.sideGain);
    const v4d width = load4<v4d>(lanes_.width);
    const bool twoDetectors = stereo && midSide_;
    const int detectors = twoDetectors ? 2 : 1;
    const libm::ExpTable& table = libm::kExpTable;
    v4f state[2] = {load4<v4f>(grDb_[0]), load4<v4f>(grDb_[1])};
    v4f reduction = load4<v4f>(bandGainReductionDb);

    int k = 0;
    for (; k < n; ++k) {
        const v4d left = load4<v4d>(band[k][0]), right = load4<v4d>(band[k][1]);
        v4d mid, side;
        v4d det[2];
        if (stereo) {
            mid = (left + right) * 0.5;
            side = (left - right) * 0.5;
            if (twoDetectors) {
                det[0] = magnitude(mid);
                det[1] = magnitude(side);
            } else {
                const v4d a = magnitude(left), b = magnitude(right);
                det[0] = a < b ? b : a;  // std::max
            }
        } else {
            mid = left;
            side = v4d{};
            det[0] = magnitude(left);
        }
        // Provisional results: they replace state and reduction only once the whole frame is
        // accepted.
        v4f next[2] = {state[0], state[1]}, lower = reduction;
        v4d gain[2];
        v4i inRange = active;
        for (int d = 0; d < detectors; ++d) {
            // 20 log10(d) and 10^(s/20) in single precision, as processFrame takes them.
            const v4i audible = __builtin_convertvector(det[d] > 1e-9, v4i);
            const v4f x = __builtin_convertvector(det[d], v4f);
            inRange &= ~(audible & active) | (v4i)libm::logfDomain((__m128)x);
            const v4f logarithm = (v4f)libm::logfLanes((__m128)x);
            const v4f level = audible ? 8.685889638f * logarithm : v4f{} - 180.f;
            const v4f over = level - threshold;
            const v4f soft = level + inverseLess1 * (over + 3) * (over + 3) / 12;
            const v4f out =
                2 * over >= 6 ? threshold + over / ratio : (2 * over > -6 ? soft : level);
            const v4f target = out - level;
            const v4f s = state[d];
            next[d] = target + (s - target) * (s > target ? attack : release);
            lower = next[d] < lower ? next[d] : lower;  // std::min(lower, next)
            const v4f exponent = next[d] * 0.1151292546f;
            inRange &= ~active | (v4i)libm::expfDomain((__m128)exponent);
            gain[d] = __builtin_convertvector(
                (v4f)libm::expfLanes((__m128)exponent, table) * makeup, v4d);
        }
        // Leaves before this frame has changed state, meter or output, so processFrame can compute
        // it from the same starting point.
        if (inRange[0] != -1 || inRange[1] != -1 || inRange[2] != -1 || inRange[3] != -1) break;
        if (detectors == 1) {
            gain[1] = gain[0];
            next[1] = v4f{};
        }
        // Bypassed bands: no gain reduction, unity gain; bands left out by a solo: silent.
        const v4l activeWide = __builtin_convertvector(active, v4l);
        const v4l mutedWide = __builtin_convertvector(muted, v4l);
        // The AND sets the state of inactive bands to 0 dB, as processFrame does.
        state[0] = (v4f)((v4i)next[0] & active);
        state[1] = (v4f)((v4i)next[1] & active);
        reduction = active ? lower : reduction;
        v4d gMid = activeWide ? gain[0] : v4d{} + 1.0, gSide = activeWide ? gain[1] : v4d{} + 1.0;
        gMid = mutedWide ? v4d{} : gMid;
        gSide = mutedWide ? v4d{} : gSide;
        const v4d m = mid * gMid * midGain;
        const v4d s = side * gSide * sideGain * width;
        const v4d sumsLeft = m + s, sumsRight = m - s;
        double sumL = 0, sumR = 0;
        // Adds the bands in the same order as the scalar loop, since floating-point sums depend on
        // order.
        for (int j = 0; j < kBands; ++j) {
            sumL += sumsLeft[j];
            sumR += sumsRight[j];
        }
        outLeft[k * step] = finiteOrZero(sumL);
        if (stereo) outRight[k * step] = finiteOrZero(sumR);
    }
    // Runs after an early stop too, and then stores the state of the last finished frame, from
    // which processFrame continues.
    std::memcpy(grDb_[0], &state[0], sizeof state[0]);
    std::memcpy(grDb_[1], &state[1], sizeof state[1]);
    std::memcpy(bandGainReductionDb, &reduction, sizeof reduction);
    return k;
}

void MidSideStage::prepare(double sampleRate) {
    rate_ = sampleRate > 0 ? sampleRate : 48000.0;
    // No clamped frequency is negative, so the next set with mono bass on designs the crossover
    // for the new rate.
    frequency_ = -1;
    crossover_.clear();
    // Jumps to the targets, so the first block does not fade from gains of an earlier run.
    mid_ = midTarget_;
    side_ = sideTarget_;
}

void MidSideStage::set(float midGainDb, float sideGainDb, bool monoBass, float monoBassHz) {
    midTarget_ = dbToGain(midGainDb);
    sideTarget_ = dbToGain(sideGainDb);
    // The filters do not run while mono bass is off, so their state is stale at a switch.
    if (monoBass != monoBass_) crossover_.clear();
    monoBass_ = monoBass;
    const double f = monoBassHz < 10 ? 10.0 : std::min(0.45 * rate_, double(monoBassHz));
    if (monoBass_ && f != frequency_) {
        crossover_.set(rate_, f);
        frequency_ = f;
    }
}

// The current gains count as well as the targets, so the stage stays active until a ramp back to
// unity has been processed. The lambda is true for a gain that differs from 1.
bool MidSideStage::active() const {
    auto off = [](float g) { return std::fabs(g - 1.f) > 1e-6f; };
    return monoBass_ || off(midTarget_) || off(sideTarget_) || off(mid_) || off(side_);
}

void MidSideStage::process(float* left, float* right, int frames) {
    if (frames <= 0) return;
    const float midStep = (midTarget_ - mid_) / float(frames);
    const float sideStep = (sideTarget_ - side_) / float(frames);
    float gm = mid_, gs = side_;
    for (int i = 0; i < frames; ++i) {
        gm += midStep;
        gs += sideStep;
        double side = (double(left[i]) - right[i]) * 0.5;
        double mid = (double(left[i]) + right[i]) * 0.5;
        if (monoBass_) {
            double lo, hi, mlo, mhi;
            // Filter channel 0 carries side and channel 1 carries mid, not left and right.
            // Dropping the low part of side makes left and right equal below the crossover.
            crossover_.split(0, side, lo, hi);
            side = hi;
            // Splitting mid and adding it up again leaves its level alone but gives it the
            // crossover's phase shift, so it stays aligned with the filtered side.
            crossover_.split(1, mid, mlo, mhi);
            mid = mlo + mhi;
        }
        left[i] = finiteOrZero(gm * mid + gs * side);
        right[i] = finiteOrZero(gm * mid - gs * side);
    }
    // Assigns the exact target, removing the rounding error that the added steps build up.
    mid_ = midTarget_;
    side_ = sideTarget_;
}

}  // namespace ostrel::dsp

namespace ostrel::plugins::brantel {

// Takes the coefficients over at once, without a glide; setTarget is the smooth way.
void Processor::reset(const Coeffs& c) {
    target_ = c;
    current_ = c;
    settled_ = true;
    identity_ = isIdentity(c);
    counter_ = 0;
}

void Processor::setTarget(const Coeffs& c) {
    if (c == target_) return;
    target_ = c;
    // identity_ may now be out of date, which is harmless because process reads it only together
    // with settled_.
    settled_ = false;
}

// Moves each coefficient a sixteenth of the remaining way: from 0 towards 1 it goes to 0.0625,
// then about 0.1211.
void Processor::step() {
    bool all = true;
    for (size_t i = 0; i < current_.size(); ++i) {
        const float before = current_[i];
        float v = before + (target_[i] - before) * 0.0625f;
        // Snaps to the target when close, or when the step is too small to change the float;
        // otherwise the glide might never end.
        if (std::fabs(v - target_[i]) < 1e-6f || v == before) v = target_[i];
        current_[i] = v;
        all = all && v == target_[i];
    }
    settled_ = all;
    if (settled_) identity_ = isIdentity(current_);
}

void Processor::process(const float* inLeft, const float* inRight, float* outLeft,
                        float* outRight, int frames) {
    if (frames <= 0) return;
    if (settled_ && identity_) {
        if (outLeft != inLeft) std::copy(inLeft, inLeft + frames, outLeft);
        if (outRight != inRight) std::copy(inRight, inRight + frames, outRight);
        // Keeps the four-frame step grid running through the shortcut, so step times do not depend
        // on block sizes.
        counter_ = (counter_ + frames) & 3;
        return;
    }
    for (int i = 0; i < frames; ++i) {
        // Coefficients move every fourth frame and hold in between.
        if (counter_ == 0 && !settled_) step();
        const Coeffs& c = current_;
        // Both inputs are read before either output is written, so processing in place works.
        const float L = inLeft[i], R = inRight[i];
        // Three 2x2 matrices in a row: c[0..3] mix left and right, c[4..7] act on mid and side,
        // c[8..11] mix the decoded channels. Within each, the first pair belongs to the first
        // input.
        const float a = c[0] * L + c[2] * R, b = c[1] * L + c[3] * R;
        const float M = (a + b) * 0.5f, S = (a - b) * 0.5f;
        const float m = c[4] * M + c[6] * S, s = c[5] * M + c[7] * S;
        outLeft[i] = c[8] * (m + s) + c[10] * (m - s);
        outRight[i] = c[9] * (m + s) + c[11] * (m - s);
        counter_ = (counter_ + 1) & 3;
    }
}

Coeffs imagerCoeffs(float widthDb, float balance) {
    Coeffs c = kId;
    // Width moves mid and side in opposite directions: 6 dB gives mid about 0.501 and side about
    // 1.995, while 0 dB leaves both at 1.
    c[4] = float(std::pow(10.0, -double(widthDb) / 20.0));
    c[7] = float(std::pow(10.0, double(widthDb) / 20.0));
    if (std::fabs(balance) >= 1.19e-7f) {
        // Balance is in percent. At +50, half of the left channel stays and the other half is
        // added to the right; negative values move right into left the same way. Beyond 100 either
        // way, the remaining share would turn negative.
        const float e = std::fabs(balance) / 100.f;
        if (balance > 0) {
            c[8] = 1 - e;
            c[9] = e;
        } else {
            c[10] = e;
            c[11] = 1 - e;
        }
    }
    for (float& v : c)
        if (std::fabs(v) < 1e-12f) v = 0;
    return c;
}

}  // namespace ostrel::plugins::brantel
