#pragma once
// The compressor plug-in's Audio Unit: the effect frame over the compressor kernel, with the
// compressor's parameter groups, display strings, text parsing, latency address, meter read-out
// and factory presets. Main thread, except the frame's render block.
#include <span>
#include <string>
#include <vector>

#include "CompressorKernel.h"
#include "EffectAudioUnit.h"

namespace ostrel::effects {

struct CompressorTraits : EffectTraitsDefaults {
    using Kernel = ostrel::compressor::Kernel;
    static constexpr const char* kLogSubsystem = "OstrelCompressor";
    static constexpr const char* kLogCategory = "CompressorAudioUnit";

    static uint32_t paramCount() { return uint32_t(KMCompressorParamCountGet()); }
    static const KMParamInfo* paramAt(uint32_t row) { return KMCompressorParamInfoAt(row); }
    static const KMParamInfo* paramForAddress(uint32_t address)
    {
        return KMCompressorParamInfoForAddress(address);
    }
    static std::span<const EffectViewOptionRow> viewOptions() { return kCompressorLimiterViewOptions; }
    static const std::vector<FactoryPreset>& factoryPresetTable();
    static std::string stringForAddress(uint64_t address, float value);

    // The detector rows (detector high-pass and up) form one group after the root rows.
    static std::span<const EffectGroup> groups();
    static int groupOf(uint32_t address)
    {
        return address >= KMCompressorParamDetectorHighPass ? 0 : -1;
    }

    // "inf" or "∞" for the ratio, "off" for the dry gain.
    static bool valueFromStringSpecial(uint64_t address, const std::string& text, float* value);

    static constexpr bool kHostTransport = true;
    static constexpr bool kHasLatency = true;
    static bool affectsLatency(uint64_t address) { return address == KMCompressorParamLookahead; }
};

// Instantiated once, in the unit's source file.
extern template class EffectAudioUnit<CompressorTraits>;

class CompressorAudioUnit final : public EffectAudioUnit<CompressorTraits> {
public:
    // The compressor's component: an effect, subtype 'OstC', manufacturer 'Ostl'.
    static const au::AudioComponentDescription kComponent;
    static constexpr const char* kComponentName = "Ostrel: OstrelCompressor";

    explicit CompressorAudioUnit(const au::AudioComponentDescription& d = kComponent, uint32_t options = 0)
        : EffectAudioUnit(d, options)
    {
    }

    // Meters since the previous read; peaks, gain reduction and the block count are reset by the
    // read. Main thread.
    KMCompressorMeters readMeters() { return kernel().readMeters(); }
};

}  // namespace ostrel::effects
