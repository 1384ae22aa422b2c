// The correlation analyzer's extension: its one factory entry, with the view controller for
// hosts that have a window.
#include "AudioUnitSpectrumViewController.h"
#include "PXCorrelationExtensionFactory.h"
#include "QelBundle.h"

namespace {

using namespace ostrel;

class Extension final : public ambrit::PXCorrelationExtensionFactory {
public:
    std::unique_ptr<au::AUViewController> createViewController(
        const std::shared_ptr<au::AUAudioUnit>& unit) override {
        auto controller = std::make_unique<ambrit::AudioUnitSpectrumViewController>();
        controller->setAudioUnit(unit);
        return controller;
    }
};

}  // namespace

OSTREL_AU_EXTENSION_ENTRY {
    // The host is the running program: the extension's texts (its version in the view) come from
    // its own row of the identity table.
    static const bool named =
        (QelBundle::setMain(QelBundle::withDeliverable("PXCorrelationExtension")), true);
    (void)named;
    static Extension factory;
    return &factory;
}
