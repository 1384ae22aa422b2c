#include "PXCorrelationExtensionFactory.h"

#include "AmbritParameters.h"
#include "PXCorrelationExtensionAudioUnit.h"

namespace ostrel::ambrit {

std::vector<au::AUComponentInfo> PXCorrelationExtensionFactory::components() const {
    return {{PXCorrelationExtensionAudioUnit::kComponent,
             PXCorrelationExtensionAudioUnit::kComponentName, 1}};
}

std::shared_ptr<au::AUAudioUnit> PXCorrelationExtensionFactory::createAudioUnit(
    const au::AudioComponentDescription& d, au::AUError* error) {
    if (!au::sameComponent(d, PXCorrelationExtensionAudioUnit::kComponent)) {
        au::setError(error, au::kAudioUnitErr_InvalidPropertyValue,
                     std::string("this extension offers only ") +
                         PXCorrelationExtensionAudioUnit::kComponentName);
        return nullptr;
    }
    auto unit = std::make_shared<PXCorrelationExtensionAudioUnit>(d);
    unit->setComponentName(PXCorrelationExtensionAudioUnit::kComponentName);

    auto tree = au::AUParameterTree::createTree(
        createAUParameterNodes(PXCorrelationExtensionParameterSpecs().children));
    unit->setupParameterTree(tree);

    // A preset or state restore changes many values at once: pass every value through the
    // tree's observers again, so the kernel and every view hear all of them.
    std::weak_ptr<PXCorrelationExtensionAudioUnit> weak = unit;
    unit->addChangeObserver(au::kAUKeyAllParameterValues, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto t = self->parameterTree())
            for (const auto& p : t->allParameters()) p->setValue(p->value());
    });
    return unit;
}

}  // namespace ostrel::ambrit
