/*
 * Opens a shared library, finds its one exported entry function and takes the factory only when
 * its ABI number matches. A refusal after the open closes the library again.
 */
#include "AUExtensionLoader.h"

#include <dlfcn.h>

namespace ostrel::au {

std::unique_ptr<AUExtensionLoader> AUExtensionLoader::load(const std::string& path, std::string* error) {
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error) *error = std::string("cannot load plug-in: ") + ::dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<OstrelAudioUnitExtensionFn>(::dlsym(h, OSTREL_AU_EXTENSION_SYMBOL));
    if (!entry) {
        if (error) *error = path + " is not a plug-in extension (no " OSTREL_AU_EXTENSION_SYMBOL ")";
        ::dlclose(h);
        return nullptr;
    }
    AUAudioUnitFactory* f = entry();
    if (!f || f->abiVersion() != kAUExtensionAbiVersion) {
        if (error) *error = path + " was built for another plug-in interface version";
        ::dlclose(h);
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it. From here the loader owns
    // the handle, and its destructor closes it.
    auto l = std::unique_ptr<AUExtensionLoader>(new AUExtensionLoader());
    l->handle_ = h;
    l->factory_ = f;
    l->path_ = path;
    return l;
}

AUExtensionLoader::~AUExtensionLoader() {
    if (handle_) ::dlclose(handle_);
}

}  // namespace ostrel::au
