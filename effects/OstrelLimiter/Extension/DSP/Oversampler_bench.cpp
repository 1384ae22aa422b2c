// ns per base-rate frame of one channel through each of the oversampler's filters, in blocks of
// the limiter's slice (32 frames), at 2x, 4x and 8x: up-sampling, the round trip's true-peak
// points, and down-sampling; and of two channels down-sampled at once.
#include "Oversampler.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

using ostrel::dsp::Oversampler;

constexpr int kFrames = Oversampler::kMaxBlockFrames;

enum class Filter { Up, RoundTrip, Down, DownPair };

void BM_Oversampler(benchmark::State& state)
{
    const int factor = int(state.range(0));
    const auto filter = Filter(state.range(1));
    Oversampler os, other;
    os.prepare(factor);
    other.prepare(factor);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.f, 0.3f);
    float x[kFrames], sub[kFrames * Oversampler::kMaxFactor], out[kFrames], otherOut[kFrames];
    double points[kFrames * Oversampler::kMaxFactor];
    for (float& s : x) s = noise(rng);
    for (float& s : sub) s = noise(rng);
    for (int i = 0; i < 8; ++i) os.upBlock(x, kFrames, sub);
    for (auto _ : state) {
        switch (filter) {
        case Filter::Up: os.upBlock(x, kFrames, sub); break;
        case Filter::RoundTrip: os.roundTripAllBlock(kFrames, points); break;
        case Filter::Down: os.downBlock(sub, kFrames, out); break;
        case Filter::DownPair:
            Oversampler::downBlockPair(os, other, sub, sub, kFrames, out, otherOut);
            break;
        }
        benchmark::DoNotOptimize(sub);
        benchmark::DoNotOptimize(points);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(otherOut);
        benchmark::ClobberMemory();
    }
    const double frames = double(state.iterations()) * kFrames;
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    static const char* const names[] = {"up", "round trip", "down", "down, two channels"};
    state.SetLabel(std::to_string(factor) + "x " + names[state.range(1)]);
}

BENCHMARK(BM_Oversampler)->ArgsProduct({{2, 4, 8}, {0, 1, 2, 3}});

}  // namespace
