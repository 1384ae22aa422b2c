#pragma once
// The Audio Unit frame of the effect plug-ins (equalizer, compressor, limiter, master): one
// class template over a kernel and a traits record that holds what differs between them
// (parameter table, groups, view options, factory presets, display strings, transport and
// latency). The unit publishes the kernel's table as its parameter tree plus the view options
// 900..912 (kept here, never in the kernel), offers factory and user presets and its state, and
// renders through the kernel in slices between the render events of each call, so parameter
// changes land on their sample.
//
// Threads: everything runs on the main thread (or a host's non-real-time thread) except the
// render block, which touches only the kernel, the view-option atomics, the pull buffer and, with
// a host transport, the `host` slot of the beat record and the MIDI clock follower. The render
// block takes no lock, allocates nothing and never waits for the main thread.
//
// This header declares the frame; EffectAudioUnitImpl.h defines it. A unit's header declares its
// instance extern (`extern template class EffectAudioUnit<MyTraits>;`) and the unit's source file
// includes the implementation and instantiates it once (`template class ...;`).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "AUAudioUnit.h"
#include "AURenderSlicer.h"
#include "EffectViewOptions.h"
#include "KMParamInfo.h"
#include "Log.h"
#include "QelBeat.h"

namespace ostrel::effects {

struct PresetValue {
    uint64_t address;
    float value;
};
// A factory preset: the table parameters return to their defaults, then `values` apply in order.
struct FactoryPreset {
    const char* name;
    std::vector<PresetValue> values;
};

struct EffectGroup {
    const char* identifier;
    const char* name;
    // Index of the group this one sits in (-1 = the root). A nested group follows its parent's
    // rows and is left out when it holds nothing.
    int parent = -1;
};

// Defaults for the traits of one plug-in; a plug-in's traits derive from this and replace what
// differs. Required in every traits record:
//   using Kernel = ...;   prepare, reset, setParameter, parameter, rampParameter, setBypass,
//                         bypass, sampleRate, process (and latencySamples with kHasLatency)
//   static uint32_t paramCount(); static const KMParamInfo* paramAt(uint32_t row);
//   static const KMParamInfo* paramForAddress(uint32_t address);
//   static std::span<const EffectViewOptionRow> viewOptions();
//   static const std::vector<FactoryPreset>& factoryPresetTable();
//   static std::string stringForAddress(uint64_t address, float value);
//   static constexpr const char* kLogSubsystem;
struct EffectTraitsDefaults {
    static constexpr const char* kLogCategory = "AudioUnit";
    // Groups appended to the root after the rows, and the group of a row (-1 = the root).
    static std::span<const EffectGroup> groups() { return {}; }
    static int groupOf(uint32_t /*address*/) { return -1; }
    // A factory preset sets the view options through the tree to their own values (the
    // equalizer), or leaves them alone.
    static constexpr bool kFactoryPresetTouchesViewOptions = false;
    // Rows a factory preset does not return to their defaults, and not-in-presets rows a state
    // load keeps instead of resetting.
    static bool keepOnFactoryPreset(uint32_t /*address*/) { return false; }
    static bool keepOnStateLoad(uint32_t /*address*/) { return false; }
    // Step (c) of reading a value from text: a plug-in's special spellings. True = handled.
    static bool valueFromStringSpecial(uint64_t /*address*/, const std::string& /*text*/,
                                       float* /*value*/) {
        return false;
    }
    // Host transport into the beat record's `host` slot and MIDI clock into its `midi` slot.
    static constexpr bool kHostTransport = false;
    // Latency follows the kernel (latencySamples) and these addresses change it.
    static constexpr bool kHasLatency = false;
    static bool affectsLatency(uint64_t /*address*/) { return false; }
};

inline constexpr const char* kStateParameters = au::kAUStateParameters;
inline constexpr const char* kStatePresetNumber = au::kAUStatePresetNumber;
inline constexpr const char* kStatePresetName = au::kAUStatePresetName;

// Rounds to nearest with ties to even and clamps to lo..hi, without undefined conversions for
// NaN or huge values (NaN gives lo).
inline long clampedIndex(double value, long lo, long hi) {
    if (!(value >= double(lo))) return lo;
    if (value >= double(hi)) return hi;
    return long(std::nearbyint(value));
}

inline std::string addressKey(uint64_t address) { return au::parameterStateKey(address); }

template <class Traits>
class EffectAudioUnit : public au::AUAudioUnit {
public:
    using Kernel = typename Traits::Kernel;

    explicit EffectAudioUnit(const au::AudioComponentDescription& description, uint32_t options = 0);
    ~EffectAudioUnit() override = default;

    // --- Busses, render resources, render ---
    au::AUAudioUnitBusArray* inputBusses() override { return busses_.inputArray.get(); }
    au::AUAudioUnitBusArray* outputBusses() override { return busses_.outputArray.get(); }
    std::vector<int> channelCapabilities() const override { return {1, 1, 2, 2}; }
    bool canProcessInPlace() const override { return true; }
    double latency() const override;
    double tailTime() const override { return 0; }
    bool shouldBypassEffect() const override { return rs_.kernel.bypass(); }
    void setShouldBypassEffect(bool b) override { rs_.kernel.setBypass(b); }
    bool allocateRenderResources(au::AUError* error = nullptr) override;
    void deallocateRenderResources() override;
    void reset() override;
    au::AUInternalRenderBlock internalRenderBlock() override;

    // --- Presets and state ---
    std::vector<au::AUPresetRef> factoryPresets() const override { return factoryPresets_; }
    void setCurrentPreset(au::AUPresetRef preset) override;
    bool supportsUserPresets() const override { return true; }
    au::PlistDictionary fullState() const override;
    void setFullState(const au::PlistDictionary& state) override;
    void applyFullState(const au::PlistDictionary& state);

    // --- Views ---
    void selectViewConfiguration(const au::AUAudioUnitViewConfiguration& c) override {
        AUAudioUnit::selectViewConfiguration(c);
        if (viewConfigurationSelected_) viewConfigurationSelected_();
    }
    void setViewConfigurationSelected(std::function<void()> fn) { viewConfigurationSelected_ = std::move(fn); }
    const std::function<void()>& viewConfigurationSelected() const { return viewConfigurationSelected_; }

    // View option 900 is on. Main thread (atomic load).
    bool splitView() const { return rs_.viewOptions[0].load(std::memory_order_relaxed) >= 0.5f; }
    // View option 900 + index for index 0..12 (-1 when the plug-in does not publish it), else -1.
    float viewOption(int64_t index) const {
        if (index < 0 || index >= int64_t(kViewOptionCount)) return -1;
        return rs_.viewOptions[index].load(std::memory_order_relaxed);
    }
    // The beat record the panels' grid reads (plug-ins with a host transport).
    const QelBeatShared* beatShared() const { return &rs_.beat; }

    // Display text of a value (the plug-in's rules).
    static std::string stringForAddress(uint64_t address, float value) {
        return Traits::stringForAddress(address, value);
    }

    // Queues a latency check on the main queue (plug-ins with latency).
    void latencyMayHaveChanged();

    Kernel& kernel() { return rs_.kernel; }
    const Kernel& kernel() const { return rs_.kernel; }

protected:
    void buildParameterTree();
    const ostrel::log::Logger& log() const { return log_; }

private:
    using Self = EffectAudioUnit<Traits>;

    // Everything the render block reads, in one place at a fixed address.
    struct RenderState {
        Kernel kernel;
        std::atomic<float> viewOptions[kViewOptionCount];
        float viewOptionMax[kViewOptionCount] = {};      // range top of each published option
        float viewOptionDefault[kViewOptionCount] = {};  // default of each published option
        au::AURenderInput input;  // the pull buffer, allocated with the render resources
        uint32_t maxFrames = 4096;
        int32_t channels = 2;
        QelBeatShared beat;
        QelBeatClock clock;
        au::AUHostMusicalContextBlock musicalContext;
        au::AUHostTransportStateBlock transportState;
    };

    static au::OSStatus render(RenderState& rs, const au::AudioTimeStamp* timestamp,
                               au::AUAudioFrameCount frameCount, au::AudioBufferList* outputData,
                               const au::AURenderEvent* events,
                               const au::AURenderPullInputBlock& pullInput);
    static void applyEvent(RenderState& rs, const au::AURenderEvent& e,
                           const au::AURenderSlicer& slicer);
    static void publishTransport(RenderState& rs, double hostSeconds);
    static float sanitizeViewOption(const RenderState& rs, size_t index, float value) {
        return au::heldToRange(value, 0.0f, rs.viewOptionMax[index], rs.viewOptionDefault[index]);
    }
    static const EffectViewOptionRow* viewOptionRow(uint64_t address);
    void pushEveryParameterToKernel();

    RenderState rs_;
    au::AUBusPair busses_;
    std::vector<au::AUPresetRef> factoryPresets_;
    bool applyingUserPreset_ = false;
    int32_t latencySamples_ = 0;
    std::function<void()> viewConfigurationSelected_;
    ostrel::log::Logger log_{Traits::kLogSubsystem, Traits::kLogCategory};
};

}  // namespace ostrel::effects
