#pragma once
// ostrel::dsp small pieces shared by the kernels and the kit meters: meter values shared through
// atomics, a flush-to-zero scope, dB conversions and one-pole coefficients.
//
// Everything here is real-time safe: no allocation, lock, log or system call.

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace ostrel::dsp {

// ------------------------------------------------------------------------------------------------
// Meter values shared with a reader thread (relaxed atomics). One audio thread raises a peak (or
// lowers a gain reduction) by compare-and-swap while the reader takes it with take(), which reads
// and resets: whatever the order, no reading is lost and none is counted twice.

// Raises `a` to `v` unless it already holds as much.
inline void raiseTo(std::atomic<float>& a, float v) noexcept {
    float seen = a.load(std::memory_order_relaxed);
    while (v > seen && !a.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
    }
}

// Lowers `a` to `v` unless it already holds as little.
inline void lowerTo(std::atomic<float>& a, float v) noexcept {
    float seen = a.load(std::memory_order_relaxed);
    while (v < seen && !a.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
    }
}

// Reader: the value since the previous take, leaving 0.
inline float take(std::atomic<float>& a) noexcept {
    return a.exchange(0.f, std::memory_order_relaxed);
}

// ------------------------------------------------------------------------------------------------
// Flush-to-zero and denormals-are-zero for the lifetime of the object, restoring the caller's mode
// after. Decaying one-poles (mean squares, gain glides, filter states) would otherwise crawl
// through subnormal values, which cost a hundred cycles an operation on x86. Scopes nest. A no-op
// where SSE is not available.
class DenormalScope {
public:
#if defined(__SSE2__)
    DenormalScope() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }  // FTZ | DAZ
    ~DenormalScope() { _mm_setcsr(saved_); }
    DenormalScope(const DenormalScope&) = delete;
    DenormalScope& operator=(const DenormalScope&) = delete;

private:
    unsigned saved_;
#endif
};

// ------------------------------------------------------------------------------------------------
// Amplitude dB <-> linear gain. gainToDb of 0 is -infinity; callers floor where they need to.

inline float dbToGain(float db) noexcept { return std::pow(10.f, db / 20.f); }
inline double dbToGain(double db) noexcept { return std::pow(10.0, db / 20.0); }
inline float gainToDb(float gain) noexcept { return 20.f * std::log10(gain); }
inline double gainToDb(double gain) noexcept { return 20.0 * std::log10(gain); }

// The same through base 2, which the maths library computes faster than base 10; the results
// differ from the base-10 ones in the last bits, so a kernel keeps to one of the two.
inline constexpr float kDbPerLog2 = 6.02059991f;   // 20 log10(2)
inline constexpr float kLog2PerDb = 0.166096404f;  // log2(10) / 20
inline float fastDbToGain(float db) noexcept { return std::exp2(db * kLog2PerDb); }
inline float fastGainToDb(float gain) noexcept { return kDbPerLog2 * std::log2(gain); }

// ------------------------------------------------------------------------------------------------
// Coefficient of a one-pole smoother y += (x - y) * c with a time constant of `ms` milliseconds
// at `sampleRate` (positive): in [0, 1]; times below 0.01 ms count as 0.01 ms, and a result that
// cannot be computed is 1 (follow at once).
inline float onePoleCoef(double ms, double sampleRate) noexcept {
    const float c = float(1.0 - std::exp(-1.0 / (std::max(0.01, ms) * 0.001 * sampleRate)));
    return std::isnan(c) ? 1.f : std::clamp(c, 0.f, 1.f);
}

}  // namespace ostrel::dsp
