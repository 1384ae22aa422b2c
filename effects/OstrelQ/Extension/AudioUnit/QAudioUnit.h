#pragma once
// The equalizer's Audio Unit: the effect frame over ostrel::q::Kernel and the KMQ parameter
// table, with its groups, view options, factory presets, display strings and the analysis taps
// the scene reads.
#include <span>
#include <string>
#include <vector>

#include "EffectAudioUnit.h"
#include "KMQ.h"
#include "QKernel.h"

namespace ostrel::q {

struct QTraits : effects::EffectTraitsDefaults {
    using Kernel = ostrel::q::Kernel;
    static constexpr const char* kLogSubsystem = "OstrelQ";
    static constexpr const char* kLogCategory = "QAudioUnit";
    static uint32_t paramCount() { return KMQParamCountGet(); }
    static const KMParamInfo* paramAt(uint32_t row) { return KMQParamInfoAt(row); }
    static const KMParamInfo* paramForAddress(uint32_t address) { return KMQParamInfoForAddress(address); }
    static std::span<const effects::EffectViewOptionRow> viewOptions() {
        return effects::kEqualizerViewOptions;
    }
    static std::span<const effects::EffectGroup> groups();
    // The output rows after Output Gain (Phase Invert .. Q Follows Gain) form the "output" group.
    static int groupOf(uint32_t address) {
        return address >= KMQParamPhaseInvert && address <= KMQParamQFollowsGain ? 0 : -1;
    }
    static const std::vector<effects::FactoryPreset>& factoryPresetTable();
    static constexpr bool kFactoryPresetTouchesViewOptions = true;
    static std::string stringForAddress(uint64_t address, float value);
    static bool valueFromStringSpecial(uint64_t address, const std::string& text, float* value);
};

}  // namespace ostrel::q

// Instantiated once, in the unit's source file.
extern template class ostrel::effects::EffectAudioUnit<ostrel::q::QTraits>;

namespace ostrel::q {

class QAudioUnit final : public effects::EffectAudioUnit<QTraits> {
public:
    // The equalizer's component: an effect, subtype 'OstQ', manufacturer 'Ostl'.
    static const au::AudioComponentDescription kComponent;
    static constexpr const char* kComponentName = "Ostrel: OstrelQ";

    explicit QAudioUnit(const au::AudioComponentDescription& d = kComponent, uint32_t options = 0)
        : EffectAudioUnit(d, options) {}

    // The newest frames of the input tap (output false) or output tap, oldest first; main thread.
    size_t copyTap(bool output, float* left, float* right, size_t maxFrames) const {
        return kernel().copyTap(output, left, right, maxFrames);
    }
    // The output tap's write count; a change means new audio.
    uint32_t tapWritePosition() const { return kernel().tapWritePosition(); }
};

}  // namespace ostrel::q
