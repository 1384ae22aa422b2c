/*
 * Reads identity texts from the generated table; each accessor keeps its first result in a
 * function-local static, so the returned reference stays valid.
 */
#include "AppIdentity.h"

namespace ostrel::recorder {

std::string AppIdentity::text(const AppInfo& info, const std::string& key) {
    const auto found = info.find(key);
    if (found == info.end()) return {};
    // get_if gives null when the variant holds another type, where std::get would throw.
    if (const auto* s = std::get_if<std::string>(&found->second)) return *s;
    return {};  // a number or a flag is not a text
}

const AppInfo& AppIdentity::info() {
    static const AppInfo& table = generatedAppInfo();
    return table;
}

const std::string& AppIdentity::appSlug() {
    static const std::string value = text(info(), kSlugKey);
    return value;
}

const std::string& AppIdentity::title() {
    static const std::string value = text(info(), kTitleKey);
    return value;
}

const std::string& AppIdentity::urlScheme() {
    static const std::string value = text(info(), kURLSchemeKey);
    return value;
}

}  // namespace ostrel::recorder
