// The limiter's extension: its one factory entry.
#include "AUExtension.h"
#include "LimiterAudioUnit.h"

namespace {

using ostrel::effects::LimiterAudioUnit;

class LimiterFactory final : public ostrel::au::AUAudioUnitFactory {
public:
    std::vector<ostrel::au::AUComponentInfo> components() const override
    {
        return {{LimiterAudioUnit::kComponent, LimiterAudioUnit::kComponentName, 1}};
    }
    std::shared_ptr<ostrel::au::AUAudioUnit> createAudioUnit(
        const ostrel::au::AudioComponentDescription& d, ostrel::au::AUError* error) override
    {
        if (!ostrel::au::sameComponent(d, LimiterAudioUnit::kComponent)) {
            ostrel::au::setError(error, ostrel::au::kAudioUnitErr_InvalidPropertyValue,
                                 std::string("this extension offers only ") +
                                     LimiterAudioUnit::kComponentName);
            return nullptr;
        }
        auto unit = std::make_shared<LimiterAudioUnit>(d);
        unit->setComponentName(LimiterAudioUnit::kComponentName);
        return unit;
    }
};

}  // namespace

OSTREL_AU_EXTENSION_ENTRY
{
    static LimiterFactory factory;
    return &factory;
}
