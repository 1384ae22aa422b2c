#pragma once
// The limiter plug-in's Audio Unit: the effect frame over the limiter kernel, with the limiter's
// parameter groups, display strings, latency addresses, the handling of "Reset Meters", the meter
// read-out and factory presets. Main thread, except the frame's render block.
#include <span>
#include <string>
#include <vector>

#include "EffectAudioUnit.h"
#include "LimiterKernel.h"

namespace ostrel::effects {

struct LimiterTraits : EffectTraitsDefaults {
    using Kernel = ostrel::limiter::Kernel;
    static constexpr const char* kLogSubsystem = "OstrelLimiter";
    static constexpr const char* kLogCategory = "LimiterAudioUnit";

    static uint32_t paramCount() { return uint32_t(KMLimiterParamCountGet()); }
    static const KMParamInfo* paramAt(uint32_t row) { return KMLimiterParamInfoAt(row); }
    static const KMParamInfo* paramForAddress(uint32_t address)
    {
        return KMLimiterParamInfoForAddress(address);
    }
    static std::span<const EffectViewOptionRow> viewOptions() { return kCompressorLimiterViewOptions; }
    static const std::vector<FactoryPreset>& factoryPresetTable();
    static std::string stringForAddress(uint64_t address, float value);

    // "output" (oversampling, dither, noise shaping, DC filter, unity gain, audition),
    // "channelLinking" (transient and release link), "metering" (loudness target to meter scale).
    static std::span<const EffectGroup> groups();
    static int groupOf(uint32_t address)
    {
        if (address < KMLimiterParamOversampling) return -1;
        if (address >= KMLimiterParamLoudnessTarget) return 2;
        if (address == KMLimiterParamTransientLink || address == KMLimiterParamReleaseLink)
            return 1;
        return 0;
    }

    // "Reset Meters" is a momentary control: neither a factory preset nor a state load moves it,
    // since a change of its value is what restarts the meters.
    static bool keepOnFactoryPreset(uint32_t address)
    {
        return address == KMLimiterParamMeterReset;
    }
    static bool keepOnStateLoad(uint32_t address) { return address == KMLimiterParamMeterReset; }

    static constexpr bool kHostTransport = true;
    static constexpr bool kHasLatency = true;
    static bool affectsLatency(uint64_t address)
    {
        return address == KMLimiterParamStyle || address == KMLimiterParamLookahead ||
               address == KMLimiterParamIsp || address == KMLimiterParamOversampling;
    }
};

// Instantiated once, in the unit's source file.
extern template class EffectAudioUnit<LimiterTraits>;

class LimiterAudioUnit final : public EffectAudioUnit<LimiterTraits> {
public:
    // The limiter's component: an effect, subtype 'OstL', manufacturer 'Ostl'.
    static const au::AudioComponentDescription kComponent;
    static constexpr const char* kComponentName = "Ostrel: OstrelLimiter";

    explicit LimiterAudioUnit(const au::AudioComponentDescription& d = kComponent, uint32_t options = 0)
        : EffectAudioUnit(d, options)
    {
    }

    // Meters since the previous read; peaks, true peak, gain reduction and the block count are
    // reset by the read. Main thread.
    KMLimiterMeters readMeters() { return kernel().readMeters(); }
};

}  // namespace ostrel::effects
