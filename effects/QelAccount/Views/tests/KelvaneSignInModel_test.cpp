// The sign-in sheet's own state against a stand-in account service, the drainable main queue and
// a test clock: which rows show in each step, the e-mail and code fields' rules, what each action
// asks of the service and leaves behind, and the 1.2 s before onDone.
#include <gtest/gtest.h>

#include "FakeAccount.h"
#include "KelvaneSignInModel.h"
#include "MainTimers.h"

namespace ostrel::account {
namespace {

using testing::AccountWorld;
using testing::FakeAccount;
using Step = KelvaneSignInModel::CodeStep;
using Status = KelvaneAccount::Status;

// Holds a sheet's model with its account and clock. The model keeps a callback that captures
// `this`, so a `Sheet` must stay where it was built. Declared last, the model is destroyed before
// the account and clock it uses, and tests may reset it early while the account lives on.
struct Sheet {
    explicit Sheet(bool apple = true, bool google = true) {
        // Runs after the model has been built, so the providers arrive at a model that already
        // exists. With both flags false nothing is offered, which is the state before a
        // configuration has come.
        if (apple || google) account.offer(apple, google);
    }
    AccountWorld world;
    FakeAccount account{world};
    platform::ManualMainTimers clock;
    int done = 0;
    std::unique_ptr<KelvaneSignInModel> model =
        std::make_unique<KelvaneSignInModel>(account, [this] { ++done; }, &clock);

    // Sends a code to `address` and lets the service accept it.
    void reachCodeStep(const std::string& address = "ann@example.com") {
        // Takes the same route as a user: open the e-mail row, type, send. The service's answer is
        // delivered through the main queue, so without the drain the step would still be the
        // e-mail one. The assertion at the end leaves just this helper; the calling test goes on.
        model->continueWithEmail();
        model->setEmail(address);
        model->sendCode();
        account.answer(true);
        world.main.drain();
        ASSERT_EQ(model->codeStep(), Step::code);
    }
};

// Turns the row flags into one line of names in a fixed order, so a test compares a whole sheet at
// once and a failure prints the rows that differ. The caption is noted by presence alone; its text
// is compared separately.
std::string rowsText(const KelvaneSignInModel::Rows& r) {
    std::string s;
    auto add = [&](bool on, const char* name) {
        if (on) s += std::string(s.empty() ? "" : " ") + name;
    };
    add(r.apple, "apple");
    add(r.google, "google");
    add(r.emailRow, "email");
    add(r.sendCode, "send");
    add(r.codeRow, "code");
    add(r.caption.has_value(), "caption");
    add(r.resend, "resend");
    add(r.cancel, "cancel");
    add(r.continueWithEmail, "continue");
    return s;
}

TEST(KelvaneSignInModel, EachStepShowsItsRows) {
    struct Case {
        const char* name;
        bool apple, google;
        std::function<void(Sheet&)> reach;
        const char* rows;
        std::optional<std::string> caption;
    };
    // With no provider the e-mail row is open from the start, without caption or cancel. With
    // providers it waits behind "continue", which gives way to the row once pressed. In the code
    // step "code" and "resend" appear and "send" goes, and the caption names the address used.
    // Cancelling brings back the first state.
    const Case cases[] = {
        {"off, providers offered", true, true, [](Sheet&) {}, "apple google continue", {}},
        {"off, only Google", false, true, [](Sheet&) {}, "google continue", {}},
        {"off, no provider", false, false, [](Sheet&) {}, "email send", {}},
        {"email", true, true, [](Sheet& s) { s.model->continueWithEmail(); }, "apple google email send caption cancel",
         "Sign in with a code sent by email."},
        {"code", true, true, [](Sheet& s) { s.reachCodeStep(); }, "apple google email code caption resend cancel",
         "Enter the 6-digit code sent to ann@example.com."},
        {"cancelled", true, true,
         [](Sheet& s) {
             s.reachCodeStep();
             s.model->cancelCodeSignIn();
         },
         "apple google continue", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet s(c.apple, c.google);
        // Drives a fresh sheet to the step under test, so no row depends on the one before it.
        c.reach(s);
        const auto rows = s.model->rows();
        EXPECT_EQ(rowsText(rows), c.rows);
        EXPECT_EQ(rows.caption, c.caption);
    }
}

TEST(KelvaneSignInModel, TheEmailRowShowsUntilTheConfigurationOffersProviders) {
    Sheet s(false, false);
    s.model->appeared();
    EXPECT_EQ(s.account.configLoads, 1);
    EXPECT_EQ(rowsText(s.model->rows()), "email send") << "before the configuration, or when it failed";
    // The offer arrives while the model is alive, so `rows()` has to follow the account's current
    // providers.
    s.account.offer(true, true);
    EXPECT_EQ(rowsText(s.model->rows()), "apple google continue") << "folded behind Continue with email";

    // Chosen before the configuration came: the e-mail row stays.
    Sheet chosen(false, false);
    // No `continueWithEmail()` is needed here, because without providers the row is already
    // showing. Once a code has been sent, the late offer just adds its two rows in front and folds
    // nothing away.
    chosen.model->setEmail("ann@example.com");
    chosen.model->sendCode();
    chosen.account.answer(true);
    chosen.world.main.drain();
    chosen.account.offer(true, true);
    EXPECT_EQ(rowsText(chosen.model->rows()), "apple google email code caption resend cancel");
}

TEST(KelvaneSignInModel, TheCodeFieldKeepsTheFirstSixAsciiDigits) {
    // Other characters are dropped before the cut to six, so "12 34-56" keeps all its digits
    // although it is eight characters long. The literals are split before "3" and "45" because a
    // hex escape would otherwise swallow the digits that follow it.
    const std::pair<std::string, std::string> cases[] = {
        {"12 34-56", "123456"},
        {"1234567", "123456"},
        {"12\n34", "1234"},
        {"\xEF\xBC\x91\xEF\xBC\x92" "3", "3"},  // full-width 1 and 2
        {"\xD9\xA1\xD9\xA2" "45", "45"},        // Arabic-Indic 1 and 2
        {"abc", ""},
    };
    Sheet s;
    // One sheet serves all the cases: `setCode` replaces the field's content, so nothing is left
    // over from the previous one.
    s.reachCodeStep();
    for (const auto& [pasted, kept] : cases) {
        SCOPED_TRACE(pasted);
        s.model->setCode(pasted);
        EXPECT_EQ(s.model->code(), kept);
    }
}

TEST(KelvaneSignInModel, AnAddressIsSentTrimmedAndKeptAsTypedWhenTheSendFails) {
    Sheet s;
    s.model->continueWithEmail();
    EXPECT_TRUE(s.model->emailFocused());
    s.model->setEmail("  ann@example.com \n");
    s.model->sendCode();
    ASSERT_EQ(s.account.calls.size(), 1u);
    EXPECT_EQ(s.account.calls[0].email, "ann@example.com");
    EXPECT_FALSE(s.model->emailFocused()) << "taken at the tap";
    // The failure brings its own status. The field keeps the spaces and the newline, and focus is
    // not handed back to it.
    s.account.answer(false, Status{"No connection. Check your internet connection and try again.", true});
    s.world.main.drain();
    EXPECT_EQ(s.model->codeStep(), Step::email);
    EXPECT_EQ(s.model->email(), "  ann@example.com \n");
    EXPECT_FALSE(s.model->emailFocused());

    // The untrimmed text is still in the field and is sent again. This time the service accepts
    // it, and the field takes on the trimmed address that the code went to.
    s.model->sendCode();
    s.account.answer(true);
    s.world.main.drain();
    EXPECT_EQ(s.model->codeStep(), Step::code);
    EXPECT_EQ(s.model->email(), "ann@example.com");
    EXPECT_EQ(s.model->codeEmail(), "ann@example.com");
    EXPECT_TRUE(s.model->codeFocused());
}

TEST(KelvaneSignInModel, EditingTheAddressLeavesTheCodeStepForGood) {
    Sheet s;
    s.reachCodeStep("jos\xC3\xA9@example.com");  // é precomposed
    s.model->setCode("12");
    // The bytes differ (C3 A9 against 65 CC 81) but the text is canonically the same, so the step
    // and the typed digits survive. A byte comparison would throw the user out of the code step
    // here.
    s.model->setEmail("jose\xCC\x81@example.com");  // e + combining acute: the same text
    EXPECT_EQ(s.model->codeStep(), Step::code);
    EXPECT_EQ(s.model->code(), "12");
    // One letter less is a different address: the code sent no longer belongs to it, so the digits
    // are dropped and the step goes back. Retyping the old address needs a new send.
    s.model->setEmail("jos\xC3\xA9@example.co");
    EXPECT_EQ(s.model->codeStep(), Step::email);
    EXPECT_EQ(s.model->code(), "");
    s.model->setEmail("jos\xC3\xA9@example.com");
    EXPECT_EQ(s.model->codeStep(), Step::email) << "typing the old address back does not restore the code step";
}

TEST(KelvaneSignInModel, SubmittingWhileAnOperationRunsDoesNothing) {
    Sheet s;
    s.reachCodeStep();
    s.model->setCode("123456");
    // A resend empties the code at once and disables the controls, but sets none of the four
    // spinner flags.
    s.model->resendCode();
    EXPECT_EQ(s.model->code(), "") << "cleared at the tap";
    const auto busy = s.model->busy();
    EXPECT_TRUE(busy.controlsDisabled);
    EXPECT_FALSE(busy.sendCode || busy.signIn || busy.apple || busy.google) << "no spinner during a resend";
    // Taken while the resend is still unanswered, so an equal count afterwards shows that
    // `verifyCode()` sent nothing.
    const size_t calls = s.account.calls.size();
    s.model->verifyCode();
    EXPECT_EQ(s.account.calls.size(), calls);
    s.account.answer(true);
    s.world.main.drain();
    EXPECT_EQ(s.account.status(), (Status{"A new code is on its way to ann@example.com.", false}));
    EXPECT_TRUE(s.model->codeFocused());
}

TEST(KelvaneSignInModel, AFailedCodeIsClearedForTheNextTry) {
    Sheet s;
    s.reachCodeStep();
    s.model->setCode("12345");
    // Five digits are passed on as they are; the refusal comes back as the service's answer. It
    // empties the field and returns the focus but keeps the code step, so the user can type again
    // at once.
    s.model->verifyCode();
    ASSERT_EQ(s.account.calls.back().operation, "verifyEmailSignIn");
    EXPECT_EQ(s.account.calls.back().code, "12345") << "the model counts the digits, not the sheet";
    EXPECT_TRUE(s.model->busy().signIn);
    s.account.answer(false, Status{"Please enter the 6-digit code from the email.", true});
    s.world.main.drain();
    EXPECT_EQ(s.model->code(), "");
    EXPECT_TRUE(s.model->codeFocused());
    EXPECT_EQ(s.model->codeStep(), Step::code);
}

TEST(KelvaneSignInModel, OnDoneComesOneAndAHalfSecondsAfterASuccessAndNeverAfterTheSheetIsGone) {
    for (const char* way : {"code", "google", "apple"}) {
        SCOPED_TRACE(way);
        Sheet s;
        if (std::string(way) == "code") {
            s.reachCodeStep();
            s.model->setCode("123456");
            s.model->verifyCode();
        } else if (std::string(way) == "google") {
            s.model->startWeb(KelvaneProvider::google);
            EXPECT_TRUE(s.model->busy().google);
        } else {
            s.model->startApple();
            EXPECT_TRUE(s.model->busy().apple);
        }
        // Kept in a variable because it must still be the account's status just before the sheet
        // closes.
        const Status confirmation{"You are signed in.", false};
        s.account.answer(true, confirmation, testing::record("A"));
        s.world.main.drain();
        // Noted after the answer and compared just before the delay ends, so the sheet must not
        // jump to another step while the confirmation is showing.
        const Step step = s.model->codeStep();
        // The two advances lie on either side of 1.2 s: no callback at 1.19 s, exactly one at 1.21
        // s.
        s.clock.advance(1.19);
        EXPECT_EQ(s.done, 0);
        EXPECT_EQ(s.account.status(), confirmation) << "the confirmation stays";
        EXPECT_EQ(s.model->codeStep(), step);
        s.clock.advance(0.02);
        EXPECT_EQ(s.done, 1);
    }
    Sheet gone;
    gone.model->startApple();
    gone.account.answer(true, std::nullopt, testing::record("A"));
    // Drained first so that the success has reached the model and the delay is running when the
    // model goes. The 2 s that follow are well past 1.2 s, so a timer outliving its model would be
    // counted.
    gone.world.main.drain();
    gone.model.reset();
    gone.clock.advance(2);
    EXPECT_EQ(gone.done, 0);
}

// The browser sign-in belongs to the account: a sheet that goes leaves it waiting.
TEST(KelvaneSignInModel, ClosingTheSheetLeavesAWaitingBrowserSignInWaiting) {
    Sheet s;
    s.model->startWeb(KelvaneProvider::google);
    // Closing reports done at once, even with an operation running, and does not wait for the
    // answer.
    s.model->close();
    EXPECT_EQ(s.done, 1) << "the close button works at any moment";
    s.model.reset();
    // Neither closing nor destroying the model may cancel: the account stays busy with the same
    // provider and can still take the browser's return.
    EXPECT_EQ(s.account.cancels, 0);
    EXPECT_EQ(s.account.busy(), KelvaneAccount::Busy::web(KelvaneProvider::google));
    EXPECT_TRUE(s.account.waiting());

    Sheet code;  // an e-mail request is not a browser sign-in: it completes in the model
    code.model->continueWithEmail();
    code.model->setEmail("ann@example.com");
    code.model->sendCode();
    code.model.reset();
    EXPECT_EQ(code.account.cancels, 0);
}

TEST(KelvaneSignInModel, CancelKeepsTheAddress) {
    Sheet s;
    s.reachCodeStep();
    s.model->setCode("12");
    // Any status will do here; it is set so that the cancel has something to clear.
    s.account.setStatus(Status{"x", true});
    s.model->cancelCodeSignIn();
    EXPECT_EQ(s.model->codeStep(), Step::off);
    EXPECT_EQ(s.account.status(), std::nullopt);
    // Opening the row again shows what the cancel kept: the address is still there for another
    // send, while the half-typed "12" is gone.
    s.model->continueWithEmail();
    EXPECT_EQ(s.model->email(), "ann@example.com");
    EXPECT_EQ(s.model->code(), "");
}

}  // namespace
}  // namespace ostrel::account
