// The equalizer's extension: its one factory entry.
#include "AUExtension.h"
#include "QAudioUnit.h"

namespace {

class QFactory final : public ostrel::au::AUAudioUnitFactory {
public:
    std::vector<ostrel::au::AUComponentInfo> components() const override {
        return {{ostrel::q::QAudioUnit::kComponent, ostrel::q::QAudioUnit::kComponentName, 1}};
    }
    std::shared_ptr<ostrel::au::AUAudioUnit> createAudioUnit(const ostrel::au::AudioComponentDescription& d,
                                                             ostrel::au::AUError* error) override {
        if (!ostrel::au::sameComponent(d, ostrel::q::QAudioUnit::kComponent)) {
            ostrel::au::setError(error, ostrel::au::kAudioUnitErr_InvalidPropertyValue,
                                 "this extension offers only " + std::string(ostrel::q::QAudioUnit::kComponentName));
            return nullptr;
        }
        auto unit = std::make_shared<ostrel::q::QAudioUnit>(d);
        unit->setComponentName(ostrel::q::QAudioUnit::kComponentName);
        return unit;
    }
};

}  // namespace

OSTREL_AU_EXTENSION_ENTRY {
    static QFactory factory;
    return &factory;
}
