// The equalizer panel's drawing cost per frame, next to the kernel's own benchmark
// (q_kernel_bench, cost per stereo frame of audio): the spectrum analyser's update and drawing of
// one state at each size (4096 points at most), and the response graph's curves, points, grids,
// scale and piano strip, drawn into the recording back end so that no GPU time is counted.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "NvgRecorder.h"
#include "QGraph.h"
#include "QSpectrum.h"

using namespace ostrel::app::panels;

namespace {

// A tap whose audio moves on with every call. The offset steps by 800 frames and wraps at the
// vector's length less the block: with 48000 frames and a block of 4096 it runs 800, 1600 up to
// 43200, then 44000 % 43904 = 96. The copy therefore ends inside the vectors, provided they are
// longer than the block and of equal length, as the wrap looks at the left one only. The unnamed
// int32_t plays no part in what is copied.
struct MovingTap {
    std::vector<float> left, right;
    size_t offset = 0;
    static intptr_t tap(void* self, int32_t, float* l, float* r, intptr_t maxFrames) {
        auto* t = static_cast<MovingTap*>(self);
        const size_t n = size_t(maxFrames);
        t->offset = (t->offset + 800) % (t->left.size() - n);  // a frame of new audio
        std::copy_n(t->left.begin() + long(t->offset), n, l);
        std::copy_n(t->right.begin() + long(t->offset), n, r);
        return intptr_t(n);
    }
};

// The graph ends at 900 x 494, inside the 1000 x 600 frame that the drawing benchmarks open.
// Fields not set here keep the defaults of Layout.
q::Layout layout() {
    q::Layout l;
    l.width = 900;
    l.bottom = 34 + 460;
    l.range = 2;
    l.hitRadius = 14;
    return l;
}

void BM_SpectrumFrame(benchmark::State& state) {
    const int size = int(state.range(0));
    const bool split = state.range(1) != 0;
    MovingTap tap;
    tap.left.resize(48000);
    tap.right.resize(48000);
    for (size_t i = 0; i < tap.left.size(); ++i) {
        tap.left[i] = float(0.3 * std::sin(0.031 * double(i)) + 0.1 * std::sin(0.7 * double(i)));
        tap.right[i] = float(0.2 * std::sin(0.017 * double(i)));
    }
    KMPanelCallbacks cb{};
    cb.context = &tap;
    cb.tap = &MovingTap::tap;
    PanelContext ctx;
    ctx.callbacks = &cb;
    ctx.sampleRate = 48000;
    // Starts above 0 because a Spectrum's lastTime of 0 stands for no analysis yet.
    ctx.time = 1;
    q::Spectrum s;
    s.size = size;
    // With the hold on, the cost of keeping and drawing the peak curve is measured too.
    s.hold = true;
    ostrel::testing::NvgRecorder rec;
    const q::Layout l = layout();
    for (auto _ : state) {
        // Keeps step with the tap: 800 frames at 48 kHz last 1/60 s, so each iteration falls by
        // two release steps of 1/120 s.
        ctx.time += 1.0 / 60;
        rec.clear();
        rec.beginFrame(1000, 600);
        // The update goes first, since drawing needs a valid state. The first pass also sizes the
        // state's buffers, inside the timed loop.
        q::updateSpectrum(ctx, s, true, split);
        q::drawSpectrum(rec.context(), l, s, false, split);
        rec.endFrame();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
// Six runs: range(0) is the transform size, range(1) the split flag.
BENCHMARK(BM_SpectrumFrame)->ArgNames({"size", "split"})->ArgsProduct({{1024, 2048, 4096}, {0, 1}});

// One state whose tap has not moved: the hash pass alone.
void BM_SpectrumUnmoved(benchmark::State& state) {
    MovingTap tap;
    tap.left.assign(8192, 0.25f);
    tap.right.assign(8192, 0.25f);
    KMPanelCallbacks cb{};
    cb.context = &tap;
    // Copies from the start each time and leaves offset alone. It returns n without clamping, so
    // the vectors must hold at least the block asked for; 8192 covers the size of 4096 set below.
    cb.tap = [](void* self, int32_t, float* l, float* r, intptr_t n) -> intptr_t {
        auto* t = static_cast<MovingTap*>(self);
        std::copy_n(t->left.begin(), n, l);
        std::copy_n(t->right.begin(), n, r);
        return n;
    };
    PanelContext ctx;
    ctx.callbacks = &cb;
    ctx.sampleRate = 48000;
    q::Spectrum s;
    s.size = 4096;
    // One update before the loop sizes the state and stores the hash, which keeps the rebuild and
    // the transform out of the timing. The loop must pass the same split flag, or the frames count
    // as changed.
    q::updateSpectrum(ctx, s, true, false);
    for (auto _ : state) benchmark::DoNotOptimize(q::updateSpectrum(ctx, s, true, false));
}
BENCHMARK(BM_SpectrumUnmoved);

void BM_GraphFrame(benchmark::State& state) {
    const q::BandState bands[8] = {
        {true, ostrel::q::kLowCut24, 30, 0, 0.7, 0, 0, 1, false},
        {true, ostrel::q::kLowShelf, 120, 4, 0.7, 0, 0, 1, false},
        {true, ostrel::q::kBell, 500, -6, 1.4, 0, 0, 1, false},
        {true, ostrel::q::kBell, 2500, 5, 2, 0, 0, 1, false},
        {true, ostrel::q::kHighShelf, 9000, -3, 0.7, 0, 3, 1, false},
        {true, ostrel::q::kNotch, 12000, 0, 8, 0, 0, 1, false},
        {true, ostrel::q::kBell, 1000, 2, 1, 0, 0, 1, false},
        {true, ostrel::q::kHighCut12, 18000, 0, 0.7, 0, 4, 1, false}};
    const float levels[8] = {-20, -12, -6, -30, -40, -60, -60, -50};
    ostrel::testing::NvgRecorder rec;
    const q::Layout l = layout();
    for (auto _ : state) {
        rec.clear();
        rec.beginFrame(1000, 600);
        NVGcontext* vg = rec.context();
        // Later calls paint over earlier ones, so background and grids come before the curves, and
        // the points lie on top of the curves.
        q::drawGraphBackground(vg, l);
        q::drawFrequencyGrid(vg, l);
        q::drawDbGrid(vg, l);
        q::drawCurves(vg, l, bands, 48000, 2, 3, 0);
        q::drawBandPoints(vg, l, bands, 48000, 2, levels, levels);
        q::drawDbScale(vg, l);
        q::drawPianoStrip(vg, l);
        rec.endFrame();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GraphFrame);

}  // namespace
