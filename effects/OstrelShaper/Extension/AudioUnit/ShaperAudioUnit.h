#pragma once
// ShaperAudioUnit: the shaper's Audio Unit. It owns the kernel and the custom curve, publishes
// the thirteen parameters plus the view options 900 (split L / R), 911 (grid) and 912 (grid
// source), ten factory presets (eight as a plain effect), user presets and the full state with
// the custom curve, and renders through the kernel in slices between the render events, feeding
// it host transport, parameter events, MIDI clock and notes (MIDI 1.0 bytes and UMP lists).
//
// Threads:
//   render thread  the render block only: kernel, the `host` slot of the beat record and the MIDI
//                  clock follower. It takes no lock, allocates nothing and never waits.
//   main thread    setCustomCurve, currentCurve, readMeters, readDisplay, gridOption, splitView;
//                  curveChanged always runs on the main queue.
//   any thread     parameter changes through the tree run the value observer on the caller's
//                  thread; a curve choice there rasterises and hands over a custom table.
// The unit's lock guards only copies of the custom curve. Table hand-overs are serialised by a
// second lock that never nests inside the first.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "AUAudioUnit.h"
#include "AURenderSlicer.h"
#include "KMShaper.h"
#include "QelBeat.h"
#include "ShaperKernel.h"

namespace ostrel::shaper {

struct PresetValue {
    uint64_t address;
    float value;
};
// A factory preset: every table parameter returns to its default, then `values` apply in order.
struct FactoryPreset {
    const char* name;
    std::vector<PresetValue> values;
};

inline constexpr const char* kStateParameters = au::kAUStateParameters;
inline constexpr const char* kStateCurve = "OstrelMusicCurve";
inline constexpr const char* kStatePresetNumber = au::kAUStatePresetNumber;
inline constexpr const char* kStatePresetName = au::kAUStatePresetName;

class ShaperAudioUnit final : public au::AUAudioUnit {
public:
    // The two variants: a plain effect, and a music effect that takes MIDI notes and offers the
    // MIDI presets. Same subtype and maker.
    static const au::AudioComponentDescription kEffectComponent;
    static const au::AudioComponentDescription kMusicEffectComponent;
    static constexpr const char* kComponentName = "Ostrel: OstrelShaper";

    explicit ShaperAudioUnit(
        const au::AudioComponentDescription& description = kMusicEffectComponent,
        uint32_t options = 0);
    ~ShaperAudioUnit() override;

    // --- Busses, render resources, render ---
    au::AUAudioUnitBusArray* inputBusses() override { return busses_.inputArray.get(); }
    au::AUAudioUnitBusArray* outputBusses() override { return busses_.outputArray.get(); }
    std::vector<int> channelCapabilities() const override { return {1, 1, 2, 2}; }
    bool canProcessInPlace() const override { return true; }
    double latency() const override { return 0; }
    double tailTime() const override { return 0; }
    std::vector<std::string> MIDIOutputNames() const override { return {}; }
    bool shouldBypassEffect() const override { return rs_.kernel.bypass(); }
    void setShouldBypassEffect(bool b) override { rs_.kernel.setBypass(b); }
    // Input and output need the same channel count, 1 or 2 (kAudioUnitErr_FormatNotSupported).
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

    // --- Views ---
    void selectViewConfiguration(const au::AUAudioUnitViewConfiguration& c) override;
    void setViewConfigurationSelected(std::function<void()> fn) {
        viewConfigurationSelected_ = std::move(fn);
    }

    // --- The shaper's own interface (main thread unless said otherwise) ---
    // The curve heard: the built-in curve while `curve` (rounded, ties to even) is 1 ... 11, else
    // a copy of the custom curve.
    KMShaperCurve currentCurve() const;
    // One curve edit: normalised, stored, handed to the kernel; `curve` turns to 0 ("Custom").
    void setCustomCurve(KMShaperCurve curve);
    // Called on the main queue after every curve change.
    void setCurveChanged(std::function<void()> fn);
    KMShaperMeters readMeters() { return rs_.kernel.readMeters(); }
    void readDisplay(float* minL, float* maxL, float* minR, float* maxR, float* output) const {
        rs_.kernel.readDisplay(minL, maxL, minR, maxR, output);
    }
    const QelBeatShared* beatShared() const { return &rs_.beat; }
    // 0: view option 911, 1: view option 912, anything else 0.
    float gridOption(int64_t index) const;
    bool splitView() const { return rs_.splitView.load(std::memory_order_relaxed) >= 0.5f; }
    bool receivesMIDI() const { return receivesMIDI_; }

    static std::string stringForAddress(uint64_t address, float value);
    static std::string noteName(int32_t note);
    static int32_t noteFromName(std::string_view text);
    static const std::vector<FactoryPreset>& factoryPresetTable();

    Kernel& kernel() { return rs_.kernel; }

private:
    // Everything the render block reads, at one fixed address.
    struct RenderState {
        Kernel kernel;
        std::atomic<float> splitView{0.0f};
        std::atomic<float> gridOptions[2]{};
        QelBeatShared beat;
        QelBeatClock clock;
        au::AURenderInput input;  // the pull buffer, allocated with the render resources
        uint32_t maxFrames = 4096;
        int32_t channels = 2;
        au::AUHostMusicalContextBlock musicalContext;
        au::AUHostTransportStateBlock transportState;
    };
    // Lets the tree's callbacks, which may outlive the unit, find out that it is gone.
    struct Alive {
        std::atomic<ShaperAudioUnit*> unit;
    };

    static au::OSStatus render(RenderState& rs, const au::AudioTimeStamp* timestamp,
                               au::AUAudioFrameCount frames, au::AudioBufferList* outputData,
                               const au::AURenderEvent* events,
                               const au::AURenderPullInputBlock& pullInput);
    static void applyEvent(RenderState& rs, const au::AURenderEvent& event,
                           const au::AURenderSlicer& slicer);
    static void handleMIDI1(Kernel& kernel, uint8_t status, uint8_t data1, uint8_t data2);
    static void handleEventList(RenderState& rs, const au::AUMIDIEventList& list, double seconds);
    static void publishHostTransport(RenderState& rs, bool hasTiming, bool playing, double tempo,
                                     double numerator, int64_t denominator, double beat,
                                     double downbeat, double seconds);

    void buildParameterTree();
    void applyFullState(const au::PlistDictionary& state);
    void curveParameterChanged(float value);
    void pushCustomCurveToKernel();
    void notifyCurveChanged();

    RenderState rs_;
    std::shared_ptr<Alive> alive_;
    std::vector<au::AUPresetRef> factoryPresets_;
    bool applyingUserPreset_ = false;
    bool receivesMIDI_ = false;
    mutable std::recursive_mutex curveMutex_;  // guards customCurve_ only
    KMShaperCurve customCurve_{};
    std::mutex handoverMutex_;  // one custom table hand-over at a time, in curve order
    au::AUBusPair busses_;
    std::function<void()> viewConfigurationSelected_;
    std::mutex callbackMutex_;
    std::function<void()> curveChanged_;
};

}  // namespace ostrel::shaper
