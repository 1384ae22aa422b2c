#pragma once
// ostrel::dsp::meterStereoBlock: the dynamics kernels' analysis meters over one stereo block in
// one pass: the loudness meter and (optionally) the true-peak meter over the output, and the
// mid/side meters over the output and (optionally) the input.
//
// One pass does less than the meters one after another: the loudness filters run as a
// wavefront (LoudnessMeter::StereoWave), the mid/side squares in (mid, side) pairs, and with
// AVX-512 the true-peak estimates sixteen outputs to a vector; and where the loudness filters'
// feedback leaves the processor waiting, the true-peak and mid/side work of the same eight frames
// fills the time. The readings are those of each meter's own process() or publish() over the
// block, bit for bit: every value comes from the same operations on the same values in the same
// order; only the true-peak meter's chunks and channels come interleaved, which its reading (the
// largest of the same double sums) does not depend on. Where the pass is slower than the meters'
// own calls (kAnalysisPass), meterStereoBlock makes those calls instead.
//
// Threads: the render thread that runs the meters; no allocation, lock, log or system call.

#include <cstdint>
#include <cstring>

#include "KitDsp.h"
#include "LoudnessMeter.h"
#include "QelMidSideMeter.h"
#include "TruePeakMeter.h"

namespace ostrel::dsp {

// One frame of analysisPass's loudness filters where a step may end or a run begin. A function
// of its own, not a lambda in the pass: a lambda takes on the pass's AVX2 target in GCC but not in
// clang, which then cannot inline the wavefront's AVX2 members into it.
__attribute__((target("avx2,fma"), always_inline)) inline void analysisLoudnessFrame(
    LoudnessMeter& loudness, LoudnessMeter::StereoWave& weighting, int stepFrames, int& fill,
    bool& begun, float left, float right) noexcept {
    if (begun) {
        weighting.add(left, right);
    } else {
        weighting.begin(left, right);
        begun = true;
    }
    if (++fill == stepFrames) {
        weighting.finish();
        begun = false;
        loudness.stepSum += weighting.close();
        loudness.stepFill = fill;
        weighting.store(loudness);
        loudness.endStep();
        fill = 0;
    }
}

// The pass for an interpolation factor L (4 or 2; 0 without the true-peak meter), with or
// without the input's mid/side meter, with the true-peak estimates eight outputs wide spread
// over the loudness frames or (kWide) sixteen wide with AVX-512 once a chunk. Built for AVX2
// with FMA, which the estimates use; the meters' own arithmetic is not contracted (the build
// turns implicit contraction off, -ffp-contract=off), so it is that of their baseline builds.
template <int L, bool kInput, bool kWide>
__attribute__((target("avx2,fma"))) void analysisPass(
    LoudnessMeter& loudness, TruePeakMeter* truePeak, QelMidSideMeter* inMidSide,
    const float* inL, const float* inR, float inGain, QelMidSideMeter& outMidSide,
    const float* outL, const float* outR, int frames, double sampleRate) noexcept {
    constexpr bool kTruePeak = L > 0;
    constexpr int T = TruePeakInterpolator::kTapsPerPhase;
    constexpr int kChunk = 256, kGroups = kChunk / 8;
    constexpr int W = kWide ? 16 : 8;  // outputs to an estimate
    using v4f = QelMidSideMeter::v4f;

    DenormalScope flush;
    loudness.serveReset();
    if constexpr (kTruePeak) truePeak->serveReset();

    LoudnessMeter::StereoWave weighting(loudness);
    const int stepFrames = loudness.stepFrames;
    int fill = loudness.stepFill;
    bool begun = false;  // a run of the wavefront is open

    QelMidSideMeter::Sums outSums, inSums;
    v4f outPeakMid = {}, outPeakSide = {}, inPeakMid = {}, inPeakSide = {};

    // As TruePeakMeter::channelPeak: line[c][T - 1 + n] is input n of the chunk.
    alignas(32) double line[2][T - 1 + kChunk];
    alignas(32) float lineF[2][T - 1 + kChunk];
    double peak = 0.0;
    if constexpr (kTruePeak) {
        const TruePeakInterpolator& ip = truePeak->interpolator;
        for (int c = 0; c < 2; ++c) {
            const double* h = ip.history[c] + ip.position[c];  // newest first
            for (int j = 0; j < T - 1; ++j) line[c][T - 2 - j] = h[j];
            for (int j = 0; j < T - 1; ++j) lineF[c][j] = float(line[c][j]);
        }
    }

    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        const int groups = n / 8;
        float inputPeak[2] = {0.0f, 0.0f};
        float groupPeak[2][kGroups];
        if constexpr (kTruePeak) {
            inputPeak[0] = truePeakLayOut(outL + start, n, line[0], lineF[0]);
            inputPeak[1] = truePeakLayOut(outR + start, n, line[1], lineF[1]);
            if constexpr (kWide) {
                truePeakEstimates16<L>(truePeak->interpolator, lineF[0] + T - 1, n / W,
                                       groupPeak[0]);
                truePeakEstimates16<L>(truePeak->interpolator, lineF[1] + T - 1, n / W,
                                       groupPeak[1]);
            }
        }
        for (int g = 0; g < groups; ++g) {
            const int at = start + 8 * g;
            if (begun && fill + 8 < stepFrames) {
                // No step ends here: the eight frames of the loudness filters with an eighth of
                // the rest after each, so that the rest fills the time the filters' feedback
                // leaves (the processor cannot look far enough ahead to find it eight frames on).
                constexpr bool kSpread = kTruePeak && !kWide;
                TruePeakGroupEstimate<kTruePeak ? L : 2> left, right;
                if constexpr (kSpread) left.start(), right.start();
                const float* x0 = lineF[0] + T - 1 + 8 * g;
                const float* x1 = lineF[1] + T - 1 + 8 * g;
#pragma GCC unroll 8
                for (int k = 0; k < 8; ++k) {
                    weighting.add(outL[at + k], outR[at + k]);
                    if constexpr (kSpread) {
                        left.add(truePeak->interpolator, x0, k);
                        right.add(truePeak->interpolator, x1, k);
                    }
                    if (k == 1)
                        QelMidSideMeter::addFour(outL + at, outR + at, outPeakMid, outPeakSide,
                                                 outSums);
                    if (k == 3)
                        QelMidSideMeter::addFour(outL + at + 4, outR + at + 4, outPeakMid,
                                                 outPeakSide, outSums);
                    if constexpr (kInput) {
                        if (k == 5)
                            QelMidSideMeter::addFour(inL + at, inR + at, inPeakMid, inPeakSide,
                                                     inSums);
                        if (k == 7)
                            QelMidSideMeter::addFour(inL + at + 4, inR + at + 4, inPeakMid,
                                                     inPeakSide, inSums);
                    }
                }
                fill += 8;
                if constexpr (kSpread) {
                    groupPeak[0][g] = left.peak();
                    groupPeak[1][g] = right.peak();
                }
                continue;
            }
            for (int i = at; i < at + 8; ++i)
                analysisLoudnessFrame(loudness, weighting, stepFrames, fill, begun, outL[i],
                                      outR[i]);
            if constexpr (kTruePeak && !kWide) {
                truePeakEstimateGroups<L, 1>(truePeak->interpolator, lineF[0] + T - 1 + 8 * g,
                                             &groupPeak[0][g]);
                truePeakEstimateGroups<L, 1>(truePeak->interpolator, lineF[1] + T - 1 + 8 * g,
                                             &groupPeak[1][g]);
            }
            QelMidSideMeter::addFour(outL + at, outR + at, outPeakMid, outPeakSide, outSums);
            QelMidSideMeter::addFour(outL + at + 4, outR + at + 4, outPeakMid, outPeakSide,
                                     outSums);
            if constexpr (kInput) {
                QelMidSideMeter::addFour(inL + at, inR + at, inPeakMid, inPeakSide, inSums);
                QelMidSideMeter::addFour(inL + at + 4, inR + at + 4, inPeakMid, inPeakSide,
                                         inSums);
            }
        }
        // The rest of the block's last chunk, frame by frame.
        for (int i = start + 8 * groups; i < start + n; ++i)
            analysisLoudnessFrame(loudness, weighting, stepFrames, fill, begun, outL[i], outR[i]);
        int i = start + 8 * groups;
        for (; i + 4 <= start + n; i += 4) {
            QelMidSideMeter::addFour(outL + i, outR + i, outPeakMid, outPeakSide, outSums);
            if constexpr (kInput)
                QelMidSideMeter::addFour(inL + i, inR + i, inPeakMid, inPeakSide, inSums);
        }
        for (; i < start + n; ++i) {
            QelMidSideMeter::addOne(outL[i], outR[i], outSums);
            if constexpr (kInput) QelMidSideMeter::addOne(inL[i], inR[i], inSums);
        }
        if constexpr (kTruePeak) {
            for (int c = 0; c < 2; ++c) {
                peak = truePeakChunkSummed<L, W>(truePeak->interpolator, line[c], n, n / W,
                                                 groupPeak[c], inputPeak[c], peak);
                // Keep the last 15 inputs at the front for the next chunk.
                std::memmove(line[c], line[c] + n, sizeof(double) * (T - 1));
                std::memmove(lineF[c], lineF[c] + n, sizeof(float) * (T - 1));
            }
        }
    }

    if (begun) weighting.finish();
    weighting.store(loudness);
    if (fill > 0) loudness.stepSum += weighting.close();
    loudness.stepFill = fill;
    loudness.clearIfPoisoned();

    if constexpr (kTruePeak) {
        truePeak->keepHistory(0, outL, frames);
        truePeak->keepHistory(1, outR, frames);
        truePeak->publish(peak);
    }
    if constexpr (kInput) {
        QelMidSideMeter::foldPeaks(inPeakMid, inPeakSide, inSums);
        inMidSide->finish(inSums, frames, sampleRate, inGain);
    }
    QelMidSideMeter::foldPeaks(outPeakMid, outPeakSide, outSums);
    outMidSide.finish(outSums, frames, sampleRate, 1.0f);
}

// How meterStereoBlock runs the meters: each meter's own call, the one pass with AVX2 and FMA,
// or the one pass with the true-peak estimates in AVX-512.
enum class AnalysisPass { kSeparate, kAvx2, kAvx512 };

// The fastest of them this processor runs, asked once at load time. The first Zen cores run a
// 4-wide vector of doubles as two halves, so there the pass's loudness wavefront saves no
// operations and costs its shuffles: each meter's own call is faster (10-25 %, measured).
inline const bool kAnalysisHalfWidth = (__builtin_cpu_init(), __builtin_cpu_is("znver1"));
inline const AnalysisPass kAnalysisPass = kTruePeakAvx512 ? AnalysisPass::kAvx512
                                          : kTruePeakEstimates && !kAnalysisHalfWidth
                                              ? AnalysisPass::kAvx2
                                              : AnalysisPass::kSeparate;

// Meters one stereo block of `frames` (positive) frames: `loudness` and `truePeak` (unless null)
// over the output, `outMidSide` over the output, and `inMidSide` (unless null) over the input
// with the gain `inGain`. The same readings as loudness.process(), truePeak->process(),
// inMidSide->publish() and outMidSide.publish(..., 1) over the block, whichever way `pass` (one
// this processor runs) takes. The input must still hold the block's input (not be overwritten by
// the output) when `inMidSide` is given.
inline void meterStereoBlock(AnalysisPass pass, LoudnessMeter& loudness, TruePeakMeter* truePeak,
                             QelMidSideMeter* inMidSide, const float* inL, const float* inR,
                             float inGain, QelMidSideMeter& outMidSide, const float* outL,
                             const float* outR, int frames, double sampleRate) noexcept {
    if (pass == AnalysisPass::kSeparate) {
        if (inMidSide) inMidSide->publish(inL, inR, frames, sampleRate, inGain);
        if (truePeak) truePeak->process(outL, outR, frames);
        loudness.process(outL, outR, frames);
        outMidSide.publish(outL, outR, frames, sampleRate, 1.0f);
        return;
    }
    using Pass = void (*)(LoudnessMeter&, TruePeakMeter*, QelMidSideMeter*, const float*,
                          const float*, float, QelMidSideMeter&, const float*, const float*, int,
                          double) noexcept;
    // [wide][input][factor 0, 2, 4]
    static constexpr Pass kPasses[2][2][3] = {
        {{analysisPass<0, false, false>, analysisPass<2, false, false>,
          analysisPass<4, false, false>},
         {analysisPass<0, true, false>, analysisPass<2, true, false>,
          analysisPass<4, true, false>}},
        {{analysisPass<0, false, false>, analysisPass<2, false, true>,
          analysisPass<4, false, true>},
         {analysisPass<0, true, false>, analysisPass<2, true, true>,
          analysisPass<4, true, true>}}};
    const int factor = truePeak ? truePeak->interpolator.factor : 0;
    kPasses[pass == AnalysisPass::kAvx512][inMidSide != nullptr][factor / 2](
        loudness, truePeak, inMidSide, inL, inR, inGain, outMidSide, outL, outR, frames,
        sampleRate);
}

// The same, the fastest way.
inline void meterStereoBlock(LoudnessMeter& loudness, TruePeakMeter* truePeak,
                             QelMidSideMeter* inMidSide, const float* inL, const float* inR,
                             float inGain, QelMidSideMeter& outMidSide, const float* outL,
                             const float* outR, int frames, double sampleRate) noexcept {
    meterStereoBlock(kAnalysisPass, loudness, truePeak, inMidSide, inL, inR, inGain, outMidSide,
                     outL, outR, frames, sampleRate);
}

// Whether a block's input and output buffers share memory anywhere (processing in place), so
// the input is gone once the output is written.
inline bool buffersOverlap(const float* const* in, const float* const* out, int channels,
                           int frames) noexcept {
    const auto at = [](const float* p) { return reinterpret_cast<uintptr_t>(p); };
    const uintptr_t bytes = uintptr_t(frames) * sizeof(float);
    for (int a = 0; a < channels; ++a)
        for (int b = 0; b < channels; ++b)
            if (at(in[a]) < at(out[b]) + bytes && at(out[b]) < at(in[a]) + bytes) return true;
    return false;
}

}  // namespace ostrel::dsp
