// The analysers' transform at the sizes the equalizer's panel uses.
#include <benchmark/benchmark.h>

#include <vector>

#include "PelmarFft.h"

static void BM_PelmarFftForward(benchmark::State& state) {
    const int n = int(state.range(0));
    pelmar::dsp::Fft f(n);
    // A real input of n samples has n / 2 + 1 distinct bins, zero frequency and Nyquist included,
    // so re and im hold 513 values each at n = 1024.
    std::vector<float> x(static_cast<size_t>(n)), re(size_t(n / 2 + 1)), im(size_t(n / 2 + 1));
    for (int i = 0; i < n; ++i) x[size_t(i)] = float(i % 17) / 17.f - 0.5f;
    for (auto _ : state) {
        f.forward(x.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
    }
    // Counts input samples, so the reported rates compare across the three sizes.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PelmarFftForward)->Arg(1024)->Arg(2048)->Arg(4096);
