// The recorder plug-in's extension: its factory entry, the unit with its view controller.
#include "AUExtension.h"
#include "AudioUnitViewController.h"
#include "RecorderAudioUnit.h"

namespace {

using namespace ostrel;

class RecorderFactory final : public au::AUAudioUnitFactory {
public:
    std::vector<au::AUComponentInfo> components() const override {
        return {{recorder::RecorderAudioUnit::kComponent, recorder::RecorderAudioUnit::kComponentName, 1}};
    }
    // Failure passes straight through: the result is null and the reason is in *error.
    std::shared_ptr<au::AUAudioUnit> createAudioUnit(const au::AudioComponentDescription& d,
                                                     au::AUError* error) override {
        return recorder::AudioUnitViewController::createAudioUnit(d, error);
    }
    // The controller gets its unit before it is returned, so it already has one when its view is
    // first asked for.
    std::unique_ptr<au::AUViewController> createViewController(const std::shared_ptr<au::AUAudioUnit>& unit) override {
        auto controller = std::make_unique<recorder::AudioUnitViewController>();
        controller->setAudioUnit(unit);
        return controller;
    }
};

}  // namespace

// The static is built on the first call and lives until exit, so the returned pointer stays valid
// and nobody deletes it.
OSTREL_AU_EXTENSION_ENTRY {
    static RecorderFactory factory;
    return &factory;
}
