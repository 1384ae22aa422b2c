// The main window's menus and its ways out on a private X server, used as a desktop user does:
// the program's menu first (About, the update bundle's "Check for Updates…", Quit on Ctrl+Q)
// and Help, legible on the dark window; Ctrl+Q in an open sheet and the window manager's close
// of the window with a sheet open both end the sheet and quit; a minimized window counts as in
// the background.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>

#include "ContentView.h"
#include "FakeKeychain.h"
#include "KelvaneAccount.h"
#include "KelvaneDirectUpdates.h"
#include "QtMainQueue.h"
#include "QtRecorderPresenter.h"
#include "QtTestApp.h"
#include "QtWaitFor.h"
#include "RecorderApp.h"
#include "RecorderModel.h"
#include "RecorderPanelContainer.h"
#include "RecorderWindowFixture.h"
#include "TempDir.h"
#include "UserDefaults.h"
#include "XTestPointer.h"

namespace ostrel::recorder {
namespace {

namespace fs = std::filesystem;

bool until(const std::function<bool()>& done, int ms = 5000) {
    return ostrel::testing::qtWaitFor(done, ms);
}

// Every separator becomes "---" whatever its text, so a test can compare a whole menu, order and
// grouping included, with one list.
QStringList texts(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) out << (a->isSeparator() ? "---" : a->text());
    return out;
}

// Each test gets a shown RecorderWindow whose quit hook only counts. `openSheet` puts an alert
// over it for the tests that check how a quit or a close treats an open sheet.
class WindowMenus : public RecorderWindowFixture {
protected:
    static void SetUpTestSuite() { startApplication("OstrelRecorderMenusTest"); }

    WindowMenus() : RecorderWindowFixture("ostrel-window-menus") {}

    std::unique_ptr<RecorderWindow> window;
    XTestPointer pointer;
    int quits = 0;

    void SetUp() override {
        RecorderWindowFixture::SetUp();
        model = std::make_shared<RecorderModel>(modelEnvironment());
        window = std::make_unique<RecorderWindow>(model, false);
        // Replacing the hook keeps a close from ending the test process; a test sees the request
        // as `quits` rising above 0.
        window->quitApplication = [this] { ++quits; };
        window->resize(1000, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(150);
    }
    void TearDown() override {
        // The window goes before the base class resets the model it was built on.
        window.reset();
        RecorderWindowFixture::TearDown();
    }
    // An alert over the window, as the take menu's Rename opens one.
    QDialog* openSheet() {
        Alert alert;
        alert.title = "Rename Take";
        alert.field = Alert::Field{"Take 1"};
        // Cancel is the only action and its handler is empty, so ending the sheet has no effect on
        // any take.
        alert.actions.push_back({"Cancel", Alert::Action::Style::cancel, {}});
        auto& presenter = window->content()->panel()->presenter();
        presenter.presentAlert(std::move(alert));
        QDialog* sheet = presenter.current();
        if (sheet) until([&] { return sheet->isVisible(); });
        return sheet;
    }
};

TEST_F(WindowMenus, TheProgramsMenuComesFirstThenHelpInLightLettersOnTheDarkBar) {
    QMenuBar* bar = window->menuBar();
    // The checks below index entries 0 and 1, so a shorter bar must stop the test here.
    ASSERT_GE(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[0]->text(), "Corvalet");
    EXPECT_EQ(bar->actions()[1]->text(), "Help");
    EXPECT_EQ(texts(window->programMenu()),
              (QStringList{"About Corvalet", "---", "Quit Corvalet"}));
    EXPECT_EQ(window->quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(texts(window->helpMenu()), (QStringList{"Support…"}));

    // The grab starts at the window's top-left corner, where the bar sits, so rectangles in the
    // bar's coordinates can be used directly as pixel positions in the image.
    const QImage image = window->grab(QRect(QPoint(0, 0), bar->size()))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    fs::create_directories(OSTREL_WINDOW_PNG_DIR);
    window->grab().save(QString::fromStdString(
        (fs::path(OSTREL_WINDOW_PNG_DIR) / "recorder-window-menubar.png").string()));
    const QRect names =
        bar->actionGeometry(bar->actions()[0]).united(bar->actionGeometry(bar->actions()[1]));
    // Each starts at the opposite end of the range of a channel sum, 0 to 765, so the first pixel
    // replaces both.
    int lightest = 0, darkest = 3 * 255;
    for (int y = names.top(); y <= names.bottom(); ++y)
        for (int x = names.left(); x <= names.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            lightest = std::max(lightest, qRed(p) + qGreen(p) + qBlue(p));
            darkest = std::min(darkest, qRed(p) + qGreen(p) + qBlue(p));
        }
    // The limits are sums of three channels: a grey of 170 gives 510 and passes as light, while a
    // grey of 66 gives 198 and passes as dark. Only the lightest and darkest pixels count, so the
    // smoothed edges of the letters do not matter.
    EXPECT_GT(lightest, 500) << "the menu names are light";
    EXPECT_LT(darkest, 200) << "on the dark bar";

    // About opens over the window and closes again.
    window->programMenu()->actions()[0]->trigger();
    ASSERT_TRUE(until([&] {
        // The test has no pointer to the About window, so it looks for it by title among the
        // visible top-level windows.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "About Corvalet") return true;
        return false;
    }));
    window->endSheets();
}

TEST_F(WindowMenus, TheUpdateBundlePutsItsItemAfterAboutAndCtrlQInASheetEndsItAndQuits) {
    // This goes to the program's standard store, not the fixture's `defaults`, and has to be set
    // before the updater starts.
    platform::UserDefaults::standard().setBool("OstrelUpdater.automaticChecks", false);
    updates::KelvaneDirectUpdates::start(window->menuBar());
    // The menu has three entries without the bundle, its separator included, so four means the
    // update item has arrived.
    ASSERT_TRUE(until([&] { return window->programMenu()->actions().size() == 4; }))
        << texts(window->programMenu()).join(", ").toStdString();
    EXPECT_EQ(texts(window->programMenu()),
              (QStringList{"About Corvalet", "Check for Updates…", "---", "Quit Corvalet"}));

    // The bundle's Quit ends the sheets, then quits the application's event loop.
    QDialog* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // QPointer turns null when the dialog is deleted, so the later check works whether the sheet
    // was hidden or destroyed.
    QPointer<QDialog> watched(sheet);
    const QPoint over = sheet->mapToGlobal(sheet->rect().center());
    bool sheetEndedFirst = false;
    // The timers fire only once `exec` below runs the event loop: the sheet is activated after
    // about 100 ms and Ctrl+Q follows 200 ms later, which leaves time for the focus to reach the
    // sheet. The locals captured by reference are still alive then, as `exec` runs within this
    // scope.
    QTimer::singleShot(100, [&] {
        pointer.move(over.x(), over.y());
        sheet->activateWindow();
        QTimer::singleShot(200, [&] { pointer.key("q", true); });
    });
    // `aboutToQuit` comes as the loop is ending, so the sheet's state is recorded at that moment;
    // a look after `exec` returns could not tell which ended first.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                     [&] { sheetEndedFirst = !watched || !watched->isVisible(); });
    QTimer::singleShot(8000, [] { QCoreApplication::exit(7); });  // a quit that never comes
    // A normal quit returns 0 and the timeout above returns 7, so a hang shows as a failed
    // comparison. The fixture's hook only counts, so it cannot be what ended the loop.
    EXPECT_EQ(QApplication::exec(), 0) << "Ctrl+Q quit the program";
    EXPECT_TRUE(sheetEndedFirst) << "the sheet ended before the quit";
}

TEST_F(WindowMenus, ClosingTheWindowWithASheetOpenEndsTheSheetAndQuits) {
    QDialog* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    QPointer<QDialog> watched(sheet);
    // The request is addressed to the main window's native id although the sheet is on top, and
    // the sheet has to end with it.
    pointer.closeWindow(window->windowHandle()->winId());
    ASSERT_TRUE(until([&] { return quits > 0; })) << "the window manager's close quits";
    EXPECT_TRUE(!watched || !watched->isVisible()) << "the sheet ended";
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowMenus, AMinimizedWindowIsInTheBackgroundUntilItComesBack) {
    ContentView* content = window->content();
    window->showMinimized();
    // The phase is polled because the minimized state reaches the window through the window
    // system, not within the call.
    ASSERT_TRUE(until([&] { return content->phase() == ScenePhase::background; }));
    window->showNormal();
    window->activateWindow();
    // Any phase but background passes, so the result does not depend on whether the window also
    // gets the focus.
    EXPECT_TRUE(until([&] { return content->phase() != ScenePhase::background; }));
    // The window has just left the background, so the phase found next comes from hiding it and is
    // not left over from the minimizing.
    window->hide();
    EXPECT_TRUE(until([&] { return content->phase() == ScenePhase::background; }))
        << "a hidden window too";
}

}  // namespace
}  // namespace ostrel::recorder
