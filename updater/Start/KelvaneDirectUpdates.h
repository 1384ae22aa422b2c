#pragma once
// The application's side of automatic updates: loads the update bundle from the application's
// plug-ins folder and starts it, once per process. A build without the bundle only logs that
// updates are unavailable; nothing else depends on it.
//
//     KelvaneDirectUpdates::start(window->menuBar());   // whenever the window comes on screen
//
// The plug-ins folder is <prefix>/lib/OstrelRecorder/PlugIns beside the program's <prefix>/bin;
// a program run from the build tree uses the tree's <build>/lib/OstrelRecorder/PlugIns.
//
// Threads: the main (GUI) thread. Never throws.
#include <filesystem>
#include <optional>

class QMenuBar;

namespace ostrel::updates {

struct KelvaneDirectUpdates {
    // Names `mainMenu` the application's main menu (platform/ui ApplicationMainMenu.h), where the
    // bundle puts "Check for Updates…", on every call; then, on the first call only, loads the
    // bundle and calls its entry. Later calls load nothing, also after a failed first one.
    static void start(QMenuBar* mainMenu);
    static void start();

    // Where the bundle is looked for; none when the program's folder is unknown.
    static std::optional<std::filesystem::path> builtInPlugInsFolder();

    static constexpr char kBundleFile[] = "OstrelUpdater.so";
    static constexpr char kEntry[] = "OstrelUpdater_start";

    // Tests only: look in `folder` (none: the real one) and forget that start ran.
    static void setPlugInsFolderForTesting(std::optional<std::filesystem::path> folder);
    static void resetForTesting();
};

}  // namespace ostrel::updates
