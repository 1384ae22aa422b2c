#pragma once
// The analyzer extension's Audio Unit factory: it offers the one component and makes its units,
// each with the analyzer's parameter tree (AmbritParameters.h). The extension's entry adds the view
// controller (AudioUnitSpectrumViewController) for hosts with a window.
#include <memory>
#include <vector>

#include "AUExtension.h"

namespace ostrel::ambrit {

class PXCorrelationExtensionFactory : public au::AUAudioUnitFactory {
public:
    std::vector<au::AUComponentInfo> components() const override;
    // A new PXCorrelationExtensionAudioUnit with its parameter tree, or null with *error filled
    // for a description this extension does not offer. The unit passes every value of a bulk
    // change (a preset, a restored state) through the tree's observers again, so the kernel and
    // every view hear all of them, for its whole life and with or without a view. Main thread.
    std::shared_ptr<au::AUAudioUnit> createAudioUnit(const au::AudioComponentDescription& d,
                                                     au::AUError* error) override;
};

}  // namespace ostrel::ambrit
