#pragma once
// The master plug-in's Audio Unit: the effect frame over the master chain kernel and the combined
// table, with the master's nested module groups, display strings, latency addresses, the
// handling of "Reset Meters" and "Analyser View", the output tap, the meter read-out, the
// factory presets and A/B compare with its state keys. Main thread, except the frame's render
// block.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "EffectAudioUnit.h"
#include "KMMaster.h"
#include "MasterKernel.h"

namespace ostrel::effects {

struct MasterTraits : EffectTraitsDefaults {
    using Kernel = ostrel::master::Kernel;
    static constexpr const char* kLogSubsystem = "OstrelMaster";
    static constexpr const char* kLogCategory = "MasterAudioUnit";

    static uint32_t paramCount() { return uint32_t(KMMasterParamCountGet()); }
    static const KMParamInfo* paramAt(uint32_t row) { return KMMasterParamInfoAt(int(row)); }
    static const KMParamInfo* paramForAddress(uint32_t address)
    {
        return KMMasterParamInfoForAddress(address);
    }
    static std::span<const EffectViewOptionRow> viewOptions() { return kMasterViewOptions; }
    static const std::vector<FactoryPreset>& factoryPresetTable();
    static std::string stringForAddress(uint64_t address, float value);

    // Input to Limiter on at the root; "output" (module group Output); "modules" holding one group
    // per module (EQ, Glue, Multiband, Imager, Limiter).
    static std::span<const EffectGroup> groups();
    static int groupOf(uint32_t address);

    // "Reset Meters" restarts the meters when its value changes, so neither a preset nor a state
    // load returns it to a default; a factory preset flips it instead (MasterAudioUnit).
    // "Analyser View" is how the user looks at the sound, not part of a factory sound.
    static bool keepOnFactoryPreset(uint32_t address)
    {
        return address == KMMasterParamMeterReset || address == KMMasterParamAnalyserView;
    }
    static bool keepOnStateLoad(uint32_t address) { return address == KMMasterParamMeterReset; }

    static constexpr bool kHostTransport = true;
    static constexpr bool kHasLatency = true;
    static bool affectsLatency(uint64_t address);
};

// Instantiated once, in the unit's source file.
extern template class EffectAudioUnit<MasterTraits>;

class MasterAudioUnit final : public EffectAudioUnit<MasterTraits> {
public:
    // The master's component: an effect, subtype 'OstM', manufacturer 'Ostl'.
    static const au::AudioComponentDescription kComponent;
    static constexpr const char* kComponentName = "Ostrel: OstrelMaster";

    // State keys of A/B compare.
    static constexpr const char* kStateCompareSlot = "OstrelMusicCompareSlot";
    static constexpr const char* kStateCompareKeys[2] = {"OstrelMusicCompareA", "OstrelMusicCompareB"};

    explicit MasterAudioUnit(const au::AudioComponentDescription& d = kComponent, uint32_t options = 0)
        : EffectAudioUnit(d, options)
    {
    }

    // Glue on, Limiter on, Glue lookahead, limiter style, lookahead, ISP and oversampling.
    static bool addressAffectsLatency(uint64_t address) { return MasterTraits::affectsLatency(address); }

    // Meters since the previous read (peaks, gain reductions, true peak and the block count are
    // reset by the read). Main thread.
    KMMasterMeters readMeters() { return kernel().readMeters(); }
    // The newest frames of the output tap (or of the input tap when output is false); a negative
    // maximum counts as 0. Main thread.
    int64_t copyTapOutput(bool output, float* left, float* right, int64_t maxFrames) const
    {
        return int64_t(kernel().copyTap(output, left, right, size_t(std::max<int64_t>(maxFrames, 0))));
    }

    // --- A/B compare ---
    // The active slot: 0 = A, 1 = B. The live parameter values are the active setting; only the
    // other slot holds a snapshot that matters.
    int64_t compareSlot() const { return compareSlot_; }
    // Snapshot of the live setting: every in-preset row except "Analyser View"; no view options.
    au::PlistDictionary savedValues() const;
    // Sets the parameters a snapshot holds numbers for (entries that are not numbers, NaN
    // included, are skipped); the others keep their values.
    void applySavedValues(const au::PlistDictionary& snapshot);
    // Saves the live setting into the active slot and switches to the other one (the first
    // switch leaves B equal to A).
    void compareToggle();
    // The slot that is not active becomes a copy of the live setting.
    void compareCopy();
    // The snapshot held for a slot (tests and the scene).
    const std::optional<au::PlistDictionary>& compareSnapshot(int slot) const { return compare_[slot & 1]; }

    // --- Presets and state, with the master's additions ---
    void setCurrentPreset(au::AUPresetRef preset) override;
    au::PlistDictionary fullState() const override;
    void setFullState(const au::PlistDictionary& state) override;

private:
    bool snapshotRow(const au::AUParameter& p) const;

    std::optional<au::PlistDictionary> compare_[2];
    int64_t compareSlot_ = 0;
    bool applyingUserPreset_ = false;
};

}  // namespace ostrel::effects
