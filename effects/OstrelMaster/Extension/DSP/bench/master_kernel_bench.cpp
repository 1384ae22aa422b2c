// Master chain cost per stereo frame with every module on and working (equalizer bands, Glue
// in mid/side with lookahead, multiband compressing in mid/side, imager with width, balance,
// mid/side gains and mono bass, limiter with 4x oversampling and ISP, dither with noise
// shaping), at 48 and 96 kHz, host blocks of 512 frames. "budget" is the share of real time one
// 64-frame sub-block takes: time per frame x sample rate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "MasterKernel.h"

namespace {

using ostrel::master::Kernel;

constexpr int kBlock = 512;

void configure(Kernel& k) {
    const struct {
        uint32_t address;
        float value;
    } settings[] = {
        // Equalizer: low cut, a bell and a high shelf.
        {1100, 1}, {1101, 4}, {1102, 30}, {1108, 1}, {1109, 0}, {1110, 400}, {1111, -2},
        {1156, 1}, {1157, 2}, {1158, 10000}, {1159, 2},
        // Glue: mid/side, lookahead.
        {13, 1}, {2000, -24}, {2001, 2}, {2011, 2},
        // Multiband: every band compressing, mid/side detection, widths.
        {103, 1}, {110, -30}, {120, -30}, {130, -30}, {140, -30}, {117, 80}, {147, 130},
        // Imager.
        {160, 3}, {161, 10}, {162, -1}, {163, 1}, {164, 1}, {165, 120},
        // Limiter: drive, ISP, 4x oversampling.
        {3000, 6}, {3006, 1}, {3020, 2},
        // Dither.
        {7, 1}, {8, 1},
    };
    for (const auto& s : settings) k.setParameter(s.address, s.value);
}

void BM_MasterChain(benchmark::State& state) {
    const double fs = double(state.range(0));
    Kernel k;
    k.prepare(fs, 2, kBlock);
    configure(k);
    std::vector<float> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
    uint32_t seed = 1;
    for (int i = 0; i < kBlock; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float n = float(seed >> 8) / float(1 << 24) - 0.5f;
        l[size_t(i)] = float(0.5 * std::sin(0.05 * i)) + 0.3f * n;
        r[size_t(i)] = float(0.4 * std::sin(0.031 * i + 1.0)) - 0.2f * n;
    }
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    for (int i = 0; i < int(fs) / kBlock; ++i) k.process(in, out, 2, kBlock);  // settle

    for (auto _ : state) {
        k.process(in, out, 2, kBlock);
        benchmark::DoNotOptimize(ol.data());
        benchmark::DoNotOptimize(orr.data());
        benchmark::ClobberMemory();
    }
    const double frames = double(state.iterations()) * kBlock;
    state.SetItemsProcessed(int64_t(frames));
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Real-time share of one sub-block = (time of 64 frames) / (64 / fs) = time per frame x fs.
    state.counters["budget"] = benchmark::Counter(frames / fs, benchmark::Counter::kIsRate |
                                                                   benchmark::Counter::kInvert);
}

BENCHMARK(BM_MasterChain)->ArgName("rate")->Arg(48000)->Arg(96000);

}  // namespace
