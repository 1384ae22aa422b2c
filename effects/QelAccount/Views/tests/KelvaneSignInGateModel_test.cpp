// The account sheet's view-model and the launch gate's decisions against a stand-in account
// service, the drainable main queue and a test clock.
#include <gtest/gtest.h>

#include "FakeAccount.h"
#include "KelvaneAccountViewModel.h"
#include "KelvaneSignInGateModel.h"
#include "MainTimers.h"

namespace ostrel::account {
namespace {

using testing::AccountWorld;
using testing::FakeAccount;
using Busy = KelvaneAccount::Busy;

// ---- Account view

TEST(KelvaneAccountViewModel, WhatShowsForEachServiceState) {
    // One row holds what the service reports and, in its last six flags, what the view-model
    // should make of it. The rows are filled by position, so a new or moved field has to be
    // matched in all of them. `name` labels the trace, while `name_` is the person's name in the
    // record.
    struct Case {
        const char* name;
        bool record, newsOnly;
        std::string name_, email, manage;
        std::optional<Busy> busy;
        std::optional<std::string> deleteError;
        // expected
        bool signIn, manageShown, signOutEnabled, deletePresent, deleteEnabled, spinner;
    };
    // The address rows between "http page" and "empty page" lose just the manage link against
    // "record, idle"; sign-out and delete stay usable. The two busy rows differ in the spinner:
    // either operation disables sign-out and delete, but the spinner turns for a running deletion
    // alone. Delete stays present while disabled, because presence depends on the record and
    // enabling on the busy state.
    const Case cases[] = {
        {"no record, no news sign-up", false, false, "", "", "", {}, {}, true, false, false, false, false, false},
        {"news sign-up", false, true, "", "", "", {}, {}, false, false, true, false, false, false},
        {"record, idle", true, false, "Ann", "ann@x.org", "https://x.org/a", {}, {}, false, true, true, true, true,
         false},
        {"http page", true, false, "Ann", "ann@x.org", "http://x.org/a", {}, {}, false, false, true, true, true, false},
        {"other scheme", true, false, "Ann", "ann@x.org", "ftp://x.org/a", {}, {}, false, false, true, true, true,
         false},
        {"no scheme", true, false, "Ann", "ann@x.org", "x.org/a", {}, {}, false, false, true, true, true, false},
        {"empty page", true, false, "Ann", "ann@x.org", "", {}, {}, false, false, true, true, true, false},
        {"deletion running", true, false, "Ann", "ann@x.org", "https://x.org", Busy::deleteAccount(), {}, false, true,
         false, true, false, true},
        {"other operation", true, false, "Ann", "ann@x.org", "https://x.org", Busy::codeStart(), {}, false, true, false,
         true, false, false},
        {"deletion failed", true, false, "Ann", "ann@x.org", "https://x.org", {}, "Too many attempts.", false, true,
         true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountWorld world;
        FakeAccount account(world);
        // With no record the account stays signed out, and the news sign-up set below decides
        // between the sign-in sheet and the news-only view.
        if (c.record) {
            KelvaneAccountInfo r = testing::record("A");
            r.name = c.name_;
            r.email = c.email;
            r.manageUrl = c.manage;
            account.setAccount(r);
        }
        account.setSignedUpWithoutAccount(c.newsOnly);
        account.setBusy(c.busy);
        account.setDeleteError(c.deleteError);
        KelvaneAccountViewModel model(account, [] {});
        EXPECT_EQ(model.showsSignIn(), c.signIn);
        // With the sign-in sheet up there is no account content to compare, so `shown()` is read
        // just for the rows that get past this point.
        if (c.signIn) continue;
        const auto s = model.shown();
        // The inverse of `record` is right here because the row with neither a record nor a news
        // sign-up has already left the loop.
        EXPECT_EQ(s.newsOnly, !c.record);
        EXPECT_EQ(s.manageURL.has_value(), c.manageShown);
        EXPECT_EQ(s.signOutEnabled, c.signOutEnabled);
        EXPECT_EQ(s.deletePresent, c.deletePresent);
        EXPECT_EQ(s.deleteEnabled, c.deleteEnabled);
        EXPECT_EQ(s.deleteSpinner, c.spinner);
        EXPECT_EQ(s.deleteError, c.deleteError);
        EXPECT_EQ(s.sharedNote, c.record);
    }
}

TEST(KelvaneAccountViewModel, ManageAccountOnlyForAnAddressWrittenWithHttps) {
    const struct {
        const char* text;
        bool shown;
    } cases[] = {
        {"https://example.com/account", true},
        {"HTTPS://example.com/account",
         false},  // QUrl lower-cases the scheme; the text is what counts
        {"Https://example.com/account", false},
        {"http://example.com/account", false},
        {"example.com/account", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KelvaneAccountViewModel::manageURL(c.text).has_value(), c.shown) << c.text;
}

TEST(KelvaneAccountViewModel, AnEmptyNameOrAddressGivesNoLine) {
    AccountWorld world;
    FakeAccount account(world);
    KelvaneAccountInfo r = testing::record("A");
    r.name = "";
    account.setAccount(r);
    KelvaneAccountViewModel model(account, [] {});
    // An empty string becomes no value at all, so a view can leave the line out without testing
    // for emptiness itself. The address must still come through unchanged, which shows the two
    // lines are decided independently.
    EXPECT_EQ(model.shown().name, std::nullopt);
    EXPECT_EQ(model.shown().email, r.email);
    r.name = "Ann";
    r.email = "";
    // The same model is asked again after this second `setAccount`, so `shown()` has to follow the
    // service's present record, not one taken when the model was built.
    account.setAccount(r);
    EXPECT_EQ(model.shown().name, "Ann");
    EXPECT_EQ(model.shown().email, std::nullopt);
}

TEST(KelvaneAccountViewModel, DeleteAgainClearsTheErrorAndOnlyDeleteDeletes) {
    AccountWorld world;
    FakeAccount account(world);
    account.setAccount(testing::record("A"));
    account.setDeleteError("Too many attempts.");
    KelvaneAccountViewModel model(account, [] {});
    // Pressing delete raises the confirmation and clears the previous error, but asks nothing of
    // the service. The request goes out from `answerDelete(true)`; answering false just lowers the
    // confirmation and leaves the call list empty.
    model.pressDelete();
    EXPECT_TRUE(model.confirmDelete());
    EXPECT_EQ(account.deleteError(), std::nullopt) << "cleared before the alert";
    model.answerDelete(false);
    EXPECT_FALSE(model.confirmDelete());
    EXPECT_TRUE(account.calls.empty());
    model.pressDelete();
    model.answerDelete(true);
    // Stops the test here if no call was recorded, since the next line indexes the list.
    ASSERT_EQ(account.calls.size(), 1u);
    EXPECT_EQ(account.calls[0].operation, "deleteAccount");
    EXPECT_TRUE(model.shown().deleteSpinner);
    EXPECT_FALSE(model.shown().signOutEnabled);
    account.answer(false);
    // The answer's completion comes through the main queue, so it has to be drained before the
    // model is looked at again. The error set next then appears in `shown()` as the service's own
    // text.
    world.main.drain();
    account.setDeleteError("The service is not available right now. Please try again later.");
    EXPECT_EQ(model.shown().deleteError, account.deleteError());
}

TEST(KelvaneAccountViewModel, SignOutTurnsTheSheetIntoTheSignInSheet) {
    AccountWorld world;
    FakeAccount account(world);
    account.setAccount(testing::record("A"));
    int done = 0;
    // Counts how often the model asks for the sheet to be closed. After a sign-out it must stay at
    // 0, because the same sheet goes on as the sign-in sheet.
    KelvaneAccountViewModel model(account, [&] { ++done; });
    model.signOut();
    EXPECT_EQ(account.signOuts, 1);
    EXPECT_TRUE(model.showsSignIn());
    EXPECT_EQ(done, 0) << "the sheet stays";
}

// ---- Gate

struct GateWorld {
    // The record is put in before the gate is built, so the gate starts out signed in and sees no
    // sign-in happen. The two hooks are attached after construction, so `shown` and `updates`
    // count from the first call a test makes.
    explicit GateWorld(bool signedIn = false, std::string scheme = "ostrel-test") {
        if (signedIn) account.setAccount(testing::record("A"));
        gate = std::make_unique<KelvaneSignInGateModel>("recorder", scheme, account, &clock);
        gate->presentedChanged = [this] { shown.push_back(gate->_presented); };
        gate->startUpdates = [this] { ++updates; };
    }
    AccountWorld world;
    // Built from `world`, which therefore has to be declared first. The gate holds on to this
    // account and the clock, and being declared after both it is destroyed before them.
    FakeAccount account{world};
    platform::ManualMainTimers clock;
    std::unique_ptr<KelvaneSignInGateModel> gate;
    std::vector<bool> shown;  // every change of _presented
    int updates = 0;
};

TEST(KelvaneSignInGate, ASignedOutLaunchOffersTheSheetAfterFourTenths) {
    GateWorld g;
    g.gate->appeared();
    EXPECT_EQ(g.account.app, "recorder");
    EXPECT_EQ(g.account.scheme, "ostrel-test");
    EXPECT_EQ(g.updates, 1);
    // The two steps fall on either side of the 0.4 s delay: nothing at 0.39 s, the sheet at 0.41
    // s. The test clock moves only through `advance`, so no real time passes.
    g.clock.advance(0.39);
    EXPECT_FALSE(g.gate->_presented);
    g.clock.advance(0.02);
    EXPECT_TRUE(g.gate->_presented);
    EXPECT_EQ(g.gate->sheet(), KelvaneSignInGateModel::Sheet::signIn);
    EXPECT_FALSE(g.gate->dismissable());

    // A later appearance copies the identity and starts the updates again, but checks no more.
    g.gate->dismissed();
    // Emptied by hand so that the name found after the second `appeared()` can only have come from
    // a fresh copy.
    g.account.app.clear();
    g.gate->appeared();
    EXPECT_EQ(g.account.app, "recorder");
    EXPECT_EQ(g.updates, 2);
    g.clock.advance(1);
    EXPECT_FALSE(g.gate->_presented);
}

TEST(KelvaneSignInGate, ASessionEndedAtLaunchOffersTheSheetAfterTheCheck) {
    for (bool ended : {true, false}) {
        SCOPED_TRACE(ended);
        GateWorld g(true);
        g.gate->appeared();
        // A launch with a record does not offer the sheet straight away: it asks the service
        // whether the session has ended and waits for the answer.
        ASSERT_EQ(g.account.calls.size(), 1u);
        EXPECT_EQ(g.account.calls[0].operation, "sessionEndedAtLaunch");
        g.clock.advance(5);  // the check takes its time
        EXPECT_FALSE(g.gate->_presented);
        if (ended) g.account.signOut();  // the service signs out as it reports the end
        // The 0.4 s count from this answer, not from the appearance. With 5 s already gone the
        // sheet is still missing at 5.39 s and is there at 5.41 s.
        g.account.endSessionCheck(ended);
        g.clock.advance(0.39);
        EXPECT_FALSE(g.gate->_presented);
        g.clock.advance(0.02);
        EXPECT_EQ(g.gate->_presented, ended);
        // The sign-out's own offer and the check's find the sheet up: one sheet.
        g.clock.advance(1);
        // `shown` holds changes, not the state, so a second opening would leave more than the
        // single `true`. When the session has not ended, the list must stay empty.
        EXPECT_EQ(g.shown, ended ? std::vector<bool>{true} : std::vector<bool>{});
    }
}

TEST(KelvaneSignInGate, ADeferredOfferWaitsForTheDeferralToEnd) {
    struct Case {
        const char* name;
        bool signInMeanwhile;
        bool shown;
    };
    for (const Case c : {Case{"still signed out", false, true}, Case{"signed in meanwhile", true, false}}) {
        SCOPED_TRACE(c.name);
        GateWorld g;
        g.account.setDeferLaunchSheet(true);
        g.gate->appeared();
        // Past the 0.4 s mark the delayed step has run, found the deferral set and left the offer
        // pending instead of showing the sheet.
        g.clock.advance(0.5);
        EXPECT_FALSE(g.gate->_presented);
        EXPECT_TRUE(g.gate->_launchSheetPending);
        if (c.signInMeanwhile) g.account.setAccount(testing::record("A"));
        // Ending the deferral reaches the gate within this call, with no clock step or queue drain
        // in between. The pending flag is dropped in both cases, but the sheet opens just for a
        // user who is still signed out.
        g.account.setDeferLaunchSheet(false);
        EXPECT_FALSE(g.gate->_launchSheetPending);
        EXPECT_EQ(g.gate->_presented, c.shown) << "at once, without the 0.4 s";
    }
    GateWorld none;  // no pending offer: the end of a deferral shows nothing
    none.account.setDeferLaunchSheet(true);
    none.account.setDeferLaunchSheet(false);
    EXPECT_FALSE(none.gate->_presented);
}

// The window's appearance hook (which may set the deferral) and the gate's run in the
// framework's order; the offer reads the deferral when its step runs, so either order holds.
TEST(KelvaneSignInGate, TheWindowsHookAndTheGatesHookInEitherOrder) {
    for (bool windowFirst : {true, false}) {
        SCOPED_TRACE(windowFirst);
        GateWorld g;
        auto windowAppeared = [&] { g.account.setDeferLaunchSheet(true); };  // armed again on launch
        if (windowFirst) windowAppeared();
        g.gate->appeared();
        if (!windowFirst) windowAppeared();
        // The step falls due at exactly 0.4 s, as the pending flag below shows. In the second
        // round the deferral is set after `appeared()` and still counts, because no time has
        // passed yet.
        g.clock.advance(0.4);
        EXPECT_FALSE(g.gate->_presented);
        EXPECT_TRUE(g.gate->_launchSheetPending);
        g.account.setDeferLaunchSheet(false);
        EXPECT_TRUE(g.gate->_presented);
    }
}

TEST(KelvaneSignInGate, ARequestWhileShownClosesAndReopensAtTheNextTurn) {
    GateWorld g(true);
    // The launch check's answer is set beforehand as "not ended", so no launch offer mixes with
    // the openings tested here.
    g.account.sessionEnded = false;
    g.gate->appeared();
    // The request works once: the gate sets the flag back and presents within the same call. Being
    // signed in, it gets the account sheet, which may be dismissed, unlike the sign-in sheet of a
    // signed-out launch.
    g.account.setSheetRequested(true);
    EXPECT_FALSE(g.account.sheetRequested()) << "consumed";
    EXPECT_TRUE(g.gate->_presented);
    EXPECT_EQ(g.gate->sheet(), KelvaneSignInGateModel::Sheet::account);
    EXPECT_TRUE(g.gate->dismissable());
    g.account.setStatus(KelvaneAccount::Status{"You are signed in.", false});
    // Presenting over an open sheet lowers `_presented` now and raises it on the next turn of the
    // main queue, so the change list reads true, false, true. The status line is cleared in
    // between and does not reappear in the new sheet.
    g.gate->present();
    EXPECT_FALSE(g.gate->_presented);
    EXPECT_EQ(g.account.status(), std::nullopt) << "the content went away with its status line";
    g.world.main.drain();
    EXPECT_TRUE(g.gate->_presented);
    EXPECT_EQ(g.shown, (std::vector<bool>{true, false, true}));
}

TEST(KelvaneSignInGate, ASignOutOffersTheSheetAgainUnlessItIsUp) {
    GateWorld g(true);
    g.account.sessionEnded = false;
    g.gate->appeared();
    g.world.main.drain();
    g.account.signOut();
    // An offer after a sign-out passes through the same 0.4 s delay as one at launch.
    g.clock.advance(0.41);
    EXPECT_TRUE(g.gate->_presented);

    GateWorld up(true);  // signed out inside the account sheet: it stays, and no second opens
    up.account.sessionEnded = false;
    up.gate->appeared();
    up.world.main.drain();
    up.gate->present();
    up.account.signOut();
    up.clock.advance(0.5);
    // A lone `true` proves both halves: no second sheet opened, and the first was not closed and
    // reopened, which would have added a `false` and another `true`.
    EXPECT_EQ(up.shown, std::vector<bool>{true});

    GateWorld before(true);  // before the first appearance nothing is offered
    before.account.signOut();
    before.clock.advance(1);
    EXPECT_FALSE(before.gate->_presented);
}

TEST(KelvaneSignInGate, TheOverlayButtonGoesWhenTheWindowHasItsOwn) {
    GateWorld g;
    int changes = 0;
    g.gate->buttonChanged = [&] { ++changes; };
    EXPECT_TRUE(g.gate->showsButton());
    g.account.setButtonInToolbar(true);
    EXPECT_FALSE(g.gate->showsButton());
    // How many times the hook fires for one change is left open; the view just has to hear of it.
    EXPECT_GT(changes, 0);
}

TEST(KelvaneSignInGate, URLsGoToTheServiceWhichDeclinesAllWithoutAScheme) {
    for (const std::string scheme : {"ostrel-test", ""}) {
        SCOPED_TRACE(scheme);
        GateWorld g(false, scheme);
        // The scheme reaches the account in this call, so it has to come before the URLs are
        // opened.
        g.gate->appeared();
        std::vector<std::string> returned;
        // Stands in for whoever receives the browser's return. A return without a URL would add an
        // empty string and so still show up in the comparison.
        g.account.browserReturn = [&](KelvaneBrowserReturn r) { returned.push_back(r.url.value_or("")); };
        g.gate->openURL("ostrel-test://signin?code=1");
        g.gate->openURL("other://signin?code=1");
        // The gate passes on both URLs whatever the scheme; sorting them out is left to the
        // service.
        EXPECT_EQ(g.account.openedURLs.size(), 2u);
        g.world.main.drain();
        // With the scheme "ostrel-test" the first URL is returned and "other" is declined. With an
        // empty scheme neither comes back, so the list stays empty.
        EXPECT_EQ(returned, scheme.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{"ostrel-test://signin?code=1"});
    }
}

}  // namespace
}  // namespace ostrel::account
