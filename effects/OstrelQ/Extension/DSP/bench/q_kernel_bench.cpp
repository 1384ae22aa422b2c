// Equalizer kernel cost per stereo frame with eight active bands, settled ("steady") and with
// every band's frequency moving so that each band redesigns every 32 samples ("gliding").
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "QBandDesign.h"
#include "QKernel.h"
#include "QParams.h"

namespace {

using namespace ostrel::q;

// Times Kernel::process on 256-frame stereo blocks with eight bands switched on and reports the
// cost as time per frame. The run first stores the band settings, then processes about a second of
// two sines outside the timed loop so that start-up effects are over before timing begins. Gliding
// runs keep writing new band frequencies inside the timed loop, so the cost of those writes is
// part of their result.
constexpr int kBlock = 256;

enum Mode { kSteady = 0, kGliding = 1 };
enum Layout { kAllStereo = 0, kPlaced = 1 };

// Without placed, the placement parameter is left untouched. With it, b % 5 gives bands 0 to 4 the
// five placements once and bands 5 to 7 the first three again.
void configure(Kernel& k, bool placed) {
    struct B { int type, slope; float hz, gain, q; };
    const B bands[8] = {{kLowCut24, 0, 30, 0, 1},   {kLowShelf, 0, 100, 3, 0.7f},
                        {kBell, 0, 250, -2, 1.5f},  {kBell, 0, 1000, 2, 1},
                        {kBell, 0, 3000, -3, 2},    {kHighShelf, 3, 8000, 2, 0.7f},
                        {kNotch, 0, 12000, 0, 8},   {kHighCut12, 4, 18000, 0, 1}};
    for (int b = 0; b < 8; ++b) {
        k.setParameter(KMQBandAddress(b, KMQBandEnabled), 1.0f);
        k.setParameter(KMQBandAddress(b, KMQBandType), static_cast<float>(bands[b].type));
        k.setParameter(KMQBandAddress(b, KMQBandSlope), static_cast<float>(bands[b].slope));
        k.setParameter(KMQBandAddress(b, KMQBandFreq), bands[b].hz);
        k.setParameter(KMQBandAddress(b, KMQBandGain), bands[b].gain);
        k.setParameter(KMQBandAddress(b, KMQBandQ), bands[b].q);
        if (placed) k.setParameter(KMQBandAddress(b, KMQBandPlacement), static_cast<float>(b % 5));
    }
}

void BM_QKernel(benchmark::State& state) {
    const double fs = static_cast<double>(state.range(0));
    const bool gliding = state.range(1) == kGliding;
    const bool placed = state.range(2) == kPlaced;
    Kernel k;
    k.prepare(fs, 2, kBlock);
    configure(k, placed);

    std::vector<float> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        l[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(0.05 * i));
        r[static_cast<size_t>(i)] = static_cast<float>(0.4 * std::sin(0.031 * i + 1.0));
    }
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    // The division is on integers: 48000 / 256 gives 187 blocks, or 47872 frames.
    for (int i = 0; i < static_cast<int>(fs) / kBlock; ++i) k.process(in, out, 2, kBlock);  // settle

    uint32_t step = 0;
    for (auto _ : state) {
        if (gliding) {
            // Alternate every band between two frequencies a fifth apart: never settles.
            const float factor = (step++ / 8) % 2 ? 1.5f : 1.0f;
            // Bands start at 40 * 2.4^b Hz, from 40 Hz up to about 18.3 kHz for b = 7. The factor
            // flips every 8 blocks, which is 2048 frames or about 43 ms at 48 kHz.
            for (int b = 0; b < 8; ++b)
                k.setParameter(KMQBandAddress(b, KMQBandFreq),
                               40.0f * std::pow(2.4f, static_cast<float>(b)) * factor);
        }
        k.process(in, out, 2, kBlock);
        // The results are not read by the benchmark, so these barriers keep the compiler from
        // dropping the writes to the output buffers.
        benchmark::DoNotOptimize(ol.data());
        benchmark::DoNotOptimize(orr.data());
        benchmark::ClobberMemory();
    }
    // kIsRate divides the frame count by the elapsed time and kInvert turns that over: 256 frames
    // in 20.48 us read as 80n.
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    // Seconds per stereo frame (printed with an SI prefix, e.g. "80n" for 80 ns).
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The argument order must match state.range(0) to state.range(2). The product gives four
// all-stereo runs, and the two Args lines add placed runs at 48 kHz.
BENCHMARK(BM_QKernel)
    ->ArgNames({"rate", "gliding", "placed"})
    ->ArgsProduct({{48000, 96000}, {kSteady, kGliding}, {kAllStereo}})
    ->Args({48000, kSteady, kPlaced})
    ->Args({48000, kGliding, kPlaced});

}  // namespace
