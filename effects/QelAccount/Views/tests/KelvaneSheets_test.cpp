// The sign-in and account sheets and the gate as widgets under the offscreen platform: what shows
// in each state (PNGs in the build tree), clicks through to the service stand-in, and the gate's
// sheet opening, closing and switching in place.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include "FakeAccount.h"
#include "KelvaneAccountView.h"
#include "KelvaneSignInControls.h"
#include "KelvaneSignInGate.h"
#include "KelvaneSignInView.h"
#include "MainTimers.h"
#include "ViewsTestSupport.h"

namespace ostrel::account {
namespace {

using testing::AccountWorld;
using testing::FakeAccount;

// The member order matters: `account` is built on `world`, so `world` must be declared first and
// is then destroyed last. The constructor's body runs after the members exist, so the application
// object is made after them but before a test creates its first widget.
struct Views {
    Views() { testing::app(); }
    AccountWorld world;
    FakeAccount account{world};
    platform::ManualMainTimers clock;
    // Counts onDone calls, in the tests that pass a callback raising it; it stays 0 elsewhere.
    int done = 0;
};

// Sizes the widget to the height its layout wants at `width`. Qt's heightForWidth gives -1 where
// height does not depend on width, and then the size hint's height is used. The widget stays shown
// afterwards, which the callers need: isVisible() is false for a child of a window that was never
// shown.
QImage shot(QWidget& w, const std::string& name, int width = 540) {
    w.resize(width, w.heightForWidth(width) > 0 ? w.heightForWidth(width) : w.sizeHint().height());
    w.show();
    QCoreApplication::processEvents();
    QImage image = testing::render(w);
    testing::writePng(image, name);
    return image;
}

TEST(KelvaneSignInView, TheFoldedAndTheCodeStepsAsTheyShow) {
    Views v;
    // Offered before the view is made, so that it starts folded, with the e-mail field behind the
    // continue button.
    v.account.offer(true, true);
    KelvaneSignInView view(v.account, [&] { ++v.done; }, nullptr, &v.clock);
    shot(view, "signin-folded.png");
    EXPECT_TRUE(view.appleButton()->isVisible());
    EXPECT_TRUE(view.googleButton()->isVisible());
    EXPECT_TRUE(view.continueButton()->isVisible());
    EXPECT_FALSE(view.emailField()->isVisible());
    EXPECT_EQ(v.account.configLoads, 1) << "asked for when shown";

    QTest::mouseClick(view.continueButton(), Qt::LeftButton);
    EXPECT_TRUE(view.emailField()->isVisible());
    EXPECT_TRUE(view.sendCodeButton()->isVisible());
    // The blanks are typed on purpose: the service must get the address without them, and the
    // field shows the trimmed form too once the code step opens.
    QTest::keyClicks(view.emailField(), " ann@example.com ");
    QTest::mouseClick(view.sendCodeButton(), Qt::LeftButton);
    ASSERT_FALSE(v.account.calls.empty());
    EXPECT_EQ(v.account.calls.back().email, "ann@example.com");
    EXPECT_TRUE(view.sendCodeButton()->busy());
    EXPECT_FALSE(view.appleButton()->isEnabled());
    // answer() only posts the end to the main queue; the view stays on the address step until
    // drain() runs it.
    v.account.answer(true);
    v.world.main.drain();
    EXPECT_EQ(view.emailField()->text(), "ann@example.com");
    EXPECT_TRUE(view.codeField()->isVisible());
    EXPECT_FALSE(view.sendCodeButton()->isVisible());
    EXPECT_EQ(view.captionLabel()->text(), "Enter the 6-digit code sent to ann@example.com.");
    // The blank and the hyphen are dropped, which leaves 1234567, and the seventh digit is cut:
    // 123456.
    QTest::keyClicks(view.codeField(), "12 34-567");
    EXPECT_EQ(view.codeField()->text(), "123456");
    // Published straight on the account, with no operation running: the label follows the
    // account's state at once, without a drain.
    v.account.setStatus(KelvaneAccount::Status{"Please enter the 6-digit code from the email.", true});
    EXPECT_TRUE(view.statusLabel()->isVisible());
    shot(view, "signin-code.png");

    // Return in the code field does what the sign-in button does. The operation is left
    // unanswered, so the button is still busy when the test ends.
    QTest::keyClick(view.codeField(), Qt::Key_Return);
    EXPECT_EQ(v.account.calls.back().operation, "verifyEmailSignIn");
    EXPECT_TRUE(view.signInButton()->busy());
}

TEST(KelvaneSignInView, WithoutAConfigurationTheEmailRowShowsAtOnce) {
    Views v;
    KelvaneSignInView view(v.account, [] {}, nullptr, &v.clock);
    shot(view, "signin-no-config.png");
    EXPECT_FALSE(view.appleButton()->isVisible());
    EXPECT_TRUE(view.emailField()->isVisible());
    EXPECT_FALSE(view.captionLabel()->isVisible());
    // A configuration that arrives while the view is on screen folds the e-mail row away again. No
    // drain is needed, as the change is delivered within the call.
    v.account.offer(true, true);
    EXPECT_TRUE(view.appleButton()->isVisible());
    EXPECT_FALSE(view.emailField()->isVisible());
}

// One view goes through the record's details, a deletion that fails, a deletion that is declined
// and a sign-out. The steps build on each other: sign-out is locked while a deletion runs, so each
// deletion must have ended or been declined first.
TEST(KelvaneAccountView, TheDetailsTheDeletionAndTheSwitchToSignIn) {
    Views v;
    KelvaneAccountInfo r = testing::record("A");
    r.name = "Ann Example";
    r.email = "ann@example.com";
    r.manageUrl = "http://example.com/account";
    v.account.setAccount(r);
    KelvaneAccountView view(v.account, [&] { ++v.done; }, nullptr, [](const QUrl&) {}, &v.clock);
    EXPECT_EQ(view.signInView(), nullptr);
    shot(view, "account-idle.png");
    EXPECT_FALSE(view.manageButton()->isVisible()) << "http only";
    r.manageUrl = "https://example.com/account";
    // The same record with only the address changed: the open view must take up the new value, and
    // the manage button appears for https.
    v.account.setAccount(r);
    EXPECT_TRUE(view.manageButton()->isVisible());

    // Measured before the deletion starts, to compare with the width while the button spins.
    const int width = view.deleteButton()->sizeHint().width();
    QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
    ASSERT_NE(view.confirmation(), nullptr);
    // The question stands in the dialog itself, where a window manager without title bars shows it.
    EXPECT_EQ(view.confirmation()->text(), "Delete your account?");
    // Plain text keeps Qt from reading the question as markup; a message box otherwise decides
    // that from the text itself.
    EXPECT_EQ(view.confirmation()->textFormat(), Qt::PlainText);
    view.model().answerDelete(true);
    EXPECT_FALSE(view.deleteButton()->isEnabled());
    EXPECT_FALSE(view.signOutButton()->isEnabled());
    EXPECT_TRUE(static_cast<KelvaneDeleteButton*>(view.deleteButton())->spinning());
    EXPECT_EQ(view.deleteButton()->sizeHint().width(), width) << "the title holds the width";
    v.account.answer(false);
    v.world.main.drain();
    v.account.setDeleteError("Too many attempts. Please try again in a while.");
    EXPECT_TRUE(view.deleteErrorLabel()->isVisible());
    shot(view, "account-delete-failed.png");
    QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
    EXPECT_FALSE(view.deleteErrorLabel()->isVisible()) << "cleared before the alert";
    // Declining starts no operation, so the sign-out button can be clicked next.
    view.model().answerDelete(false);

    QTest::mouseClick(view.signOutButton(), Qt::LeftButton);
    ASSERT_NE(view.signInView(), nullptr) << "the sheet turns into the sign-in sheet in place";
    // Signing out swaps the content inside the same sheet; calling onDone here would close it.
    EXPECT_EQ(v.done, 0);
}

TEST(KelvaneSignInGate, TheSheetOpensAtLaunchClosesThroughItsViewAndIgnoresAStaleOnDone) {
    Views v;
    auto* content = new QWidget;  // the gate's child from here on
    KelvaneSignInGate gate(content, "recorder", "ostrel-test", Qt::AlignTop | Qt::AlignRight, &v.account, &v.clock);
    int updates = 0;
    // Assigned before show(), because coming on screen is what calls it.
    gate.startUpdates = [&] { ++updates; };
    gate.resize(900, 600);
    gate.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(gate.accountButton()->isVisible());
    EXPECT_EQ(updates, 1) << "started as the gate came on screen";
    // The launch offer waits on the manual clock, so the sheet cannot open before this step,
    // however slow the machine.
    v.clock.advance(0.41);
    ASSERT_NE(gate.sheet(), nullptr);
    auto* signIn = dynamic_cast<KelvaneSignInView*>(gate.sheetContent());
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(testing::waitFor([&] { return gate.sheet()->isVisible(); }));

    // Escape on the sheet's own window does not dismiss the sign-in sheet; its close button does.
    QPointer<QDialog> first = gate.sheet();
    first->reject();
    EXPECT_EQ(gate.sheet(), first.data());
    // Closing through the model takes the path of the view's onDone, which the gate honours,
    // unlike the dialog's own reject().
    signIn->model().close();
    EXPECT_EQ(gate.sheet(), nullptr);
    EXPECT_FALSE(gate.model()._presented);

    // A re-present: the old content's onDone no longer closes anything.
    gate.present();
    // A QPointer, because the gate deletes a closed dialog later: it turns null by itself, and
    // tells below whether the raw `secondView` may still be used.
    QPointer<QDialog> second = gate.sheet();
    auto* secondView = dynamic_cast<KelvaneSignInView*>(gate.sheetContent());
    ASSERT_NE(secondView, nullptr);
    // With a sheet already up, present() closes it and opens the new one from the main queue,
    // hence the drain before the next check.
    gate.present();
    v.world.main.drain();
    ASSERT_NE(gate.sheet(), nullptr);
    EXPECT_NE(gate.sheet(), second.data());
    if (second) secondView->model().close();  // still alive until its deferred deletion
    EXPECT_NE(gate.sheet(), nullptr);
    EXPECT_TRUE(gate.model()._presented);

    // Once a toolbar shows the account button, the gate hides its own, so that there are not two.
    v.account.setButtonInToolbar(true);
    EXPECT_FALSE(gate.accountButton()->isVisible());
}

// A user who closes the sheet, or opens it again, while the browser shows the sign-in page keeps
// the sign-in: it finishes when the browser's callback comes, and the next sheet is the account's.
TEST(KelvaneSignInGate, ABrowserSignInOutlivesItsSheet) {
    Views v;
    v.account.offer(true, true);
    auto* content = new QWidget;
    KelvaneSignInGate gate(content, "recorder", "ostrel-test", Qt::AlignTop | Qt::AlignRight,
                           &v.account, &v.clock);
    gate.startUpdates = [] {};
    gate.show();
    gate.present();
    auto* signIn = dynamic_cast<KelvaneSignInView*>(gate.sheetContent());
    ASSERT_NE(signIn, nullptr);
    signIn->model().startWeb(KelvaneProvider::google);
    signIn->model().close();
    ASSERT_TRUE(testing::waitFor([&] { return gate.sheet() == nullptr; }));
    // processEvents() does not run deferred deletions, so they are sent by hand. The closed view's
    // destructor has then run, and a cancel made from there would be counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(v.account.cancels, 0);
    EXPECT_TRUE(v.account.waiting());

    // Opened again: the Google button still spins, and nothing else can start.
    gate.present();
    auto* again = dynamic_cast<KelvaneSignInView*>(gate.sheetContent());
    ASSERT_NE(again, nullptr);
    // This view did not start the sign-in; it learns of it from the account's `busy`, which
    // outlives the sheets.
    EXPECT_TRUE(again->model().busy().google);
    gate.present();  // a re-present (closed and opened afresh) does not cancel it either
    v.world.main.drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(v.account.cancels, 0);
    auto* third = dynamic_cast<KelvaneSignInView*>(gate.sheetContent());
    ASSERT_NE(third, nullptr);
    third->model().close();
    ASSERT_TRUE(testing::waitFor([&] { return gate.sheet() == nullptr; }));

    // The callback comes while no sheet is up: signed in, and the next sheet is the account sheet.
    KelvaneAccountInfo r = testing::record("A");
    v.account.answer(true, KelvaneAccount::Status{"You are signed in as A.", false}, r);
    v.world.main.drain();
    EXPECT_TRUE(v.account.isSignedIn());
    EXPECT_EQ(v.account.busy(), std::nullopt);
    EXPECT_EQ(v.account.status(), std::nullopt) << "no sheet shows it";
    gate.present();
    EXPECT_NE(dynamic_cast<KelvaneAccountView*>(gate.sheetContent()), nullptr);
    gate.present();
    v.world.main.drain();
    dynamic_cast<KelvaneAccountView*>(gate.sheetContent())->model().done();
    ASSERT_TRUE(testing::waitFor([&] { return gate.sheet() == nullptr; }));

    // The callback comes while a sheet opened afresh is up: it ends there as in its own sheet,
    // the confirmation for 1.2 s, then the sheet closes.
    v.account.signOut();
    v.clock.advance(1);  // the offer after the sign-out
    ASSERT_NE(gate.sheet(), nullptr);
    dynamic_cast<KelvaneSignInView*>(gate.sheetContent())->model().startWeb(KelvaneProvider::apple);
    gate.present();  // closed and opened afresh
    v.world.main.drain();
    auto* fresh = dynamic_cast<KelvaneSignInView*>(gate.sheetContent());
    ASSERT_NE(fresh, nullptr);
    v.account.answer(true, KelvaneAccount::Status{"You are signed in as A.", false}, r);
    v.world.main.drain();
    EXPECT_TRUE(fresh->statusLabel()->isVisible()) << "the confirmation shows";
    // The 1.2 s began when the drain ran the answer, as the manual clock stood still since. At 1.1
    // s the sheet is still up; 0.2 s more makes 1.3 s, past the limit.
    v.clock.advance(1.1);
    EXPECT_NE(gate.sheet(), nullptr);
    v.clock.advance(0.2);
    EXPECT_TRUE(testing::waitFor([&] { return gate.sheet() == nullptr; }));
}

TEST(KelvaneSignInGate, SignedInTheAccountSheetShows) {
    Views v;
    v.account.sessionEnded = false;
    KelvaneAccountInfo r = testing::record("A");
    r.name = "Ann Example";
    r.email = "ann@example.com";
    r.manageUrl = "https://example.com/account";
    v.account.setAccount(r);
    auto* content = new QWidget;
    // A plain child widget does not paint its palette's window colour unless this is set, and the
    // pixel check needs a known colour behind the symbol.
    content->setAutoFillBackground(true);
    QPalette p = content->palette();
    // White at 85 % over this teal gives the colour expected below: red 0.85 × 255 + 0.15 × 14 ≈
    // 219 (0xdb), green with 59 ≈ 226 (0xe2), blue with 63 ≈ 226 (0xe2).
    p.setColor(QPalette::Window, QColor(0x0e, 0x3b, 0x3f));
    content->setPalette(p);
    KelvaneSignInGate gate(content, "recorder", "ostrel-test", Qt::AlignTop | Qt::AlignRight, &v.account, &v.clock);
    int updates = 0;
    gate.startUpdates = [&] { ++updates; };
    gate.resize(400, 200);
    gate.show();
    QCoreApplication::processEvents();
    const QImage image = testing::render(gate);
    testing::writePng(image, "gate-button-signed-in.png");
    // The filled symbol in white at 85 % over the teal, in the top trailing corner.
    EXPECT_TRUE(testing::pixelNear(image, 400 - 24 + 6, 24, QColor(0xdb, 0xe2, 0xe2), 40));
    // A request published on the account opens the sheet within the call, with no present() from
    // the test.
    v.account.setSheetRequested(true);
    ASSERT_NE(dynamic_cast<KelvaneAccountView*>(gate.sheetContent()), nullptr);
    v.account.setStatus(KelvaneAccount::Status{"You are signed in.", false});
    gate.present();
    v.world.main.drain();
    EXPECT_NE(dynamic_cast<KelvaneAccountView*>(gate.sheetContent()), nullptr) << "status cleared on close";
}

// The whole e-mail sign-in through the gate's launch sheet against the loopback service, ending
// in the account sheet on the next request.
TEST(KelvaneSignInGate, AnEmailSignInAgainstTheServiceEndsInTheAccountSheet) {
    testing::app();
    AccountWorld world;
    world.startService();
    KelvaneAccount account(world.environment());
    platform::ManualMainTimers clock;
    auto* content = new QWidget;
    KelvaneSignInGate gate(content, "recorder", "ostrel-test", Qt::AlignTop | Qt::AlignRight, &account, &clock);
    gate.startUpdates = [] {};
    gate.resize(900, 600);
    gate.show();
    QCoreApplication::processEvents();
    clock.advance(0.4);
    auto* signIn = dynamic_cast<KelvaneSignInView*>(gate.sheetContent());
    ASSERT_NE(signIn, nullptr);
    // Waits for the request only, not for its reply to be applied. The view may thus be folded or
    // not, and the next step opens the e-mail row only if the continue button shows.
    world.drainUntil([&] { return world.requestsTo("GET", "/config").size() > 0; });

    if (signIn->continueButton()->isVisible()) QTest::mouseClick(signIn->continueButton(), Qt::LeftButton);
    QTest::keyClicks(signIn->emailField(), "zoe@example.com");
    // The reply must be in place before the click that sends the request.
    world.setReply({200, R"({"ok":true})"});
    QTest::mouseClick(signIn->sendCodeButton(), Qt::LeftButton);
    ASSERT_TRUE(world.drainUntil([&] { return signIn->codeField()->isVisible(); })) << "the code step";
    ASSERT_EQ(world.requestsTo("POST", "/account/signin/email/start").size(), 1u);

    world.setReply({200, nlohmann::json{{"ok", true},
                                        {"manageUrl", "https://account.example.com/manage"},
                                        {"account", {{"id", "u1"}, {"name", "Zo\u00eb"}, {"email", "zoe@example.com"}}},
                                        {"session", {{"accessToken", "at"}, {"refreshToken", "rt"}, {"expiresIn", 3600}}}}
                             .dump()});
    QTest::keyClicks(signIn->codeField(), "123456");
    QTest::mouseClick(signIn->signInButton(), Qt::LeftButton);
    // The record can be stored before the rest of the queued work has run; the drain after this
    // lets the view reach its confirmation.
    ASSERT_TRUE(world.drainUntil([&] { return account.isSignedIn(); }));
    world.main.drain();
    ASSERT_EQ(gate.sheetContent(), signIn) << "the sign-in sheet keeps its confirmation";
    EXPECT_TRUE(signIn->statusLabel()->isVisible());
    testing::writePng(testing::render(*gate.sheet()), "gate-signed-in-confirmation.png");
    // Exactly the confirmation's time: the sheet closes at 1.2 s, not after it, and the status
    // goes with it.
    clock.advance(1.2);
    EXPECT_EQ(gate.sheet(), nullptr) << "closed 1.2 s later";
    EXPECT_EQ(account.status(), std::nullopt);

    QTest::mouseClick(gate.accountButton(), Qt::LeftButton, {}, gate.accountButton()->rect().center());
    auto* details = dynamic_cast<KelvaneAccountView*>(gate.sheetContent());
    ASSERT_NE(details, nullptr);
    // The name has a letter outside ASCII, so this also checks that UTF-8 survives the way from
    // the JSON reply to the label.
    EXPECT_EQ(details->nameLabel()->text(), QString::fromUtf8("Zo\u00eb"));
    EXPECT_TRUE(details->manageButton()->isVisible());
    gate.sheet()->resize(540, 700);
    testing::writePng(testing::render(*gate.sheet()), "gate-account-sheet.png");
}

}  // namespace
}  // namespace ostrel::account
