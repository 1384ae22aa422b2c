// The take menu in the real window on a private X server, used as a person uses it: a right click
// on a take's row (through the X server), a click on an item of the real menu, the real alert's
// buttons, and what is on disk afterwards: the sidecar starred, the take renamed, the folder gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "ContentView.h"
#include "FakeKeychain.h"
#include "KelvaneAccount.h"
#include "PanelFrame.h"
#include "QelNanoVGView.h"
#include "QtMainQueue.h"
#include "QtRecorderPresenter.h"
#include "QtTestApp.h"
#include "QtWaitFor.h"
#include "RecorderModel.h"
#include "RecorderPanel.h"
#include "RecorderPanelContainer.h"
#include "RecorderPanelScene.h"
#include "RecorderWindowFixture.h"
#include "TakeFixtures.h"
#include "TakeMeta.h"
#include "TempDir.h"
#include "UserDefaults.h"
#include "XTestDialog.h"
#include "XTestPointer.h"

namespace ostrel::recorder {
namespace {

namespace fs = std::filesystem;

// The bool tells whether `done` came to hold within `ms`, so callers wrap it in ASSERT_TRUE or
// EXPECT_TRUE wherever a timeout must fail the test.
bool until(const std::function<bool()>& done, int ms = 5000) {
    return ostrel::testing::qtWaitFor(done, ms);
}

// Each test starts with two takes on disk and a shown window that lists them. `pick` finds a row
// through the panel's own hit rectangles and drives the menu with the X pointer; `alert` and
// `press` then handle the dialog a menu item may open. The tests judge the result by the files and
// by the model's library.
class TakeMenuWindow : public RecorderWindowFixture {
protected:
    static void SetUpTestSuite() { startApplication("OstrelRecorderTest"); }

    TakeMenuWindow() : RecorderWindowFixture("ostrel-take-menu") {}

    std::unique_ptr<QMainWindow> window;
    // The window owns this widget once it is the central widget, so the pointer is valid only
    // until `window` is reset.
    ContentView* content = nullptr;
    XTestPointer pointer;

    void SetUp() override {
        RecorderWindowFixture::SetUp();
        // The takes are written before the model is built over the same folder. The tests count on
        // the list running from newest to oldest: index 0 is "Newer Take" (1.8e9), index 1 is
        // "Older Take" (1.7e9).
        test::writeTake(dir / "Recordings", "Older Take", 1.7e9);
        test::writeTake(dir / "Recordings", "Newer Take", 1.8e9);
        model = std::make_shared<RecorderModel>(modelEnvironment());
        window = std::make_unique<QMainWindow>();
        content = new ContentView(model, account.get());
        window->setCentralWidget(content);
        window->resize(1200, 620);  // wide enough for the record view and the list side by side
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(pointer.ok()) << "no XTest on the display";
        // Both conditions matter: the library may know the takes before the panel has drawn them,
        // and `rowOnScreen` can find a row only once `rowHits` is filled.
        ASSERT_TRUE(until([&] {
            return model->library().takes().size() == 2 && !panel()->rowHits.empty();
        })) << "the list shows the two takes";
    }
    void TearDown() override {
        // A test that stopped early, for instance because `pick` found no such item, can leave its
        // menu open, so it is closed before the window goes.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        // The content view was built on the model and a raw account pointer, so the window has to
        // go before the base class resets the model.
        window.reset();
        RecorderWindowFixture::TearDown();
    }

    // The cast is unchecked: it relies on the scene holding a RecorderPanel, and on `content`
    // having been set by SetUp.
    app::panels::recorder::RecorderPanel* panel() const {
        return static_cast<app::panels::recorder::RecorderPanel*>(
            app::panels::PanelFrame::from(content->panel()->scene()->panel()));
    }
    // The middle of the list row of take `index` on the screen.
    std::optional<QPoint> rowOnScreen(int index) const {
        const auto* p = panel();
        for (const auto& hit : p->rowHits) {
            if (hit.index != index) continue;
            const QelPoint origin = content->panel()->scene()->panelOrigin();
            // Hit rectangles are in the panel's own units: the centre is scaled by `pointFactor`,
            // then shifted by the panel's origin in the view. With x = 10, w = 200, a factor of
            // 0.5 and an origin of 20, the view's x is (10 + 100) * 0.5 + 20 = 70.
            const QPointF inView((hit.rect.x + hit.rect.w / 2) * p->pointFactor + origin.x,
                                 (hit.rect.y + hit.rect.h / 2) * p->pointFactor + origin.y);
            return content->panel()->nanoView()->mapToGlobal(inView.toPoint());
        }
        return std::nullopt;
    }
    // Right-clicks the take's row and picks `item` in the menu that opens; the menu's item texts.
    QStringList pick(int index, const QString& item) {
        const auto at = rowOnScreen(index);
        if (!at) {
            ADD_FAILURE() << "no row for take " << index;
            return {};
        }
        // The short wait after the move lets the window process the motion before the button press
        // arrives.
        pointer.move(at->x(), at->y());
        QTest::qWait(50);
        // Button 3 is the right button in X, button 1 the left.
        pointer.click(3);
        QMenu* menu = nullptr;
        if (!until([&] {
                // The cast gives null for a popup that is not a QMenu, so the wait goes on until a
                // real menu is up.
                return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr;
            })) {
            ADD_FAILURE() << "no menu opened";
            return {};
        }
        QTest::qWait(100);
        // Each pick writes the same file, so the picture left at the end is that of the last menu
        // opened.
        fs::create_directories(OSTREL_WINDOW_PNG_DIR);
        menu->grab().save(QString::fromStdString(
            (fs::path(OSTREL_WINDOW_PNG_DIR) / "recorder-take-menu.png").string()));
        QStringList texts;
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            // Brackets set a separator's text apart from an item's, so the take's name as a
            // heading reads "[Older Take]" in the returned list.
            texts << (a->isSeparator() ? "[" + a->text() + "]" : a->text());
            if (a->text() == item) chosen = a;
        }
        if (!chosen) {
            ADD_FAILURE() << "no item " << item.toStdString() << " in "
                          << texts.join(", ").toStdString();
            return texts;
        }
        // `actionGeometry` is in the menu's coordinates, while the pointer needs screen
        // coordinates.
        const QPoint target = menu->mapToGlobal(menu->actionGeometry(chosen).center());
        pointer.move(target.x(), target.y());
        QTest::qWait(50);
        pointer.click(1);
        // Waiting for the menu to close keeps a following `pick` from taking this old popup for
        // its own.
        until([] { return QApplication::activePopupWidget() == nullptr; });
        return texts;
    }
    // `d` keeps what the last poll saw, so after a timeout the result is null or a dialog that is
    // not yet visible. Callers check for null before using it.
    QDialog* alert() {
        QDialog* d = nullptr;
        until([&] { return (d = content->panel()->presenter().current()) && d->isVisible(); });
        return d;
    }
    void press(QDialog* dialog, const QString& title) {
        if (!pressButton(pointer, dialog, title))
            ADD_FAILURE() << "no button " << title.toStdString();
    }
    // Tests take the path before they act, because a deleted or renamed take can no longer be
    // looked up by its old index or folder.
    fs::path folderOf(int index) const {
        return model->library().takes().at(size_t(index))->folder();
    }
};

TEST_F(TakeMenuWindow, StarFromTheMenuStarsTheSidecarAndItsNameHeadsTheMenu) {
    const fs::path folder = folderOf(1);
    ASSERT_EQ(model->library().takes()[1]->meta.name, "Older Take");
    const QStringList texts = pick(1, "Star");
    // `pick` returns an empty list when no row or no menu was found, and `front()` below needs at
    // least one entry.
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.front(), "[Older Take]")
        << "the take's name heads the menu: " << texts.join(", ").toStdString();
    EXPECT_TRUE(texts.contains("Show in File Manager")) << texts.join(", ").toStdString();
    // The sidecar is read afresh on each poll, so this proves what is on disk and not just what
    // the model holds.
    ASSERT_TRUE(until([&] {
        const auto meta = readTakeMeta(folder.string());
        return meta && meta->starred;
    })) << "the sidecar is starred";
    // A new menu of the same take offers to take the star away.
    EXPECT_TRUE(pick(1, "Remove Star").contains("Remove Star"));
    EXPECT_TRUE(until([&] {
        const auto meta = readTakeMeta(folder.string());
        // A sidecar that cannot be read does not count as unstarred: `meta` must be there and its
        // star off.
        return meta && !meta->starred;
    }));
}

TEST_F(TakeMenuWindow, RenameFromTheMenuRenamesTheTakeOnDisk) {
    pick(0, "Rename…");
    QDialog* dialog = alert();
    ASSERT_NE(dialog, nullptr) << "the rename alert opened";
    auto* field = dialog->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    // The field opens with the take's current name, which also confirms that row 0 was the one
    // clicked.
    EXPECT_EQ(field->text(), "Newer Take");
    field->setText("Kitchen Demo");
    press(dialog, "Rename");
    ASSERT_TRUE(until([&] {
        const auto& takes = model->library().takes();
        return std::any_of(takes.begin(), takes.end(),
                           [](const RecordedTakeRef& t) { return t->meta.name == "Kitchen Demo"; });
    })) << "the library lists the new name";
    // The rename moves the folder as well as changing the listed name: the sidecar is found under
    // the new name and the old folder is gone.
    EXPECT_TRUE(fs::exists(dir / "Recordings" / "Kitchen Demo" / ".take.json"));
    EXPECT_FALSE(fs::exists(dir / "Recordings" / "Newer Take"));
}

TEST_F(TakeMenuWindow, DeleteFromTheMenuRemovesTheTakeOnlyWhenConfirmed) {
    const fs::path folder = folderOf(0);
    pick(0, "Delete…");
    QDialog* dialog = alert();
    ASSERT_NE(dialog, nullptr) << "the delete alert opened";
    EXPECT_EQ(dialog->windowTitle(), "Delete \u00ABNewer Take\u00BB?");
    press(dialog, "Cancel");
    // There is no event to wait for when nothing should happen, so a fixed pause gives a wrongly
    // started deletion time to show.
    QTest::qWait(200);
    EXPECT_TRUE(fs::exists(folder)) << "Cancel keeps the take";

    pick(0, "Delete…");
    dialog = alert();
    ASSERT_NE(dialog, nullptr);
    press(dialog, "Delete");
    ASSERT_TRUE(until([&] { return !fs::exists(folder); })) << "Delete removes the folder";
    // The folder going is not enough: the library must drop from two takes to one as well.
    EXPECT_TRUE(until([&] { return model->library().takes().size() == 1; }));
}

}  // namespace
}  // namespace ostrel::recorder
