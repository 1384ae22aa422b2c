#pragma once
// A kernel that records what the Audio Unit frame asks of it, for the frame's tests, and the
// frame over it. process doubles its input into its output, so in-place and slicing are visible
// in the audio.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "EffectAudioUnitImpl.h"
#include "KMParamInfo.h"
#include "UnitRenderHost.h"

namespace spy {

inline const KMParamInfo kRows[] = {
    {10, "gain", "Gain", 13, -24, 24, 0, 0, nullptr, 0, 1},
    {11, "mode", "Mode", 1, 0, 2, 0, 3, "Alpha,Beta,Gamma", 0, 1},
    {12, "solo", "Solo", 1, 0, 3, 0, 4, "Off,One,Two,Three", 0, 0},
    {13, "flag", "Flag", 2, 0, 1, 1, 0, nullptr, 0, 1},
    {20, "freq", "Freq", 8, 10, 20000, 1000, 0, nullptr, 1, 1},
};

struct Call {
    enum Kind { Set, Ramp, Process, Prepare, Reset } kind;
    uint32_t address = 0;
    float value = 0;
    uint32_t frames = 0;  // ramp length or slice length
    int channels = 0;
    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
};

class Kernel {
public:
    Kernel() { calls.reserve(4096); for (const auto& r : kRows) values[r.address] = r.defaultValue; }
    void prepare(double rate, int channels, int maxFrames) {
        rate_ = rate > 0 ? rate : 44100;
        calls.push_back({Call::Prepare, 0, float(rate), uint32_t(maxFrames), channels});
    }
    void reset() { calls.push_back({Call::Reset}); }
    void setParameter(uint32_t a, float v) {
        if (!store(a, v)) return;
        record({Call::Set, a, v});
    }
    void rampParameter(uint32_t a, float v, uint32_t frames) {
        if (!store(a, v)) return;
        record({Call::Ramp, a, v, frames});
    }
    float parameter(uint32_t a) const { return a < 32 ? values[a] : 0; }
    void setBypass(bool b) { bypass_ = b; }
    bool bypass() const { return bypass_; }
    double sampleRate() const { return rate_; }
    int64_t latencySamples() const { return latency; }
    void process(const float* const* in, float* const* out, int channels, int frames) {
        Call c{Call::Process, 0, 0, uint32_t(frames), channels};
        for (int ch = 0; ch < channels && ch < 2; ++ch) {
            c.in[ch] = in[ch];
            c.out[ch] = out[ch];
            for (int i = 0; i < frames; ++i) out[ch][i] = 2.0f * in[ch][i];
        }
        record(c);
    }

    std::vector<Call> calls;
    float values[32] = {};
    int64_t latency = 0;

private:
    // Never grows past the reserved capacity, so recording allocates nothing on the render thread.
    void record(const Call& c) {
        if (calls.size() < calls.capacity()) calls.push_back(c);
    }
    bool store(uint32_t a, float v) {
        for (const auto& r : kRows)
            if (r.address == a) {
                values[a] = std::isnan(v) ? r.defaultValue : std::fmin(std::fmax(v, r.minValue), r.maxValue);
                return true;
            }
        return false;
    }
    double rate_ = 44100;
    bool bypass_ = false;
};

struct Traits : ostrel::effects::EffectTraitsDefaults {
    using Kernel = spy::Kernel;
    static constexpr const char* kLogSubsystem = "ostrel.test.spy";
    static uint32_t paramCount() { return uint32_t(std::size(kRows)); }
    static const KMParamInfo* paramAt(uint32_t i) { return i < paramCount() ? &kRows[i] : nullptr; }
    static const KMParamInfo* paramForAddress(uint32_t a) {
        for (const auto& r : kRows)
            if (r.address == a) return &r;
        return nullptr;
    }
    static std::span<const ostrel::effects::EffectViewOptionRow> viewOptions() {
        return ostrel::effects::kEqualizerViewOptions;
    }
    static inline const ostrel::effects::EffectGroup kGroups[] = {{"more", "More"}};
    static std::span<const ostrel::effects::EffectGroup> groups() { return kGroups; }
    static int groupOf(uint32_t a) { return a >= 11 && a <= 13 ? 0 : -1; }
    static const std::vector<ostrel::effects::FactoryPreset>& factoryPresetTable() {
        static const std::vector<ostrel::effects::FactoryPreset> t = {
            {"Plain", {}},
            {"Loud", {{10, 6}, {11, 2}, {999, 1}}},
        };
        return t;
    }
    static constexpr bool kFactoryPresetTouchesViewOptions = true;
    static std::string stringForAddress(uint64_t a, float v) {
        const KMParamInfo* row = paramForAddress(uint32_t(a));
        if (row && row->valueCount > 0) {
            auto items = ostrel::au::splitValueStrings(row->valueStrings);
            return items[size_t(ostrel::effects::clampedIndex(v, 0, long(items.size()) - 1))];
        }
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", double(v));
        return b;
    }
};

// The same unit with a host transport, MIDI clock and a latency that follows address 20.
struct TransportTraits : Traits {
    static std::span<const ostrel::effects::EffectViewOptionRow> viewOptions() {
        return ostrel::effects::kCompressorLimiterViewOptions;
    }
    static constexpr bool kHostTransport = true;
    static constexpr bool kHasLatency = true;
    static bool affectsLatency(uint64_t a) { return a == 20; }
};

using Unit = ostrel::effects::EffectAudioUnit<Traits>;
using TransportUnit = ostrel::effects::EffectAudioUnit<TransportTraits>;

inline constexpr ostrel::au::AudioComponentDescription kDesc{ostrel::au::kAudioUnitType_Effect,
                                                            ostrel::au::fourCC("Spyk"),
                                                            ostrel::au::fourCC("Ostl"), 0, 0};

// A spy unit of type U, its render resources allocated when asked, its record of calls empty.
template <class U>
std::shared_ptr<U> makeUnit(bool allocate = true) {
    auto u = std::make_shared<U>(kDesc);
    if (allocate) {
        ostrel::au::AUError e;
        EXPECT_TRUE(u->allocateRenderResources(&e)) << e.description;
    }
    u->kernel().calls.clear();
    return u;
}

// The calls of the given kinds, in order.
inline std::vector<Call> only(const std::vector<Call>& calls, std::initializer_list<Call::Kind> kinds) {
    std::vector<Call> out;
    for (const auto& c : calls)
        for (auto k : kinds)
            if (c.kind == k) out.push_back(c);
    return out;
}

// A render host whose input is easy to trace (channel c, frame i holds c * 10000 + i) and whose
// own output memory starts at -7, so untouched output shows.
struct SpyHost : ostrel::testing::UnitRenderHost {
    explicit SpyHost(uint32_t channelCount = 2, uint32_t frames = 512)
        : UnitRenderHost(channelCount, frames) {
        for (uint32_t c = 0; c < channelCount; ++c)
            for (uint32_t i = 0; i < frames; ++i) input[c][i] = float(c * 10000 + i);
        fillOutput(-7.0f);
    }
};

}  // namespace spy
