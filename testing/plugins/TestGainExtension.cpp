// A plug-in for the host's tests: a linear gain (address 0) over the effect frame, switched at
// the sample of each event, so a test can see where events land.
#include <cmath>
#include <span>

#include "AUExtension.h"
#include "EffectAudioUnitImpl.h"

namespace {

// A row's index is also its parameter address: setParameter, paramAt and paramForAddress all index
// the table by it. A new row therefore goes at the end, with value_, paramCount and the bounds of
// 2 raised to match.
const KMParamInfo kRows[] = {
    {0, "gain", "Gain", 0, 0, 4, 1, 0, nullptr, 0, 1},
    {1, "mode", "Mode", 1, 0, 1, 0, 2, "Clean,Dirty", 0, 1},
};

class GainKernel {
public:
    // A rate of zero, below zero or NaN fails the comparison and falls back to 44100.
    void prepare(double rate, int, int) { rate_ = rate > 0 ? rate : 44100; }
    void reset() {}
    void setParameter(uint32_t a, float v) {
        // NaN needs its own case: fmax returns its other argument when one is NaN, so the clamp
        // alone would turn NaN into the row's minimum instead of its default. Addresses from 2 up
        // are ignored.
        if (a < 2) value_[a] = std::isnan(v) ? kRows[a].defaultValue : std::fmin(std::fmax(v, kRows[a].minValue), kRows[a].maxValue);
    }
    // The ramp length is dropped and the target value holds at once, so a ramp event shows up in
    // the output as a single step.
    void rampParameter(uint32_t a, float v, uint32_t) { setParameter(a, v); }
    float parameter(uint32_t a) const { return a < 2 ? value_[a] : 0; }
    void setBypass(bool b) { bypass_ = b; }
    bool bypass() const { return bypass_; }
    double sampleRate() const { return rate_; }
    void process(const float* const* in, float* const* out, int channels, int frames) {
        // The gain is read once per call and holds for all its frames; a change inside a block can
        // only be heard at its sample if the caller splits the block there.
        float g = bypass_ ? 1.0f : value_[0];
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i) out[c][i] = g * in[c][i];
    }

private:
    // The gain starts at 1, so a kernel that has been sent no parameter passes its input through
    // unchanged.
    float value_[2] = {1, 0};
    double rate_ = 44100;
    bool bypass_ = false;
};

struct Traits : ostrel::effects::EffectTraitsDefaults {
    using Kernel = GainKernel;
    static constexpr const char* kLogSubsystem = "ostrel.test.gain";
    static uint32_t paramCount() { return 2; }
    static const KMParamInfo* paramAt(uint32_t i) { return i < 2 ? &kRows[i] : nullptr; }
    static const KMParamInfo* paramForAddress(uint32_t a) { return a < 2 ? &kRows[a] : nullptr; }
    static std::span<const ostrel::effects::EffectViewOptionRow> viewOptions() {
        return ostrel::effects::kCompressorLimiterViewOptions;
    }
    static const std::vector<ostrel::effects::FactoryPreset>& factoryPresetTable() {
        // Built on the first call and kept, so the returned reference stays good. "Double" pairs
        // address 0, the gain, with 2; "Unity" lists no values.
        static const std::vector<ostrel::effects::FactoryPreset> t = {{"Unity", {}}, {"Double", {{0, 2}}}};
        return t;
    }
    static std::string stringForAddress(uint64_t a, float v) {
        char b[32];
        // Address 0 at 1.5 gives "x1.50"; address 1 at 1 gives "1".
        std::snprintf(b, sizeof b, a == 0 ? "x%.2f" : "%.0f", double(v));
        return b;
    }
    static constexpr bool kHostTransport = true;
};

constexpr ostrel::au::AudioComponentDescription kDesc{ostrel::au::kAudioUnitType_Effect,
                                                      ostrel::au::fourCC("Tgan"),
                                                      ostrel::au::fourCC("Ostl"), 0, 0};

class Factory final : public ostrel::au::AUAudioUnitFactory {
public:
    std::vector<ostrel::au::AUComponentInfo> components() const override {
        return {{kDesc, "Ostrel: Test Gain", 1}};
    }
    std::shared_ptr<ostrel::au::AUAudioUnit> createAudioUnit(const ostrel::au::AudioComponentDescription& d,
                                                             ostrel::au::AUError* error) override {
        // A description other than kDesc gets null and an error, never a unit of the wrong kind.
        if (!ostrel::au::sameComponent(d, kDesc)) {
            ostrel::au::setError(error, ostrel::au::kAudioUnitErr_InvalidPropertyValue, "unknown component");
            return nullptr;
        }
        return std::make_shared<ostrel::effects::EffectAudioUnit<Traits>>(d);
    }
};

}  // namespace

OSTREL_AU_EXTENSION_ENTRY {
    static Factory factory;
    return &factory;
}
