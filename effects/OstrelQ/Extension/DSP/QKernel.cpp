#include "QKernel.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "KMQ.h"
#include "KitDsp.h"
#include "QKernelImpl.h"
#include "QWavefront.h"

namespace ostrel::q {

namespace {

constexpr double kLogMinQ = -3.6888794541139363;  // ln 0.025

// Per-sample one-pole coefficient of a 20ms time constant.
double perSampleCoefficient(double fs) {
    return 0.02 * fs < 1.0 ? 1.0 : 1.0 - std::exp(-1.0 / (0.02 * fs));
}

int nearestInt(float v) { return static_cast<int>(std::lround(v)); }

double clampD(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Band and channel state

OstrelQBand::OstrelQBand() {
    logFrequency.current = logFrequency.target = std::log(1000.0);
    logQ.current = logQ.target = 0.0;  // Q 1
    for (auto& s : coeffs.section) s = {1.0, 0.0, 0.0, 0.0, 0.0};
}

void OstrelQBand::Prepare(double fs) {
    sampleRate = fs;
    idle = false;
    const double r = fs / 32.0;  // control rate: one step per 32 samples
    logFrequency.prepare(r);
    gainDb.prepare(r);
    logQ.prepare(r);
    enable.prepare(r);
    needsDesign = true;
}

void OstrelQBand::SetTargets(bool on, int newType, int newSlope, double frequencyHz, double gain,
                             double q) {
    if (newType < 0 || newType > 10) newType = 0;
    if (newSlope < 0 || newSlope > 6) newSlope = 0;
    if (newType != type || newSlope != slope) {
        type = newType;
        slope = newSlope;
        needsDesign = true;
        idle = false;
    }
    const double f = frequencyHz < 1.0 ? 0.0 : std::log(std::min(frequencyHz, 40000.0));
    const double g = clampD(gain, -60.0, 60.0);
    const double lq = q < 0.025 ? kLogMinQ : std::log(std::min(q, 40.0));
    const double e = on ? 1.0 : 0.0;
    if (!(f == logFrequency.target && g == gainDb.target && lq == logQ.target &&
          e == enable.target))
        idle = false;
    logFrequency.target = f;
    gainDb.target = g;
    logQ.target = lq;
    enable.target = e;
}

void OstrelQBand::UpdateControlBlock() {
    if (idle) return;  // nothing below would change
    const bool settled =
        logFrequency.settled() && gainDb.settled() && logQ.settled() && enable.settled();
    // A settled enable lands on its target: the glide's last steps, below 1e-9, would round to
    // nothing and leave it short of a fully on (or off) band for good.
    if (settled)
        enable.current = enable.target;
    else
        enable.step();
    enableAmount = enable.current;
    if (settled && !needsDesign) {
        silent = enableAmount < 1e-4;
        idle = true;
        return;
    }
    logFrequency.step();
    gainDb.step();
    logQ.step();
    const double frequency = std::exp(logFrequency.current);
    const double q = std::exp(logQ.current);
    if (enableAmount < 1e-4) {
        const bool nowSilent = std::fabs(enable.target - enableAmount) < 1e-9;
        if (nowSilent && !silent) ClearState();
        silent = nowSilent;
    } else {
        silent = false;
    }
    const int n = designBand(&coeffs, type, slope, frequency, gainDb.current, q, sampleRate);
    if (n != sections) {
        for (int i = n; i < 4; ++i) run[i].clear();
        sections = n;
    }
    // The state values stay, so a redesign does not click.
    for (int i = 0; i < n; ++i) run[i].setCoefficients(coeffs.section[i]);
    needsDesign = false;
}

void OstrelQBand::Snap() {
    for (OstrelQSmoother* s : {&logFrequency, &gainDb, &logQ, &enable}) s->current = s->target;
    needsDesign = true;
    idle = false;
    UpdateControlBlock();
}

void OstrelQChannel::Prepare(double fs) {
    sampleRate = fs;
    for (auto& b : bands) b.Prepare(fs);
    ClearState();
    gainCoefficient = perSampleCoefficient(fs);
    gain = gainTarget;
}

void OstrelQChannel::Snap() {
    for (auto& b : bands) b.Snap();
    gain = gainTarget;
}

// ---------------------------------------------------------------------------------------------
// Implementation object

Kernel::Impl::Impl() {
    for (int row = 0; row < kParamCount; ++row)
        values[row].store(KMQParamInfoAt(static_cast<uint32_t>(row))->defaultValue,
                          std::memory_order_relaxed);
    for (auto& ring : tapRing) ring = std::make_unique<std::atomic<float>[]>(kTapRingFrames);
    dry[0].assign(1, 0.0f);
    dry[1].assign(1, 0.0f);
}

void Kernel::Impl::prepare(double sampleRate, int maxFrames) {
    const double fs = (sampleRate > 0.0 && std::isfinite(sampleRate)) ? sampleRate : 44100.0;
    const size_t size = static_cast<size_t>(std::max(maxFrames, 1));
    dry[0].assign(size, 0.0f);
    dry[1].assign(size, 0.0f);
    rate.store(fs, std::memory_order_relaxed);
    inputCount.store(0, std::memory_order_release);
    outputCount.store(0, std::memory_order_release);
    for (auto& ch : channels) ch.Prepare(fs);
    globalGainCoefficient = perSampleCoefficient(fs);
    soloCoefficient = perSampleCoefficient(fs);
    balanceCoefficient = perSampleCoefficient(fs);
    solo[0].clear();
    solo[1].clear();
    snapPending = true;
    controlCounter = 0;
    appliedCount = 0;
}

void Kernel::Impl::reset() {
    for (auto& ch : channels) {
        ch.ClearState();
        ch.gain = ch.gainTarget;
    }
    solo[0].clear();
    solo[1].clear();
}

void Kernel::Impl::pickUpParameters() {
    const uint32_t count = changeCount.load(std::memory_order_acquire);
    if (count == appliedCount && !snapPending) return;
    // Taken over first: a change landing while the values are read is applied again next call.
    appliedCount = count;
    applyParameters();
}

void Kernel::Impl::designSolo(const OstrelQBandArgs& band) {
    const double fs = rate.load(std::memory_order_relaxed);
    const double f = band.frequencyHz < 10.0 ? 10.0 : std::min(band.frequencyHz, 0.45 * fs);
    PlimbQCoefficients c;
    constexpr PlimbQSection kIdentity = {1.0, 0.0, 0.0, 0.0, 0.0};
    switch (band.type) {
    case kLowShelf:
    case kLowCut12:
    case kLowCut24:  // the region the band acts on is heard
        PlimbQDesignBand(&c, kHighCut12, f, 0.0, 0.0, fs);
        break;
    case kHighShelf:
    case kHighCut12:
    case kHighCut24:
        PlimbQDesignBand(&c, kLowCut12, f, 0.0, 0.0, fs);
        break;
    case kTiltShelf:  // acts on the whole signal
        c.section[0] = kIdentity;
        break;
    default:
        designBand(&c, kBandPass, 0, f, 0.0, std::min(std::max(band.q, 0.3), 40.0), fs);
        break;
    }
    solo[0].setCoefficients(c.section[0]);
    solo[1].setCoefficients(c.section[0]);
}

void Kernel::Impl::applyParameters() {
    // 1. Placements.
    bool anyPlaced = false, midSideUsed = false;
    for (int b = 0; b < kBandCount; ++b) {
        int p = nearestInt(value(placementRow(b)));
        anyPlaced = anyPlaced || p > 0;
        midSideUsed = midSideUsed || p >= 3;
        p = std::clamp(p, 0, 4);
        if (p != placement[b]) {
            for (auto& ch : channels) ch.bands[b].ClearState();
            placement[b] = p;
        }
    }

    // 2. Band arguments through the shared mapping.
    const double gainScale = value(kRowGainScale);
    const bool qFollowsGain = value(kRowQFollowsGain) >= 0.5f;
    OstrelQBandArgs args[kBandCount];
    for (int b = 0; b < kBandCount; ++b) {
        args[b] = mapBandArgs(value(bandFieldRow(b, KMQBandEnabled)) >= 0.5f,
                              nearestInt(value(bandFieldRow(b, KMQBandType))),
                              nearestInt(value(slopeRow(b))), value(bandFieldRow(b, KMQBandFreq)),
                              value(bandFieldRow(b, KMQBandGain)), value(bandFieldRow(b, KMQBandQ)),
                              gainScale, qFollowsGain);
    }

    // 3. Output level.
    double totalDb = value(kRowOutputGain);
    if (value(kRowAutoGain) >= 0.5f) totalDb += autoGainDb(args, rate.load(std::memory_order_relaxed));
    const double gainTarget = dsp::dbToGain(totalDb);

    // 4. Targets of every channel state.
    for (auto& ch : channels) {
        for (int b = 0; b < kBandCount; ++b)
            ch.bands[b].SetTargets(args[b].on, args[b].type, args[b].slope, args[b].frequencyHz,
                                   args[b].gainDb, args[b].q);
        ch.gainTarget = gainTarget;
    }
    globalGainTarget = gainTarget;

    // 5. Solo.
    const int s = nearestInt(value(kRowSoloBand));
    if (s != soloBand) {
        solo[0].clear();
        solo[1].clear();
        if (s > 0) soloAmount = 0.0;
        soloBand = s;
    }
    if (s < 1) {
        soloTarget = 0.0;
    } else {
        designSolo(args[std::min(s, kBandCount) - 1]);
        soloTarget = 1.0;
    }

    // 6. Balance and polarity.
    const double pan = clampD(value(kRowOutputPan) / 100.0, -1.0, 1.0);
    balanceTarget[0] = std::min(1.0, 1.0 - pan);
    balanceTarget[1] = std::min(1.0, 1.0 + pan);
    midSideBalance = value(kRowPanMode) >= 0.5f;
    polarity = value(kRowPhaseInvert) >= 0.5f;

    // 7. Whether the output stage has anything to do.
    outputStageActive = true;
    if (s < 1 && !(soloAmount > 0.0) && pan == 0.0 && balance[0] == 1.0 && balance[1] == 1.0)
        outputStageActive = polarity;

    // 8. Placement modes.
    if (midSideUsed && !midSideInUse) {
        for (int ch : {kMid, kSide}) {
            channels[ch].Snap();
            channels[ch].ClearState();
            channels[ch].gain = channels[ch].gainTarget;
        }
    }
    if (anyPlaced && allBandsStereo) globalGain = globalGainTarget;
    // Back to all-Stereo: the per-channel gains stood still while bands were placed, so they
    // continue from the gain that was in use instead of gliding from a stale value.
    if (!anyPlaced && !allBandsStereo) {
        channels[kLeft].gain = globalGain;
        channels[kRight].gain = globalGain;
    }
    allBandsStereo = !anyPlaced;
    midSideInUse = midSideUsed;

    // 9. The first block after prepare starts at the stored settings instead of gliding.
    if (snapPending) {
        for (auto& ch : channels) ch.Snap();
        globalGain = globalGainTarget;
        balance[0] = balanceTarget[0];
        balance[1] = balanceTarget[1];
        snapPending = false;
        controlCounter = 0;
    }
}

void Kernel::Impl::runControlBlocks(int c, bool placed) {
    const int first = kLeft;
    int last = c > 1 ? kRight : kLeft;
    if (placed && c > 1 && midSideInUse) last = kSide;
    for (int ch = first; ch <= last; ++ch)
        for (auto& b : channels[ch].bands) b.UpdateControlBlock();
}

void Kernel::Impl::clearAllBandStates() {
    for (auto& ch : channels) ch.ClearState();
}

namespace {

constexpr int kControlBlock = 32;  // samples per control block
// The longest stretch run as one wavefront while every band is settled: its control blocks
// would change nothing, and a longer run fills and drains the wavefront less often.
constexpr int kSettledRun = 256;

// The non-silent bands of a channel state (silence only changes at control blocks).
int activeBands(OstrelQChannel& ch, OstrelQBand* active[kBandCount]) {
    int count = 0;
    for (auto& b : ch.bands)
        if (!b.silent) active[count++] = &b;
    return count;
}

int laneCount(OstrelQBand* const* active, int count) {
    int lanes = 0;
    for (int b = 0; b < count; ++b) lanes += active[b]->sections;
    return lanes;
}

// The active bands' sections of a channel at their lane positions (QWavefront.h), with their
// enable amounts; the shape (band starts and ends) when `shape` is not null. Unused lanes are 0.
void gatherLanes(OstrelQBand* const* active, int count, WaveLanes& lanes, WaveShape* shape) {
    const int total = laneCount(active, count);
    const int padded = (total + kWaveWidth - 1) / kWaveWidth * kWaveWidth;
    for (int p = 0; p < padded; ++p) {
        lanes.b0[p] = lanes.b1[p] = lanes.b2[p] = lanes.a1[p] = lanes.a2[p] = 0.0;
        lanes.z1[p] = lanes.z2[p] = lanes.fade[p] = 0.0;
        if (shape) shape->first[p] = shape->last[p] = 0;
    }
    bool unitFade = true;
    int k = 0;
    for (int b = 0; b < count; ++b) {
        const OstrelQBand& band = *active[b];
        unitFade = unitFade && band.enableAmount == 1.0;
        for (int i = 0; i < band.sections; ++i, ++k) {
            const int p = WaveLanes::position(k, total);
            const OstrelQSection& s = band.run[i];
            lanes.b0[p] = s.b0;
            lanes.b1[p] = s.b1;
            lanes.b2[p] = s.b2;
            lanes.a1[p] = s.a1;
            lanes.a2[p] = s.a2;
            lanes.z1[p] = s.z1;
            lanes.z2[p] = s.z2;
            lanes.fade[p] = band.enableAmount;
            if (shape) {
                shape->first[p] = i == 0 ? -1 : 0;
                shape->last[p] = i == band.sections - 1 ? -1 : 0;
            }
        }
    }
    if (shape) {
        shape->lanes = total;
        shape->unitFade = unitFade;
        shape->single = total == count;
    }
}

// The lanes' states back into the sections, flushed once per run (a control block or a settled
// run): what a state below 1e-100 adds is far below anything a float output can hold.
void scatterLanes(OstrelQBand* const* active, int count, const WaveLanes& lanes) {
    const int total = laneCount(active, count);
    int k = 0;
    for (int b = 0; b < count; ++b)
        for (int i = 0; i < active[b]->sections; ++i, ++k) {
            const int p = WaveLanes::position(k, total);
            active[b]->run[i].z1 = flushTiny(lanes.z1[p]);
            active[b]->run[i].z2 = flushTiny(lanes.z2[p]);
        }
}

// The all-Stereo path of one channel, sample by sample: a non-finite result writes 0, clears the
// channel's filters and sets its gain to target, and the next sample goes on from there.
void channelSamples(OstrelQChannel& ch, OstrelQBand* const* active, int count, const float* x,
                    float* y, int n) {
    for (int k = 0; k < n; ++k) {
        double v = x[k];
        for (int b = 0; b < count; ++b) v = active[b]->Process(v);
        const float f = static_cast<float>(v * ch.StepGain());
        if (std::isfinite(f)) {
            y[k] = f;
        } else {
            y[k] = 0.0f;
            ch.ClearState();
            ch.gain = ch.gainTarget;
        }
    }
}

// Gain and conversion of a processed block; false (and nothing written) when any sample is not
// finite. A settled gain is not stepped: the step would add 0.
bool finishBlock(OstrelQChannel& ch, const double* v, float* y, int n) {
    float f[kSettledRun];
    if (ch.gain == 1.0 && ch.gainTarget == 1.0) {
        for (int k = 0; k < n; ++k) f[k] = static_cast<float>(v[k]);  // v * 1 is v
    } else if (ch.gain == ch.gainTarget) {
        const double g = ch.gain;
        for (int k = 0; k < n; ++k) f[k] = static_cast<float>(v[k] * g);
    } else {
        for (int k = 0; k < n; ++k) f[k] = static_cast<float>(v[k] * ch.StepGain());
    }
    // One pass over every sample, without stopping at the first: the compiler runs it in
    // vectors (a magnitude above the largest float, or NaN, is not finite).
    int notFinite = 0;
    for (int k = 0; k < n; ++k)
        notFinite |= !(std::fabs(f[k]) <= std::numeric_limits<float>::max());
    if (notFinite) return false;
    for (int k = 0; k < n; ++k) y[k] = f[k];
    return true;
}

}  // namespace

bool Kernel::Impl::settled(int c) const {
    for (int ch = 0; ch < c; ++ch)
        for (const OstrelQBand& b : channels[ch].bands)
            if (!b.idle) return false;
    return true;
}

// Each control block runs the bands of both channels as one wavefront (QWavefront.h): the same
// result as every sample running through the eight bands in turn. While every band is settled
// the control blocks have nothing to do, and up to kSettledRun samples run as one wavefront. The
// sections' states are written back only when the run came out finite; otherwise it is redone
// sample by sample from the states it started with, so the recovery happens at the exact sample.
void Kernel::Impl::processStereoBands(const float* const* in, float* const* out, int c,
                                      int frames) {
    int i = 0;
    while (i < frames) {
        if (controlCounter == 0) runControlBlocks(c, false);
        int seg = std::min(kControlBlock - controlCounter, frames - i);
        if (settled(c)) seg = std::min(kSettledRun, frames - i);
        OstrelQBand* active[2][kBandCount];
        int count[2] = {0, 0};
        double v[2][kSettledRun], x[2][kSettledRun];
        for (int ch = 0; ch < c; ++ch) {
            count[ch] = activeBands(channels[ch], active[ch]);
            for (int k = 0; k < seg; ++k) x[ch][k] = in[ch][i + k];
        }
        bool paired = c == 2 && count[0] == count[1];
        for (int b = 0; paired && b < count[0]; ++b)
            paired = active[0][b]->sections == active[1][b]->sections;
        WaveShape shape[2];
        WaveLanes* lanes[2] = {&waveLanes[0], &waveLanes[1]};
        const double* xs[2] = {x[0], x[1]};
        double* vs[2] = {v[0], v[1]};
        for (int ch = 0; ch < c; ++ch)
            gatherLanes(active[ch], count[ch], *lanes[ch], &shape[ch]);
        if (paired) {
            shape[0].unitFade = shape[0].unitFade && shape[1].unitFade;
            if (shape[0].lanes > 0) runWavefront(shape[0], lanes, 2, xs, vs, seg);
        } else {
            for (int ch = 0; ch < c; ++ch)
                if (shape[ch].lanes > 0) runWavefront(shape[ch], lanes + ch, 1, xs + ch, vs + ch, seg);
        }
        for (int ch = 0; ch < c; ++ch) {
            const int lanesUsed = paired ? shape[0].lanes : shape[ch].lanes;
            const double* result = lanesUsed > 0 ? v[ch] : x[ch];
            const double gainBefore = channels[ch].gain;
            if (finishBlock(channels[ch], result, out[ch] + i, seg)) {
                scatterLanes(active[ch], count[ch], *lanes[ch]);
            } else {
                channels[ch].gain = gainBefore;
                channelSamples(channels[ch], active[ch], count[ch], in[ch] + i, out[ch] + i, seg);
            }
        }
        controlCounter = (controlCounter + seg) & (kControlBlock - 1);
        i += seg;
    }
}

void Kernel::Impl::processPlaced(double& l, double& r, bool stereo) {
    OstrelQChannel& left = channels[kLeft];
    OstrelQChannel& right = channels[kRight];
    OstrelQChannel& mid = channels[kMid];
    OstrelQChannel& side = channels[kSide];
    bool midSide = false;
    auto toMidSide = [&] {
        if (midSide) return;
        const double m = (l + r) * 0.5, s = (l - r) * 0.5;
        l = m;
        r = s;
        midSide = true;
    };
    auto toLeftRight = [&] {
        if (!midSide) return;
        const double a = l + r, b = l - r;
        l = a;
        r = b;
        midSide = false;
    };
    for (int b = 0; b < kBandCount; ++b) {
        OstrelQBand& lb = left.bands[b];
        if (lb.silent) continue;
        const int p = placement[b];
        if (!stereo) {
            if (p != 4) l = lb.Process(l);  // a mono stream has no side
            continue;
        }
        switch (p) {
        case 0:
            if (!midSide) {
                l = lb.Process(l);
                if (!right.bands[b].silent) r = right.bands[b].Process(r);
            } else {
                if (!mid.bands[b].silent) l = mid.bands[b].Process(l);
                if (!side.bands[b].silent) r = side.bands[b].Process(r);
            }
            break;
        case 1:
            toLeftRight();
            l = lb.Process(l);
            break;
        case 2:
            toLeftRight();
            if (!right.bands[b].silent) r = right.bands[b].Process(r);
            break;
        case 3:
            toMidSide();
            if (!mid.bands[b].silent) l = mid.bands[b].Process(l);
            break;
        default:
            toMidSide();
            if (!side.bands[b].silent) r = side.bands[b].Process(r);
            break;
        }
    }
    toLeftRight();
    globalGain += (globalGainTarget - globalGain) * globalGainCoefficient;
    l *= globalGain;
    r *= globalGain;
}

void Kernel::Impl::processPlacedBands(const float* const* in, float* const* out, int c,
                                      int frames) {
    const bool stereo = c > 1;
    int i = 0;
    while (i < frames) {
        if (controlCounter == 0) runControlBlocks(c, true);
        const int seg = std::min(32 - controlCounter, frames - i);
        for (int k = i; k < i + seg; ++k) {
            double l = in[0][k];
            double r = stereo ? in[1][k] : 0.0;
            processPlaced(l, r, stereo);
            const float fl = static_cast<float>(l), fr = static_cast<float>(r);
            if (!std::isfinite(fl) || !std::isfinite(fr)) {
                clearAllBandStates();
                for (auto& ch : channels) ch.gain = ch.gainTarget;
                out[0][k] = 0.0f;
                if (stereo) out[1][k] = 0.0f;
            } else {
                out[0][k] = fl;
                if (stereo) out[1][k] = fr;
            }
        }
        controlCounter = (controlCounter + seg) & 31;
        i += seg;
    }
}

void Kernel::Impl::processOutputStage(float* const* out, int c, int frames, bool dryValid) {
    for (int i = 0; i < frames; ++i) {
        soloAmount += (soloTarget - soloAmount) * soloCoefficient;
        if (soloTarget == 0.0 && soloAmount < 1e-5) soloAmount = 0.0;
        balance[0] += (balanceTarget[0] - balance[0]) * balanceCoefficient;
        balance[1] += (balanceTarget[1] - balance[1]) * balanceCoefficient;
        const double m = soloAmount;
        double x[2] = {0.0, 0.0};
        for (int ch = 0; ch < c; ++ch) {
            x[ch] = out[ch][i];
            if (m > 0.0) {
                const double d = dryValid ? dry[ch][static_cast<size_t>(i)] : x[ch];
                const double s = solo[ch].run(d);
                // A non-finite dry sample must not leave the solo filter stuck at NaN.
                if (!std::isfinite(s)) solo[ch].clear();
                x[ch] += (s - x[ch]) * m;
            }
        }
        if (c == 2) {
            if (!midSideBalance) {
                x[0] *= balance[0];
                x[1] *= balance[1];
            } else {
                const double mm = balance[0] * (x[0] + x[1]) * 0.5;
                const double ss = balance[1] * (x[0] - x[1]) * 0.5;
                x[0] = mm + ss;
                x[1] = mm - ss;
            }
        }
        for (int ch = 0; ch < c; ++ch) {
            const float f = static_cast<float>(polarity ? -x[ch] : x[ch]);
            out[ch][i] = std::isfinite(f) ? f : 0.0f;
        }
    }
    if (!std::isfinite(soloAmount)) soloAmount = 0.0;
    if (soloBand < 1 && !(soloAmount > 0.0) && balanceTarget[0] == 1.0 &&
        balanceTarget[1] == 1.0 && std::fabs(balance[0] - 1.0) < 1e-9 &&
        std::fabs(balance[1] - 1.0) < 1e-9) {
        outputStageActive = polarity;
        if (!polarity) balance[0] = balance[1] = 1.0;
    }
}

void Kernel::Impl::process(const float* const* in, float* const* out, int channelCount,
                           int frames) {
    if (frames <= 0 || channelCount < 1 || !in || !out || !in[0] || !out[0]) return;
#ifndef NDEBUG
    const bool entered = rendering.exchange(true, std::memory_order_acquire);
    assert(!entered && "process entered from two threads at once");
    (void)entered;
#endif
    pickUpParameters();
    const int c = (channelCount > 1 && in[1] && out[1]) ? 2 : 1;

    bool dryValid = false;
    if (outputStageActive && (soloBand > 0 || soloAmount > 0.0) &&
        dry[0].size() >= static_cast<size_t>(frames)) {
        for (int ch = 0; ch < c; ++ch)
            std::memcpy(dry[ch].data(), in[ch], sizeof(float) * static_cast<size_t>(frames));
        dryValid = true;
    }

    tapRingWrite(tapRing[0].get(), tapRing[1].get(), inputCount, in[0], c > 1 ? in[1] : nullptr,
                 frames);

    const bool isBypassed = bypassed.load(std::memory_order_acquire);
    if (isBypassed) {
        for (int ch = 0; ch < c; ++ch)
            if (out[ch] != in[ch])
                std::memcpy(out[ch], in[ch], sizeof(float) * static_cast<size_t>(frames));
    } else if (allBandsStereo) {
        processStereoBands(in, out, c, frames);
    } else {
        processPlacedBands(in, out, c, frames);
    }
    if (outputStageActive && !isBypassed) processOutputStage(out, c, frames, dryValid);

    tapRingWrite(tapRing[2].get(), tapRing[3].get(), outputCount, out[0], c > 1 ? out[1] : nullptr,
                 frames);
#ifndef NDEBUG
    rendering.store(false, std::memory_order_release);
#endif
}

// ---------------------------------------------------------------------------------------------
// Kernel

Kernel::Kernel() : impl_(new Impl) {}
Kernel::~Kernel() { delete impl_; }

void Kernel::prepare(double sampleRate, int channels, int maxFrames) {
    impl_->prepare(sampleRate, maxFrames);
}

void Kernel::reset() { impl_->reset(); }

void Kernel::setParameter(uint32_t address, float value) {
    const int row = rowIndex(address);
    if (row < 0) return;
    const KMParamInfo* info = KMQParamInfoAt(static_cast<uint32_t>(row));
    const float v = std::isnan(value) ? info->defaultValue
                                      : std::clamp(value, info->minValue, info->maxValue);
    impl_->values[row].store(v, std::memory_order_relaxed);
    // The release increment publishes the store above to the render thread's acquire load.
    impl_->changeCount.fetch_add(1, std::memory_order_release);
}

void Kernel::rampParameter(uint32_t address, float value, uint32_t) { setParameter(address, value); }

float Kernel::parameter(uint32_t address) const {
    const int row = rowIndex(address);
    return row < 0 ? 0.0f : impl_->value(row);
}

void Kernel::setBypass(bool bypassed) { impl_->bypassed.exchange(bypassed, std::memory_order_acq_rel); }
bool Kernel::bypass() const { return impl_->bypassed.load(std::memory_order_acquire); }

double Kernel::sampleRate() const { return impl_->rate.load(std::memory_order_relaxed); }

void Kernel::process(const float* const* in, float* const* out, int channels, int frames) {
    impl_->process(in, out, channels, frames);
}

size_t Kernel::copyTap(bool output, float* left, float* right, size_t maxFrames) const {
    const Impl& d = *impl_;
    return output ? tapRingCopy(d.tapRing[2].get(), d.tapRing[3].get(), d.outputCount, left, right,
                                maxFrames)
                  : tapRingCopy(d.tapRing[0].get(), d.tapRing[1].get(), d.inputCount, left, right,
                                maxFrames);
}

uint32_t Kernel::tapWritePosition() const {
    return impl_->outputCount.load(std::memory_order_acquire);
}

}  // namespace ostrel::q
