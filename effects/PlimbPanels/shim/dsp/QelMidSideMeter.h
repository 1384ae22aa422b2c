#pragma once
// QelMidSideMeter: peak and smoothed RMS of the mid and side signals of a stereo block
// (index 0 mid = (L + R) / 2, index 1 side = (L - R) / 2), for the plug-ins' input and output
// meters.
//
// Threads: publish() runs on one audio thread; it does not allocate, lock, log or make system
// calls. Readers on any thread take each `peak` with peak[i].exchange(0) (read and reset) and read
// an RMS as the square root of rms[i].load(). The writer raises `peak` by compare-and-swap, so no
// reading is lost and none is counted twice. Values are linear.

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "KitDsp.h"

struct QelMidSideMeter {
    std::atomic<float> peak[2]{};  // largest |mid|, |side| since the last read
    std::atomic<float> rms[2]{};   // published smoothed mean squares
    float state[2]{};              // smoothing state, audio thread only

    using v4f = float __attribute__((vector_size(16)));
    using v4i = int __attribute__((vector_size(16)));
    using v2d = double __attribute__((vector_size(16)));
    using v4d = double __attribute__((vector_size(32)));

    // One block's running values: peaks, and the sums of squares (lane 0 mid, lane 1 side)
    // taken frame after frame.
    struct Sums {
        float peakMid = 0.0f, peakSide = 0.0f;
        v2d sum = {0.0, 0.0};
    };

    // Four frames side by side: bad samples as 0, the peaks raised lane by lane in `peakMid` and
    // `peakSide`, and each frame's squares of mid and side added to the sums, one frame after
    // another. A float's square is exact in double, so squaring them together changes nothing.
    __attribute__((always_inline)) static void addFour(const float* left, const float* right,
                                                       v4f& peakMid, v4f& peakSide,
                                                       Sums& sums) noexcept {
        const v4i magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
        const v4f big = {1e30f, 1e30f, 1e30f, 1e30f}, half = {0.5f, 0.5f, 0.5f, 0.5f};
        v4f l, r;
        std::memcpy(&l, left, sizeof l);
        std::memcpy(&r, right, sizeof r);
        l = (v4f)((v4i)l & ((v4f)((v4i)l & magnitude) < big));  // also NaN
        r = (v4f)((v4i)r & ((v4f)((v4i)r & magnitude) < big));
        const v4f m = (l + r) * half, s = (l - r) * half;
        const v4f am = (v4f)((v4i)m & magnitude), as = (v4f)((v4i)s & magnitude);
        peakMid = peakMid < am ? am : peakMid;
        peakSide = peakSide < as ? as : peakSide;
        // Frames 0 and 1, then 2 and 3, as (mid, side) pairs.
        const v4d first = __builtin_convertvector(__builtin_shufflevector(m, s, 0, 4, 1, 5), v4d);
        const v4d second = __builtin_convertvector(__builtin_shufflevector(m, s, 2, 6, 3, 7), v4d);
        const v4d q0 = first * first, q1 = second * second;
        sums.sum += __builtin_shufflevector(q0, q0, 0, 1);
        sums.sum += __builtin_shufflevector(q0, q0, 2, 3);
        sums.sum += __builtin_shufflevector(q1, q1, 0, 1);
        sums.sum += __builtin_shufflevector(q1, q1, 2, 3);
    }

    // One frame, as addFour does it.
    static void addOne(float l, float r, Sums& sums) noexcept {
        if (!(std::fabs(l) < 1e30f)) l = 0.0f;
        if (!(std::fabs(r) < 1e30f)) r = 0.0f;
        const float m = (l + r) * 0.5f, s = (l - r) * 0.5f;
        // m and s are finite here, so a plain maximum does (std::fmax is a library call).
        sums.peakMid = std::max(sums.peakMid, std::fabs(m));
        sums.peakSide = std::max(sums.peakSide, std::fabs(s));
        sums.sum += v2d{double(m) * double(m), double(s) * double(s)};
    }

    // Folds lane peaks of addFour into the sums' peaks.
    static void foldPeaks(v4f peakMid, v4f peakSide, Sums& sums) noexcept {
        sums.peakMid = std::max({sums.peakMid, peakMid[0], peakMid[1], peakMid[2], peakMid[3]});
        sums.peakSide =
            std::max({sums.peakSide, peakSide[0], peakSide[1], peakSide[2], peakSide[3]});
    }

    // Meters one block. right == nullptr reads a mono signal (right = left). `gain` is a linear
    // factor applied to both readings. Time constant 0.3 s (14400 frames when the rate is not
    // above 0). Samples whose magnitude is not below 1e30 (and NaN) count as 0, so a bad sample
    // never sticks in the smoothed RMS. Nothing happens when frames <= 0 or left is null.
    void publish(const float* left, const float* right, int frames, double sampleRate,
                 float gain) noexcept {
        if (frames <= 0 || left == nullptr) return;
        if (right == nullptr) right = left;

        Sums sums;
        int i = 0;
        v4f peakMid = {}, peakSide = {};
        for (; i + 4 <= frames; i += 4) addFour(left + i, right + i, peakMid, peakSide, sums);
        foldPeaks(peakMid, peakSide, sums);
        for (; i < frames; ++i) addOne(left[i], right[i], sums);
        finish(sums, frames, sampleRate, gain);
    }

    // Publishes a block's sums over `frames` (positive) frames, as publish() does.
    void finish(const Sums& sums, int frames, double sampleRate, float gain) noexcept {
        const float timeConstant = sampleRate > 0.0 ? float(0.3 * sampleRate) : 14400.0f;
        const float k = std::exp(-float(frames) / timeConstant);
        const double g2 = double(gain) * double(gain);
        const double sumOf[2] = {sums.sum[0], sums.sum[1]};
        const float peaks[2] = {sums.peakMid, sums.peakSide};
        for (int c = 0; c < 2; ++c) {
            // Held below the float limit: an overflowed mean square would leave inf - inf = NaN
            // in the state for good.
            const float ms = float(std::fmin(g2 * sumOf[c] / frames, double(FLT_MAX)));
            state[c] += (ms - state[c]) * (1.0f - k);
            rms[c].store(state[c], std::memory_order_relaxed);
            ostrel::dsp::raiseTo(peak[c], gain * peaks[c]);
        }
    }
};
