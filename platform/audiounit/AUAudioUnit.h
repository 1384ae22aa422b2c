#pragma once
// The Audio Unit base class every plug-in derives from, with its busses, formats, presets,
// state and change notices.
//
// Threads: everything here runs on the main thread (or a host's non-real-time thread) except
// the render block a unit returns from internalRenderBlock(), which the host calls on its
// render thread between allocateRenderResources and deallocateRenderResources.
//
// Change notices: a unit announces a change of one of its keys (kAUKeyLatency,
// kAUKeyCurrentPreset, kAUKeyAllParameterValues) with willChangeValueForKey/didChangeValueForKey;
// each did-change posts one notice to the main queue (platform/mainqueue), which calls the
// observers added for that key, as long as the unit still exists.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AUParameters.h"
#include "AUTypes.h"
#include "PropertyList.h"

namespace ostrel::au {

inline constexpr const char* kAUKeyLatency = "latency";
inline constexpr const char* kAUKeyCurrentPreset = "currentPreset";
inline constexpr const char* kAUKeyAllParameterValues = "allParameterValues";

// The state entries under which the suite's units save the preset that was current.
inline constexpr const char* kAUStatePresetNumber = "OstrelMusicPresetNumber";
inline constexpr const char* kAUStatePresetName = "OstrelMusicPresetName";
// The suite's own dictionary of parameter values in a saved state, keyed by parameterStateKey.
inline constexpr const char* kAUStateParameters = "OstrelMusicParameters";

// The lowest sample rate a bus takes: the kernels' filters and meters are designed for audio
// rates and misbehave far below them (a loudness meter at 1 Hz runs its sums to infinity).
inline constexpr double kAUMinimumSampleRate = 1000;
// The highest: 768 kHz, the top rate audio interfaces offer. The kernels size their delay lines,
// windows and steps in frames from the rate; far above it those sizes overflow an int (from
// about 10 GHz the dynamics units' lines failed to allocate).
inline constexpr double kAUMaximumSampleRate = 768000;
// A sample rate the kernels can run at: kAUMinimumSampleRate to kAUMaximumSampleRate (so finite).
inline bool isUsableSampleRate(double rate) {
    return rate >= kAUMinimumSampleRate && rate <= kAUMaximumSampleRate;
}
// Why a bus refuses `rate`, for an error description: "the sample rate (1e+10 Hz) is outside
// 1000 to 768000 Hz".
std::string unusableSampleRateText(double rate);

// Non-interleaved 32-bit float at a sample rate, with a channel count.
struct AUAudioFormat {
    double sampleRate = 44100;
    uint32_t channelCount = 2;
    static AUAudioFormat standard(double rate, uint32_t channels) { return {rate, channels}; }
    bool operator==(const AUAudioFormat&) const = default;
};

class AUAudioUnit;

enum AUAudioUnitBusType : uint32_t { AUAudioUnitBusTypeInput = 1, AUAudioUnitBusTypeOutput = 2 };

class AUAudioUnitBus {
public:
    explicit AUAudioUnitBus(const AUAudioFormat& format) : format_(format) {}

    const AUAudioFormat& format() const { return format_; }
    // Fails with kAudioUnitErr_FormatNotSupported for a channel count of 0 or above the
    // maximum, or a sample rate that is not usable (isUsableSampleRate); with
    // kAudioUnitErr_Initialized while the owning unit's render resources are allocated.
    bool setFormat(const AUAudioFormat& format, AUError* error = nullptr);

    uint32_t maximumChannelCount() const { return maximumChannelCount_; }
    void setMaximumChannelCount(uint32_t n) { maximumChannelCount_ = n; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }
    AUAudioUnit* ownerAudioUnit() const { return owner_; }

private:
    friend class AUAudioUnitBusArray;
    AUAudioFormat format_;
    uint32_t maximumChannelCount_ = 8;
    bool enabled_ = true;
    std::string name_;
    AUAudioUnit* owner_ = nullptr;
};

class AUAudioUnitBusArray {
public:
    AUAudioUnitBusArray(AUAudioUnit* owner, AUAudioUnitBusType type,
                        std::vector<std::shared_ptr<AUAudioUnitBus>> busses = {});
    size_t count() const { return busses_.size(); }
    AUAudioUnitBus& operator[](size_t i) const { return *busses_.at(i); }
    AUAudioUnitBusType busType() const { return type_; }
    AUAudioUnit* ownerAudioUnit() const { return owner_; }

private:
    AUAudioUnit* owner_;
    AUAudioUnitBusType type_;
    std::vector<std::shared_ptr<AUAudioUnitBus>> busses_;
};

// The one input and one output bus of a unit, both of one format and taking at most the same
// number of channels, in arrays owned by the unit: what every unit with a bus each way keeps.
struct AUBusPair {
    AUBusPair() = default;
    AUBusPair(AUAudioUnit* owner, const AUAudioFormat& format, uint32_t maxChannels);

    std::shared_ptr<AUAudioUnitBus> input, output;
    std::unique_ptr<AUAudioUnitBusArray> inputArray, outputArray;
};

// A buffer of non-interleaved float audio with a fixed frame capacity, allocated once.
class AUPcmBuffer {
public:
    AUPcmBuffer(const AUAudioFormat& format, AUAudioFrameCount frameCapacity);
    const AUAudioFormat& format() const { return format_; }
    AUAudioFrameCount frameCapacity() const { return capacity_; }
    // Channel i's samples (frameCapacity floats), or null for i >= channelCount.
    float* floatChannelData(uint32_t i);
    // The buffer's own list (data pointers at the channels, full byte sizes); never changes.
    const AudioBufferList* audioBufferList() const { return &original_; }
    // A list starting as a copy of the original, for callers that repoint and resize it.
    AudioBufferList* mutableAudioBufferList() { return &mutable_; }

private:
    AUAudioFormat format_;
    AUAudioFrameCount capacity_;
    std::vector<float> storage_;
    AudioBufferList original_{};
    AudioBufferList mutable_{};
};

// A preset: a number (factory presets 0 and up, user presets negative) and a name. Units hand
// presets around as shared objects; two presets are the same object only when they are.
struct AUAudioUnitPreset {
    int64_t number = 0;
    std::string name;
    static std::shared_ptr<AUAudioUnitPreset> make(int64_t number, std::string name) {
        return std::make_shared<AUAudioUnitPreset>(AUAudioUnitPreset{number, std::move(name)});
    }
};
using AUPresetRef = std::shared_ptr<AUAudioUnitPreset>;

struct AUAudioUnitViewConfiguration {
    double width = 0, height = 0;
    bool hostHasController = false;
};

class AUUserPresetStore;

// A parameter's key in a saved state's dictionary of values: its address in decimal.
std::string parameterStateKey(AUParameterAddress address);

// True when a saved state's "type", "subtype" or "manufacturer" entry names another component
// than `component` (a state without them names none).
bool isStateOfAnotherComponent(const PlistDictionary& state, const AudioComponentDescription& component);

class AUAudioUnit : public std::enable_shared_from_this<AUAudioUnit> {
public:
    explicit AUAudioUnit(const AudioComponentDescription& description, uint32_t options = 0);
    virtual ~AUAudioUnit();
    AUAudioUnit(const AUAudioUnit&) = delete;
    AUAudioUnit& operator=(const AUAudioUnit&) = delete;

    const AudioComponentDescription& componentDescription() const { return description_; }
    const std::string& componentName() const { return componentName_; }
    void setComponentName(std::string name) { componentName_ = std::move(name); }
    uint32_t componentVersion() const { return componentVersion_; }
    void setComponentVersion(uint32_t v) { componentVersion_ = v; }

    // --- Busses and formats ---
    // The base class has none; units return their arrays.
    virtual AUAudioUnitBusArray* inputBusses();
    virtual AUAudioUnitBusArray* outputBusses();
    // Pairs of (input channels, output channels) the unit supports; empty = any.
    virtual std::vector<int> channelCapabilities() const { return {}; }
    virtual bool canProcessInPlace() const { return false; }

    // Largest frame count per render call. Fails with kAudioUnitErr_Initialized while render
    // resources are allocated, and for 0. Units that keep the count themselves override both.
    virtual AUAudioFrameCount maximumFramesToRender() const { return maxFrames_; }
    virtual bool setMaximumFramesToRender(AUAudioFrameCount frames, AUError* error = nullptr);

    // --- Render resources ---
    // The base checks that every bus format is usable (kAudioUnitErr_FormatNotSupported) and
    // marks the resources allocated. Units prepare their buffers and kernels around it.
    virtual bool allocateRenderResources(AUError* error = nullptr);
    virtual void deallocateRenderResources();
    bool renderResourcesAllocated() const { return allocated_; }
    virtual void reset() {}

    // The render function; the host calls renderBlock() once and keeps it. The base class's
    // block answers kAudioUnitErr_Uninitialized.
    virtual AUInternalRenderBlock internalRenderBlock();
    const AUInternalRenderBlock& renderBlock();

    virtual double latency() const { return 0; }  // seconds
    virtual double tailTime() const { return 0; }  // seconds
    virtual bool shouldBypassEffect() const { return bypass_; }
    virtual void setShouldBypassEffect(bool b) { bypass_ = b; }
    // True while the host renders offline (a bounce: as fast as it can, on a thread that is not
    // real-time). A unit may then wait in its render block for work of its own, such as a disk
    // writer, where live it would drop. The host sets it before it allocates render resources;
    // false by default. Units that act on it override the setter and call the base.
    bool renderingOffline() const { return renderingOffline_; }
    virtual void setRenderingOffline(bool offline) { renderingOffline_ = offline; }

    // --- Host context (set by the host before allocation; units take them at allocation) ---
    void setMusicalContextBlock(AUHostMusicalContextBlock b) { musicalContext_ = std::move(b); }
    const AUHostMusicalContextBlock& musicalContextBlock() const { return musicalContext_; }
    void setTransportStateBlock(AUHostTransportStateBlock b) { transportState_ = std::move(b); }
    const AUHostTransportStateBlock& transportStateBlock() const { return transportState_; }
    // The host's name for where the unit sits (a track name); may be empty.
    const std::string& contextName() const { return contextName_; }
    void setContextName(std::string n) { contextName_ = std::move(n); }
    virtual std::vector<std::string> MIDIOutputNames() const { return {}; }

    // --- Parameters ---
    virtual std::shared_ptr<AUParameterTree> parameterTree() const { return tree_; }
    virtual void setParameterTree(std::shared_ptr<AUParameterTree> tree) { tree_ = std::move(tree); }

    // --- Presets ---
    virtual std::vector<AUPresetRef> factoryPresets() const { return {}; }
    virtual AUPresetRef currentPreset() const { return currentPreset_; }
    // Base behaviour: none clears the current preset; a factory number inside factoryPresets()
    // selects that element; a user preset (negative) found in userPresets() is loaded with
    // setFullState. A user preset that is missing or cannot be read is logged and does not
    // become current. Announces kAUKeyCurrentPreset when it changes.
    virtual void setCurrentPreset(AUPresetRef preset);
    virtual bool supportsUserPresets() const { return false; }

    // User presets: files under $XDG_DATA_HOME (see AUUserPresetStore), one per name.
    // Sorted by number, -1 first. Unreadable files are logged and left out.
    std::vector<AUPresetRef> userPresets() const;
    // Saves the unit's fullState() under the preset's name (replacing one of the same name).
    // The number must be negative and the name valid UTF-8 (kAudioUnitErr_InvalidPropertyValue
    // with a reason otherwise). Never throws.
    bool saveUserPreset(const AUAudioUnitPreset& preset, AUError* error = nullptr);
    bool deleteUserPreset(const AUAudioUnitPreset& preset, AUError* error = nullptr);
    // The state saved with a user preset of that name, or nullopt with an error.
    std::optional<PlistDictionary> presetState(const AUAudioUnitPreset& preset,
                                               AUError* error = nullptr) const;

    // --- State ---
    // Base state: "type", "subtype", "manufacturer", "version" (integers) and "parameters", a
    // dictionary from each parameter's decimal address to its value (parameters flagged
    // OmitFromPresets left out).
    virtual PlistDictionary fullState() const;
    // Base: when the identity entries name another component the base entries are skipped (and
    // logged); otherwise every parameter with a number under its address in "parameters" is
    // set through the tree. Announces kAUKeyAllParameterValues.
    virtual void setFullState(const PlistDictionary& state);

    // --- Views ---
    virtual std::vector<size_t> supportedViewConfigurations(
        const std::vector<AUAudioUnitViewConfiguration>& available) const;
    virtual void selectViewConfiguration(const AUAudioUnitViewConfiguration&) {}

    // --- Change notices ---
    using ChangeObserverToken = uint64_t;
    ChangeObserverToken addChangeObserver(const std::string& key, std::function<void()> fn);
    void removeChangeObserver(ChangeObserverToken token);
    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);

    // The store behind the user presets (tests point it at a temporary folder).
    AUUserPresetStore& userPresetStore() const { return *presetStore_; }

protected:
    void setRenderResourcesAllocated(bool allocated) { allocated_ = allocated; }
    // Replaces the current preset between will/did-change notices of kAUKeyCurrentPreset.
    void storeCurrentPreset(AUPresetRef preset);
    // Makes current the preset a saved state names under kAUStatePresetNumber (an integer) and
    // kAUStatePresetName: the user preset of a negative number found in userPresets(), the
    // factory preset of a number inside factoryPresets(), else a preset made from the number and
    // the name (empty when missing or not a string), so a preset that is gone keeps its name. A
    // state without a number leaves the current preset as it is. Only the preset is chosen: no
    // state is loaded.
    void restorePresetFromState(const PlistDictionary& state);
    // For units that process one or two channels in place, before they allocate: true when the
    // input and output channel counts are the same, 1 or 2; otherwise marks the resources not
    // allocated and fails with kAudioUnitErr_FormatNotSupported.
    bool checkMonoOrStereoInPlace(uint32_t inputChannels, uint32_t outputChannels, AUError* error);

private:
    AudioComponentDescription description_;
    std::string componentName_;
    uint32_t componentVersion_ = 1;
    AUAudioFrameCount maxFrames_ = 1024;
    bool allocated_ = false;
    bool bypass_ = false;
    bool renderingOffline_ = false;
    AUHostMusicalContextBlock musicalContext_;
    AUHostTransportStateBlock transportState_;
    std::string contextName_;
    std::shared_ptr<AUParameterTree> tree_;
    AUPresetRef currentPreset_;
    AUInternalRenderBlock renderBlock_;
    bool renderBlockMade_ = false;
    std::unique_ptr<AUAudioUnitBusArray> emptyInputs_, emptyOutputs_;
    std::unique_ptr<AUUserPresetStore> presetStore_;

    struct Observers {
        std::mutex mutex;
        std::multimap<std::string, std::pair<ChangeObserverToken, std::shared_ptr<std::function<void()>>>> byKey;
        ChangeObserverToken next = 1;
    };
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

}  // namespace ostrel::au
