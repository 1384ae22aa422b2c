/*
 * Times transforms whose plans are already made, so FFTW's planning stays outside the measured
 * loops. Two benchmarks reuse one object and its buffers for every pass; the third builds and
 * destroys an object per pass.
 */
#include "Fft.h"

#include <benchmark/benchmark.h>

#include <vector>

static void BM_RealForward(benchmark::State& state) {
    const int n = int(state.range(0));
    ostrel::fft::RealFft f(n);
    std::vector<float> x(static_cast<size_t>(n)), re(size_t(f.bins())), im(size_t(f.bins()));
    // A sawtooth of period 17, from -0.5 to 16/17 - 0.5, about 0.44.
    for (int i = 0; i < n; ++i) x[size_t(i)] = float(i % 17) / 17.f - 0.5f;
    for (auto _ : state) {
        f.forward(x.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RealForward)->Arg(1024)->Arg(2048)->Arg(4096);

static void BM_ComplexForward(benchmark::State& state) {
    const int n = int(state.range(0));
    ostrel::fft::ComplexFft f(n);
    std::vector<std::complex<float>> x(static_cast<size_t>(n), {0.25f, -0.5f}), out(static_cast<size_t>(n));
    for (auto _ : state) {
        f.forward(x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ComplexForward)->Arg(256)->Arg(1024)->Arg(4096);

// What a caller that makes its transform per call pays once the size's plan exists.
static void BM_ComplexConstruct(benchmark::State& state) {
    const int n = int(state.range(0));
    // Puts both plans for this size in the process-wide cache, so a timed pass pays for two locked
    // lookups and the object's own memory.
    ostrel::fft::ComplexFft warm(n);
    for (auto _ : state) {
        ostrel::fft::ComplexFft f(n);
        benchmark::DoNotOptimize(&f);
    }
}
BENCHMARK(BM_ComplexConstruct)->Arg(1024);
