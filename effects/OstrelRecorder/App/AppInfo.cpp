#include "AppInfo.h"

#include "RecorderFolders.h"

namespace ostrel::recorder {

// Weak: the generated table of a program replaces it; only a program without one links this.
[[gnu::weak]] const AppInfo& generatedAppInfo() {
    static const AppInfo empty;
    return empty;
}

std::optional<std::filesystem::path> appGroupRecordingsDirectory(const AppInfo& info) {
    const auto found = info.find(kAppGroupKey);
    if (found == info.end()) return std::nullopt;
    const auto* group = std::get_if<std::string>(&found->second);
    if (!group || group->empty()) return std::nullopt;
    return groupRecordingsDirectory(*group);
}

}  // namespace ostrel::recorder
