// ns per stereo frame of the limiter kernel at 48 kHz: 1x, 4x and 8x oversampling with ISP on,
// and 1x without it for reference.
#include "LimiterKernel.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 512;

void BM_Limiter(benchmark::State& state)
{
    ostrel::limiter::Kernel k;
    k.setParameter(20, float(state.range(0)));  // oversampling: 0 off, 2 = 4x, 3 = 8x
    k.setParameter(6, float(state.range(1)));   // ISP
    k.setParameter(0, 9.f);                     // gain: limiting all the time
    k.prepare(48000.0, 2, kFrames);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    for (int i = 0; i < kFrames; ++i) inL[i] = u(rng), inR[i] = u(rng);
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    for (auto _ : state) {
        k.process(in, out, 2, kFrames);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    // Elapsed seconds per (frames x 1e-9): nanoseconds per stereo frame.
    state.counters["ns_per_frame"] = benchmark::Counter(
        double(state.iterations()) * kFrames * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    static const char* const factors[4] = {"1x", "2x", "4x", "8x"};
    state.SetLabel(std::string(factors[state.range(0)]) + (state.range(1) ? " ISP" : ""));
}

BENCHMARK(BM_Limiter)->Args({0, 1})->Args({2, 1})->Args({3, 1})->Args({0, 0});

}  // namespace
