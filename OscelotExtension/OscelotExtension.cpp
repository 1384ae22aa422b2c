// The scope's extension: its one factory entry. The unit, its view controller and all scope code
// are in AUZORBIT.
#include "AUExtension.h"
#include "OscelotAudioUnitViewController.h"
#include "OscelotExtensionAudioUnit.h"

namespace {

using namespace ostrel;

class OscelotFactory final : public au::AUAudioUnitFactory {
public:
    std::vector<au::AUComponentInfo> components() const override {
        return {{scope::OscelotExtensionAudioUnit::kComponent,
                 scope::OscelotExtensionAudioUnit::kComponentName, 1}};
    }
    // A unit whose initialisation failed comes back empty, with the error passed through; the
    // controller made for it later shows an empty scope.
    std::shared_ptr<au::AUAudioUnit> createAudioUnit(const au::AudioComponentDescription& d,
                                                     au::AUError* error) override {
        return scope::OscelotExtensionAudioUnit::create(d, 0, error);
    }
    std::unique_ptr<au::AUViewController> createViewController(
        const std::shared_ptr<au::AUAudioUnit>& unit) override {
        auto controller = std::make_unique<scope::OscelotAudioUnitViewController>();
        controller->load_audio_unit(unit, false);
        return controller;
    }
};

}  // namespace

OSTREL_AU_EXTENSION_ENTRY {
    static OscelotFactory factory;
    return &factory;
}
