#pragma once
// Host side of an extension: loads the shared library and finds its factory.
#include <memory>
#include <string>

#include "AUExtension.h"

namespace ostrel::au {

class AUExtensionLoader {
public:
    // Loads the library at `path`; null with *error set when it cannot be loaded, has no entry,
    // or was built against another ABI. The library stays loaded while the loader lives, so
    // destroy every unit made by it first.
    static std::unique_ptr<AUExtensionLoader> load(const std::string& path, std::string* error);
    ~AUExtensionLoader();

    AUAudioUnitFactory& factory() const { return *factory_; }
    const std::string& path() const { return path_; }

private:
    AUExtensionLoader() = default;
    void* handle_ = nullptr;
    AUAudioUnitFactory* factory_ = nullptr;
    std::string path_;
};

}  // namespace ostrel::au
