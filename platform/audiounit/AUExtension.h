#pragma once
// A plug-in extension is a shared library that exports one C function, OstrelAudioUnitExtension,
// returning its factory: the components it offers, and for one of their descriptions a new unit
// (and, for hosts with a window, its view controller). A host loads one extension per process,
// as extensions run out of process, so process-wide state stays per plug-in.
//
// In the extension:
//     OSTREL_AU_EXTENSION_ENTRY { static MyFactory f; return &f; }
#include <memory>
#include <string>
#include <vector>

#include "AUAudioUnit.h"

namespace ostrel::au {

// Bumped whenever the factory or base-class layout changes, so a host refuses a stale build.
inline constexpr uint32_t kAUExtensionAbiVersion = 1;

struct AUComponentInfo {
    AudioComponentDescription description;
    std::string name;  // "Maker: Product"
    uint32_t version = 1;
};

// The extension's view controller: shows the unit's view in a host window. Hosts that have no
// window never ask for one.
class AUViewController {
public:
    virtual ~AUViewController() = default;
};

class AUAudioUnitFactory {
public:
    virtual ~AUAudioUnitFactory() = default;
    virtual uint32_t abiVersion() const { return kAUExtensionAbiVersion; }
    virtual std::vector<AUComponentInfo> components() const = 0;
    // A new unit for one of the components, or null with *error filled.
    virtual std::shared_ptr<AUAudioUnit> createAudioUnit(const AudioComponentDescription& d,
                                                         AUError* error) = 0;
    // The view controller for a unit made by this factory; null when the extension has none.
    virtual std::unique_ptr<AUViewController> createViewController(
        const std::shared_ptr<AUAudioUnit>& unit) {
        return nullptr;
    }
};

}  // namespace ostrel::au

#define OSTREL_AU_EXTENSION_SYMBOL "OstrelAudioUnitExtension"
extern "C" {
typedef ostrel::au::AUAudioUnitFactory* (*OstrelAudioUnitExtensionFn)(void);
}
#define OSTREL_AU_EXTENSION_ENTRY \
    extern "C" __attribute__((visibility("default"))) ostrel::au::AUAudioUnitFactory* OstrelAudioUnitExtension(void)
