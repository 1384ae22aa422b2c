// A broken plug-in for the host's tests: it dies while the host asks for its components, as a
// faulty extension might. The host must survive it and go on listing the others.
#include <cstdlib>

#include "AUExtension.h"

namespace {
class Factory final : public ostrel::au::AUAudioUnitFactory {
public:
    std::vector<ostrel::au::AUComponentInfo> components() const override { std::abort(); }
    std::shared_ptr<ostrel::au::AUAudioUnit> createAudioUnit(const ostrel::au::AudioComponentDescription&,
                                                             ostrel::au::AUError*) override {
        return nullptr;
    }
};
}  // namespace

OSTREL_AU_EXTENSION_ENTRY {
    static Factory factory;
    return &factory;
}
