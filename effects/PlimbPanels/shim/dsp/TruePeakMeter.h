#pragma once
// ostrel::dsp::TruePeakInterpolator and ostrel::dsp::TruePeakMeter: the peak of the continuous
// signal between samples, estimated by oversampling each channel with a polyphase windowed-sinc
// interpolator (4 times below 192 kHz, 2 times from 192 kHz up; 16 taps per phase).
//
// Threads:
// - TruePeakMeter::process() runs on one audio thread; it does not allocate, lock, log or make
//   system calls. prepare() runs while processing is stopped.
// - Readers on any thread: take `peak` with peak.exchange(0) (read and reset), load `maxPeak` as it
//   is, and reset the maximum by setting `resetRequest`. The writer raises `peak` by
//   compare-and-swap, so no reading is lost and none is counted twice.
// Values are linear magnitudes (1.0 = full scale).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "KitDsp.h"

namespace ostrel::dsp {

class TruePeakInterpolator {
public:
    static constexpr int kTapsPerPhase = 16;
    static constexpr int kMaxFactor = 4;

    int32_t factor = 4;                           // oversampling factor L: 4, or 2 from 192 kHz
    double taps[kMaxFactor][kTapsPerPhase] = {};  // phase p, tap j; phases from L on are zero
    // Per channel the 16 newest inputs, each stored twice (at i and i + 16), so that the 16 entries
    // from the write index hold the newest first without wrapping.
    double history[2][2 * kTapsPerPhase] = {};
    int32_t position[2] = {};  // write index per channel, 0 to 15

    // Designs the taps for the rate and clears the history. Not real-time safe to call
    // concurrently with filter().
    void prepare(double sampleRate) noexcept;

    // Filters one input sample of `channel` (0 or 1) and writes the `factor` interpolated values
    // of this input period to out[0 .. factor - 1]. Real-time safe.
    void filter(int channel, double x, double* out) noexcept {
        int32_t& i = position[channel];
        i = (i + kTapsPerPhase - 1) & (kTapsPerPhase - 1);  // one step back
        double* h = history[channel] + i;
        h[0] = x;
        h[kTapsPerPhase] = x;
        for (int p = 0; p < factor; ++p) {
            double acc = 0.0;
            for (int j = 0; j < kTapsPerPhase; ++j) acc += taps[p][j] * h[j];
            out[p] = acc;
        }
    }

    // Writes one input of `channel` into the history without filtering it.
    void push(int channel, double x) noexcept {
        int32_t& i = position[channel];
        i = (i + kTapsPerPhase - 1) & (kTapsPerPhase - 1);
        history[channel][i] = x;
        history[channel][i + kTapsPerPhase] = x;
    }
};

class TruePeakMeter {
public:
    TruePeakInterpolator interpolator;
    std::atomic<float> peak{0.0f};     // largest interpolated magnitude since the last read
    std::atomic<float> maxPeak{0.0f};  // largest since the last reset
    std::atomic<bool> resetRequest{false};

    TruePeakMeter() noexcept { prepare(48000.0); }
    TruePeakMeter(const TruePeakMeter&) = delete;
    TruePeakMeter& operator=(const TruePeakMeter&) = delete;

    // Designs the interpolator for the rate and clears history, peaks and a pending reset.
    void prepare(double sampleRate) noexcept;

    // Meters one block (right == nullptr: mono) and returns its largest interpolated magnitude,
    // 0 for an empty block. Samples whose magnitude is not below 1e30 (and NaN) count as 0.
    // Real-time safe.
    float process(const float* left, const float* right, int frames) noexcept;

private:
    double channelPeak(int channel, const float* x, int frames) noexcept;
};

// ------------------------------------------------------------------------------------------------
// Implementation

inline void TruePeakInterpolator::prepare(double sampleRate) noexcept {
    const int L = sampleRate < 192000.0 ? 4 : 2;
    const int n = kTapsPerPhase * L;
    const double c = (n - 1) / 2.0;
    constexpr double kPi = 3.14159265358979323846;

    // Modified Bessel function of the first kind, order 0, by its power series (thirty terms).
    auto i0 = [](double x) {
        double term = 1.0, sum = 0.0;
        for (int k = 0; k < 30; ++k) {
            if (k > 0) term *= (x / 2.0) / k;
            sum += term * term;
        }
        return sum;
    };
    const double i0Beta = i0(7.0);  // Kaiser beta 7

    double h[kTapsPerPhase * kMaxFactor] = {};
    for (int k = 0; k < n; ++k) {
        const double t = k - c;
        const double x = t / L;
        const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double r = t / c;
        const double w = i0(7.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
        h[k] = sinc * w;
    }

    factor = L;
    std::memset(taps, 0, sizeof taps);
    for (int p = 0; p < L; ++p) {
        double sum = 0.0;
        for (int j = 0; j < kTapsPerPhase; ++j) sum += h[p + L * j];
        // Unit gain at DC for every phase, so a constant input reads as itself.
        if (sum != 0.0)
            for (int j = 0; j < kTapsPerPhase; ++j) taps[p][j] = h[p + L * j] / sum;
    }
    std::memset(history, 0, sizeof history);
    position[0] = position[1] = 0;
}

inline void TruePeakMeter::prepare(double sampleRate) noexcept {
    interpolator.prepare(sampleRate);
    peak.store(0.0f, std::memory_order_relaxed);
    maxPeak.store(0.0f, std::memory_order_relaxed);
    resetRequest.store(false, std::memory_order_relaxed);
}

inline float TruePeakMeter::process(const float* left, const float* right, int frames) noexcept {
    if (resetRequest.load(std::memory_order_relaxed) &&
        resetRequest.exchange(false, std::memory_order_acquire))
        maxPeak.store(0.0f, std::memory_order_relaxed);
    if (left == nullptr || frames <= 0) return 0.0f;

    double block = channelPeak(0, left, frames);
    if (right) block = std::max(block, channelPeak(1, right, frames));

    const float value = float(block);
    // The reader may have taken the peak meanwhile; raise whatever is there now.
    raiseTo(peak, value);
    if (value > maxPeak.load(std::memory_order_relaxed))
        maxPeak.store(value, std::memory_order_relaxed);
    return value;
}

// Whether this processor runs AVX2, asked once at load time (never on the render thread).
inline const bool kTruePeakAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// The same sums as TruePeakInterpolator::filter, taken over a chunk at a time: the chunk is laid
// out after the 15 previous inputs, so that consecutive outputs of a phase read consecutive inputs
// and run four to a vector, eight outputs of every phase at once, each still summed over
// j = 0 .. 15 in order. `line` holds the 15 previous inputs and then the chunk's n inputs.
// Returns the largest magnitude. Built for AVX2 and for the baseline alike: the same operations,
// no contraction, so the same result.
template <int L>
__attribute__((always_inline)) inline double truePeakChunkBody(
    const double (*taps)[TruePeakInterpolator::kTapsPerPhase], const double* line, int n) noexcept {
    using v4d = double __attribute__((vector_size(32)));
    constexpr int T = TruePeakInterpolator::kTapsPerPhase;
    v4d vmax = {0.0, 0.0, 0.0, 0.0};
    double smax = 0.0;
    int k = 0;
    // Eight outputs of every phase at a time: 2L sums in flight hide the additions' latency.
    for (; k + 8 <= n; k += 8) {
        // Outputs k .. k + 7 of every phase; output k uses line[T - 1 + k - j] for tap j.
        v4d lo[L] = {}, hi[L] = {};
        for (int j = 0; j < T; ++j) {
            v4d a, b;
            std::memcpy(&a, line + T - 1 + k - j, sizeof a);
            std::memcpy(&b, line + T + 3 + k - j, sizeof b);
            for (int p = 0; p < L; ++p) {
                const double t = taps[p][j];
                lo[p] += v4d{t, t, t, t} * a;
                hi[p] += v4d{t, t, t, t} * b;
            }
        }
        for (int p = 0; p < L; ++p) {
            const v4d l = lo[p] < 0 ? -lo[p] : lo[p], h = hi[p] < 0 ? -hi[p] : hi[p];
            vmax = vmax < l ? l : vmax;
            vmax = vmax < h ? h : vmax;
        }
    }
    for (; k < n; ++k)
        for (int p = 0; p < L; ++p) {
            double acc = 0.0;
            for (int j = 0; j < T; ++j) acc += taps[p][j] * line[T - 1 + k - j];
            smax = std::max(smax, std::fabs(acc));
        }
    return std::max({smax, vmax[0], vmax[1], vmax[2], vmax[3]});
}

template <int L>
inline double truePeakChunk(const double (*taps)[TruePeakInterpolator::kTapsPerPhase],
                            const double* line, int n) noexcept {
    return truePeakChunkBody<L>(taps, line, n);
}

template <int L>
__attribute__((target("avx2"))) inline double truePeakChunkAvx2(
    const double (*taps)[TruePeakInterpolator::kTapsPerPhase], const double* line, int n) noexcept {
    return truePeakChunkBody<L>(taps, line, n);
}

inline double TruePeakMeter::channelPeak(int channel, const float* x, int frames) noexcept {
    constexpr int T = TruePeakInterpolator::kTapsPerPhase;
    constexpr int kChunk = 256;
    TruePeakInterpolator& ip = interpolator;

    alignas(32) double line[T - 1 + kChunk];  // line[T - 1 + n] is input n of the chunk
    {
        const double* h = ip.history[channel] + ip.position[channel];  // newest first
        for (int j = 0; j < T - 1; ++j) line[T - 2 - j] = h[j];
    }
    double peakValue = 0.0;
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        for (int k = 0; k < n; ++k) {
            const float s = x[start + k];
            line[T - 1 + k] = std::fabs(s) < 1e30f ? double(s) : 0.0;  // also NaN
        }
        double chunk;
        if (ip.factor == 4)
            chunk = kTruePeakAvx2 ? truePeakChunkAvx2<4>(ip.taps, line, n)
                                  : truePeakChunk<4>(ip.taps, line, n);
        else
            chunk = kTruePeakAvx2 ? truePeakChunkAvx2<2>(ip.taps, line, n)
                                  : truePeakChunk<2>(ip.taps, line, n);
        peakValue = std::max(peakValue, chunk);
        // Keep the last 15 inputs at the front for the next chunk.
        std::memmove(line, line + n, sizeof(double) * (T - 1));
    }
    // The newest 16 inputs (or all of a shorter block) into the history, oldest first.
    const int newest = std::min(frames, T);
    for (int k = frames - newest; k < frames; ++k) {
        const float s = x[k];
        ip.push(channel, std::fabs(s) < 1e30f ? double(s) : 0.0);
    }
    return peakValue;
}

}  // namespace ostrel::dsp
