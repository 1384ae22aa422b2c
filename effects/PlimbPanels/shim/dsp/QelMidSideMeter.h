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

    // Meters one block. right == nullptr reads a mono signal (right = left). `gain` is a linear
    // factor applied to both readings. Time constant 0.3 s (14400 frames when the rate is not
    // above 0). Samples whose magnitude is not below 1e30 (and NaN) count as 0, so a bad sample
    // never sticks in the smoothed RMS. Nothing happens when frames <= 0 or left is null.
    void publish(const float* left, const float* right, int frames, double sampleRate,
                 float gain) noexcept {
        if (frames <= 0 || left == nullptr) return;
        if (right == nullptr) right = left;

        float peakMid = 0.0f, peakSide = 0.0f;
        double sumMid = 0.0, sumSide = 0.0;
        int i = 0;
        {
            // Four frames at a time side by side; only the sums of squares stay one after another,
            // in the order of the frames, as below.
            using v4f = float __attribute__((vector_size(16)));
            using v4i = int __attribute__((vector_size(16)));
            const v4i magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
            const v4f big = {1e30f, 1e30f, 1e30f, 1e30f}, half = {0.5f, 0.5f, 0.5f, 0.5f};
            v4f vpm = {}, vps = {};
            for (; i + 4 <= frames; i += 4) {
                v4f l, r;
                std::memcpy(&l, left + i, sizeof l);
                std::memcpy(&r, right + i, sizeof r);
                l = (v4f)((v4i)l & ((v4f)((v4i)l & magnitude) < big));  // also NaN
                r = (v4f)((v4i)r & ((v4f)((v4i)r & magnitude) < big));
                const v4f m = (l + r) * half, s = (l - r) * half;
                const v4f am = (v4f)((v4i)m & magnitude), as = (v4f)((v4i)s & magnitude);
                vpm = vpm < am ? am : vpm;
                vps = vps < as ? as : vps;
                for (int k = 0; k < 4; ++k) {
                    sumMid += double(m[k]) * double(m[k]);
                    sumSide += double(s[k]) * double(s[k]);
                }
            }
            peakMid = std::max({vpm[0], vpm[1], vpm[2], vpm[3]});
            peakSide = std::max({vps[0], vps[1], vps[2], vps[3]});
        }
        for (; i < frames; ++i) {
            float l = left[i], r = right[i];
            if (!(std::fabs(l) < 1e30f)) l = 0.0f;
            if (!(std::fabs(r) < 1e30f)) r = 0.0f;
            const float m = (l + r) * 0.5f, s = (l - r) * 0.5f;
            // m and s are finite here, so a plain maximum does (std::fmax is a library call).
            peakMid = std::max(peakMid, std::fabs(m));
            peakSide = std::max(peakSide, std::fabs(s));
            sumMid += double(m) * double(m);
            sumSide += double(s) * double(s);
        }

        const float timeConstant = sampleRate > 0.0 ? float(0.3 * sampleRate) : 14400.0f;
        const float k = std::exp(-float(frames) / timeConstant);
        const double g2 = double(gain) * double(gain);
        const double sums[2] = {sumMid, sumSide};
        const float peaks[2] = {peakMid, peakSide};
        for (int c = 0; c < 2; ++c) {
            // Held below the float limit: an overflowed mean square would leave inf - inf = NaN
            // in the state for good.
            const float ms = float(std::fmin(g2 * sums[c] / frames, double(FLT_MAX)));
            state[c] += (ms - state[c]) * (1.0f - k);
            rms[c].store(state[c], std::memory_order_relaxed);
            ostrel::dsp::raiseTo(peak[c], gain * peaks[c]);
        }
    }
};
