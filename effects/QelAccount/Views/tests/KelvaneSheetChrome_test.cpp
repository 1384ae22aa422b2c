// The sheet chrome under the offscreen platform: the privacy link, the close button and its
// Escape key on a sheet that refuses to be dismissed, the fitting scroll, the fitted sheet and
// the window reader.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "KelvaneFonts.h"
#include "KelvaneSheetChrome.h"
#include "KelvaneSignInControls.h"
#include "RecordingCanvas.h"
#include "ViewsTestSupport.h"

namespace ostrel::account {
namespace {

using testing::CanvasCommand;
using testing::recorded;
using Op = CanvasCommand::Op;

// A block of a fixed height, standing for a sheet's content.
QWidget* block(int height) {
    // The widget has no parent; the layout it is added to places it in the sheet, which then owns
    // it. The fixed height lets the tests predict totals by adding up blocks.
    auto* w = new QWidget;
    w->setFixedHeight(height);
    w->setMinimumWidth(10);
    return w;
}

TEST(KelvanePrivacyLink, FillsItsColumnAndOpensItsAddress) {
    testing::app();
    std::vector<QUrl> opened;
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* link = new KelvanePrivacyLink(QUrl("https://www.example.com/privacy/"), [&](const QUrl& u) { opened.push_back(u); });
    layout->addWidget(link);
    column.resize(400, 100);
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
    EXPECT_EQ(link->width(), 400 - layout->contentsMargins().left() - layout->contentsMargins().right());

    // The title is what opens the address; the empty width beside it and the inset above it do not.
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, link->height() / 2));
    // Each click misses in one direction only. The first is at mid-height but far left of the
    // title; this one is on the middle column but at height 1, above the text that starts at 4.
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(link->width() / 2, 1));
    EXPECT_TRUE(opened.empty());
    // The target comes from the link's own titleRect, so the test does not depend on how wide the
    // font makes the title.
    QTest::mouseClick(link, Qt::LeftButton, {}, link->titleRect().center().toPoint());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://www.example.com/privacy/"));

    const auto canvas = recorded([&](Canvas& c) { link->draw(c, link->size()); });
    const auto texts = canvas.all(Op::text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Privacy Policy");
    EXPECT_NEAR(Font::points(texts[0].font), 11, 1e-6);
    EXPECT_EQ(texts[0].font.weight(), QFont::Normal);
    EXPECT_EQ(texts[0].color, secondaryColor(link->palette()));
    EXPECT_DOUBLE_EQ(texts[0].shape.rect.top(), 4);
    EXPECT_EQ(texts[0].alignment & Qt::AlignHCenter, Qt::AlignHCenter);
}

TEST(KelvaneCloseButton, DrawsTheDiscCrossAndShadowInItsFrame) {
    testing::app();
    KelvaneCloseButton button([] {});
    // The 56-point frame holds a 44-point pressable area with an inset of 6 on each side. The disc
    // may be no wider than that area and shares its centre at 28, 28.
    EXPECT_EQ(button.sizeHint(), QSize(56, 56));
    EXPECT_EQ(button.accessibleName(), "Close");
    const auto canvas = recorded([&](Canvas& c) { button.draw(c, {56, 56}); });
    const auto shadow = canvas.all(Op::shadow);
    ASSERT_EQ(shadow.size(), 1u);
    EXPECT_EQ(shadow[0].p0, QPointF(0, 1));
    EXPECT_DOUBLE_EQ(shadow[0].width, 2);
    EXPECT_NEAR(shadow[0].color.alphaF(), 0.25, 0.01);
    const auto disc = canvas.all(Op::fill);
    ASSERT_EQ(disc.size(), 1u);
    EXPECT_EQ(disc[0].shape.rect.center(), QPointF(28, 28));
    EXPECT_NEAR(disc[0].color.alphaF(), 0.92, 0.01);
    EXPECT_LE(disc[0].shape.rect.width(), 44);
    const auto cross = canvas.all(Op::stroke);
    ASSERT_EQ(cross.size(), 1u);
    // QColor::rgb() leaves the transparency out, so this line compares the colour alone and the
    // next one checks the alpha.
    EXPECT_EQ(cross[0].color.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(cross[0].color.alphaF(), 0.75, 0.01);
}

// A sheet that refuses interactive dismissal: Escape and the window's close do nothing.
class RefusingSheet final : public QDialog {
public:
    // QDialog sends both Escape and a window close through reject(), so an empty override makes
    // both ineffective. done() does not pass through reject(), which is how the close button still
    // ends the sheet.
    void reject() override {}
};

TEST(KelvaneCloseButton, ClickAndEscapeCloseASheetThatRefusesDismissal) {
    testing::app();
    // The run without the button is the control: it proves that the sheet really ignores Escape,
    // so the closing in the second run is the button's doing.
    for (bool withButton : {false, true}) {
        SCOPED_TRACE(withButton);
        RefusingSheet sheet;
        int closes = 0;
        auto* layout = new QVBoxLayout(&sheet);
        auto* field = new QLineEdit;
        layout->addWidget(field);
        if (withButton) layout->addWidget(new KelvaneCloseButton([&] {
            ++closes;
            sheet.done(QDialog::Accepted);
        }));
        sheet.show();
        // The window has to be active and not merely visible, or the field would not receive the
        // focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        field->setFocus();
        // The key goes to the text field, not to the button. The button has to react to Escape
        // wherever the focus is in its sheet.
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_EQ(sheet.isVisible(), !withButton);
        EXPECT_EQ(closes, withButton ? 1 : 0);
    }

    int clicks = 0;
    KelvaneCloseButton button([&] { ++clicks; });
    button.resize(button.sizeHint());
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(2, 2));  // the inset: outside the button
    EXPECT_EQ(clicks, 0);
    // The pressable area starts at 6, so 7, 7 is just inside it. That point is about 29.7 from the
    // centre while the disc's radius is at most 22, so the whole square counts and not only the
    // visible disc.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(7, 7));  // the 44-point frame's corner, off the disc
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(28, 28));
    EXPECT_EQ(clicks, 2);
}

TEST(KelvaneFittingScroll, ShortContentStandsStillAndTallContentScrolls) {
    testing::app();
    // The sheet is 500 high: 120 fits with room to spare and 900 does not, which covers both
    // behaviours with the same layout.
    for (int contentHeight : {120, 900}) {
        SCOPED_TRACE(contentHeight);
        QWidget sheet;
        auto* layout = new QVBoxLayout(&sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* content = new QWidget;
        auto* inner = new QVBoxLayout(content);
        inner->setContentsMargins(0, 0, 0, 0);
        auto* top = block(contentHeight);
        inner->addWidget(top);
        auto* scroll = new KelvaneFittingScroll(content);
        layout->addWidget(scroll);
        sheet.resize(400, 500);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        const bool tall = contentHeight > 500;
        EXPECT_EQ(scroll->scrolls(), tall);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), tall);
        EXPECT_EQ(top->mapTo(&sheet, QPoint(0, 0)).y(), 0) << "aligned to the top";
        if (tall) {
            // The scroll range is the part of the content that does not fit, so 900 in a 500-high
            // viewport leaves 400. The value 200 set next lies within it and is not clamped.
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), contentHeight - scroll->viewport()->height());
            scroll->verticalScrollBar()->setValue(200);
            EXPECT_EQ(top->mapTo(&sheet, QPoint(0, 0)).y(), -200);
        }
        // The preferred height is that of the content even when the sheet is shorter, 900 in the
        // tall case. A sheet that sizes itself to its content needs this, since a scroll area's
        // usual hint says little about what it holds.
        EXPECT_EQ(scroll->sizeHint().height(), contentHeight);
    }
}

TEST(FittedSheet, IsAsTallAsItsContentAtTheFormWidthAndFollowsIt) {
    testing::app();
    QDialog sheet;
    auto* layout = new QVBoxLayout(&sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(block(120));
    layout->addWidget(block(200));
    // Margins and spacing are zero, so the expected height is just 120 + 200 = 320. The size is
    // set up before the sheet is shown, so it opens at that height.
    FittedSheet::apply(sheet);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(sheet.width(), FittedSheet::kFormWidth);
    EXPECT_EQ(sheet.height(), 320);

    // Content added to an open sheet makes it grow to 320 + 80 = 400. The new layout is handled by
    // the event loop, so the height is waited for and not read at once.
    layout->addWidget(block(80));
    EXPECT_TRUE(testing::waitFor([&] { return sheet.height() == 400; })) << sheet.height();
    EXPECT_EQ(sheet.width(), FittedSheet::kFormWidth);
}

TEST(WindowReader, ReportsEachMoveToAnotherWindowAndNullWhenItLeaves) {
    testing::app();
    std::vector<QWidget*> reports;
    QWidget first, second;
    auto* holder = new QWidget(&first);
    auto* reader = new WindowReader([&](QWidget* w) { reports.push_back(w); }, holder);
    EXPECT_TRUE(reports.empty()) << "reported on the next turn, not from inside the change";
    // currentWindow() is already right while the report is still pending. Code that needs the
    // window at once can ask for it without waiting for the callback.
    EXPECT_EQ(reader->currentWindow(), &first);
    ASSERT_TRUE(testing::waitFor([&] { return reports.size() == 1; }));
    EXPECT_EQ(reports[0], &first);

    // The reader's own parent stays the same; only its ancestor moves. It therefore has to watch
    // the chain of parents above it and not just itself.
    holder->setParent(&second);  // an ancestor moves; the reader goes with it
    EXPECT_EQ(reports.size(), 1u);
    ASSERT_TRUE(testing::waitFor([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports[1], &second);

    // Without a parent the reader is formally a window of its own, but it reports null and not
    // itself. It also leaves the holder's ownership here, so the test has to delete it.
    reader->setParent(nullptr);
    ASSERT_TRUE(testing::waitFor([&] { return reports.size() == 3; }));
    EXPECT_EQ(reports[2], nullptr);
    delete reader;
    // The wait gives a report queued around the deletion time to show up; none may arrive once the
    // reader is gone.
    QTest::qWait(20);
    EXPECT_EQ(reports.size(), 3u);
}

}  // namespace
}  // namespace ostrel::account
