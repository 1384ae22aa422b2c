/*
 * Runs the update bundle against real Qt menus, windows and event loops, and checks where its menu
 * item lands, which Quit actions it takes over and how sheets end before the quit. The fixture
 * builds a main menu and names it as the application's; its start() hands over an environment with
 * a recording driver in place of the dialogs. The bundle keeps its state in process-wide globals,
 * so the fixture resets it on teardown. Tests that trigger a rerouted Quit outside exec() remove
 * the queued quit again, because it would stop a later event loop.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <thread>

#include "ApplicationMainMenu.h"
#include "OstrelUpdater.h"
#include "OstrelUpdaterEnvironment.h"
#include "QtTestApp.h"
#include "UpdaterController.h"

namespace ostrel::updater {
namespace {

// Takes the place of the dialogs and writes each outcome as one line of text, so that a test can
// compare the kind and the message together.
struct RecordingDriver final : update::UpdateUserDriver {
    void showUpToDate(const update::UpdateCheckResult&) override { shown.push_back("up to date"); }
    void showUpdateFound(const update::UpdateCheckResult& r) override { shown.push_back("found " + r.item.version); }
    void showError(const update::UpdateCheckResult& r) override { shown.push_back("error " + r.error); }
    std::vector<std::string> shown;
};

// A window whose main menu has the application menu "Ostrel Recorder" (About, Quit) and a "File"
// menu. Its Quit counts the times it did the application's own thing.
class OstrelUpdaterTest : public ::testing::Test {
protected:
    OstrelUpdaterTest() {
        buildApplicationMenu(*appMenu);
        fileMenu->addAction("New Take");
        window.show();
        platform::setApplicationMainMenu(window.menuBar());
    }

    ~OstrelUpdaterTest() override {
        // The reset comes first: it removes the event filter, so that unnaming the main menu no
        // longer calls into the bundle, and it deletes the controller while the driver given to it
        // still exists.
        OstrelUpdater::resetForTesting();
        platform::setApplicationMainMenu(nullptr);
    }

    QAction* buildApplicationMenu(QMenu& menu) {
        // About stays first and Quit last: the expected index 1 and the tests' actions().last()
        // both depend on this order.
        menu.addAction("About Ostrel Recorder");
        menu.addSeparator();
        QAction* quit = menu.addAction("Quit Ostrel Recorder");
        quit->setMenuRole(QAction::QuitRole);
        QObject::connect(quit, &QAction::triggered, [this] { ++ownQuits; });
        return quit;
    }

    void start() {
        // Set-up moves the pending environment out, so it has to be set again for each test. The
        // driver belongs to the fixture; resetForTesting() deletes only one that
        // systemEnvironment() made.
        update::UpdaterController::Environment e;
        // Not an https address: a check ends at once, without the network.
        e.settings = {.feedURL = "http://updates.example.com/appcast.xml", .publicKey = "", .automaticChecks = false};
        e.currentVersion = "1.0";
        e.driver = &driver;
        setEnvironment(std::move(e));
        OstrelUpdater::start();
    }

    // Collects every match instead of stopping at the first, so that a second copy of the item
    // shows up as a size of 2.
    static std::vector<QAction*> items(QMenu* menu) {
        std::vector<QAction*> found;
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(kCheckForUpdatesItemID)) found.push_back(a);
        return found;
    }
    // Counts separators too, and gives -1 when the item is absent.
    static int indexOfItem(QMenu* menu) {
        const auto actions = menu->actions();
        for (int i = 0; i < actions.size(); ++i)
            if (actions[i]->objectName() == QLatin1String(kCheckForUpdatesItemID)) return i;
        return -1;
    }
    // Opens and closes `menu` as a user would look into it.
    static void look(QMenu* menu) {
        // popup() returns at once, unlike exec(), and showing the menu sends the Show event that
        // the bundle's event filter acts on.
        menu->popup(QPoint(10, 10));
        menu->hide();
    }

    // Declared first because members are built in this order and a widget needs an existing
    // application object.
    QApplication& app = ostrel::testing::qtTestApp<QApplication>();
    QMainWindow window;
    QMenu* appMenu = window.menuBar()->addMenu("Ostrel Recorder");
    QMenu* fileMenu = window.menuBar()->addMenu("File");
    RecordingDriver driver;
    int ownQuits = 0;
};

TEST_F(OstrelUpdaterTest, StartTwiceLeavesOneItemAtIndexOne) {
    start();
    update::UpdaterController* controller = OstrelUpdater::controller();
    ASSERT_TRUE(controller);
    start();
    OstrelUpdater::installMenuItem();
    EXPECT_EQ(OstrelUpdater::controller(), controller);
    ASSERT_EQ(items(appMenu).size(), 1u);
    // About is at 0, so the item goes in before the separator, at 1.
    EXPECT_EQ(indexOfItem(appMenu), 1);
    QAction* item = items(appMenu)[0];
    EXPECT_EQ(item->text(), QString::fromUtf8("Check for Updates\u2026"));
    EXPECT_TRUE(item->shortcut().isEmpty());
    EXPECT_TRUE(items(fileMenu).empty());
}

TEST_F(OstrelUpdaterTest, StartedOnAnotherThreadItSetsUpOnTheMainThread) {
    // The fixture's start() would run the set-up right here on the main thread, so the environment
    // is set by hand.
    update::UpdaterController::Environment e;
    e.settings.automaticChecks = false;
    setEnvironment(std::move(e));
    std::thread([] {
        OstrelUpdater::start();
        // Each call queues a set-up; the one that runs second finds the controller and returns.
        OstrelUpdater::start();
    }).join();
    EXPECT_FALSE(OstrelUpdater::controller());  // not yet: queued for the main thread
    ASSERT_TRUE(QTest::qWaitFor([] { return OstrelUpdater::controller() != nullptr; }));
    EXPECT_EQ(indexOfItem(appMenu), 1);
    // Gives the second queued set-up its turn before the items are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(items(appMenu).size(), 1u);
}

TEST_F(OstrelUpdaterTest, AnEmptyApplicationMenuGetsItAtIndexZero) {
    // With no actions left, the lookup of index 1 yields null, and inserting before null appends,
    // so the item ends up at 0.
    appMenu->clear();
    start();
    EXPECT_EQ(indexOfItem(appMenu), 0);
}

TEST_F(OstrelUpdaterTest, InstallingBeforeStartDoesNothing) {
    OstrelUpdater::installMenuItem();
    EXPECT_TRUE(items(appMenu).empty());
    appMenu->actions().last()->trigger();
    EXPECT_EQ(ownQuits, 1);  // still the application's own Quit
    OstrelUpdater::checkForUpdates();
    EXPECT_TRUE(driver.shown.empty());
}

TEST_F(OstrelUpdaterTest, TheItemRunsACheckTheUserAskedFor) {
    start();
    items(appMenu)[0]->trigger();
    // The answer for an address that is not https comes through a zero timer, so the event loop
    // has to run before anything is recorded.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !driver.shown.empty(); }));
    EXPECT_EQ(driver.shown, std::vector<std::string>{"error The update feed's address is not an https address."});
}

TEST_F(OstrelUpdaterTest, EveryQuitItemOfTheApplicationMenuIsRerouted) {
    QAction* exit = appMenu->addAction("E&xit");  // left to the text heuristics
    int ownExits = 0;
    QObject::connect(exit, &QAction::triggered, [&] { ++ownExits; });
    QAction* quitInFile = fileMenu->addAction("Quit");
    quitInFile->setMenuRole(QAction::QuitRole);
    int fileQuits = 0;
    QObject::connect(quitInFile, &QAction::triggered, [&] { ++fileQuits; });
    start();

    int reported = 0;
    // Rerouting cuts every receiver of an action's triggered signal, the menu among them. A count
    // of 2, for Quit and Exit, shows that putting the actions back connected the menu again.
    QObject::connect(appMenu, &QMenu::triggered, [&](QAction*) { ++reported; });
    for (QAction* a : appMenu->actions())
        if (isQuitAction(a)) a->trigger();
    EXPECT_EQ(ownQuits, 0);
    EXPECT_EQ(ownExits, 0);
    EXPECT_EQ(reported, 2);  // the menu still reports its items
    quitInFile->trigger();   // not in the application menu: left alone
    EXPECT_EQ(fileQuits, 1);
    // The queued quits must not end the test program's event loop later.
    QCoreApplication::removePostedEvents(qApp);
}

TEST_F(OstrelUpdaterTest, ARebuiltMenuGetsTheItemBackWhenItOpens) {
    start();
    // Clearing deletes the actions the menu owns, so the item and the rerouted Quit are both gone,
    // and the new Quit carries no rerouting mark.
    appMenu->clear();
    buildApplicationMenu(*appMenu);
    EXPECT_TRUE(items(appMenu).empty());
    look(fileMenu);  // any menu of the main menu opening
    EXPECT_EQ(indexOfItem(appMenu), 1);
    appMenu->actions().last()->trigger();
    EXPECT_EQ(ownQuits, 0);  // the new Quit item is rerouted too

    // A new application menu in place of the old one.
    window.menuBar()->clear();
    QMenu* rebuilt = window.menuBar()->addMenu("Ostrel Recorder");
    buildApplicationMenu(*rebuilt);
    // Each install looks up the first menu of the bar afresh, so the item goes into the new menu.
    look(rebuilt);
    EXPECT_EQ(indexOfItem(rebuilt), 1);
    ASSERT_EQ(items(rebuilt).size(), 1u);
    rebuilt->actions().last()->trigger();
    EXPECT_EQ(ownQuits, 0);
    QCoreApplication::removePostedEvents(qApp);
}

TEST_F(OstrelUpdaterTest, AMenuBuiltLateGetsTheItemAfterOneAndAHalfSeconds) {
    QElapsedTimer clock;
    // Started before the updater, so the measured time covers the whole delay; the lower bound
    // below is 1500 * 95 / 100 = 1425 ms.
    clock.start();
    start();
    // Wipes the item that start() put in. No menu opens afterwards, so only the late install can
    // bring it back.
    appMenu->clear();
    buildApplicationMenu(*appMenu);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !items(appMenu).empty(); }, 5000));
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(clock.elapsed(), kLateInstall_ms * 95 / 100);
    EXPECT_EQ(indexOfItem(appMenu), 1);
}

TEST_F(OstrelUpdaterTest, AnotherMainMenuNamedGetsTheItem) {
    start();
    QMainWindow other;
    QMenu* otherApp = other.menuBar()->addMenu("Ostrel Recorder");
    buildApplicationMenu(*otherApp);
    // The event filter installs the item within this call; no menu has to open first.
    platform::setApplicationMainMenu(other.menuBar());
    EXPECT_EQ(indexOfItem(otherApp), 1);
}

TEST_F(OstrelUpdaterTest, QuitWithAnOpenSheetEndsTheSheetFirstThenQuits) {
    start();
    std::vector<std::string> order;
    auto* sheet = new QDialog(&window);
    sheet->setWindowModality(Qt::WindowModal);
    QObject::connect(sheet, &QDialog::finished, [&](int result) {
        order.push_back(result == QDialog::Rejected ? "sheet ended" : "sheet accepted");
    });
    // The sheet is the context object, so deleting it drops this connection too. The application
    // outlives the test, while the lambda refers to a local.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, sheet, [&] { order.push_back("quit"); });
    sheet->open();
    ASSERT_TRUE(sheet->isVisible());

    // The zero timer fires once exec() runs, because a quit takes effect only inside a running
    // loop.
    QTimer::singleShot(0, &window, [&] {
        appMenu->actions().last()->trigger();
        // Ended at once; the quit comes later, from the event loop.
        order.push_back(sheet->isVisible() ? "sheet still open" : "after trigger");
    });
    // If the quit does not come, the loop ends with 1 after 5 s and the test fails instead of
    // hanging.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    safety.start(5000);
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"sheet ended", "after trigger", "quit"}));
    EXPECT_EQ(ownQuits, 0);
    delete sheet;
}

TEST(OstrelEndSheets, EndsEveryDialogOverAWindowAndNoOtherWindow) {
    QApplication& app = ostrel::testing::qtTestApp<QApplication>();
    (void)app;
    QMainWindow a, b;
    a.show();
    b.show();
    // The windows are declared before their dialogs: destruction runs backwards, so the dialogs
    // leave their parents before those would delete children that live on the stack. The dialog
    // without a parent is no sheet and has to stay open.
    QDialog overA(&a), overB(&b), alone;
    overA.open();
    overB.open();
    alone.show();
    OstrelEndSheets();
    EXPECT_FALSE(overA.isVisible());
    EXPECT_FALSE(overB.isVisible());
    EXPECT_EQ(overA.result(), QDialog::Rejected);
    EXPECT_TRUE(alone.isVisible());
    EXPECT_TRUE(a.isVisible());
    EXPECT_TRUE(b.isVisible());
}

}  // namespace
}  // namespace ostrel::updater
