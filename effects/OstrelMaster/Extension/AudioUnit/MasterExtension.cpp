// The master's extension: its one factory entry.
#include "AUExtension.h"
#include "MasterAudioUnit.h"

namespace {

using ostrel::effects::MasterAudioUnit;

class MasterFactory final : public ostrel::au::AUAudioUnitFactory {
public:
    std::vector<ostrel::au::AUComponentInfo> components() const override
    {
        return {{MasterAudioUnit::kComponent, MasterAudioUnit::kComponentName, 1}};
    }
    std::shared_ptr<ostrel::au::AUAudioUnit> createAudioUnit(
        const ostrel::au::AudioComponentDescription& d, ostrel::au::AUError* error) override
    {
        if (!ostrel::au::sameComponent(d, MasterAudioUnit::kComponent)) {
            ostrel::au::setError(error, ostrel::au::kAudioUnitErr_InvalidPropertyValue,
                                 std::string("this extension offers only ") +
                                     MasterAudioUnit::kComponentName);
            return nullptr;
        }
        auto unit = std::make_shared<MasterAudioUnit>(d);
        unit->setComponentName(MasterAudioUnit::kComponentName);
        return unit;
    }
};

}  // namespace

OSTREL_AU_EXTENSION_ENTRY
{
    static MasterFactory factory;
    return &factory;
}
