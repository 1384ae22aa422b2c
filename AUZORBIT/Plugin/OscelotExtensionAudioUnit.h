#pragma once
// The scope's Audio Unit: passes its input through unchanged and, on the render thread, folds
// every frame into the tap ring with the cycle's musical position (host transport or MIDI clock)
// or time. Its three parameters are for the view only: 0 split, 1 grid mode, 2 grid source.
#include <atomic>
#include <memory>

#include "AUAudioUnit.h"
#include "OscTap.h"
#include "OscelotDelegate.h"
#include "QelBeat.h"

namespace ostrel::scope {

// Splits a render cycle at its events and processes the slices between them.
class DSPKernel {
public:
    virtual ~DSPKernel() = default;
    virtual void process(au::AUAudioFrameCount frameCount, au::AUAudioFrameCount bufferOffset) = 0;
    virtual void startRamp(au::AUParameterAddress address, au::AUValue value,
                           au::AUAudioFrameCount duration) {}
    virtual void handleMIDIEvent(const au::AUMIDIEvent& event) {}
    // Real-time safe as long as the three operations are.
    void processWithEvents(const au::AudioTimeStamp* timestamp, au::AUAudioFrameCount frameCount,
                           const au::AURenderEvent* events);
};

// Copies each input buffer to the output buffer of the same index (in-place pairs are skipped).
class VoidDSPKernel final : public DSPKernel {
public:
    void process(au::AUAudioFrameCount frameCount, au::AUAudioFrameCount bufferOffset) override;

    int32_t channel_count = 2;
    float sample_rate = 44100;
    const au::AudioBufferList* inBufferListPtr = nullptr;
    au::AudioBufferList* outBufferListPtr = nullptr;
};

// An input bus with a pull buffer of a fixed capacity, allocated with the render resources.
class BufferedInputBus {
public:
    void init(const au::AUAudioFormat& format, uint32_t maxChannels);
    void allocateRenderResources(au::AUAudioFrameCount maxFrames);
    void deallocateRenderResources();
    // Pulls the input into the mutable list. −10876 without a pull block, −10874 before
    // allocation or for more frames than allocated, else the pull block's status. Real-time.
    au::OSStatus pullInput(au::AudioUnitRenderActionFlags* actionFlags,
                           const au::AudioTimeStamp* timestamp, au::AUAudioFrameCount frameCount,
                           int64_t inputBusNumber,
                           const au::AURenderPullInputBlock& pullInputBlock);
    void prepareInputBufferList(au::AUAudioFrameCount frameCount);

    std::shared_ptr<au::AUAudioUnitBus> bus;
    au::AUAudioFrameCount maxFrames = 0;
    std::unique_ptr<au::AUPcmBuffer> pcmBuffer;
    const au::AudioBufferList* originalAudioBufferList = nullptr;
    au::AudioBufferList* mutableAudioBufferList = nullptr;
};

class OscelotExtensionAudioUnit final : public au::AUAudioUnit {
public:
    // The scope's component: an effect, subtype 'Oscl', manufacturer 'Ostl'.
    static const au::AudioComponentDescription kComponent;
    static constexpr const char* kComponentName = "Ostrel: Oscelot";
    enum : au::AUParameterAddress { kSplit = 0, kGrid = 1, kGridSource = 2 };

    // Initialises a unit for `description`; null with *error filled when that fails (another
    // component's description, or no memory for the tap ring).
    static std::shared_ptr<OscelotExtensionAudioUnit> create(
        const au::AudioComponentDescription& description, uint32_t options, au::AUError* error);

    ~OscelotExtensionAudioUnit() override;

    au::AUAudioUnitBusArray* inputBusses() override { return inputBusArray_.get(); }
    au::AUAudioUnitBusArray* outputBusses() override { return outputBusArray_.get(); }
    bool canProcessInPlace() const override { return true; }
    bool allocateRenderResources(au::AUError* error = nullptr) override;
    void deallocateRenderResources() override;
    au::AUInternalRenderBlock internalRenderBlock() override;

    const std::shared_ptr<OscelotTap>& tap() const { return tap_; }
    const OscelotDelegate& delegate() const { return delegate_; }

    // The view parameters as stored (split as 0 or 1).
    struct ViewParams {
        std::atomic<float> split{0}, grid{0}, gridSource{0};
    };

private:
    OscelotExtensionAudioUnit(const au::AudioComponentDescription& description, uint32_t options);
    bool init(au::AUError* error);

    VoidDSPKernel kernel_;
    BufferedInputBus inputBus_;
    OscelotDelegate delegate_;
    std::shared_ptr<ViewParams> params_ = std::make_shared<ViewParams>();
    QelBeatShared beat_;  // only `midi`: written and read back on the render thread
    QelBeatClock clock_{};
    std::shared_ptr<OscelotTap> tap_;
    std::shared_ptr<au::AUAudioUnitBus> outputBus_;
    std::unique_ptr<au::AUAudioUnitBusArray> inputBusArray_, outputBusArray_;
};

}  // namespace ostrel::scope
