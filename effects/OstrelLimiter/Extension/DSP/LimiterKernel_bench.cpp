// ns per stereo frame of the limiter kernel at 48 kHz: 1x, 4x and 8x oversampling with ISP on,
// and 1x without it for reference.
#include "LimiterKernel.h"

#include <benchmark/benchmark.h>

#include <string>

#include "KernelBench.h"

namespace {

constexpr int kFrames = 512;

void BM_Limiter(benchmark::State& state)
{
    ostrel::limiter::Kernel k;
    k.setParameter(KMLimiterParamOversampling, float(state.range(0)));  // 0 off, 2 = 4x, 3 = 8x
    k.setParameter(KMLimiterParamIsp, float(state.range(1)));
    k.setParameter(KMLimiterParamGain, 9.f);  // limiting all the time
    k.prepare(48000.0, 2, kFrames);
    ostrel::testing::timeStereoNoise(state, k, kFrames);
    static const char* const factors[4] = {"1x", "2x", "4x", "8x"};
    state.SetLabel(std::string(factors[state.range(0)]) + (state.range(1) ? " ISP" : ""));
}

BENCHMARK(BM_Limiter)->Args({0, 1})->Args({2, 1})->Args({3, 1})->Args({0, 0});

}  // namespace
