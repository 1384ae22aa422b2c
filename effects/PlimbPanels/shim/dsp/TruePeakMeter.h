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

#include <immintrin.h>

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
    // For the meter's estimates in float: the phases come in mirror pairs (phase L - 1 - q has
    // the taps of phase q reversed, the design being symmetric), so one pair's outputs are
    // (S + D) and (S - D) with S summed over eight sums x[k - j] + x[k - 15 + j] weighted by
    // half the sums of mirrored taps, D over the differences weighted by half their differences.
    // `estimateSlack` is how far an estimated magnitude may lie below the output itself, per
    // unit of the largest input magnitude the output reads.
    float foldedSum[kMaxFactor / 2][kTapsPerPhase / 2] = {};
    float foldedDifference[kMaxFactor / 2][kTapsPerPhase / 2] = {};
    double estimateSlack = 0.0;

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

    // The pieces of process() for a pass that runs the meter together with other work over the
    // same block (the same sums, so the same readings): serveReset() first, then the block's
    // largest interpolated magnitude through the chunk functions below, then keepHistory() for
    // each channel and publish(block).
    void serveReset() noexcept {
        if (resetRequest.load(std::memory_order_relaxed) &&
            resetRequest.exchange(false, std::memory_order_acquire))
            maxPeak.store(0.0f, std::memory_order_relaxed);
    }
    // The newest 16 inputs of the channel's block (or all of a shorter block) into the history.
    void keepHistory(int channel, const float* x, int frames) noexcept;
    // Raises the readings to a block's largest interpolated magnitude; returns it as float.
    float publish(double block) noexcept;

private:
    // The larger of `peakSoFar` and the largest interpolated magnitude of the channel's block.
    double channelPeak(int channel, const float* x, int frames, double peakSoFar) noexcept;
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
    // The estimate's rounding: about 30 float roundings (u = 2^-24) of sums whose magnitudes add
    // up to no more than twice the phase's tap magnitudes times the largest input, flushed
    // underflows aside; 2^-16 covers that several times over, the double sums' error and the
    // float taps' too. A mirror that is one only to the last bits adds what it lacks.
    double largestGain = 0.0, mirrorError = 0.0;
    for (int p = 0; p < L; ++p) {
        double gain = 0.0;
        for (int j = 0; j < kTapsPerPhase; ++j) {
            gain += std::fabs(taps[p][j]);
            mirrorError = std::max(
                mirrorError, std::fabs(taps[L - 1 - p][kTapsPerPhase - 1 - j] - taps[p][j]));
        }
        largestGain = std::max(largestGain, gain);
    }
    estimateSlack = 0x1p-16 * largestGain + 2.0 * kTapsPerPhase * mirrorError;
    std::memset(foldedSum, 0, sizeof foldedSum);
    std::memset(foldedDifference, 0, sizeof foldedDifference);
    for (int q = 0; q < L / 2; ++q)
        for (int j = 0; j < kTapsPerPhase / 2; ++j) {
            const double a = taps[q][j], b = taps[q][kTapsPerPhase - 1 - j];
            foldedSum[q][j] = float(0.5 * (a + b));
            foldedDifference[q][j] = float(0.5 * (a - b));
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
    serveReset();
    if (left == nullptr || frames <= 0) return 0.0f;

    double block = channelPeak(0, left, frames, 0.0);
    if (right) block = channelPeak(1, right, frames, block);
    return publish(block);
}

inline float TruePeakMeter::publish(double block) noexcept {
    const float value = float(block);
    // The reader may have taken the peak meanwhile; raise whatever is there now.
    raiseTo(peak, value);
    if (value > maxPeak.load(std::memory_order_relaxed))
        maxPeak.store(value, std::memory_order_relaxed);
    return value;
}

// Whether this processor runs AVX2, and FMA with it, asked once at load time (never on the
// render thread).
inline const bool kTruePeakAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
inline const bool kTruePeakEstimates = kTruePeakAvx2 && __builtin_cpu_supports("fma");
// And AVX-512, for estimates sixteen outputs wide.
inline const bool kTruePeakAvx512 = kTruePeakEstimates && __builtin_cpu_supports("avx512f");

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

// The largest of the eight lanes.
__attribute__((target("avx2"))) inline float truePeakLargestLane(__m256 m) noexcept {
    __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    h = _mm_max_ps(h, _mm_movehl_ps(h, h));
    h = _mm_max_ss(h, _mm_shuffle_ps(h, h, 1));
    return _mm_cvtss_f32(h);
}

// Float estimates of G groups of outputs from x on (group g: outputs 8 g .. 8 g + 7, every
// phase; output k reads x[k - j] for tap j): the largest estimated magnitude of each. Of a mirror
// pair, the larger of |S + D| and |S - D| is |S| + |D|.
template <int L, int G>
__attribute__((target("avx2,fma"), always_inline)) inline void truePeakEstimateGroups(
    const TruePeakInterpolator& ip, const float* x, float* groupPeak) noexcept {
    constexpr int T = TruePeakInterpolator::kTapsPerPhase;
    constexpr int Q = L / 2;
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 sum[G][Q], difference[G][Q];
    for (int g = 0; g < G; ++g)
        for (int q = 0; q < Q; ++q) sum[g][q] = difference[g][q] = _mm256_setzero_ps();
    for (int j = 0; j < T / 2; ++j)
        for (int g = 0; g < G; ++g) {
            const __m256 near = _mm256_loadu_ps(x + 8 * g - j);
            const __m256 far = _mm256_loadu_ps(x + 8 * g - (T - 1 - j));
            const __m256 s = _mm256_add_ps(near, far), d = _mm256_sub_ps(near, far);
            for (int q = 0; q < Q; ++q) {
                sum[g][q] = _mm256_fmadd_ps(_mm256_set1_ps(ip.foldedSum[q][j]), s, sum[g][q]);
                difference[g][q] = _mm256_fmadd_ps(_mm256_set1_ps(ip.foldedDifference[q][j]), d,
                                                   difference[g][q]);
            }
        }
    for (int g = 0; g < G; ++g) {
        __m256 m = _mm256_setzero_ps();
        for (int q = 0; q < Q; ++q)
            m = _mm256_max_ps(m, _mm256_add_ps(_mm256_and_ps(sum[g][q], magnitude),
                                               _mm256_and_ps(difference[g][q], magnitude)));
        groupPeak[g] = truePeakLargestLane(m);
    }
}

// The estimate of one group of eight outputs (as truePeakEstimateGroups<L, 1>), taken one pair
// of mirrored taps at a time, so that a caller can spread it over other work: start(), add() for
// j = 0 .. 7 in order, then peak().
template <int L>
struct TruePeakGroupEstimate {
    static constexpr int Q = L / 2;
    __m256 sum[Q], difference[Q];

    __attribute__((target("avx2,fma"), always_inline)) void start() noexcept {
        for (int q = 0; q < Q; ++q) sum[q] = difference[q] = _mm256_setzero_ps();
    }

    // Tap pair j of the group whose first output reads x[0] for tap 0.
    __attribute__((target("avx2,fma"), always_inline)) void add(const TruePeakInterpolator& ip,
                                                                 const float* x, int j) noexcept {
        constexpr int T = TruePeakInterpolator::kTapsPerPhase;
        const __m256 near = _mm256_loadu_ps(x - j);
        const __m256 far = _mm256_loadu_ps(x - (T - 1 - j));
        const __m256 s = _mm256_add_ps(near, far), d = _mm256_sub_ps(near, far);
        for (int q = 0; q < Q; ++q) {
            sum[q] = _mm256_fmadd_ps(_mm256_set1_ps(ip.foldedSum[q][j]), s, sum[q]);
            difference[q] =
                _mm256_fmadd_ps(_mm256_set1_ps(ip.foldedDifference[q][j]), d, difference[q]);
        }
    }

    __attribute__((target("avx2,fma"), always_inline)) float peak() const noexcept {
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        __m256 m = _mm256_setzero_ps();
        for (int q = 0; q < Q; ++q)
            m = _mm256_max_ps(m, _mm256_add_ps(_mm256_and_ps(sum[q], magnitude),
                                               _mm256_and_ps(difference[q], magnitude)));
        return truePeakLargestLane(m);
    }
};

// truePeakEstimateGroups with sixteen outputs of every phase to a group (group g: outputs
// 16 g .. 16 g + 15): each lane computes what the eight-wide estimate computes, with half the
// instructions.
template <int L, int G>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline void truePeakEstimate16Groups(
    const TruePeakInterpolator& ip, const float* x, float* groupPeak) noexcept {
    constexpr int T = TruePeakInterpolator::kTapsPerPhase;
    constexpr int Q = L / 2;
    __m512 sum[G][Q], difference[G][Q];
    for (int g = 0; g < G; ++g)
        for (int q = 0; q < Q; ++q) sum[g][q] = difference[g][q] = _mm512_setzero_ps();
    for (int j = 0; j < T / 2; ++j)
        for (int g = 0; g < G; ++g) {
            const __m512 near = _mm512_loadu_ps(x + 16 * g - j);
            const __m512 far = _mm512_loadu_ps(x + 16 * g - (T - 1 - j));
            const __m512 s = _mm512_add_ps(near, far), d = _mm512_sub_ps(near, far);
            for (int q = 0; q < Q; ++q) {
                sum[g][q] = _mm512_fmadd_ps(_mm512_set1_ps(ip.foldedSum[q][j]), s, sum[g][q]);
                difference[g][q] = _mm512_fmadd_ps(_mm512_set1_ps(ip.foldedDifference[q][j]), d,
                                                   difference[g][q]);
            }
        }
    // (The maximum by compare and blend, and the last step through AVX2: GCC 12's
    // _mm512_max_ps and _mm512_reduce_max_ps warn of an uninitialised operand of their own.)
    for (int g = 0; g < G; ++g) {
        __m512 m = _mm512_setzero_ps();
        for (int q = 0; q < Q; ++q) {
            const __m512 e =
                _mm512_add_ps(_mm512_abs_ps(sum[g][q]), _mm512_abs_ps(difference[g][q]));
            m = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(m, e, _CMP_LT_OQ), m, e);
        }
        alignas(64) float lanes[16];
        _mm512_store_ps(lanes, m);
        groupPeak[g] =
            truePeakLargestLane(_mm256_max_ps(_mm256_load_ps(lanes), _mm256_load_ps(lanes + 8)));
    }
}

// The estimates of `groups` groups of sixteen outputs from x on, two groups at a time.
template <int L>
__attribute__((target("avx512f,avx2,fma"))) inline void truePeakEstimates16(
    const TruePeakInterpolator& ip, const float* x, int groups, float* groupPeak) noexcept {
    int g = 0;
    for (; g + 2 <= groups; g += 2) truePeakEstimate16Groups<L, 2>(ip, x + 16 * g, groupPeak + g);
    if (g < groups) truePeakEstimate16Groups<L, 1>(ip, x + 16 * g, groupPeak + g);
}

// Lays the chunk's n inputs out after the 15 previous ones in `line` and `lineF` (as in
// truePeakChunkBody; samples not below 1e30 in magnitude, and NaN, as 0) and returns the largest
// input magnitude of the line.
__attribute__((target("avx2,fma"), always_inline)) inline float truePeakLayOut(
    const float* input, int n, double* line, float* lineF) noexcept {
    constexpr int T = TruePeakInterpolator::kTapsPerPhase;
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 big = _mm256_set1_ps(1e30f);
    __m256 inputs = _mm256_setzero_ps();
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256 v = _mm256_loadu_ps(input + k);
        const __m256 a = _mm256_and_ps(v, magnitude);
        const __m256 keep = _mm256_cmp_ps(a, big, _CMP_LT_OQ);  // false for NaN
        v = _mm256_and_ps(v, keep);
        inputs = _mm256_max_ps(inputs, _mm256_and_ps(a, keep));
        _mm256_storeu_ps(lineF + T - 1 + k, v);
        _mm256_storeu_pd(line + T - 1 + k, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
        _mm256_storeu_pd(line + T + 3 + k, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
    }
    float inputPeak = truePeakLargestLane(inputs);
    for (; k < n; ++k) {
        const float s = input[k];
        const float v = std::fabs(s) < 1e30f ? s : 0.0f;
        lineF[T - 1 + k] = v;
        line[T - 1 + k] = double(v);
        inputPeak = std::max(inputPeak, std::fabs(v));
    }
    for (int j = 0; j < T - 1; ++j) inputPeak = std::max(inputPeak, std::fabs(lineF[j]));
    return inputPeak;
}

// Lays the chunk out (truePeakLayOut) and estimates in float each group of eight outputs of
// every phase (`groups` full groups): the largest estimated magnitude of each, and the largest
// input magnitude of the line, returned. An estimate is only a bound: the meter's reading comes
// from the double sums alone.
template <int L>
__attribute__((target("avx2,fma"))) inline float truePeakEstimates(
    const TruePeakInterpolator& ip, const float* input, int n,
    double* line, float* lineF, int groups, float* groupPeak) noexcept {
    constexpr int T = TruePeakInterpolator::kTapsPerPhase;
    const float inputPeak = truePeakLayOut(input, n, line, lineF);
    const float* x = lineF + T - 1;
    int g = 0;
    for (; g + 2 <= groups; g += 2) truePeakEstimateGroups<L, 2>(ip, x + 8 * g, groupPeak + g);
    if (g < groups) truePeakEstimateGroups<L, 1>(ip, x + 8 * g, groupPeak + g);
    return inputPeak;
}

// The chunk's largest interpolated magnitude, or `peakSoFar` if larger, from the chunk laid out
// in `line` and the estimates of its `groups` full groups of W outputs, with the same double
// sums as truePeakChunk: an output can only raise the reading if its group's estimate, plus what
// the estimate may lack, exceeds what the sums found so far, so only those groups are summed, the
// group estimated highest first. Mostly that one alone: the reading is exactly the one of summing
// every output, whatever the order in which chunks and channels come.
template <int L, int W = 8>
inline double truePeakChunkSummed(const TruePeakInterpolator& ip, const double* line, int n,
                                  int groups, const float* groupPeak, float inputPeak,
                                  double peakSoFar) noexcept {
    // Flushed underflows may lose up to 32 * 2^-126 as well.
    const double slack = ip.estimateSlack * double(inputPeak) + 0x1p-100;
    double peak = peakSoFar;
    if (groups > 0) {
        int top = 0;
        for (int g = 1; g < groups; ++g)
            if (groupPeak[g] > groupPeak[top]) top = g;
        if (double(groupPeak[top]) + slack > peak)
            peak = std::max(peak, truePeakChunkAvx2<L>(ip.taps, line + W * top, W));
        for (int g = 0; g < groups; ++g)
            if (g != top && double(groupPeak[g]) + slack > peak)
                peak = std::max(peak, truePeakChunkAvx2<L>(ip.taps, line + W * g, W));
    }
    if (W * groups < n)
        peak = std::max(peak, truePeakChunkAvx2<L>(ip.taps, line + W * groups, n - W * groups));
    return peak;
}

// Estimates and sums one chunk (truePeakEstimates, truePeakChunkSummed). Fills `line` and
// `lineF` from `input` as truePeakEstimates does.
template <int L>
inline double truePeakChunkEstimated(const TruePeakInterpolator& ip, const float* input,
                                     double* line, float* lineF, int n,
                                     double peakSoFar) noexcept {
    constexpr int kMaxGroups = 32;
    float groupPeak[kMaxGroups];
    const int groups = std::min(n / 8, kMaxGroups);
    const float inputPeak =
        truePeakEstimates<L>(ip, input, n, line, lineF, groups, groupPeak);
    return truePeakChunkSummed<L>(ip, line, n, groups, groupPeak, inputPeak, peakSoFar);
}

inline double TruePeakMeter::channelPeak(int channel, const float* x, int frames,
                                         double peakSoFar) noexcept {
    constexpr int T = TruePeakInterpolator::kTapsPerPhase;
    constexpr int kChunk = 256;
    TruePeakInterpolator& ip = interpolator;

    alignas(32) double line[T - 1 + kChunk];  // line[T - 1 + n] is input n of the chunk
    alignas(32) float lineF[T - 1 + kChunk];  // the same in float, for the estimates
    {
        const double* h = ip.history[channel] + ip.position[channel];  // newest first
        for (int j = 0; j < T - 1; ++j) line[T - 2 - j] = h[j];
        for (int j = 0; j < T - 1; ++j) lineF[j] = float(line[j]);
    }
    double peakValue = peakSoFar;
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        if (kTruePeakEstimates) {
            peakValue =
                ip.factor == 4
                    ? truePeakChunkEstimated<4>(ip, x + start, line, lineF, n, peakValue)
                    : truePeakChunkEstimated<2>(ip, x + start, line, lineF, n, peakValue);
        } else {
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
        }
        // Keep the last 15 inputs at the front for the next chunk.
        std::memmove(line, line + n, sizeof(double) * (T - 1));
        std::memmove(lineF, lineF + n, sizeof(float) * (T - 1));
    }
    keepHistory(channel, x, frames);
    return peakValue;
}

inline void TruePeakMeter::keepHistory(int channel, const float* x, int frames) noexcept {
    // The newest 16 inputs (or all of a shorter block) into the history, oldest first.
    const int newest = std::min(frames, TruePeakInterpolator::kTapsPerPhase);
    for (int k = frames - newest; k < frames; ++k) {
        const float s = x[k];
        interpolator.push(channel, std::fabs(s) < 1e30f ? double(s) : 0.0);
    }
}

}  // namespace ostrel::dsp
