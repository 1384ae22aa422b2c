#pragma once
// ostrel::dsp::KernelLevels: the input and output level meters of a one- or two-channel kernel:
// peaks, RMS smoothed over 0.3 s, and the mid/side peaks and RMS of QelMidSideMeter.
//
// Threads: publish() (and the mid/side meters' publish()) run on one audio thread and neither
// allocate nor lock. read() runs on one reader thread; it takes the peaks (read and reset) and
// reads the RMS values as they are. Values are linear.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "KitDsp.h"
#include "QelMidSideMeter.h"

namespace ostrel::dsp {

struct KernelLevels {
    std::atomic<float> inPeak[2]{}, outPeak[2]{};  // largest magnitude since the last read
    std::atomic<float> inMeanSquare[2]{}, outMeanSquare[2]{};  // published smoothed mean squares
    float inMsState[2]{}, outMsState[2]{};                     // smoothing state, audio thread only
    QelMidSideMeter inMidSide{}, outMidSide{};  // published by the kernel itself

    // One block's largest input and output magnitudes and sums of squares per channel, over
    // `frames` frames; with `channels` below 2 channel 0 stands for both. A block of no frames
    // raises the peaks only.
    void publish(const float (&inBlockPeak)[2], const float (&outBlockPeak)[2],
                 const double (&inSum)[2], const double (&outSum)[2], int channels, int frames,
                 double sampleRate) noexcept {
        const int right = channels >= 2 ? 1 : 0;
        const float inPk[2] = {inBlockPeak[0], inBlockPeak[right]};
        const float outPk[2] = {outBlockPeak[0], outBlockPeak[right]};
        const double inS[2] = {inSum[0], inSum[right]};
        const double outS[2] = {outSum[0], outSum[right]};
        for (int ch = 0; ch < 2; ++ch) {
            raiseTo(inPeak[ch], inPk[ch]);
            raiseTo(outPeak[ch], outPk[ch]);
        }
        if (frames <= 0) return;
        const float k = float(1.0 - std::exp(-double(frames) / (0.3 * sampleRate)));
        for (int ch = 0; ch < 2; ++ch) {
            inMsState[ch] += (float(inS[ch] / frames) - inMsState[ch]) * k;
            outMsState[ch] += (float(outS[ch] / frames) - outMsState[ch]) * k;
            inMeanSquare[ch].store(inMsState[ch], std::memory_order_relaxed);
            outMeanSquare[ch].store(outMsState[ch], std::memory_order_relaxed);
        }
    }

    // Reader: fills the level fields of a kernel's meter record (inPeak, outPeak, inRms, outRms,
    // inMsPeak, outMsPeak, inMsRms, outMsRms; two of each).
    template <class Meters>
    void read(Meters& m) noexcept {
        const auto rms = [](const std::atomic<float>& meanSquare) {
            return std::sqrt(std::max(0.f, meanSquare.load(std::memory_order_relaxed)));
        };
        for (int ch = 0; ch < 2; ++ch) {
            m.inPeak[ch] = take(inPeak[ch]);
            m.outPeak[ch] = take(outPeak[ch]);
            m.inRms[ch] = rms(inMeanSquare[ch]);
            m.outRms[ch] = rms(outMeanSquare[ch]);
            m.inMsPeak[ch] = take(inMidSide.peak[ch]);
            m.outMsPeak[ch] = take(outMidSide.peak[ch]);
            m.inMsRms[ch] = rms(inMidSide.rms[ch]);
            m.outMsRms[ch] = rms(outMidSide.rms[ch]);
        }
    }
};

}  // namespace ostrel::dsp
