#pragma once
// logf and expf four lanes at a time, bit for bit what the system's maths library returns for
// each lane: the library's own algorithm (a 16-entry table and a cubic in double precision for
// the logarithm, a 32-entry table of 2^(i/32) and a cubic for the exponential), in the form its
// build for processors with AVX2 and FMA runs (the library picks that build on them). The
// multiband's detectors take a logarithm and an exponential per band per frame; four bands at
// once cost about what one call costs. The tables, the polynomials and the method are the
// library's own (glibc's logf and expf, which come from Arm's optimized-routines, MIT licence):
// nothing else gives its results bit for bit.
//
// Only for lanes in the library's main path: logf of positive normal floats, expf of |x| < 88;
// other lanes are for the caller to take to the library. `kLibmLanes` is false where the
// processor lacks AVX2 or FMA, or where a check at load time finds the library computing
// otherwise (another version of it): then callers call the library. Real-time safe.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ostrel::dsp::libm {

struct LogTable {
    double invc[16], logc[16];
};
// The logarithm's table: for each sixteenth of [0x1.66p-1, 0x1.66p0), 1/c and log(c) for a c
// near its centre, and the cubic for log1p(r) past its linear term.
inline constexpr LogTable kLog = {
    {0x1.661ec79f8f3bep+0, 0x1.571ed4aaf883dp+0, 0x1.49539f0f010bp+0, 0x1.3c995b0b80385p+0,
     0x1.30d190c8864a5p+0, 0x1.25e227b0b8eap+0, 0x1.1bb4a4a1a343fp+0, 0x1.12358f08ae5bap+0,
     0x1.0953f419900a7p+0, 0x1p+0, 0x1.e608cfd9a47acp-1, 0x1.ca4b31f026aap-1, 0x1.b2036576afce6p-1,
     0x1.9c2d163a1aa2dp-1, 0x1.886e6037841edp-1, 0x1.767dcf5534862p-1},
    {-0x1.57bf7808caadep-2, -0x1.2bef0a7c06ddbp-2, -0x1.01eae7f513a67p-2, -0x1.b31d8a68224e9p-3,
     -0x1.6574f0ac07758p-3, -0x1.1aa2bc79c81p-3, -0x1.a4e76ce8c0e5ep-4, -0x1.1973c5a611cccp-4,
     -0x1.252f438e10c1ep-5, 0x0p+0, 0x1.aa5aa5df25984p-5, 0x1.c5e53aa362eb4p-4,
     0x1.526e57720db08p-3, 0x1.bc2860d22477p-3, 0x1.1058bc8a07ee1p-2, 0x1.4043057b6ee09p-2}};
inline constexpr double kLn2 = 0x1.62e42fefa39efp-1;
inline constexpr double kLogPoly[3] = {-0x1.00ea348b88334p-2, 0x1.5575b0be00b6ap-2,
                                       -0x1.ffffef20a4123p-2};

// The exponential's constants: 32 / ln 2, the rounding shift, and the cubic for 2^(r/32).
inline constexpr double kInvLn2By32 = 0x1.71547652b82fep+0 * 32;
inline constexpr double kShift = 0x1.8p+52;
inline constexpr double kExpPoly[3] = {0x1.c6af84b912394p-5 / 32 / 32 / 32,
                                       0x1.ebfce50fac4f3p-3 / 32 / 32, 0x1.62e42ff0c52d6p-1 / 32};

// Bits of 2^(i/32) less i << 47, so that adding k << 47 to entry k mod 32 gives 2^(k/32).
struct ExpTable {
    uint64_t bits[32];
};
inline ExpTable makeExpTable() noexcept {
    ExpTable t{};
    for (int i = 0; i < 32; ++i) {
        const double v = double(std::exp2l(static_cast<long double>(i) / 32));
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        t.bits[i] = b - (uint64_t(i) << 47);
    }
    return t;
}
inline const ExpTable kExpTable = makeExpTable();

// Lanes of x where logfLanes / expfLanes compute what the library does (all ones), else zero.
__attribute__((target("avx2,fma"))) inline __m128 logfDomain(__m128 x) noexcept {
    // 0x00800000 <= bits < 0x7f800000 as signed integers: positive, normal and finite.
    const __m128i ix = _mm_castps_si128(x);
    return _mm_castsi128_ps(_mm_and_si128(_mm_cmpgt_epi32(ix, _mm_set1_epi32(0x007fffff)),
                                          _mm_cmpgt_epi32(_mm_set1_epi32(0x7f800000), ix)));
}
__attribute__((target("avx2,fma"))) inline __m128 expfDomain(__m128 x) noexcept {
    const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_cmplt_ps(magnitude, _mm_set1_ps(88.0f));  // false for NaN
}

__attribute__((target("avx2,fma"))) inline __m128 logfLanes(__m128 x) noexcept {
    const __m128i ix = _mm_castps_si128(x);
    // x = 2^k z with z in [0x1.66p-1, 0x1.66p0): i picks the sixteenth z lies in.
    const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(0x3f330000));
    const __m128i i = _mm_and_si128(_mm_srli_epi32(tmp, 19), _mm_set1_epi32(15));
    const __m128i k = _mm_srai_epi32(tmp, 23);
    const __m128i iz = _mm_sub_epi32(ix, _mm_and_si128(tmp, _mm_set1_epi32(int32_t(0xff800000u))));
    // (The masked gathers: GCC 12 warns of an uninitialised operand in the plain ones.)
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d invc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kLog.invc, i, all, 8);
    const __m256d logc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kLog.logc, i, all, 8);
    const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
    // log(x) = log1p(z / c - 1) + log(c) + k ln 2
    const __m256d r = _mm256_fmsub_pd(z, invc, _mm256_set1_pd(1.0));
    const __m256d y0 = _mm256_fmadd_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(kLn2), logc);
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_fmadd_pd(_mm256_set1_pd(kLogPoly[1]), r, _mm256_set1_pd(kLogPoly[2]));
    y = _mm256_fmadd_pd(_mm256_set1_pd(kLogPoly[0]), r2, y);
    y = _mm256_fmadd_pd(y, r2, _mm256_add_pd(y0, r));
    return _mm256_cvtpd_ps(y);
}

__attribute__((target("avx2,fma"))) inline __m128 expfLanes(__m128 x,
                                                            const ExpTable& table) noexcept {
    const __m256d xd = _mm256_cvtps_pd(x);
    // x 32 / ln 2 = k + r, k rounded to the nearest integer (ties to even) by the shift.
    const __m256d invLn2 = _mm256_set1_pd(kInvLn2By32), shift = _mm256_set1_pd(kShift);
    __m256d kd = _mm256_fmadd_pd(invLn2, xd, shift);
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, shift);
    const __m256d r = _mm256_fmsub_pd(invLn2, xd, kd);
    // 2^(k/32) from the table, then times 2^(r/32) by the cubic.
    const __m256i index = _mm256_and_si256(ki, _mm256_set1_epi64x(31));
    const __m256i t =
        _mm256_add_epi64(_mm256_mask_i64gather_epi64(_mm256_setzero_si256(),
                                                     reinterpret_cast<const long long*>(table.bits),
                                                     index, _mm256_set1_epi64x(-1), 8),
                         _mm256_slli_epi64(ki, 47));
    const __m256d s = _mm256_castsi256_pd(t);
    const __m256d z = _mm256_fmadd_pd(_mm256_set1_pd(kExpPoly[0]), r, _mm256_set1_pd(kExpPoly[1]));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_fmadd_pd(_mm256_set1_pd(kExpPoly[2]), r, _mm256_set1_pd(1.0));
    y = _mm256_fmadd_pd(z, r2, y);
    return _mm256_cvtpd_ps(_mm256_mul_pd(y, s));
}

// Whether the lanes equal the library on a spread of inputs, on this processor and library.
inline bool lanesMatchLibrary() noexcept {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
    // Inputs made at run time, so that the compiler cannot fold the library's calls itself.
    uint32_t seed = 0x2545f491u;
    for (int n = 0; n < 4096; n += 4) {
        alignas(16) float x[4], e[4], lx[4], ex[4];
        for (int q = 0; q < 4; ++q) {
            seed = seed * 1664525u + 1013904223u;
            const float unit = float(seed >> 8) * 0x1p-24f;
            x[q] = std::ldexp(0.5f + unit, int(seed % 120) - 60);
            e[q] = (unit - 0.5f) * 175.0f;
        }
        _mm_store_ps(lx, logfLanes(_mm_load_ps(x)));
        _mm_store_ps(ex, expfLanes(_mm_load_ps(e), kExpTable));
        for (int q = 0; q < 4; ++q) {
            const float l = std::log(x[q]), v = std::exp(e[q]);
            if (std::memcmp(&lx[q], &l, sizeof l) != 0 || std::memcmp(&ex[q], &v, sizeof v) != 0)
                return false;
        }
    }
    return true;
}
inline const bool kLibmLanes = (__builtin_cpu_init(), lanesMatchLibrary());

}  // namespace ostrel::dsp::libm
