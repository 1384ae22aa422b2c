// ns per stereo frame of the compressor kernel at 48 kHz, one benchmark per style.
#include "CompressorKernel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kFrames = 512;

void BM_CompressorStyle(benchmark::State& state)
{
    ostrel::compressor::Kernel k;
    k.setParameter(12, float(state.range(0)));  // style
    k.setParameter(0, -24.f);                   // threshold: compressing all the time
    k.setParameter(1, 4.f);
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
    static const char* const names[8] = {"Clean", "Classic", "Punch", "Vocal",
                                         "Mastering", "Bus", "Opto", "Pump"};
    state.SetLabel(names[state.range(0)]);
}

BENCHMARK(BM_CompressorStyle)->DenseRange(0, 7);

}  // namespace
