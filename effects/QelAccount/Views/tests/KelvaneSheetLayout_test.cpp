// The sign-in and account sheets' geometry as a user meets it: the real views inside the real
// sheet of the launch gate (fitted by FittedSheet), and inside sheets of other widths. The
// content column is at most 560 points wide and centred; every tile of the more-apps section lies
// inside it; the scroll range is exactly what does not fit; the close button stays over the
// sheet's corner while the content scrolls. PNGs of each sheet go to the build tree.
#include <gtest/gtest.h>

#include <QDialog>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "FakeAccount.h"
#include "KelvaneAccountView.h"
#include "KelvaneMoreApps.h"
#include "KelvaneSheetChrome.h"
#include "KelvaneSignInControls.h"
#include "KelvaneSignInGate.h"
#include "KelvaneSignInView.h"
#include "MainTimers.h"
#include "ViewsTestSupport.h"

namespace ostrel::account {
namespace {

using testing::AccountWorld;
using testing::FakeAccount;

struct Sheets {
    Sheets() {
        testing::app();
        account.offer(true, true);
        account.app = "ostrel-recorder";
    }
    AccountWorld world;
    FakeAccount account{world};
    platform::ManualMainTimers clock;
};

QRect in(const QWidget* w, const QWidget* ancestor) {
    return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

template <class T>
T* childOf(QWidget& root) {
    for (QWidget* w : root.findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

// What a user checks in a sheet whose content is `scroll`'s, with `column` its content column and
// `section` its more-apps section.
void expectLaidOut(const KelvaneFittingScroll& scroll, const QWidget& column,
                   const KelvaneMoreApps& section, const std::string& where) {
    SCOPED_TRACE(where);
    const QWidget* page = scroll.widget();
    const int viewport = scroll.viewport()->width();
    // The column: all of the width up to 560 points, centred in it.
    const QRect c = in(&column, page);
    EXPECT_EQ(c.width(), std::min(viewport, kSheetColumnWidth));
    EXPECT_EQ(c.left(), (viewport - c.width()) / 2);
    EXPECT_EQ(page->width(), viewport);
    // The section: inside the column's insets, and every tile inside the section.
    const QRect s = in(&section, &column);
    EXPECT_EQ(s.left(), 24);
    EXPECT_EQ(s.width(), c.width() - 48);
    ASSERT_EQ(section.tiles().size(), 20u);
    for (const auto* tile : section.tiles()) {
        EXPECT_TRUE(section.rect().contains(tile->geometry()))
            << tile->app().name << " at " << tile->geometry().y() << " in a section "
            << section.height() << " high";
        EXPECT_TRUE(tile->isVisible()) << tile->app().name;
    }
    // The page is the content and no more: it ends 18 or 20 points (the column's bottom inset)
    // below the privacy link, and the scroll range is what does not fit.
    const auto* link = childOf<KelvanePrivacyLink>(const_cast<QWidget&>(column));
    ASSERT_NE(link, nullptr);
    const int below = page->height() - in(link, page).bottom() - 1;
    EXPECT_TRUE(below == 18 || below == 20) << below;
    EXPECT_EQ(scroll.verticalScrollBar()->maximum(),
              std::max(0, page->height() - scroll.viewport()->height()));
}

// Delivers every posted layout request and the sheet fitter's turns until nothing is left, so that
// the probes see the sheet as it settles, whatever the machine's load.
void settle() {
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void writeSheet(QWidget& sheet, const std::string& name) {
    testing::writePng(sheet.grab().toImage(), name);
}

TEST(KelvaneSheetLayout, TheSignInSheetInItsRealSheet) {
    Sheets v;
    auto* content = new QWidget;
    KelvaneSignInGate gate(content, "ostrel-recorder", "ostrel-test", Qt::AlignTop | Qt::AlignRight,
                           &v.account, &v.clock);
    gate.startUpdates = [] {};
    gate.resize(1000, 640);
    gate.show();
    gate.present();
    QDialog* sheet = gate.sheet();
    ASSERT_NE(sheet, nullptr);
    auto* view = dynamic_cast<KelvaneSignInView*>(gate.sheetContent());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    settle();

    // FittedSheet: the form width, and as tall as the content where the screen allows.
    EXPECT_EQ(sheet->width(), FittedSheet::kFormWidth);
    const int contentHeight = view->scroll()->widget()->heightForWidth(FittedSheet::kFormWidth);
    const int screen = sheet->screen()->availableGeometry().height();
    EXPECT_EQ(sheet->height(), std::min(contentHeight, screen))
        << "fitted " << FittedSheet::fittedHeight(*sheet);
    expectLaidOut(*view->scroll(), *view->column(), *view->moreApps(), "the sign-in sheet");
    writeSheet(*sheet, "sheet-signin.png");

    // Scrolled to the end, the close button stays over the sheet's top trailing corner.
    const QRect closeAtTop = in(view->closeButton(), sheet);
    EXPECT_EQ(closeAtTop.top(), 0);
    EXPECT_EQ(closeAtTop.right() + 1,
              sheet->width() - (view->scroll()->verticalScrollBar()->isVisible()
                                    ? view->scroll()->verticalScrollBar()->width()
                                    : 0));
    view->scroll()->verticalScrollBar()->setValue(view->scroll()->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_EQ(in(view->closeButton(), sheet), closeAtTop);
    EXPECT_TRUE(view->closeButton()->isVisible());
    writeSheet(*sheet, "sheet-signin-scrolled.png");

    // Opening the e-mail flow makes the content taller: the sheet and the page follow.
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    settle();
    expectLaidOut(*view->scroll(), *view->column(), *view->moreApps(), "the e-mail flow open");
}

TEST(KelvaneSheetLayout, TheAccountSheetInItsRealSheet) {
    Sheets v;
    v.account.sessionEnded = false;
    KelvaneAccountInfo r = testing::record("A");
    r.name = "Ann Example";
    r.email = "ann@example.com";
    r.manageUrl = "https://example.com/account";
    v.account.setAccount(r);
    auto* content = new QWidget;
    KelvaneSignInGate gate(content, "ostrel-recorder", "ostrel-test", Qt::AlignTop | Qt::AlignRight,
                           &v.account, &v.clock);
    gate.startUpdates = [] {};
    gate.resize(1000, 640);
    gate.show();
    gate.present();
    QDialog* sheet = gate.sheet();
    ASSERT_NE(sheet, nullptr);
    auto* view = dynamic_cast<KelvaneAccountView*>(gate.sheetContent());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    settle();
    EXPECT_EQ(sheet->width(), FittedSheet::kFormWidth);
    auto* scroll = childOf<KelvaneFittingScroll>(*view);
    auto* section = childOf<KelvaneMoreApps>(*view);
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(section, nullptr);
    const int screen = sheet->screen()->availableGeometry().height();
    EXPECT_EQ(sheet->height(),
              std::min(scroll->widget()->heightForWidth(FittedSheet::kFormWidth), screen));
    expectLaidOut(*scroll, *view->doneButton()->parentWidget(), *section, "the account sheet");
    EXPECT_EQ(view->doneButton()->width(), view->doneButton()->parentWidget()->width() - 48)
        << "as wide as the column";
    writeSheet(*sheet, "sheet-account.png");
}

// Sheets of other widths: a narrow one scrolls, a wide one keeps the column at 560 points.
TEST(KelvaneSheetLayout, TheColumnAtEachSheetWidth) {
    for (const int width : {400, 540, 800}) {
        Sheets v;
        QDialog sheet;
        auto* layout = new QVBoxLayout(&sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new KelvaneSignInView(
            v.account, [] {}, &sheet, &v.clock);
        layout->addWidget(view);
        sheet.resize(width, 600);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        settle();
        expectLaidOut(*view->scroll(), *view->column(), *view->moreApps(),
                      "a sheet " + std::to_string(width) + " wide");
        EXPECT_TRUE(view->scroll()->scrolls()) << "600 points are too few for it all";
        writeSheet(sheet, "sheet-signin-" + std::to_string(width) + ".png");

        // Tall enough for everything: nothing scrolls, and nothing is blank below the content.
        sheet.resize(width, view->scroll()->widget()->heightForWidth(width) + 100);
        settle();
        EXPECT_FALSE(view->scroll()->scrolls());
        EXPECT_EQ(view->scroll()->widget()->height(),
                  view->scroll()->widget()->heightForWidth(width));
    }
}

}  // namespace
}  // namespace ostrel::account
