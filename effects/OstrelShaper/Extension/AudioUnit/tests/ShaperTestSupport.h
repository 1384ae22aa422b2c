#pragma once
// What the shaper unit's tests share: units, curves, and the render host set up to render a
// constant 1, so each sample of the output is the gain applied.
#include <gtest/gtest.h>

#include <memory>

#include "MainQueue.h"
#include "ShaperAudioUnit.h"
#include "ShaperCurve.h"
#include "UnitRenderHost.h"

namespace ostrel::shaper::testing {

inline std::shared_ptr<ShaperAudioUnit> makeUnit(uint32_t type = au::kAudioUnitType_MusicEffect) {
    au::AudioComponentDescription d = ShaperAudioUnit::kMusicEffectComponent;
    d.componentType = type;
    auto u = std::make_shared<ShaperAudioUnit>(d);
    ostrel::platform::drainDefaultMainQueue();
    return u;
}

inline float param(ShaperAudioUnit& u, uint64_t address) {
    return u.parameterTree()->parameterWithAddress(address)->value();
}
inline void setParam(ShaperAudioUnit& u, uint64_t address, float value) {
    u.parameterTree()->parameterWithAddress(address)->setValue(value);
}

inline bool sameCurve(const KMShaperCurve& a, const KMShaperCurve& b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count; ++i)
        if (a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y ||
            a.points[i].shape != b.points[i].shape)
            return false;
    return true;
}

// A zero-level custom curve: the gain is 1 - depth, so the output shows the depth at once.
inline KMShaperCurve silentCurve() {
    KMShaperCurve c{};
    c.count = 1;
    c.points[0] = {0, 0, 0};
    return c;
}

// The render host for one unit: its busses at 48 kHz with `channels` channels, at most
// `maxFrames` frames a call, an input of constant 1, and each call stamped with a host time.
struct ShaperHost : ostrel::testing::UnitRenderHost {
    ShaperAudioUnit& unit;
    explicit ShaperHost(ShaperAudioUnit& u, uint32_t channelCount = 1, uint32_t frames = 4096)
        : UnitRenderHost(channelCount, frames), unit(u) {
        (*unit.inputBusses())[0].setFormat(au::AUAudioFormat::standard(48000, channelCount));
        (*unit.outputBusses())[0].setFormat(au::AUAudioFormat::standard(48000, channelCount));
        unit.setMaximumFramesToRender(frames);
        fillInput(1.0f);
        hostTimes = true;
        sampleRate = 48000;
    }
    bool allocate(au::AUError* e = nullptr) { return unit.allocateRenderResources(e); }
};

}  // namespace ostrel::shaper::testing
