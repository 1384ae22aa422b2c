#pragma once
// Minimum, maximum and sum of squares of a run of samples, the writer thread's per-block metering
// in one pass. NaN counts as silence and ±infinity as full scale (as statSample in TakeFormat.h):
// the fast pass takes the samples as they are, and a run whose sum of squares comes out
// non-finite (it held a NaN or an infinity) is measured again sample by sample.
// Allocation-free; fine on any thread.
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "TakeFormat.h"

namespace ostrel::recorder {

struct SampleRange {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    double sumSquares = 0.0;
};

namespace detail {

inline SampleRange rawRange(const float* x, int n) {
    SampleRange r;
    int i = 0;
#if defined(__SSE2__)
    __m128 lo = _mm_set1_ps(r.lo), hi = _mm_set1_ps(r.hi);
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        lo = _mm_min_ps(lo, v);
        hi = _mm_max_ps(hi, v);
        const __m128d a = _mm_cvtps_pd(v), b = _mm_cvtps_pd(_mm_movehl_ps(v, v));
        s0 = _mm_add_pd(s0, _mm_mul_pd(a, a));
        s1 = _mm_add_pd(s1, _mm_mul_pd(b, b));
    }
    alignas(16) float l[4], h[4];
    alignas(16) double s[2];
    _mm_store_ps(l, lo);
    _mm_store_ps(h, hi);
    _mm_store_pd(s, _mm_add_pd(s0, s1));
    r.lo = std::fmin(std::fmin(l[0], l[1]), std::fmin(l[2], l[3]));
    r.hi = std::fmax(std::fmax(h[0], h[1]), std::fmax(h[2], h[3]));
    r.sumSquares = s[0] + s[1];
#endif
    for (; i < n; ++i) {
        const float v = x[i];
        r.lo = v < r.lo ? v : r.lo;
        r.hi = v > r.hi ? v : r.hi;
        r.sumSquares += double(v) * double(v);
    }
    return r;
}

}  // namespace detail

// The range of x[0 … n−1]; lo = +inf, hi = −inf for n = 0.
inline SampleRange sampleRange(const float* x, int n) {
    SampleRange r = detail::rawRange(x, n);
    if (std::isfinite(r.sumSquares)) return r;
    r = SampleRange{};
    for (int i = 0; i < n; ++i) {
        const float v = statSample(x[i]);
        r.lo = std::min(r.lo, v);
        r.hi = std::max(r.hi, v);
        r.sumSquares += double(v) * double(v);
    }
    return r;
}

}  // namespace ostrel::recorder
