#pragma once
// The recorder plug-in's Audio Unit: the recorder engine inside a host track. The track arrives
// on the input bus, passes through unchanged to the output bus, and its first two channels are
// pushed into the engine, which records takes into the shared take store (the group folder's
// "Recordings", see RecorderFolders.h). The unit publishes the engine's parameters 0…5 plus four
// view options, the engine's factory presets, user presets and its state, the host's transport
// and MIDI clock for the panel's beat grid, and a take-finished notice on the main queue.
//
// Threads: everything runs on the main thread (or a host's non-real-time thread) except the
// render block, which touches only the render buffers, the engine's push, the beat record's
// `host` slot and the MIDI clock follower. It takes no lock, allocates nothing, never waits,
// except offline (renderingOffline): then the push waits for the engine's writer to make room
// (up to kOfflineWaitSeconds a block) rather than drop audio a bounce can wait for.
//
// Live, a block the engine had no room for is dropped and counted; the unit says so in the log
// (when a take finishes and when render resources go) and in readStatus().
//
// Without a usable recordings folder (none can be found, or it cannot be written) the unit
// passes audio and records nothing; it says so in the log and in recordingStatus(), and
// readStatus() then never shows the engine as armed.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AUAudioUnit.h"
#include "AURenderSlicer.h"
#include "KRRecorder.h"
#include "QelBeat.h"

namespace ostrel::recorder {

class RecorderAudioUnit final : public au::AUAudioUnit {
public:
    static const au::AudioComponentDescription kComponent;
    static constexpr const char* kComponentName = "Ostrel: OstrelRecorder";

    explicit RecorderAudioUnit(const au::AudioComponentDescription& description = kComponent, uint32_t options = 0);
    ~RecorderAudioUnit() override;

    // --- Busses and render ---
    au::AUAudioUnitBusArray* inputBusses() override { return busses_.inputArray.get(); }
    au::AUAudioUnitBusArray* outputBusses() override { return busses_.outputArray.get(); }
    std::vector<int> channelCapabilities() const override { return {1, 1, 2, 2}; }
    bool canProcessInPlace() const override { return true; }
    double latency() const override { return 0; }
    // Offline, a render call waits for ring space instead of dropping.
    void setRenderingOffline(bool offline) override;
    static constexpr double kOfflineWaitSeconds = 10.0;
    double tailTime() const override { return 0; }
    // Fails with kAudioUnitErr_FailedInitialization when the busses' channel counts differ.
    // Otherwise configures the engine with one track of all input channels; succeeds whether or
    // not there is a folder to record into.
    bool allocateRenderResources(au::AUError* error = nullptr) override;
    // Stops the engine: a running take is finished and kept.
    void deallocateRenderResources() override;
    au::AUInternalRenderBlock internalRenderBlock() override;

    // --- Presets and state ---
    std::vector<au::AUPresetRef> factoryPresets() const override { return factoryPresets_; }
    void setCurrentPreset(au::AUPresetRef preset) override;
    bool supportsUserPresets() const override { return true; }
    au::PlistDictionary fullState() const override;
    void setFullState(const au::PlistDictionary& state) override;

    // --- Views ---
    void selectViewConfiguration(const au::AUAudioUnitViewConfiguration&) override {
        if (viewConfigurationSelected_) viewConfigurationSelected_();
    }
    void setViewConfigurationSelected(std::function<void()> fn) { viewConfigurationSelected_ = std::move(fn); }

    // --- Own operations ---
    // View option 901, 904, 911 or 912; −1 for every other address.
    float viewOption(uint64_t address) const;
    // The beat record the panel's grid reads; valid for the unit's lifetime.
    const QelBeatShared* beatShared() const { return &beat_; }
    // The engine, for status, waves and manual commands (main thread).
    KRRecorder* recorder() const { return recorder_; }
    // The host's name for the unit's place (contextName), else "Track".
    std::string trackLabel() const;
    // "Recordings" in the group container, else in the user's documents folder; none when
    // neither can be found. Not created here.
    static std::optional<std::string> recordingsDirectory();

    // The engine's status, except that without a usable folder the state is never "armed"
    // (a unit recording nothing must not look ready) and the error names the reason, and that
    // dropped blocks are named in the error when the engine has no error of its own.
    void readStatus(KRStatus* status) const;
    // True while render resources are allocated and takes can be written.
    bool canRecord() const { return canRecord_; }
    // Why nothing is recorded; empty while recording works (or before the first allocation).
    const std::string& recordingStatus() const { return recordingStatus_; }

    // Called on the main thread with each finished take's folder.
    void setTakeFinished(std::function<void(const std::string& folder)> fn) { takeFinished_ = std::move(fn); }

    // What the render block works on: sized at allocation, then touched only by the render
    // thread until deallocation.
    struct RenderBuffers {
        au::AURenderInput input;  // one buffer per input channel, maximumFramesToRender frames
        uint32_t channels = 0;    // input channels, 1 or 2
    };

private:
    void buildParameterTree();
    static void onTakeFinished(void* context, const char* folder);
    // Logs blocks dropped since the last report (main thread).
    void reportOverruns();

    KRRecorder* recorder_ = nullptr;
    std::vector<au::AUPresetRef> factoryPresets_;
    au::AUBusPair busses_;
    RenderBuffers rb_;
    std::atomic<float> history_{2}, frameRate_{0}, grid_[2] = {0, 0};
    QelBeatShared beat_;
    QelBeatClock clock_;
    au::AUHostMusicalContextBlock musicalContext_;
    au::AUHostTransportStateBlock transportState_;
    double sampleRate_ = 44100;
    std::function<void()> viewConfigurationSelected_;
    std::function<void(const std::string&)> takeFinished_;
    bool canRecord_ = false;
    std::string recordingStatus_;
    int64_t reportedOverruns_ = 0;  // the engine's count when last logged; main thread
};

}  // namespace ostrel::recorder
