// The chat sheet under Qt's offscreen platform: keys, opening and closing through isPresented,
// the buttons of each message, the list's scrolling, the menu command, and a picture of the sheet
// (support_sheet.png beside the test in the build tree).
#include "OstrelSupportSheet.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <functional>
#include <memory>

#include "OstrelSupportChatView.h"
#include "QtTestApp.h"
#include "SupportFixture.h"
#include "TestAccount.h"

namespace ostrel::support {
namespace {

using State = OstrelSupportMessage::State;
using testing::HeldTransport;
using testing::SupportWorld;
using testing::TestAccount;

// Runs the Qt event loop in 5 ms slices until done() holds or the time is up. A condition that
// holds already returns without turning the loop, and the last call to done() lets a change made
// in the final slice still count.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) QTest::qWait(5);
    return done();
}

// A window with the sheet installed over it, on a service of the test's world.
struct SheetWorld {
    explicit SheetWorld(net::HttpTransport* transport = nullptr, const char* history = nullptr) {
        // The service loads the stored conversation while it is constructed, so the history has to
        // be in the defaults before the next line.
        if (history) world.defaults.setString("OstrelSupport.history", history);
        support = std::make_unique<OstrelSupport>(world.environment(transport));
        window.resize(800, 700);
        window.show();
        sheet = new OstrelSupportSheet(&window, *support, &account.model);
    }
    // Opens the sheet through the service's flag, the way the program does, and never by a call on
    // the sheet. EXPECT is used because ASSERT cannot stand in a function that returns a value, so
    // callers check the returned pointer themselves.
    OstrelSupportChatView* open() {
        support->setPresented(true);
        EXPECT_TRUE(sheet->dialog() && QTest::qWaitForWindowActive(sheet->dialog()));
        return sheet->chat();
    }
    // Looked up afresh on each call, because a change of a message's state can remove the button.
    QList<QPushButton*> retryButtons() const {
        return sheet->dialog()->findChildren<QPushButton*>(QStringLiteral("retry"));
    }
    // The texts of the status labels in the order findChildren gives them. Tests with several
    // messages read entry 0 as the first message's line.
    std::vector<QString> statusTexts() const {
        std::vector<QString> texts;
        for (auto* l : sheet->dialog()->findChildren<QLabel*>(QStringLiteral("status"))) texts.push_back(l->text());
        return texts;
    }

    QApplication& application = ostrel::testing::qtTestApp<QApplication>();  // before any widget
    SupportWorld world;
    TestAccount account{world};
    std::unique_ptr<OstrelSupport> support;
    // Members are destroyed in reverse order, so the window and its child sheet go first, while
    // the service and the account model that the sheet was given still exist. Moving the window
    // above them would turn that round.
    QWidget window;
    OstrelSupportSheet* sheet = nullptr;  // a child of the window
};

TEST(OstrelSupportSheet, CtrlReturnSendsAndEmptiesTheField) {
    SheetWorld w;
    OstrelSupportChatView* chat = w.open();
    ASSERT_TRUE(chat);
    EXPECT_EQ(w.sheet->dialog()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(w.sheet->dialog()->parentWidget(), &w.window);
    QPlainTextEdit* field = chat->field();
    EXPECT_EQ(field->placeholderText(), "Message");
    EXPECT_FALSE(chat->sendButton()->isEnabled());

    // Blanks only: Send stays disabled and Ctrl+Return does nothing.
    QTest::keyClicks(field, "  ");
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(chat->sendButton()->isEnabled());
    EXPECT_TRUE(w.support->messages().empty());
    EXPECT_EQ(field->toPlainText(), "  ");

    // Return makes a new line and the field grows, up to six lines.
    const int oneLine = field->height();
    // The two blanks typed above are still in the field, so the draft now begins with them. The
    // text check after sending shows that they were trimmed.
    QTest::keyClicks(field, "The meter");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, "sticks.");
    // The new height may only arrive with a later turn of the event loop, hence the wait instead
    // of a direct check.
    EXPECT_TRUE(waitFor([&] { return field->height() > oneLine; }));
    const int twoLines = field->height();
    // Two lines plus eight more make ten, well past the limit of six. The "x" typed next ends the
    // draft with a visible character, so trimming cannot remove the empty lines before it.
    for (int i = 0; i < 8; ++i) QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, "x");
    EXPECT_TRUE(waitFor([&] { return field->height() > twoLines; }));
    // One line step is twoLines - oneLine. Six lines are one line and five more steps, so the
    // ten-line draft must stop exactly there.
    EXPECT_EQ(field->height() - oneLine, 5 * (twoLines - oneLine));
    EXPECT_TRUE(chat->sendButton()->isEnabled());

    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(w.support->messages().size(), 1u);
    // The first 21 characters are "The meter" (9), a line break, "sticks." (7) and four more line
    // breaks. Blanks at the start are gone, while line breaks inside the message are kept.
    EXPECT_EQ(w.support->messages()[0].text.substr(0, 21), "The meter\nsticks.\n\n\n\n");
    EXPECT_EQ(field->toPlainText(), "");
    EXPECT_FALSE(chat->sendButton()->isEnabled());
    EXPECT_TRUE(waitFor([&] { return field->height() == oneLine; }));
    EXPECT_EQ(w.statusTexts(), std::vector<QString>{"Sending\u2026"});

    // Ctrl+Enter (the keypad's) as well, and the Send button.
    QTest::keyClicks(field, "second");
    // The keypad's Enter has its own key code and carries KeypadModifier as well, so a comparison
    // with Key_Return or with Ctrl as the sole modifier would miss it.
    QTest::keyClick(field, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    QTest::keyClicks(field, "third");
    QTest::mouseClick(chat->sendButton(), Qt::LeftButton);
    ASSERT_EQ(w.support->messages().size(), 3u);
    EXPECT_EQ(w.support->messages()[1].text, "second");
    EXPECT_EQ(w.support->messages()[2].text, "third");
    EXPECT_TRUE(w.world.deliver(*w.support, w.support->messages()[2].id));
}

TEST(OstrelSupportSheet, EscapeClosesAndResetsIsPresented) {
    SheetWorld w;
    OstrelSupportChatView* chat = w.open();
    ASSERT_TRUE(chat);
    QTest::keyClicks(chat->field(), "unsent words");
    // A QPointer becomes null when its object is destroyed, which tells a deleted dialog from one
    // that is merely hidden.
    QPointer<QDialog> dialog = w.sheet->dialog();
    QTest::keyClick(chat->field(), Qt::Key_Escape);
    // The flag must be down as soon as the key is handled. The dialog itself may be deleted in a
    // later turn of the event loop, so that check waits.
    EXPECT_FALSE(w.support->isPresented());
    EXPECT_TRUE(waitFor([&] { return dialog.isNull(); }));  // gone, not just hidden
    EXPECT_EQ(w.sheet->dialog(), nullptr);
    EXPECT_TRUE(w.support->messages().empty());

    // Opened again: a fresh, empty draft.
    chat = w.open();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->field()->toPlainText(), "");
}

TEST(OstrelSupportSheet, DoneTheWindowManagerAndTheFlagCloseIt) {
    SheetWorld w;
    ASSERT_TRUE(w.open());
    QTest::mouseClick(w.sheet->chat()->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(w.support->isPresented());
    // dialog() must be null straight after the click, without a turn of the event loop, so that
    // the next open() cannot meet the old dialog.
    EXPECT_EQ(w.sheet->dialog(), nullptr);

    ASSERT_TRUE(w.open());
    w.sheet->dialog()->close();  // as the window manager's close button
    EXPECT_FALSE(w.support->isPresented());

    ASSERT_TRUE(w.open());
    w.support->setPresented(false);  // from elsewhere in the program
    EXPECT_EQ(w.sheet->dialog(), nullptr);
    w.support->setPresented(false);  // no sheet, nothing to do
    EXPECT_EQ(w.sheet->dialog(), nullptr);
}

TEST(OstrelSupportSheet, FailedMessagesOfferRetryAndClearKeepsWhatIsSending) {
    HeldTransport held;
    SheetWorld w(&held, R"([{"id":1700000000000,"text":"lost","state":"failed","error":"Not sent: no answer from the server."},
                            {"id":1700000000001,"text":"arrived","state":"sent","ticket":"T-5"}])");
    OstrelSupportChatView* chat = w.open();
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->clearButton()->isVisible());
    // One message failed and the other arrived, so a single retry button shows that sent messages
    // have none.
    ASSERT_EQ(w.retryButtons().size(), 1u);
    EXPECT_EQ(w.statusTexts()[0], "Not sent: no answer from the server.");

    QTest::mouseClick(w.retryButtons()[0], Qt::LeftButton);
    EXPECT_TRUE(w.retryButtons().empty());
    EXPECT_EQ(w.statusTexts()[0], "Sending\u2026");
    // The held transport keeps the request unanswered, which leaves the message sending while
    // Clear is pressed below.
    EXPECT_EQ(held.held.size(), 1u);

    QTest::mouseClick(chat->clearButton(), Qt::LeftButton);
    ASSERT_EQ(w.support->messages().size(), 1u);
    EXPECT_EQ(w.support->messages()[0].text, "lost");
    // What remains is still sending, so there is nothing left that Clear could remove and its
    // button goes.
    EXPECT_FALSE(chat->clearButton()->isVisible());
}

TEST(OstrelSupportSheet, IntroFollowsTheSignIn) {
    SheetWorld w;
    OstrelSupportChatView* chat = w.open();
    ASSERT_TRUE(chat);
    auto introShown = [&](bool signedIn) {
        const auto expected = QString::fromStdString(OstrelSupportChatModel::intro(signedIn));
        for (auto* l : chat->findChildren<QLabel*>())
            if (l->text() == expected) return true;
        return false;
    };
    EXPECT_TRUE(introShown(false));
    EXPECT_FALSE(chat->clearButton()->isVisible());  // an empty conversation
    // The sheet stays open across the sign-in, so the new introduction has to replace the old one
    // in place.
    w.account.signIn("ana@example.com");
    EXPECT_TRUE(introShown(true));
}

TEST(OstrelSupportSheet, ListOpensAtTheBottomAndFollowsNewMessages) {
    std::string history = "[";
    for (int i = 0; i < 30; ++i)
        history += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(1700000000000 + i) +
                   R"(,"text":"message )" + std::to_string(i) + R"(","state":"sent"})";
    history += "]";
    HeldTransport held;
    SheetWorld w(&held, history.c_str());
    // A busy machine: the turns of the event loop that lay the rows out come a second late.
    OstrelSupportChatView* chat = w.open();
    ASSERT_TRUE(chat);
    // msleep blocks the thread without running the event loop, so pending layout work stays
    // queued. A scroll to the bottom done once, before the rows have their sizes, would end short
    // of the real bottom.
    QThread::msleep(1000);
    QScrollBar* bar = chat->list()->verticalScrollBar();
    // Before the rows are laid out, value and maximum can both be 0 and would compare equal.
    // Requiring a maximum above 0 rules out that false success.
    EXPECT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));

    // setValue moves the list from code and is not a user's scroll action, so the message sent
    // next must still bring the list down to the end.
    bar->setValue(0);
    QTest::keyClicks(chat->field(), "one more");
    QTest::keyClick(chat->field(), Qt::Key_Return, Qt::ControlModifier);
    // Taken right after sending. The range must grow beyond it, or the wait could succeed at the
    // old bottom, before the new row is laid out.
    const int before = bar->maximum();
    QThread::msleep(1000);
    EXPECT_TRUE(waitFor([&] { return bar->maximum() > before && bar->value() == bar->maximum(); }));

    // Once the user scrolls, the list stays where they put it: a taller composer leaves the
    // list less room, and its range grows without moving it.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    // triggerAction emits actionTriggered, as a user's scrolling does, while setValue does not.
    // From here on the list must keep its position.
    const int top = bar->value(), range = bar->maximum();
    chat->field()->setPlainText(QStringLiteral("one\ntwo\nthree\nfour"));
    EXPECT_TRUE(waitFor([&] { return bar->maximum() > range; }));
    EXPECT_EQ(bar->value(), top);
}

TEST(OstrelSupportSheet, MenuItemOpensTheSheetFromEveryPlace) {
    SheetWorld w;
    QMenu help, account;
    // Each action is owned by the menu given as its parent, and the menus are declared after the
    // world, so they are gone before the service is.
    QAction* first = OstrelSupportMenuItem(&help, w.support.get());
    QAction* second = OstrelSupportMenuItem(&account, w.support.get());
    help.addAction(first);
    account.addAction(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->text(), "Support\u2026");
    EXPECT_TRUE(first->shortcut().isEmpty());
    EXPECT_EQ(first->parent(), &help);

    first->trigger();
    EXPECT_TRUE(w.support->isPresented());
    EXPECT_TRUE(w.sheet->dialog());
    // The sheet is closed in between, so the second action has to open it itself.
    w.support->setPresented(false);
    second->trigger();
    EXPECT_TRUE(w.support->isPresented());
    EXPECT_TRUE(w.sheet->dialog());
}

// The look: a picture for people, and probes of what must be where.
TEST(OstrelSupportSheet, Picture) {
    HeldTransport held;
    SheetWorld w(&held, R"([{"id":1700000000000,"text":"The input meter stays at -6 dB even when nothing plays.","state":"sent","ticket":"T-1041"},
                            {"id":1700000060000,"text":"Can I record two devices at once?","state":"failed","error":"Not sent: the server answered HTTP 503."}])");
    w.account.signIn("ana@example.com");
    // Set before sending, because the id comes from the clock: 1700000120.0 s gives 1700000120000,
    // later than both stored messages.
    w.world.clock = 1700000120.0;
    ASSERT_TRUE(w.support->send("Thanks!"));
    OstrelSupportChatView* chat = w.open();
    ASSERT_TRUE(chat);
    QTest::keyClicks(chat->field(), "A draft");
    QDialog* dialog = w.sheet->dialog();
    dialog->resize(480, 600);
    // Gives the resized dialog time to lay out and paint before it is grabbed.
    QTest::qWait(100);
    const QImage image = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(image.save("support_sheet.png"));

    // Widget positions are in logical pixels and the image is in device pixels. At a ratio of 2,
    // the point (10, 20) is read at (20, 40).
    const qreal scale = image.devicePixelRatio();
    auto pixelIn = [&](QWidget* widget, QPoint offset) {
        const QPoint p = widget->mapTo(dialog, offset);
        return image.pixelColor(int(p.x() * scale), int(p.y() * scale));
    };
    // Each bubble is filled with the accent colour, inside its rounded corners.
    const QColor accentColour = dialog->palette().color(QPalette::Highlight);
    int bubbles = 0;
    for (auto* l : dialog->findChildren<QLabel*>()) {
        if (l->text() != "Thanks!" && !l->text().startsWith("Can I record")) continue;
        // Counted so that the loop cannot pass by finding no bubble at all.
        ++bubbles;
        EXPECT_EQ(pixelIn(l, {4, l->height() / 2}).rgb(), accentColour.rgb()) << l->text().toStdString();
        // The bubble ends at the list's trailing padding.
        EXPECT_EQ(l->mapTo(chat->list()->viewport(), QPoint(l->width(), 0)).x(), chat->list()->viewport()->width() - 16);
    }
    EXPECT_EQ(bubbles, 2);
    // The failed line is red, the others are not.
    for (auto* l : dialog->findChildren<QLabel*>(QStringLiteral("status"))) {
        bool anyRed = false;
        // Glyphs cover few of a label's pixels and their edges are blended, so the whole label is
        // searched for one clearly red pixel.
        for (int x = 0; x < l->width(); ++x)
            for (int y = 0; y < l->height(); ++y) {
                const QColor c = pixelIn(l, {x, y});
                anyRed = anyRed || (c.red() > 150 && c.green() < 90 && c.blue() < 90);
            }
        // Compared both ways: a failed line without red is an error, and so is red in any other
        // line.
        EXPECT_EQ(anyRed, l->text().startsWith("Not sent")) << l->text().toStdString();
    }
}

}  // namespace
}  // namespace ostrel::support
