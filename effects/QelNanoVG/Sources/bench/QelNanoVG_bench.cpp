// What the view host costs per display tick and per drawn element.
#include <benchmark/benchmark.h>

#include <memory>

#include "FakeViewPlatform.h"
#include "HostTime.h"
#include "QelMeter.h"
#include "QelNanoFrameLoop.h"
#include "QelNanoText.h"

namespace {

struct IdleScene : QelNanoScene {
    bool tick(QelNanoFrameLoop&) override { return false; }
    void draw(NVGcontext*, QelNanoUI&, const QelNanoFrame&) override {}
};

// One tick of an idle-slowed view: the whole cost of a view that shows something unchanging.
void BM_IdleTick(benchmark::State& state) {
    ostrel::platform::ManualHostClock clock;
    clock.install();
    qeltest::FakePlatform platform(clock);
    auto scene = std::make_shared<IdleScene>();
    QelNanoFrameLoop view(platform);
    view.setScene(scene);
    platform.window = true;
    view.didMoveToWindow();
    view.layoutSubviews();
    platform.ticks(200);
    if (!view.idleSlowed()) state.SkipWithError("not idle-slowed");
    for (auto _ : state) platform.tick(1.0 / 30, 1.0 / 30);
}
BENCHMARK(BM_IdleTick);

// A cached text image: the per-frame cost of a label.
void BM_TextEntryCached(benchmark::State& state) {
    ostrel::platform::ManualHostClock clock;
    qeltest::FakePlatform platform(clock);
    NVGcontext* vg = platform.createContext(0);
    QelNanoText text("bench", QelFont::system(13), nvgRGBA(255, 255, 255, 255));
    text.entry(vg, "Threshold -18.0 dB", 2);
    for (auto _ : state) benchmark::DoNotOptimize(text.entry(vg, "Threshold -18.0 dB", 2));
}
BENCHMARK(BM_TextEntryCached);

// Laying out and rasterising a new label (first use, or after a pixel-ratio change).
void BM_TextEntryNew(benchmark::State& state) {
    ostrel::platform::ManualHostClock clock;
    qeltest::FakePlatform platform(clock);
    NVGcontext* vg = platform.createContext(0);
    QelNanoText text("bench", QelFont::system(13), nvgRGBA(255, 255, 255, 255));
    double scale = 1;
    for (auto _ : state) {
        scale = scale == 1 ? 2 : 1;  // a new scale empties the cache
        benchmark::DoNotOptimize(text.entry(vg, "Threshold -18.0 dB", scale));
    }
}
BENCHMARK(BM_TextEntryNew);

// One meter bar with peak, RMS and hold through nanovg's tessellation (no GPU).
void BM_MeterBar(benchmark::State& state) {
    ostrel::platform::ManualHostClock clock;
    qeltest::FakePlatform platform(clock);
    NVGcontext* vg = platform.createContext(1 | 2);
    const QelMeterStyle style = qel_meter_style_standard(3, -60);
    const QelMeterChannel channel{1, -9, 2, 0, 1};
    for (auto _ : state) {
        nvgBeginFrame(vg, 200, 400, 2);
        qel_meter_draw_bar(vg, 10, 10, 12, 300, &channel, &style, 0.5f);
        nvgEndFrame(vg);
    }
}
BENCHMARK(BM_MeterBar);

}  // namespace
