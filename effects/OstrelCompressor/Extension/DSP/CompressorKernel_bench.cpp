// ns per stereo frame of the compressor kernel at 48 kHz, one benchmark per style.
#include "CompressorKernel.h"

#include <benchmark/benchmark.h>

#include "KernelBench.h"

namespace {

constexpr int kFrames = 512;

void BM_CompressorStyle(benchmark::State& state)
{
    ostrel::compressor::Kernel k;
    k.setParameter(KMCompressorParamStyle, float(state.range(0)));
    k.setParameter(KMCompressorParamThreshold, -24.f);  // compressing all the time
    k.setParameter(KMCompressorParamRatio, 4.f);
    k.prepare(48000.0, 2, kFrames);
    ostrel::testing::timeStereoNoise(state, k, kFrames);
    static const char* const names[8] = {"Clean", "Classic", "Punch", "Vocal",
                                         "Mastering", "Bus", "Opto", "Pump"};
    state.SetLabel(names[state.range(0)]);
}

BENCHMARK(BM_CompressorStyle)->DenseRange(0, 7);

}  // namespace
