// Cost of one 512-frame stereo render call with 0, 4 and 32 parameter events (each event splits
// the call into another kernel slice): the equalizer unit with four bands on, and the same frame
// over a kernel that only copies, which shows the frame's own share.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "QAudioUnit.h"
#include "SpyKernel.h"

using namespace ostrel::au;

template <class Unit>
static void renderLoop(benchmark::State& state, Unit& unit, AUParameterAddress address) {
    auto* u = &unit;
    const int events = int(state.range(0));
    u->setMaximumFramesToRender(512);
    u->allocateRenderResources();
    std::vector<float> in(512);
    for (int i = 0; i < 512; ++i) in[i] = 0.3f * std::sin(0.07f * float(i));
    AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                      AUAudioFrameCount n, int64_t, AudioBufferList* l) -> OSStatus {
        for (uint32_t c = 0; c < l->numberBuffers; ++c)
            std::copy(in.begin(), in.begin() + n, static_cast<float*>(l->buffers[c].data));
        return noErr;
    };
    std::vector<AURenderEvent> list(size_t(std::max(events, 1)));
    std::vector<float> out[2] = {std::vector<float>(512), std::vector<float>(512)};
    const auto& render = u->renderBlock();
    double t = 0;
    for (auto _ : state) {
        for (int e = 0; e < events; ++e)
            list[size_t(e)].parameter = {e + 1 < events ? &list[size_t(e) + 1] : nullptr,
                                         int64_t(t) + (e + 1) * 512 / (events + 1), AURenderEventParameter,
                                         0, address, float(e % 6)};
        AudioBufferList o;
        o.numberBuffers = 2;
        o.buffers[0] = {1, 2048, out[0].data()};
        o.buffers[1] = {1, 2048, out[1].data()};
        AudioTimeStamp ts;
        ts.sampleTime = t;
        AudioUnitRenderActionFlags f = 0;
        benchmark::DoNotOptimize(render(&f, &ts, 512, 0, &o, events ? list.data() : nullptr, pull));
        t += 512;
    }
    state.SetItemsProcessed(state.iterations() * 512);
}

static void BM_QRender(benchmark::State& state) {
    auto u = std::make_shared<ostrel::q::QAudioUnit>();
    // Four bands on, so the kernel does representative work.
    for (AUParameterAddress b = 0; b < 4; ++b) {
        u->parameterTree()->parameterWithAddress(100 + 8 * b)->setValue(1);
        u->parameterTree()->parameterWithAddress(103 + 8 * b)->setValue(3);
    }
    renderLoop(state, *u, 103);
}
BENCHMARK(BM_QRender)->Arg(0)->Arg(4)->Arg(32);

static void BM_FrameOnlyRender(benchmark::State& state) {
    auto u = std::make_shared<spy::Unit>(
        AudioComponentDescription{kAudioUnitType_Effect, fourCC("Spyk"), fourCC("Ostl"), 0, 0});
    u->kernel().calls.reserve(1 << 16);
    renderLoop(state, *u, 20);
    u->kernel().calls.clear();
}
BENCHMARK(BM_FrameOnlyRender)->Arg(0)->Arg(4)->Arg(32);
