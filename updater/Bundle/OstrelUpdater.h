#pragma once
// The update bundle: starts the updater once, puts "Check for Updates…" into the application menu
// (the first menu of the application's main menu, platform/ui ApplicationMainMenu.h), and makes
// the Quit items end open sheets (dialogs over a window) before the application quits.
//
// Its loader (the application) calls only the C entry OstrelUpdater_start, which calls start().
//
// Threads: the main (GUI) thread; start() hops there from any other.
#include <QObject>

class QAction;

namespace ostrel::update {
class UpdaterController;
}

namespace ostrel::updater {

// The item's identifier (its objectName), by which the bundle knows its own item.
inline constexpr char kCheckForUpdatesItemID[] = "org.ostrel.recorder.updater.checkForUpdates";
inline constexpr char kCheckForUpdatesTitle[] = "Check for Updates…";
// How long after start the menu item is installed once more, for menus the application builds late.
inline constexpr int kLateInstall_ms = 1500;

class OstrelUpdater final : public QObject {
public:
    // Starts the updater and installs the menu item; nothing once started.
    static void start();
    // A check the user asked for; nothing before start().
    static void checkForUpdates();
    // (Re)installs the menu item and the Quit rerouting; nothing before start() or without an
    // application menu. Safe to call any number of times: the item is put in once.
    static void installMenuItem();

    // The Quit items' new action: ends every sheet, then queues the application's quit.
    void quitEndingSheets(QObject* sender);

    // The updater; null before start().
    static update::UpdaterController* controller();

    // Tests only: forgets the updater and the delegate, as a fresh process would have them.
    static void resetForTesting();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void setUp();
};

// Ends (rejects) every visible dialog that sits over a window.
void OstrelEndSheets();

// True for an action that quits the application: the menu role Qt gives Quit items, or, left to
// Qt's text heuristics, a title that is "Quit…" or "Exit…".
bool isQuitAction(const QAction* action);

}  // namespace ostrel::updater
