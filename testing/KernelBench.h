#pragma once
// Benchmark support: times a two-channel kernel's process() over a fixed block of stereo noise.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace ostrel::testing {

// Each iteration processes the same `frames` frames of uniform noise in [-1, 1) (seed 1) from
// separate input to output buffers. Reports the frames as items and the counter "ns_per_frame":
// nanoseconds per stereo frame. `kernel` is prepared for at least `frames` frames.
template <class Kernel>
void timeStereoNoise(benchmark::State& state, Kernel& kernel, int frames)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
    for (int i = 0; i < frames; ++i) inL[i] = u(rng), inR[i] = u(rng);
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    for (auto _ : state) {
        kernel.process(in, out, 2, frames);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
    // Elapsed seconds per (frames x 1e-9): nanoseconds per stereo frame.
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * frames * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace ostrel::testing
