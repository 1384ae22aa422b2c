// Cost of one stereo render call of the recorder unit (pull, pass-through, push into the engine,
// host transport into the beat record) with 0 and 4 MIDI clock events, at 128 and 512 frames.
// The engine runs its writer; the input stays below the threshold, so no take is written. The
// loop runs far faster than real time, so it lets the writer empty the rings (untimed) before
// they could fill: every push is a real copy, none a dropped block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "MainQueue.h"
#include "RecorderAudioUnit.h"
#include "RecorderTesting.h"
#include "TempDir.h"

using namespace ostrel::au;

static void BM_RecorderRender(benchmark::State& state) {
    ostrel::testing::TempDir dir("ostrel-recorder-bench");
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    const uint32_t frames = uint32_t(state.range(0));
    const int events = int(state.range(1));
    auto unit = std::make_shared<ostrel::recorder::RecorderAudioUnit>();
    unit->setMusicalContextBlock([](double* t, double* n, int64_t* d, double* b, int64_t*, double* db) {
        *t = 120;
        *n = 4;
        *d = 4;
        *b = 3.5;
        *db = 0;
        return true;
    });
    (*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2));
    (*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2));
    unit->allocateRenderResources();
    std::vector<float> in(frames);
    for (uint32_t i = 0; i < frames; ++i) in[i] = 0.001f * std::sin(0.07f * float(i));  // −60 dB
    AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount n,
                                      int64_t, AudioBufferList* l) -> OSStatus {
        for (uint32_t c = 0; c < l->numberBuffers; ++c)
            std::copy(in.begin(), in.begin() + n, static_cast<float*>(l->buffers[c].data));
        return noErr;
    };
    std::vector<AURenderEvent> list(size_t(std::max(events, 1)));
    std::vector<float> out[2] = {std::vector<float>(frames), std::vector<float>(frames)};
    const auto& render = unit->renderBlock();
    int64_t t = 0;
    int64_t sinceDrain = 0;
    for (auto _ : state) {
        if ((sinceDrain += frames) > 65536) {
            state.PauseTiming();
            ostrel::recorder::testing::waitUntilIdle(unit->recorder());
            sinceDrain = 0;
            state.ResumeTiming();
        }
        for (int e = 0; e < events; ++e)
            list[size_t(e)].MIDI = {e + 1 < events ? &list[size_t(e) + 1] : nullptr,
                                    t + (e + 1) * int64_t(frames) / (events + 1), AURenderEventMIDI, 1, 0,
                                    {0xF8, 0, 0}};
        AudioBufferList o;
        o.numberBuffers = 2;
        o.buffers[0] = {1, frames * 4, out[0].data()};
        o.buffers[1] = {1, frames * 4, out[1].data()};
        AudioTimeStamp ts;
        ts.sampleTime = double(t);
        ts.flags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        benchmark::DoNotOptimize(render(&flags, &ts, frames, 0, &o, events ? &list[0] : nullptr, pull));
        t += frames;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    state.counters["overruns"] = double(KRRecorderOverruns(unit->recorder()));
    unit->deallocateRenderResources();
    ostrel::platform::drainDefaultMainQueue();
}
BENCHMARK(BM_RecorderRender)->Args({128, 0})->Args({512, 0})->Args({512, 4});

