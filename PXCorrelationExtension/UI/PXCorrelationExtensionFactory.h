#pragma once
// The analyzer extension's principal object: the Audio Unit factory the host asks for a unit
// (and, in hosts with a window, for its view).
#include <memory>
#include <vector>

#include "AUExtension.h"

namespace ostrel::ambrit {

class AudioUnitSpectrumViewController final : public au::AUAudioUnitFactory {
public:
    std::vector<au::AUComponentInfo> components() const override;
    // A new PXCorrelationExtensionAudioUnit with its parameter tree, or null with *error filled
    // for a description this extension does not offer. Main thread.
    std::shared_ptr<au::AUAudioUnit> createAudioUnit(const au::AudioComponentDescription& d,
                                                     au::AUError* error) override;
};

}  // namespace ostrel::ambrit
