// The shaper's extension: its one factory entry, offering the music-effect variant (MIDI notes
// and the MIDI presets) and the plain effect.
#include "AUExtension.h"
#include "ShaperAudioUnit.h"

namespace {

using ostrel::shaper::ShaperAudioUnit;

class ShaperFactory final : public ostrel::au::AUAudioUnitFactory {
public:
    std::vector<ostrel::au::AUComponentInfo> components() const override {
        return {{ShaperAudioUnit::kMusicEffectComponent, ShaperAudioUnit::kComponentName, 1},
                {ShaperAudioUnit::kEffectComponent, ShaperAudioUnit::kComponentName, 1}};
    }
    std::shared_ptr<ostrel::au::AUAudioUnit> createAudioUnit(
        const ostrel::au::AudioComponentDescription& d, ostrel::au::AUError* error) override {
        if (!ostrel::au::sameComponent(d, ShaperAudioUnit::kMusicEffectComponent) &&
            !ostrel::au::sameComponent(d, ShaperAudioUnit::kEffectComponent)) {
            ostrel::au::setError(
                error, ostrel::au::kAudioUnitErr_InvalidPropertyValue,
                std::string("this extension offers only ") + ShaperAudioUnit::kComponentName);
            return nullptr;
        }
        auto unit = std::make_shared<ShaperAudioUnit>(d);
        unit->setComponentName(ShaperAudioUnit::kComponentName);
        return unit;
    }
};

}  // namespace

OSTREL_AU_EXTENSION_ENTRY {
    static ShaperFactory factory;
    return &factory;
}
