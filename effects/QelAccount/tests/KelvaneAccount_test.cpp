// The model: its first state, its notices, the reload on activation that carries another
// application's sign-in, refresh or sign-out here, and the URL-scheme callback.
#include <gtest/gtest.h>

#include "AccountFixture.h"

namespace ostrel::account {
namespace {

using platform::FakeKeychain;
using testing::AccountWorld;
using testing::kOtherAppGroup;
using testing::kSharedGroup;
using Property = KelvaneAccount::Property;

// Counts the notices of one property.
struct Notices {
    // The callback captures `this`, so a Notices must stay where it was built; the fixture
    // therefore holds it through a pointer.
    explicit Notices(KelvaneAccount& model, Property watched)
        : subscription(model.observe([this, watched](Property p) {
              if (p == watched) ++count;
          })) {}
    int count = 0;
    // Declared after `count`, so the counter is initialised before a notice can arrive and
    // outlives the subscription.
    KelvaneAccount::Subscription subscription;
};

// Another application of the suite, on the same keychain with its own group.
struct OtherApplication {
    // Starts from the world's places, so the defaults, data folder and shared group are the same;
    // only the keychain view and the application's own group differ. `keychain` must stay declared
    // before `storage`, which is given its address.
    explicit OtherApplication(AccountWorld& world)
        : keychain({kOtherAppGroup, kSharedGroup}, world.keychain), storage([&] {
              auto places = world.places();
              places.keychain = &keychain;
              places.appAccessGroup = kOtherAppGroup;
              return places;
          }()) {}
    FakeKeychain keychain;
    KelvaneStorage storage;

    // What its sign-out leaves: no record, the marker.
    void signOut() {
        keychain.remove(storage.sharedQuery("account"));
        storage.markShared();
    }
};

// Another application of the suite signed in before this one starts.
class SignedInElsewhere : public ::testing::Test {
protected:
    // The order matters: the record is stored before the model is made, so the model finds it at
    // construction, and the counter subscribes last, so that first load is not counted.
    void SetUp() override {
        ASSERT_TRUE(other.storage.writeKeychain(testing::record("A")));
        model = std::make_unique<KelvaneAccount>(world.environment());
        notices = std::make_unique<Notices>(*model, Property::account);
    }
    // post() only queues the notice; the model reacts when the main queue is drained.
    void activate() {
        world.activation.post();
        world.main.drain();
    }

    // Members are destroyed in reverse order: the subscription goes before its model, and the
    // model before the world whose pieces it points to.
    AccountWorld world;
    OtherApplication other{world};
    std::unique_ptr<KelvaneAccount> model;
    std::unique_ptr<Notices> notices;
};

TEST(KelvaneAccountModel, AFirstStartIsSignedOutWithEveryFlagDown) {
    AccountWorld world;
    KelvaneAccount model(world.environment());
    EXPECT_FALSE(model.isSignedIn());
    EXPECT_EQ(model.account(), std::nullopt);
    EXPECT_FALSE(model.signedUpWithoutAccount());
    EXPECT_EQ(model.config(), std::nullopt);
    EXPECT_EQ(model.busy(), std::nullopt);
    EXPECT_EQ(model.status(), std::nullopt);
    EXPECT_EQ(model.deleteError(), std::nullopt);
    EXPECT_FALSE(model.buttonInToolbar());
    EXPECT_FALSE(model.sheetRequested());
    EXPECT_FALSE(model.deferLaunchSheet());
    EXPECT_TRUE(model.app.empty());
    EXPECT_TRUE(model.scheme.empty());
    EXPECT_FALSE(model.browserReturn);
    EXPECT_FALSE(model.sessionChecked);
    // The number is fixed here, so adding or removing an entry of otherApps() means changing this
    // line as well.
    EXPECT_EQ(model.otherApps().size(), 21u);
    EXPECT_EQ(model.privacyURL(), KelvaneSettings{}.fallbackPrivacyURL);
    EXPECT_TRUE(world.keychain.items().empty());  // reading wrote nothing
}

// Having signed up and being signed in are separate states: the default raises the first flag
// without producing an account.
TEST(KelvaneAccountModel, TheSignedUpDefaultHoldsWhileSignedOut) {
    AccountWorld world;
    world.defaults.setBool("KelvaneAccount.signedUp", true);
    KelvaneAccount model(world.environment());
    EXPECT_TRUE(model.signedUpWithoutAccount());
    EXPECT_FALSE(model.isSignedIn());
}

TEST_F(SignedInElsewhere, AStoredRecordSignsInAtStart) {
    ASSERT_TRUE(model->isSignedIn());
    EXPECT_EQ(model->account()->id, "A");
}

// Notices report assignments, not changes of value, and arrive in the order of the setters. The
// expected list therefore has ten entries for nine properties, with deferLaunchSheet twice.
TEST(KelvaneAccountModel, EveryAssignmentNotifiesWhileSubscribed) {
    AccountWorld world;
    KelvaneAccount model(world.environment());
    std::vector<Property> seen;
    {
        auto subscription = model.observe([&](Property p) { seen.push_back(p); });
        model.setDeferLaunchSheet(true);
        model.setDeferLaunchSheet(true);  // the same value is still an assignment
        model.setSheetRequested(true);
        model.setButtonInToolbar(true);
        model.setStatus(KelvaneAccount::Status{"Sent.", false});
        model.setBusy(KelvaneAccount::Busy::codeStart());
        model.setDeleteError("No.");
        model.setSignedUpWithoutAccount(true);
        model.setConfig(KelvaneConfig{});
        model.setAccount(testing::record("A"));
    }
    // The subscription ended with the block above, so this assignment must not add an eleventh
    // entry to `seen`.
    model.setAccount(std::nullopt);
    const std::vector<Property> expected = {
        Property::deferLaunchSheet, Property::deferLaunchSheet, Property::sheetRequested, Property::buttonInToolbar,
        Property::status,           Property::busy,             Property::deleteError,    Property::signedUpWithoutAccount,
        Property::config,           Property::account,
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(model.deferLaunchSheet());
    EXPECT_EQ(model.status(), (KelvaneAccount::Status{"Sent.", false}));
    EXPECT_TRUE(KelvaneAccount::Busy::web(KelvaneProvider::apple) == KelvaneAccount::Busy::web(KelvaneProvider::apple));
    // Equality covers the provider as well as the kind of operation, so two web sign-ins differ
    // when their providers do.
    EXPECT_FALSE(KelvaneAccount::Busy::web(KelvaneProvider::apple) == KelvaneAccount::Busy::web(KelvaneProvider::google));
    EXPECT_FALSE(KelvaneAccount::Busy::codeStart() == KelvaneAccount::Busy::codeVerify());
}

TEST_F(SignedInElsewhere, AnotherApplicationsRefreshAndSignOutArriveOnActivation) {
    ASSERT_EQ(model->account()->refreshToken, "refresh-A");

    // A refresh elsewhere: new tokens in the shared record.
    KelvaneAccountInfo refreshed = *model->account();
    // Works on a copy, so the model still holds the old tokens until it reads the shared record
    // again.
    KelvaneAccount::apply({{"accessToken", "access-2"}, {"refreshToken", "refresh-2"}, {"expiresIn", 60}}, refreshed,
                          world.clock);
    ASSERT_TRUE(other.storage.writeKeychain(refreshed));
    EXPECT_EQ(model->account()->refreshToken, "refresh-A");  // nothing before an activation
    activate();
    EXPECT_EQ(model->account(), refreshed);
    EXPECT_EQ(notices->count, 1);

    // An activation that finds the same record publishes nothing.
    world.activation.post();
    // Together with the post above, this drains two activations, and neither may raise the count.
    activate();
    EXPECT_EQ(notices->count, 1);

    other.signOut();
    // This time the reload finds the record gone and the sign-out marker in place, which the model
    // takes as a sign-out and publishes once.
    activate();
    EXPECT_FALSE(model->isSignedIn());
    EXPECT_EQ(notices->count, 2);
}

// Checks both conditions that hold back a reload, each alone: first a running operation, then a
// waiting browser sign-in. A record arriving in the middle of either must not replace the account.
TEST(KelvaneAccountModel, NoReloadWhileAnOperationRunsOrABrowserSignInWaits) {
    AccountWorld world;
    OtherApplication other(world);
    KelvaneAccount model(world.environment());
    Notices notices(model, Property::account);
    ASSERT_TRUE(other.storage.writeKeychain(testing::record("A")));

    model.setBusy(KelvaneAccount::Busy::codeVerify());
    world.activation.post();
    world.main.drain();
    EXPECT_FALSE(model.isSignedIn());
    model.setBusy(std::nullopt);

    // The callback does nothing, as its mere presence marks a sign-in as waiting.
    // reloadSharedAccount() is called directly here, which shows that the guard also holds without
    // an activation.
    model.browserReturn = [](KelvaneBrowserReturn) {};
    model.reloadSharedAccount();
    EXPECT_FALSE(model.isSignedIn());
    model.browserReturn = nullptr;
    // Clearing the two conditions does not catch up on the reloads that were skipped; it takes the
    // new activation below to bring the record in.
    EXPECT_EQ(notices.count, 0);

    world.activation.post();
    world.main.drain();
    ASSERT_TRUE(model.isSignedIn());
    EXPECT_EQ(model.account()->id, "A");
    EXPECT_EQ(notices.count, 1);
}

TEST_F(SignedInElsewhere, AKeyringThatCannotBeReadNeverSignsTheUserOut) {
    // The scripted status is an error, not an answer that the record is missing. The model must
    // tell the two apart, since only a missing record may end the session.
    world.keychain.script({std::nullopt, "*", std::nullopt, platform::errSecInteractionNotAllowed});
    activate();
    EXPECT_TRUE(model->isSignedIn());
    EXPECT_EQ(notices->count, 0);
    // Nothing was removed or marked meanwhile: once the keyring answers, the record is there.
    world.keychain.clearScript();
    // Reads through the other application's storage, so the comparison is with what the keychain
    // holds and not with the model's own copy.
    EXPECT_EQ(other.storage.readKeychain().record, model->account());
}

TEST(KelvaneAccountModel, AModelGoneHearsNoMoreActivations) {
    AccountWorld world;
    {
        KelvaneAccount model(world.environment());
        // Left undrained on purpose, so the notice is still pending when the model is destroyed at
        // the end of the block.
        world.activation.post();
    }
    EXPECT_EQ(world.main.drain(), 1u);  // the posted notice runs and finds no model
}

struct FakeWebSession final : KelvaneWebSession {
    void cancel() override { ++cancelled; }
    int cancelled = 0;
};

// handleOpenURL() answers whether the URL belongs to this application, which is separate from
// whether a sign-in was waiting for it. The first half checks the matching alone, the second the
// completion of a waiting sign-in.
TEST(KelvaneAccountModel, TheCallbackSchemeIsThisApplicationsAndCompletesAWaitingSignIn) {
    AccountWorld world;
    KelvaneAccount model(world.environment());
    EXPECT_FALSE(model.handleOpenURL("ostrel-recorder://signin?code=1"));  // no scheme set yet
    model.scheme = "Ostrel-Recorder";
    // The text before the colon must equal the whole scheme, ignoring case on both sides.
    // "OSTREL-RECORDER:done" passes without slashes, while "ostrel-recorder-2" fails although it
    // begins with the scheme.
    const std::pair<const char*, bool> cases[] = {
        {"ostrel-recorder://signin?code=1", true},
        {"OSTREL-RECORDER:done", true},
        {"other-app://signin", false},
        {"ostrel-recorder-2://signin", false},
        {"no scheme at all", false},
        {":nothing-before", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases) EXPECT_EQ(model.handleOpenURL(url), accepted) << url;

    std::optional<KelvaneBrowserReturn> returned;
    // The test keeps its own reference, so the count can still be read after the model has let go
    // of the session.
    auto session = std::make_shared<FakeWebSession>();
    model.browserReturn = [&](KelvaneBrowserReturn r) { returned = std::move(r); };
    model.webSession = session;
    // A URL of another scheme must leave the waiting sign-in untouched, ready for the real
    // callback on the next call.
    EXPECT_FALSE(model.handleOpenURL("other-app://signin"));
    EXPECT_FALSE(returned);
    EXPECT_TRUE(model.handleOpenURL("ostrel-recorder://signin?code=42"));
    ASSERT_TRUE(returned);
    EXPECT_EQ(returned->url, "ostrel-recorder://signin?code=42");
    EXPECT_EQ(session->cancelled, 1);
    // Both members are cleared on completion, so a repeated callback cannot finish the same
    // sign-in twice and later activations may reload again.
    EXPECT_FALSE(model.browserReturn);
    EXPECT_FALSE(model.webSession);
    EXPECT_TRUE(model.handleOpenURL("ostrel-recorder://signin?code=43"));  // nobody waits: nothing more
    EXPECT_EQ(session->cancelled, 1);
}

}  // namespace
}  // namespace ostrel::account
