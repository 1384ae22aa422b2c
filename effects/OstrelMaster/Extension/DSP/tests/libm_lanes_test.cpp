// The lanes' logf and expf against the maths library's own, bit for bit, over a dense sweep of
// their ranges (every 251st float); where the lanes are not used (no AVX2 or FMA, or another
// library), nothing to compare.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "LibmLanes.h"

namespace {

using namespace ostrel::dsp::libm;

float fromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

__attribute__((target("avx2,fma"))) void lanes(const float* x, float* log, float* exp) {
    _mm_storeu_ps(log, logfLanes(_mm_loadu_ps(x)));
    _mm_storeu_ps(exp, expfLanes(_mm_loadu_ps(x), kExpTable));
}

TEST(LibmLanes, EqualTheLibraryOverTheirRanges) {
    if (!kLibmLanes) GTEST_SKIP() << "the lanes stand aside here; the library runs";
    long mismatches = 0, compared = 0;
    for (uint64_t u = 0; u < 0x100000000ull; u += 251 * 4) {
        float x[4], log[4], exp[4];
        for (int q = 0; q < 4; ++q) x[q] = fromBits(uint32_t(u + 251 * uint64_t(q)));
        lanes(x, log, exp);
        alignas(16) float in[4];
        std::memcpy(in, x, sizeof in);
        alignas(16) int32_t logIn[4], expIn[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(logIn),
                        _mm_castps_si128(logfDomain(_mm_load_ps(in))));
        _mm_store_si128(reinterpret_cast<__m128i*>(expIn),
                        _mm_castps_si128(expfDomain(_mm_load_ps(in))));
        for (int q = 0; q < 4; ++q) {
            const bool positiveNormal = std::isnormal(x[q]) && x[q] > 0;
            EXPECT_EQ(logIn[q] != 0, positiveNormal) << x[q];
            EXPECT_EQ(expIn[q] != 0, std::fabs(x[q]) < 88.f) << x[q];
            if (positiveNormal) {
                const float want = std::log(x[q]);
                mismatches += std::memcmp(&want, &log[q], sizeof want) != 0;
                ++compared;
            }
            if (std::fabs(x[q]) < 88.f) {
                const float want = std::exp(x[q]);
                mismatches += std::memcmp(&want, &exp[q], sizeof want) != 0;
                ++compared;
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << compared;
    EXPECT_GT(compared, 5000000);
}

}  // namespace
