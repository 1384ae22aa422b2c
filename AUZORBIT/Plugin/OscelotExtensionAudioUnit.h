#pragma once
// The scope's Audio Unit: passes its input through unchanged and, on the render thread, folds
// every frame into the tap ring with the cycle's musical position (host transport or MIDI clock)
// or time. Its three parameters are for the view only: 0 split, 1 grid mode, 2 grid source.
#include <atomic>
#include <memory>

#include "AUAudioUnit.h"
#include "AURenderSlicer.h"
#include "OscTap.h"
#include "OscelotDelegate.h"
#include "QelBeat.h"

namespace ostrel::scope {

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

    au::AUAudioUnitBusArray* inputBusses() override { return busses_.inputArray.get(); }
    au::AUAudioUnitBusArray* outputBusses() override { return busses_.outputArray.get(); }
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

    au::AURenderInput input_;  // the pull buffer, allocated with the render resources
    int32_t channelCount_ = 2;  // channels passed through
    double sampleRate_ = 44100;
    OscelotDelegate delegate_;
    std::shared_ptr<ViewParams> params_ = std::make_shared<ViewParams>();
    QelBeatShared beat_;  // only `midi`: written and read back on the render thread
    QelBeatClock clock_{};
    std::shared_ptr<OscelotTap> tap_;
    au::AUBusPair busses_;
};

}  // namespace ostrel::scope
