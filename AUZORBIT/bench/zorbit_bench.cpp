// The scope's per-cycle and per-tick costs: the tap writer over a 512-frame stereo block, the
// whole render block (pull, copy, a MIDI clock message, position, tap), and a display tick that
// folds one 60 Hz frame's worth of bins (100 at 48 kHz) into the sweep.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "HostTime.h"
#include "OscTap.h"
#include "OscelotExtensionAudioUnit.h"
#include "OscelotScene.h"
#include "QelNanoFrameLoop.h"

using namespace ostrel::au;
using ostrel::scope::OscelotExtensionAudioUnit;

// Half-scale sine with a period of about 48 samples, so the blocks carry sound rather than
// silence.
static std::vector<float> sine(size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = 0.5f * std::sin(0.13f * float(i));
    return x;
}

static void BM_TapWrite512Stereo(benchmark::State& state) {
    OscelotTap tap;
    const auto x = sine(512);
    double beat = 0;
    for (auto _ : state) {
        // 512 frames make 64 whole 8-frame bins, leaving no partial bin for the next call. The
        // position then moves on by 512 × 1e-4 = 0.0512 beats, so it runs on without a jump.
        OscTapWrite(tap.state(), x.data(), x.data(), 512, 1, beat, 1e-4, 4);
        beat += 512e-4;
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_TapWrite512Stereo);

static void BM_Render512WithClock(benchmark::State& state) {
    AUError error;
    auto unit = OscelotExtensionAudioUnit::create(OscelotExtensionAudioUnit::kComponent, 0, &error);
    (*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2));
    (*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2));
    unit->allocateRenderResources(&error);
    const auto& render = unit->renderBlock();
    const auto x = sine(512);
    // Gives each channel the same sine; n must not exceed the 512 samples x holds.
    AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                      AUAudioFrameCount n, int64_t,
                                      AudioBufferList* l) -> OSStatus {
        for (uint32_t c = 0; c < l->numberBuffers; ++c)
            std::copy(x.begin(), x.begin() + n, static_cast<float*>(l->buffers[c].data));
        return noErr;
    };
    std::vector<float> out[2] = {std::vector<float>(512), std::vector<float>(512)};
    AURenderEvent clock{};
    clock.MIDI.eventType = AURenderEventMIDI;
    clock.MIDI.length = 1;
    // MIDI timing clock, a status byte with no data bytes.
    clock.MIDI.data[0] = 0xF8;
    AudioTimeStamp ts{};
    for (auto _ : state) {
        // Rebuilt each cycle so every render starts from the same buffer pointers.
        AudioBufferList list{};
        list.numberBuffers = 2;
        list.buffers[0].data = out[0].data();
        list.buffers[1].data = out[1].data();
        render(nullptr, &ts, 512, 0, &list, &clock, pull);
        ts.sampleTime += 512;
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_Render512WithClock);

static void BM_SceneTick100Bins(benchmark::State& state) {
    ostrel::platform::ManualHostClock clock;
    clock.install();
    auto tap = std::make_shared<OscelotTap>();
    tap->setSampleRate(48000);
    OscelotScene scene;
    QelNanoFrame frame;
    // At pixel ratio 2 layout() makes 2400 columns; with none, consume() would stop after the
    // meters.
    frame.bounds = frame.safe = {0, 0, 1200, 400};
    frame.pixelRatio = 2;
    scene.layout(*static_cast<QelNanoFrameLoop*>(nullptr), frame);
    scene.setTap(tap);
    // The first tick only syncs readIndex to the written count; left to the loop, it would skip
    // the first 100 bins unfolded.
    scene.tick();
    const auto x = sine(800);
    double beat = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // 800 frames are 100 bins and 1/15 beat: 40 columns of the default one-bar sweep, which
        // wraps about every 60 iterations.
        OscTapWrite(tap->state(), x.data(), x.data(), 800, 1, beat, 1.0 / 12000, 4);
        beat += 800.0 / 12000;
        // The reveal follows elapsed time: 48000 × 0.125 / 60 is about 100 bins. With the clock
        // still, the tick would wait for a backlog.
        clock.advanceSeconds(1.0 / 60);
        state.ResumeTiming();
        scene.tick();
    }
    // Items here are bins, not frames.
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_SceneTick100Bins);
