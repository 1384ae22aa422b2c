#pragma once
// PXCorrelationExtensionAudioUnit: the correlation analyzer's Audio Unit. Passes its input
// through unchanged, meters it, feeds the analysis engine and records the host's tempo, meter
// and position in its beat record. Parameters and factory presets: AmbritParameters.h. The
// parameter tree is handed in after construction (AudioUnitSpectrumViewController builds it).
//
// Threads: the render block runs on the host's render thread and never allocates, locks, logs or
// does I/O. The read-out methods (readSnapshot, the meters, beatShared) are for the one
// user-interface thread. Everything else is main-thread.
#include <memory>
#include <vector>

#include "AUAudioUnit.h"
#include "AURenderSlicer.h"
#include "PXCorrelationExtensionDSPKernel.h"
#include "QelBeat.h"

namespace ostrel::ambrit {

class PXCorrelationExtensionAudioUnit final : public au::AUAudioUnit {
public:
    static const au::AudioComponentDescription kComponent;
    static constexpr const char* kComponentName = "Ostrel: PXCorrelation";

    explicit PXCorrelationExtensionAudioUnit(const au::AudioComponentDescription& d = kComponent,
                                             uint32_t options = 0);
    ~PXCorrelationExtensionAudioUnit() override;

    // Stores the tree, copies every value of addresses 0..15 into the kernel (pushing the
    // engine's configuration), then installs the tree's callbacks.
    void setupParameterTree(std::shared_ptr<au::AUParameterTree> tree);

    // --- busses ---
    au::AUAudioUnitBusArray* inputBusses() override { return busses_.inputArray.get(); }
    au::AUAudioUnitBusArray* outputBusses() override { return busses_.outputArray.get(); }
    std::vector<int> channelCapabilities() const override { return {1, 1, 2, 2}; }
    uint32_t maximumChannelCount() const { return 2; }
    uint32_t get_input_channels_count() const { return busses_.input->format().channelCount; }
    uint32_t get_output_channels_count() const { return busses_.output->format().channelCount; }

    // Kept by the kernel. Refused with kAudioUnitErr_Initialized while render resources are
    // allocated (the pull buffer is sized from it), and for 0.
    au::AUAudioFrameCount maximumFramesToRender() const override {
        return kernel_.mMaxFramesToRender;
    }
    bool setMaximumFramesToRender(au::AUAudioFrameCount frames,
                                  au::AUError* error = nullptr) override;

    bool shouldBypassEffect() const override {
        return kernel_.mBypassed.load(std::memory_order_relaxed);
    }
    void setShouldBypassEffect(bool b) override {
        kernel_.mBypassed.store(b, std::memory_order_relaxed);
    }

    // --- presets and state ---
    std::vector<au::AUPresetRef> factoryPresets() const override { return factoryPresets_; }
    // Sets each pair of row `number` through the parameter tree, in order; other numbers do
    // nothing.
    void applyFactoryPreset(int64_t number);
    // None clears it; a user preset (negative) is restored by the base; a factory number applies
    // its row. The preset then becomes current (an unknown one is ignored).
    void setCurrentPreset(au::AUPresetRef preset) override;
    bool supportsUserPresets() const override { return true; }
    // The base state plus "ambritPresetName" and "ambritPresetNumber" when a preset is current.
    au::PlistDictionary fullState() const override;
    // The base restores the values; a name and number in the state become the current preset
    // (nothing is applied from it).
    void setFullState(const au::PlistDictionary& state) override;

    // --- render ---
    // Fails with kAudioUnitErr_FailedInitialization when input and output channel counts
    // differ. Starts the analysis worker.
    bool allocateRenderResources(au::AUError* error = nullptr) override;
    // Stops and joins the worker.
    void deallocateRenderResources() override;
    au::AUInternalRenderBlock internalRenderBlock() override;

    // --- user-interface read-out ---
    // False for null; otherwise the engine's newest snapshot (true when a new one was copied).
    // Every call with a snapshot keeps the engine's intake running.
    bool readSnapshot(AmbritSnapshot* snapshot);
    // Input peaks (read and reset) and RMS per channel; a mono input fills both from channel 0.
    void readInputMeterPeak(float peak[2], float rms[2]);
    // Mid and side peaks (read and reset) and RMS.
    void readMidSideMeterPeak(float peak[2], float rms[2]);
    const QelBeatShared* beatShared() const { return &beat_; }

    // For tests: the kernel and its engine.
    PXCorrelationExtensionDSPKernel& kernel() { return kernel_; }

private:
    void setupAudioBuses();
    void setupParameterCallbacks();
    au::OSStatus render(const au::AudioTimeStamp* timestamp, au::AUAudioFrameCount frameCount,
                        au::AudioBufferList* outputData, const au::AURenderEvent* events,
                        const au::AURenderPullInputBlock& pullInput) noexcept;
    void publishTransport(double hostSeconds) noexcept;
    // One slice of a render cycle through the kernel, `offset` frames into it.
    void processSlice(const au::AudioBufferList& input, const au::AudioBufferList& output,
                      uint32_t offset, uint32_t frames, int64_t sampleTime) noexcept;

    PXCorrelationExtensionDSPKernel kernel_;
    au::AURenderInput input_;  // the pull buffer, allocated with the render resources
    // Channel pointers of a slice, sized at allocation so rendering never allocates.
    std::vector<const float*> sliceIn_;
    std::vector<float*> sliceOut_;
    QelBeatShared beat_;
    std::atomic<bool> renderReady_{false};  // render resources allocated
    au::AUBusPair busses_;
    std::vector<au::AUPresetRef> factoryPresets_;
};

}  // namespace ostrel::ambrit
