// The shaper's extension: its one factory entry, offering the music-effect variant (MIDI notes
// and the MIDI presets) and the plain effect, with the view controller for hosts that have a
// window.
#include "AUExtension.h"
#include "AudioUnitViewController.h"
#include "ShaperAudioUnit.h"

namespace {

using namespace ostrel;
using shaper::ShaperAudioUnit;

class ShaperFactory final : public au::AUAudioUnitFactory {
public:
    std::vector<au::AUComponentInfo> components() const override {
        return {{ShaperAudioUnit::kMusicEffectComponent, ShaperAudioUnit::kComponentName, 1},
                {ShaperAudioUnit::kEffectComponent, ShaperAudioUnit::kComponentName, 1}};
    }
    std::shared_ptr<au::AUAudioUnit> createAudioUnit(const au::AudioComponentDescription& d,
                                                     au::AUError* error) override {
        return au::unitFactory<ShaperAudioUnit>(
                   {ShaperAudioUnit::kMusicEffectComponent, ShaperAudioUnit::kEffectComponent})
            ->createAudioUnit(d, error);
    }
    std::unique_ptr<au::AUViewController> createViewController(
        const std::shared_ptr<au::AUAudioUnit>& unit) override {
        auto controller = std::make_unique<shaper::AudioUnitViewController>();
        controller->setAudioUnit(unit);
        return controller;
    }
};

}  // namespace

OSTREL_AU_EXTENSION_ENTRY {
    static ShaperFactory factory;
    return &factory;
}
