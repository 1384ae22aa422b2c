#pragma once
// Fixtures of the user-interface tests: a unit made by the extension's factory whose engine is
// stepped by hand under a manual host clock, stereo test signals, hand-made snapshots and frames.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "AmbritScene.h"
#include "HostTime.h"
#include "MainQueue.h"
#include "PXCorrelationExtensionAudioUnit.h"
#include "PXCorrelationExtensionFactory.h"
#include "SceneFrame.h"
#include "UnitRenderHost.h"

namespace ambrit_test {

using namespace ostrel::ambrit;
using namespace ostrel::au;

constexpr double kRate = 48000;

inline std::shared_ptr<PXCorrelationExtensionAudioUnit> makeUnit() {
    PXCorrelationExtensionFactory factory;
    AUError error;
    auto unit = std::static_pointer_cast<PXCorrelationExtensionAudioUnit>(
        factory.createAudioUnit(PXCorrelationExtensionAudioUnit::kComponent, &error));
    EXPECT_NE(unit, nullptr);
    return unit;
}

// A stereo signal: sample i of the left and the right channel.
using Signal = std::function<std::pair<float, float>(long i)>;

// A low tone in phase on both sides and a high tone in opposite phase: the classic picture of a
// mix whose top end cancels in mono.
inline Signal inPhaseLowAntiPhaseHigh(double low = 90, double high = 4400, float amplitude = 0.3f) {
    return [=](long i) {
        const float l = amplitude * float(std::sin(2 * M_PI * low * double(i) / kRate));
        const float h = amplitude * float(std::sin(2 * M_PI * high * double(i) / kRate));
        return std::pair<float, float>{l + h, l - h};
    };
}

inline Signal silence() {
    return [](long) { return std::pair<float, float>{0, 0}; };
}

// The analyzer's unit as a host runs it, with its engine stepped by hand: each render() is one
// display frame's worth of audio, pushed through the render block and analysed at once.
struct SteppedUnit {
    ostrel::platform::ManualHostClock clock;
    ostrel::platform::ScopedDrainableMainQueue mainQueue;
    std::shared_ptr<PXCorrelationExtensionAudioUnit> unit;
    ostrel::testing::UnitRenderHost host{2, 1024};
    Signal signal = silence();

    SteppedUnit() {
        clock.install();
        unit = makeUnit();
        (*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(kRate, 2));
        (*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(kRate, 2));
        EXPECT_TRUE(unit->setMaximumFramesToRender(1024));
        AUError error;
        EXPECT_TRUE(unit->allocateRenderResources(&error));
        // The worker thread gives way to loops run here.
        unit->kernel().engine.stop();
        unit->kernel().engine.startManual(kRate);
        host.inputAt = ostrel::testing::UnitRenderHost::InputAt::SampleTime;
        host.signal = [this](uint32_t channel, int64_t frame) {
            const auto [l, r] = signal(long(frame));
            return channel == 0 ? l : r;
        };
        mainQueue.drain();
        // A first read opens the intake, as a view's first tick does.
        AmbritSnapshot s{};
        unit->readSnapshot(&s);
        analyse();
    }
    ~SteppedUnit() { unit->deallocateRenderResources(); }

    // `frames` frames of the signal in place through the render block, the clock moved on by
    // their length, and the engine run until it has analysed them.
    void render(uint32_t frames = 800) {
        EXPECT_EQ(host.render(*unit, frames, {.hostTime = clock.now(), .inPlace = true}), noErr);
        clock.advanceSeconds(frames / kRate);
        analyse();
    }
    void analyse() {
        while (unit->kernel().engine.pump().count() == 0) {
        }
    }
};

// A snapshot of hand-set band powers: {ll, rr, lr} per band, edges 100 Hz apart from 100 Hz.
struct Powers {
    double ll, rr, lr;
};

inline AmbritSnapshot snapshotOf(const std::vector<Powers>& bands, int32_t layout = 1,
                                 uint64_t hops = 600, float seconds = 2, float tau = 1,
                                 Powers broadband = {1, 1, 1}) {
    AmbritSnapshot s{};
    s.bands = int32_t(bands.size());
    s.layout = layout;
    s.sampleRate = 48000;
    s.tauSeconds = tau;
    s.hops = hops;
    s.seconds = seconds;
    for (size_t i = 0; i <= bands.size(); ++i) s.edges[i] = 100.0f * float(i + 1);
    for (size_t i = 0; i < bands.size(); ++i) {
        s.ll[i] = float(bands[i].ll);
        s.rr[i] = float(bands[i].rr);
        s.lr[i] = float(bands[i].lr);
    }
    s.bll = float(broadband.ll);
    s.brr = float(broadband.rr);
    s.blr = float(broadband.lr);
    return s;
}

using ostrel::testing::frameOf;

}  // namespace ambrit_test
