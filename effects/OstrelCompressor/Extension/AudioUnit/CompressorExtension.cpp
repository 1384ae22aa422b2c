// The compressor's extension: its one factory entry.
#include "AUExtension.h"
#include "CompressorAudioUnit.h"

namespace {

using ostrel::effects::CompressorAudioUnit;

class CompressorFactory final : public ostrel::au::AUAudioUnitFactory {
public:
    std::vector<ostrel::au::AUComponentInfo> components() const override
    {
        return {{CompressorAudioUnit::kComponent, CompressorAudioUnit::kComponentName, 1}};
    }
    std::shared_ptr<ostrel::au::AUAudioUnit> createAudioUnit(
        const ostrel::au::AudioComponentDescription& d, ostrel::au::AUError* error) override
    {
        if (!ostrel::au::sameComponent(d, CompressorAudioUnit::kComponent)) {
            ostrel::au::setError(error, ostrel::au::kAudioUnitErr_InvalidPropertyValue,
                                 std::string("this extension offers only ") +
                                     CompressorAudioUnit::kComponentName);
            return nullptr;
        }
        auto unit = std::make_shared<CompressorAudioUnit>(d);
        unit->setComponentName(CompressorAudioUnit::kComponentName);
        return unit;
    }
};

}  // namespace

OSTREL_AU_EXTENSION_ENTRY
{
    static CompressorFactory factory;
    return &factory;
}
