#include "KelvaneDirectUpdates.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <system_error>

#include "ApplicationMainMenu.h"
#include "Log.h"

namespace ostrel::updates {
namespace {

bool gStarted = false;
std::optional<std::filesystem::path> gTestFolder;

void logMissing() { log::defaultLog().error("OstrelUpdater.bundle missing: no automatic updates"); }

// True when `path` lies in the build tree (the build folder or below it).
bool inBuildTree(const std::filesystem::path& path) {
    std::error_code ec;
    const auto tree = std::filesystem::weakly_canonical(OSTREL_BUILD_TREE, ec);
    if (ec) return false;
    const auto relative = path.lexically_relative(tree);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::optional<std::filesystem::path> KelvaneDirectUpdates::builtInPlugInsFolder() {
    if (gTestFolder) return gTestFolder;
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    if (inBuildTree(program)) return std::filesystem::path(OSTREL_BUILD_PLUGINS);
    return program.parent_path().parent_path() / "lib" / "OstrelRecorder" / "PlugIns";
}

void KelvaneDirectUpdates::start(QMenuBar* mainMenu) {
    if (mainMenu) platform::setApplicationMainMenu(mainMenu);
    start();
}

void KelvaneDirectUpdates::start() {
    if (gStarted) return;
    gStarted = true;

    const auto folder = builtInPlugInsFolder();
    std::error_code ec;
    if (!folder || !std::filesystem::is_directory(*folder, ec)) return logMissing();
    const auto bundle = *folder / kBundleFile;
    if (!std::filesystem::is_regular_file(bundle, ec)) return logMissing();

    // Loaded for the process's life: the bundle's menu items and timers point into it.
    void* handle = ::dlopen(bundle.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        log::defaultLog().error("OstrelUpdater.bundle failed to load: %s", why ? why : "unknown error");
        return;
    }
    // A bundle without the entry is not one that starts updates: nothing to say.
    auto* entry = reinterpret_cast<void (*)()>(::dlsym(handle, kEntry));
    if (!entry) return;
    entry();
}

void KelvaneDirectUpdates::setPlugInsFolderForTesting(std::optional<std::filesystem::path> folder) {
    gTestFolder = std::move(folder);
}

void KelvaneDirectUpdates::resetForTesting() { gStarted = false; }

}  // namespace ostrel::updates
