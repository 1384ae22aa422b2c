// The recorder plug-in's view, as the host shows it, on a private X server: a right click on a
// take's row (through the X server), "Delete…" in the real menu, "Delete" in the real alert, and
// the take's folder is gone from the shared folder; "Cancel" keeps it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "AudioUnitViewController.h"
#include "PanelFrame.h"
#include "QelNanoVGView.h"
#include "QtMainQueue.h"
#include "QtTestApp.h"
#include "QtWaitFor.h"
#include "RecorderAudioUnit.h"
#include "RecorderFolders.h"
#include "RecorderPanel.h"
#include "RecorderPanelScene.h"
#include "RecorderPluginHost.h"
#include "ScopedEnv.h"
#include "TakeFixtures.h"
#include "TempDir.h"
#include "XTestDialog.h"
#include "XTestPointer.h"

namespace ostrel::recorder {
namespace {

namespace fs = std::filesystem;

bool until(const std::function<bool()>& done, int ms = 5000) {
    return ostrel::testing::qtWaitFor(done, ms);
}

// Searches the live top-level widgets anew on each call, so no dialog pointer outlives its dialog
// here. A hidden dialog does not count: null also means "closed", which the Cancel step below
// waits for.
QDialog* visibleDialog(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title)
            return d;
    return nullptr;
}

TEST(RecorderPluginTakeMenu, DeleteFromTheRealMenuRemovesTheTakeOnlyWhenConfirmed) {
    ostrel::testing::qtTestApp<QApplication>();
    ostrel::testing::TempDir dir("ostrel-plugin-take-menu");
    // Set before groupRecordingsDirectory() and the controller are used, so that both work in the
    // temporary folder. Declared after `dir`, they are also undone before it goes.
    const ostrel::testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    const ostrel::testing::ScopedEnv home("HOME", (dir / "home").c_str());
    platform::ScopedQtMainQueue queue;
    const fs::path shared = *groupRecordingsDirectory();
    const fs::path folder = test::writeTake(shared, "Earlier Take", 1.7e9);

    XTestPointer pointer;
    ASSERT_TRUE(pointer.ok());
    auto controller = std::make_unique<AudioUnitViewController>();
    controller->setAudioUnit(std::make_shared<RecorderAudioUnit>());
    QWidget* view = controller->view();
    view->resize(1200, 520);  // the record view and the list side by side
    controller->viewWillAppear();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    controller->viewDidAppear();
    // The cast is unchecked: it relies on the scene's panel being a RecorderPanel. The pointer is
    // used by pick() until the controller is reset.
    auto* panel = static_cast<app::panels::recorder::RecorderPanel*>(
        app::panels::PanelFrame::from(controller->scene()->panel()));
    // Both conditions are needed: the library can list the take before the panel has a row for it,
    // and pick() calls front(), which needs a non-empty rowHits.
    ASSERT_TRUE(until([&] {
        return controller->host()->library().takes().size() == 1 && !panel->rowHits.empty();
    })) << "the shared take is listed";

    // Returns false when no menu pops up within until()'s 5 seconds or when no action's text
    // equals `item` exactly, ellipsis included.
    auto pick = [&](const QString& item) -> bool {
        const auto& hit = panel->rowHits.front();
        const QelPoint origin = controller->scene()->panelOrigin();
        // The row's centre is scaled first and shifted by the unscaled origin after: x 10, width
        // 100, factor 2 and origin 5 give (10 + 50) * 2 + 5 = 125 in the view, which mapToGlobal
        // turns into a screen position.
        const QPoint at = controller->nanoView()->mapToGlobal(
            QPointF((hit.rect.x + hit.rect.w / 2) * panel->pointFactor + origin.x,
                    (hit.rect.y + hit.rect.h / 2) * panel->pointFactor + origin.y)
                .toPoint());
        pointer.move(at.x(), at.y());
        QTest::qWait(50);
        // X button 3 is the right button, 1 the left.
        pointer.click(3);
        QMenu* menu = nullptr;
        if (!until([&] {
                return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr;
            }))
            return false;
        QTest::qWait(100);
        for (QAction* a : menu->actions())
            if (a->text() == item) {
                // actionGeometry is relative to the menu, so the menu does the mapping, not the
                // view.
                const QPoint target = menu->mapToGlobal(menu->actionGeometry(a).center());
                pointer.move(target.x(), target.y());
                QTest::qWait(50);
                pointer.click(1);
                return true;
            }
        return false;
    };
    auto press = [&](QDialog* dialog, const QString& title) {
        pressButton(pointer, dialog, title);
    };
    const QString title = "Delete \u00ABEarlier Take\u00BB?";

    ASSERT_TRUE(pick("Delete…")) << "the take menu opened with its Delete item";
    QDialog* alert = nullptr;
    ASSERT_TRUE(until([&] { return (alert = visibleDialog(title)) != nullptr; }))
        << "the delete alert opened";
    press(alert, "Cancel");
    // Without this wait the folder check could pass before Cancel had been handled, and the next
    // search could find the old alert.
    ASSERT_TRUE(until([&] { return !visibleDialog(title); }));
    EXPECT_TRUE(fs::exists(folder)) << "Cancel keeps the take";

    ASSERT_TRUE(pick("Delete…"));
    ASSERT_TRUE(until([&] { return (alert = visibleDialog(title)) != nullptr; }));
    press(alert, "Delete");
    // The folder and the list are waited for separately, so neither has to change first. A failure
    // here still lets the teardown below run.
    EXPECT_TRUE(until([&] { return !fs::exists(folder); })) << "Delete removes the take's folder";
    EXPECT_TRUE(until([&] { return controller->host()->library().takes().empty(); }));

    controller->viewDidDisappear();
    controller.reset();
}

}  // namespace
}  // namespace ostrel::recorder
