// Worker cost of the analysis engine: CPU time per second of 48 kHz stereo audio, by band count
// and layout. "cpu_per_audio_s" is worker time per second of audio, i.e. the share of one core it
// needs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "AmbritEngine.h"

namespace {

using ostrel::ambrit::AmbritConfig;
using ostrel::ambrit::AmbritEngine;
using ostrel::ambrit::AmbritSnapshot;

void BM_WorkerSecondOfAudio(benchmark::State& state) {
    constexpr int kRate = 48000;
    AmbritEngine engine;
    AmbritConfig c;
    c.bands = int32_t(state.range(0));
    c.spacing = int32_t(state.range(1));
    engine.configure(c);
    engine.startManual(kRate);
    std::vector<float> l(kRate), r(kRate);
    for (int i = 0; i < kRate; ++i) {
        l[size_t(i)] = 0.5f * float(std::sin(2 * M_PI * 440 * i / kRate));
        r[size_t(i)] = 0.4f * float(std::sin(2 * M_PI * 660 * i / kRate + 1));
    }
    AmbritSnapshot snap{};
    for (auto _ : state) {
        engine.read(&snap);  // keeps the intake open
        for (int at = 0; at < kRate; at += 2048) {
            const int n = std::min(2048, kRate - at);
            engine.push(l.data() + at, r.data() + at, n);
            while (engine.pump().count() == 0) {
            }
        }
    }
    benchmark::DoNotOptimize(snap);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRate);
    state.counters["cpu_per_audio_s"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// Log layout at 16, 64 and 256 bands; third octaves (29 bands) for comparison.
BENCHMARK(BM_WorkerSecondOfAudio)
    ->Args({16, 0})
    ->Args({64, 0})
    ->Args({256, 0})
    ->Args({16, 3})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
