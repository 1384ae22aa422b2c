// The recorder plug-in's extension: its one factory entry.
#include "AUExtension.h"
#include "RecorderAudioUnit.h"

namespace {

using ostrel::recorder::RecorderAudioUnit;

class RecorderFactory final : public ostrel::au::AUAudioUnitFactory {
public:
    std::vector<ostrel::au::AUComponentInfo> components() const override {
        return {{RecorderAudioUnit::kComponent, RecorderAudioUnit::kComponentName, 1}};
    }
    std::shared_ptr<ostrel::au::AUAudioUnit> createAudioUnit(const ostrel::au::AudioComponentDescription& d,
                                                             ostrel::au::AUError* error) override {
        if (!ostrel::au::sameComponent(d, RecorderAudioUnit::kComponent)) {
            ostrel::au::setError(error, ostrel::au::kAudioUnitErr_InvalidPropertyValue,
                                 std::string("this extension offers only ") + RecorderAudioUnit::kComponentName);
            return nullptr;
        }
        auto unit = std::make_shared<RecorderAudioUnit>(d);
        unit->setComponentName(RecorderAudioUnit::kComponentName);
        return unit;
    }
};

}  // namespace

OSTREL_AU_EXTENSION_ENTRY {
    static RecorderFactory factory;
    return &factory;
}
