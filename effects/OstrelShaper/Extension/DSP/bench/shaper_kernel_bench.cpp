// Shaper kernel cost per stereo frame at 48 kHz in blocks of 256, for each trigger, with the
// curve smoothing on (the default 2 ms) and off.
#include <benchmark/benchmark.h>

#include <vector>

#include "ShaperKernel.h"

namespace {

constexpr int kBlock = 256;

void BM_ShaperKernel(benchmark::State& state) {
    const int trigger = int(state.range(0));
    const bool smoothing = state.range(1) != 0;
    ostrel::shaper::Kernel k;
    k.prepare(48000, 2, kBlock);
    k.setParameter(KMShaperParamTrigger, float(trigger));
    k.setParameter(KMShaperParamCurve, 4);  // Tremolo: every lookup interpolates
    k.setParameter(KMShaperParamDepth, 80);
    k.setParameter(KMShaperParamMix, 90);
    k.setParameter(KMShaperParamSmooth, smoothing ? 2.0f : 0.0f);
    // The reset comes before the transport start and the note because it drops held notes.
    k.reset();
    k.midiStart();
    // The note is never released, so it stays held for the whole run.
    k.noteOn(0, 60, 0.8f);
    std::vector<float> l(kBlock), r(kBlock);
    for (int i = 0; i < kBlock; ++i) l[size_t(i)] = r[size_t(i)] = float(i % 64) / 64.0f - 0.5f;
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {l.data(), r.data()};
    double beat = 0;
    for (auto _ : state) {
        k.setHostTiming(true, beat, 128, true);
        // One block at 128 BPM is 256 * 128 / 60 / 48000, about 0.0114 beats, so the host position
        // advances exactly as far as the rendered audio.
        beat += kBlock * 128.0 / 60.0 / 48000.0;
        // One tick per 256 frames is 187.5 ticks a second, or about 469 BPM at 24 ticks per beat.
        if (trigger == 3) k.midiClockTick();
        k.process(in, out, 2, kBlock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // The rate flag divides the frames by the elapsed time and the invert flag turns that into
    // time per frame.
    state.counters["ns/frame"] =
        benchmark::Counter(double(state.iterations()) * kBlock,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_ShaperKernel)
    ->ArgNames({"trigger", "smooth"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 0}});
