// The session after sign-in against the loopback service: the refresh (what the stored record and
// each answer lead to), two refreshes of one process, the launch check, sign-out, and deletion as
// one table of scenarios.
#include <gtest/gtest.h>

#include <fstream>

#include "AccountFixture.h"
#include "LogCapture.h"
#include "MainTimers.h"

namespace ostrel::account {
namespace {

using nlohmann::json;
using platform::FakeKeychain;
using platform::KeychainOp;
using testing::AccountWorld;
using testing::ScriptedReply;
using Problem = KelvaneAccount::SessionProblem;
using Kind = Problem::Kind;
using Status = KelvaneAccount::Status;
namespace fs = std::filesystem;

// Takes a signed-in account through refresh, launch check, sign-out and deletion, with a loopback
// service, a fake keychain and a lock file in place of the real ones. SessionWorld stores a record
// and then builds the model on it; a test may next change the store behind the model's back,
// script the answers, start one operation and drain until it reports. The checks then compare the
// reported result, the published account, the stored record and the number of requests, since
// these can differ. Expiries are relative to a fixed clock, and tests that wait on the lock pass
// in timers they advance by hand.
constexpr double kUnixAt2001 = 978307200;
// Expiries are written as this plus a number of seconds, so a token with 10 s left expires at
// 700000010. The value has to equal the world's clock, or the cases on either side of the 60 s
// limit would change sides.
constexpr double kClock = 700000000;  // AccountWorld's clock

// Shown when the session has nothing left to refresh with: a record without tokens, one without a
// refresh token, or an account signed out while the deletion was refreshing.
const std::string kRelogin =
    "To delete this account, sign out and sign in again, then choose Delete account. You can also delete it at "
    "127.0.0.1/account/delete.";
// Shown when the service or the store says the session is over: a refresh that reports ended, or a
// 401 to the DELETE that another refresh may not repair.
const std::string kEnded =
    "Your sign-in on this device has ended. Sign out and sign in again, then choose Delete account.";
const std::string kNoConnection = "No connection. Check your internet connection and try again.";
// This text and the next are what KelvaneAccount::message gives for an unknown failure and for too
// many attempts, so the deletion is expected to pass its codes and statuses through that table.
const std::string kUnavailable = "The service is not available right now. Please try again later.";
const std::string kTooMany = "Too many attempts. Please try again in a while.";
const Status kDeleted{"Your account was deleted.", false};

FakeKeychain::Rule every(KeychainOp op, platform::KeychainStatus status) {
    return {op, "*", std::nullopt, status};
}

// The defaults, no code and status 0, describe a problem that carries no details of an answer.
// That includes a refresh refused with 401: it is reported as plain ended, without the 401.
Problem problemOf(Kind kind, std::optional<std::string> code = std::nullopt, int status = 0) {
    return {kind, std::move(code), status};
}

// By default the new token lasts 120 s, which puts its expiry at 700000120 and keeps it beyond the
// 60 s limit. Passing another session keeps the 200 and "ok": true around it, so a test can spoil
// the session alone.
ScriptedReply goodRefresh(json session = {{"accessToken", "access-new"}, {"refreshToken", "refresh-new"},
                                          {"expiresIn", 120}}) {
    return {200, json{{"ok", true}, {"session", std::move(session)}}.dump()};
}

// A world with its model; the record given is stored (and so published at the start).
struct SessionWorld {
    // With reachable false the service runs all the same, but the model is pointed at another
    // port, so the recorded requests stay at zero. Timers given here are held by pointer and have
    // to be declared before this object.
    explicit SessionWorld(std::optional<KelvaneAccountInfo> stored, bool reachable = true,
                          platform::MainTimers* timers = nullptr) {
        world.startService();
        if (stored) {
            EXPECT_TRUE(KelvaneStorage(world.places()).writeKeychain(*stored));
        }
        auto environment = world.environment();
        if (!reachable) environment.settings.serviceOrigin = "https://127.0.0.1:1";
        environment.timers = timers;
        model = std::make_unique<KelvaneAccount>(environment);
    }
    // Read through a storage object of its own, so it shows what the keychain holds and not what
    // the model has published.
    std::optional<KelvaneAccountInfo> stored() { return KelvaneStorage(world.places()).readKeychain().record; }
    // Suits a refresh that can finish without help. One that waits for the lock on manual timers
    // would not end here, because nothing in this wait advances them.
    KelvaneAccount::RefreshResult refresh() {
        std::optional<KelvaneAccount::RefreshResult> result;
        model->refreshAccessToken([&](KelvaneAccount::RefreshResult r) { result = std::move(r); });
        EXPECT_TRUE(world.drainUntil([&] { return result.has_value(); })) << "no result";
        return result.value_or(KelvaneAccount::RefreshResult{});
    }
    size_t refreshRequests() { return world.requestsTo("POST", "/account/session/refresh").size(); }

    // Declared before the model, so the model is destroyed first, while the keychain, lock store
    // and defaults it uses still exist.
    AccountWorld world;
    std::unique_ptr<KelvaneAccount> model;
};

// The record of the tests: its token expires in 10 s.
KelvaneAccountInfo expiring(double in_s = 10) {
    KelvaneAccountInfo r = testing::record("A");
    // The default of 10 s lies under the 60 s limit, so the launch check and the deletion refresh
    // first. Tests that want the token used as it is pass 3000.
    r.accessExpiresAt = kClock + in_s;
    return r;
}

// ---- Refresh

TEST(KelvaneRefresh, TheStoredRecordAndTheAnswerDecideTheToken) {
    const double now = kClock;
    auto at = [&](double in_s, std::string access = "access-A") {
        KelvaneAccountInfo r = testing::record("A");
        r.accessToken = std::move(access);
        r.accessExpiresAt = now + in_s;
        return r;
    };
    // Made from the same record as the starting one, so the comparison also requires that a
    // refresh leaves every other field alone.
    auto refreshed = [&](double lifetime_s) {
        KelvaneAccountInfo r = testing::record("A");
        r.accessToken = "access-new";
        r.refreshToken = "refresh-new";
        r.accessExpiresAt = now + lifetime_s;
        return r;
    };
    KelvaneAccountInfo noRefresh = at(10);
    noRefresh.refreshToken.reset();
    struct Case {
        const char* name;
        std::optional<KelvaneAccountInfo> published;  // at the start
        std::optional<KelvaneAccountInfo> stored;     // when the refresh reads the store
        std::optional<ScriptedReply> answer;          // none: no request
        std::optional<std::string> token;
        std::optional<Problem> problem;
        std::optional<KelvaneAccountInfo> after;  // published and stored afterwards
        std::vector<FakeKeychain::Rule> rules = {};     // set before the refresh
        std::optional<KelvaneAccountInfo> publishedAfter = std::nullopt;  // when it differs from `after`
    };
    // Another process's token is taken only if it differs from the published one and has more than
    // 60 s left: 61 s is taken, 60 s is refreshed. An equal token is refreshed even with 3000 s
    // left, because the caller may be asking just after the service refused it, as the deletion
    // does.
    const Case cases[] = {
        {"a fresher token another process stored is taken as it is", at(10), at(61, "access-newer"), std::nullopt,
         "access-newer", std::nullopt, at(61, "access-newer")},
        {"a different stored token expiring within 60 s is refreshed", at(10), at(60, "access-newer"), goodRefresh(),
         "access-new", std::nullopt, refreshed(120)},
        {"an equal stored token is refreshed, fresh or not", at(3000), at(3000), goodRefresh(), "access-new",
         std::nullopt, refreshed(120)},
        {"a session without expiresIn lasts an hour", at(10), at(10),
         goodRefresh({{"accessToken", "access-new"}, {"refreshToken", "refresh-new"}}), "access-new", std::nullopt,
         refreshed(3600)},
        {"an empty access token in the answer keeps the old record", at(10), at(10),
         goodRefresh({{"accessToken", ""}, {"refreshToken", "refresh-new"}}), "access-A", std::nullopt, at(10)},
        {"401: ended, the record untouched", at(10), at(10), ScriptedReply{401, R"({"error":"invalid_token"})"},
         std::nullopt, problemOf(Kind::ended), at(10)},
        {"500 with a code: failed with both", at(10), at(10), ScriptedReply{500, R"({"error":"rate_limited"})"},
         std::nullopt, problemOf(Kind::failed, "rate_limited", 500), at(10)},
        {"200 without a session: failed", at(10), at(10), ScriptedReply{200, R"({"ok":true})"}, std::nullopt,
         problemOf(Kind::failed, std::nullopt, 200), at(10)},
        {"a session whose tokens are not texts: failed", at(10), at(10),
         goodRefresh({{"accessToken", 1}, {"refreshToken", "refresh-new"}}), std::nullopt,
         problemOf(Kind::failed, std::nullopt, 200), at(10)},
        {"the stored record vanished: ended, no record published", at(10), std::nullopt,
         std::nullopt, std::nullopt, problemOf(Kind::ended), std::nullopt},
        {"no record stored or published: missing", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, problemOf(Kind::missing), std::nullopt},
        {"a stored record without a refresh token: missing, and it is published", at(10), noRefresh,
         std::nullopt, std::nullopt, problemOf(Kind::missing), noRefresh},
        {"a store that cannot be read: failed, the account kept",
         at(10),
         at(10),
         std::nullopt,
         std::nullopt,
         problemOf(Kind::failed),
         at(10),
         {every(KeychainOp::copyData, platform::errSecInteractionNotAllowed)}},
        {"a new session that cannot be stored: published for this run, the store keeps the old one",
         at(10),
         at(10),
         goodRefresh(),
         "access-new",
         std::nullopt,
         at(10),
         {every(KeychainOp::update, platform::errSecInteractionNotAllowed),
          every(KeychainOp::add, platform::errSecInteractionNotAllowed)},
         refreshed(120)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built before the store is changed, so the model goes on publishing the older record. The
        // other way round it would start from c.stored, and no row would have two differing views.
        SessionWorld s(c.published);
        // What another process left in the store meanwhile.
        if (c.stored)
            ASSERT_TRUE(KelvaneStorage(s.world.places()).writeKeychain(*c.stored));
        else
            s.world.keychain.remove(KelvaneStorage(s.world.places()).baseQuery());
        if (c.answer) s.world.setReply(*c.answer);
        // Scripted only now, because a rule that fails update or add would also fail the write
        // that prepares the store.
        for (const auto& rule : c.rules) s.world.keychain.script(rule);
        log::LogCapture log;

        const auto r = s.refresh();
        EXPECT_EQ(r.accessToken, c.token);
        EXPECT_EQ(r.problem, c.problem);
        // Each row either gets an HTTP answer or sends nothing, so none may report a connection
        // failure.
        EXPECT_EQ(r.transportError, "");
        EXPECT_EQ(s.refreshRequests(), c.answer ? 1u : 0u);
        // The two views part only in the row where storing fails: the model then holds the token
        // with 120 s, while the store keeps the one with 10 s.
        EXPECT_EQ(s.model->account(), c.publishedAfter ? c.publishedAfter : c.after);
        // The check that follows reads through the same fake keychain, so a rule still in force
        // would make the stored record look absent.
        s.world.keychain.clearScript();
        EXPECT_EQ(s.stored(), c.after);
        EXPECT_FALSE(fs::exists(s.world.lockStore.path())) << "the lock is released";
        // Only the rows with keychain failures expect a log line. In the one that cannot store,
        // the new token was at hand when the failure was logged, so its text is searched for.
        if (!c.rules.empty()) {
            EXPECT_TRUE(log.contains("Session refresh: the")) << "logged";
            EXPECT_FALSE(log.contains("access-new")) << "no token in the log";
        }
    }
}

TEST(KelvaneRefresh, TheRequestCarriesTheStoredRefreshTokenTheDeviceAndTheVersions) {
    // The model starts without a record, and one is stored afterwards. The refresh token in the
    // request can therefore only have come from the store.
    SessionWorld s(std::nullopt);
    KelvaneAccountInfo r = expiring();
    ASSERT_TRUE(KelvaneStorage(s.world.places()).writeKeychain(r));
    s.world.setReply(goodRefresh());
    EXPECT_EQ(s.refresh().accessToken, "access-new");
    const auto seen = s.world.requestsTo("POST", "/account/session/refresh");
    ASSERT_EQ(seen.size(), 1u);
    // This record names no device, so the model's own id is sent in its place.
    EXPECT_EQ(json::parse(seen[0].body),
              (json{{"refreshToken", "refresh-A"}, {"deviceId", s.model->ownDeviceId()}}));
    EXPECT_EQ(seen[0].headers.find("X-TQ-App-Version")->second, "2.3");
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");

    // A record that names its own device sends that one.
    r.deviceId = "11111111-2222-3333-4444-555555555555";
    // This puts access-A with 10 s left back over the refreshed record. It differs from the
    // published access-new, but is too close to its end to be taken, so a second request goes out
    // and back() finds it.
    ASSERT_TRUE(KelvaneStorage(s.world.places()).writeKeychain(r));
    s.refresh();
    EXPECT_EQ(json::parse(s.world.requestsTo("POST", "/account/session/refresh").back().body)["deviceId"],
              "11111111-2222-3333-4444-555555555555");
}

TEST(KelvaneRefresh, ARequestWithoutAnAnswerIsThrownOnAndReleasesTheLock) {
    SessionWorld s(expiring(), false);
    const auto r = s.refresh();
    // No answer is a third outcome beside a token and a problem: both stay empty and only the
    // transport error is set. It says nothing about the session, so the account remains.
    EXPECT_FALSE(r.accessToken);
    EXPECT_FALSE(r.problem);
    EXPECT_FALSE(r.transportError.empty());
    EXPECT_TRUE(s.model->isSignedIn());
    EXPECT_FALSE(fs::exists(s.world.lockStore.path()));
}

TEST(KelvaneRefresh, ALockThatCannotBeMadeLeavesTheRefreshUnguarded) {
    SessionWorld s(expiring());
    { std::ofstream(s.world.dir / "run") << "not a folder"; }
    s.world.setReply(goodRefresh());
    // A plain file now stands where the lock's folder belongs, so no lock can be made. Waiting
    // would not help there, and the refresh has to go ahead and store its token without one.
    EXPECT_EQ(s.refresh().accessToken, "access-new");
    EXPECT_EQ(s.refreshRequests(), 1u);
    EXPECT_EQ(s.stored()->accessToken, "access-new");
}

TEST(KelvaneRefresh, TheSecondOfTwoRefreshesWaitsAndTakesTheFirstOnesToken) {
    // Declared before the world, whose model keeps a pointer to it.
    platform::ManualMainTimers timers;
    SessionWorld s(expiring(), true, &timers);
    s.world.setReply(goodRefresh());
    std::optional<KelvaneAccount::RefreshResult> first, second;
    // Both calls are made before anything is drained, so the first still has its request running,
    // and holds the lock, when the second asks for it.
    s.model->refreshAccessToken([&](auto r) { first = std::move(r); });
    s.model->refreshAccessToken([&](auto r) { second = std::move(r); });
    ASSERT_TRUE(s.world.drainUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first->accessToken, "access-new");
    EXPECT_FALSE(second) << "waiting for the lock";
    // Moves the clock far enough for the second to try again. It then finds access-new in the
    // store with 120 s left, which is more than 60, and takes it without a request.
    timers.advance(0.2);
    ASSERT_TRUE(s.world.drainUntil([&] { return second.has_value(); }));
    EXPECT_EQ(second->accessToken, "access-new");
    EXPECT_EQ(s.refreshRequests(), 1u);
    EXPECT_FALSE(fs::exists(s.world.lockStore.path()));
}

TEST(KelvaneRefresh, ALockHeldThroughoutFailsTheRefreshWithoutARequest) {
    platform::ManualMainTimers timers;
    SessionWorld s(expiring(), true, &timers);
    // The lock's text is a time counted from 1970 while the world's clock counts from 2001, hence
    // the sum. The lock is written as taken just now, and the world's clock is not moved in this
    // test, so it does not grow stale.
    auto other = s.world.lockStore.add(KelvaneRefreshLock::timeText(s.world.clock + kUnixAt2001));
    ASSERT_EQ(other.status, KelvaneLockStore::AddStatus::added);
    std::optional<KelvaneAccount::RefreshResult> result;
    s.model->refreshAccessToken([&](auto r) { result = std::move(r); });
    // The two steps add up to 30.1 s and so bracket a limit of about 30 s: still waiting after
    // 29.9, given up shortly afterwards. No draining is needed, because the failure comes straight
    // from a timer.
    timers.advance(29.9);
    EXPECT_FALSE(result);
    timers.advance(0.2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->problem, problemOf(Kind::failed, std::nullopt, 0));
    EXPECT_EQ(s.refreshRequests(), 0u);
    EXPECT_TRUE(fs::exists(s.world.lockStore.path())) << "the holder's lock stays";
}

// ---- Launch

TEST(KelvaneLaunchCheck, OnlyAStaleSessionIsRefreshedAndOnlyA401SignsOut) {
    struct Case {
        const char* name;
        std::optional<double> expiresIn;  // none: no expiry
        bool refreshToken;
        std::optional<ScriptedReply> answer;  // none: no request
        bool ended;
        bool signedIn;
        bool checked;
    };
    // The limit is bracketed by 61 and 59 s, and a token without an expiry counts as stale. Only a
    // 401 ends the session. Without a refresh token nothing is sent, the account stays and the
    // check does not count as made.
    const Case cases[] = {
        {"61 s left: no refresh", 61, true, std::nullopt, false, true, true},
        {"59 s left: refreshed", 59, true, goodRefresh(), false, true, true},
        {"no expiry: refreshed", std::nullopt, true, goodRefresh(), false, true, true},
        {"401: signed out", 59, true, ScriptedReply{401, "{}"}, true, false, true},
        {"500: kept", 59, true, ScriptedReply{500, "{}"}, false, true, true},
        {"no refresh token: not checked", 10, false, std::nullopt, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KelvaneAccountInfo r = expiring();
        r.accessExpiresAt = c.expiresIn ? std::optional(kClock + *c.expiresIn) : std::nullopt;
        if (!c.refreshToken) r.refreshToken.reset();
        SessionWorld s(r);
        // Set beforehand so that its removal can be seen. Sign-out has to remove the key itself,
        // which is why hasObject is asked and not the value.
        s.world.defaults.setBool(KelvaneAccount::kSignedUpDefault, true);
        if (c.answer) s.world.setReply(*c.answer);
        std::optional<bool> ended;
        s.model->sessionEndedAtLaunch([&](bool e) { ended = e; });
        ASSERT_TRUE(s.world.drainUntil([&] { return ended.has_value(); }));
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(s.model->isSignedIn(), c.signedIn);
        EXPECT_EQ(s.stored().has_value(), c.signedIn);
        EXPECT_EQ(s.world.defaults.hasObject(KelvaneAccount::kSignedUpDefault), c.signedIn);
        EXPECT_EQ(s.model->sessionChecked, c.checked);
        EXPECT_EQ(s.refreshRequests(), c.answer ? 1u : 0u);
        if (c.answer && c.answer->status == 200) {
            EXPECT_EQ(s.model->account()->accessToken, "access-new");
        }

        // Once per process.
        std::optional<bool> again;
        // The answer is expected before the call returns, so nothing is drained. It is false even
        // after the 401, so the end of a session is reported once and not at each call. The row
        // without a refresh token is unchecked still, and again sends nothing.
        s.model->sessionEndedAtLaunch([&](bool e) { again = e; });
        EXPECT_EQ(again, false) << "at once";
        EXPECT_EQ(s.refreshRequests(), c.answer ? 1u : 0u);
    }
}

TEST(KelvaneLaunchCheck, AStoreThatCannotBeReadNeverSignsTheSuiteOut) {
    SessionWorld s(expiring());
    // The token has 10 s left, so a refresh is due, but its read of the store fails. That is
    // reported as failed and not as ended, and only ended may sign out an account that could still
    // be good.
    s.world.keychain.script(every(KeychainOp::copyData, platform::errSecInteractionNotAllowed));
    std::optional<bool> ended;
    s.model->sessionEndedAtLaunch([&](bool e) { ended = e; });
    ASSERT_TRUE(s.world.drainUntil([&] { return ended.has_value(); }));
    EXPECT_EQ(ended, false);
    EXPECT_TRUE(s.model->isSignedIn());
    s.world.keychain.clearScript();
    EXPECT_TRUE(s.stored());
    EXPECT_EQ(s.refreshRequests(), 0u);
}

TEST(KelvaneLaunchCheck, WithoutARecordItLooksAgainNextTime) {
    SessionWorld s(std::nullopt);
    std::optional<bool> ended;
    s.model->sessionEndedAtLaunch([&](bool e) { ended = e; });
    // Answered before the call returns and without counting as a check, so that a record appearing
    // later in the same process can still be checked.
    EXPECT_EQ(ended, false);
    EXPECT_FALSE(s.model->sessionChecked);
}

// ---- Sign-out

TEST(KelvaneSignOut, EveryCopyGoesTheMarkerIsWrittenAndTheStateCleared) {
    for (bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out already");
        SessionWorld s(signedIn ? std::optional(expiring()) : std::nullopt);
        KelvaneStorage storage(s.world.places());
        // Copies no read has cleaned up yet: this application's own, the file store's, the file.
        s.world.keychain.put({KelvaneStorage::kService, "account", testing::kAppGroup,
                              platform::KeychainStore::protectedItems, testing::recordJson("B")});
        s.world.keychain.put({KelvaneStorage::kService, "account", std::nullopt, platform::KeychainStore::fileItems,
                              testing::recordJson("C")});
        ASSERT_TRUE(storage.writeContainerFile(testing::recordJson("D")));
        s.world.defaults.setBool(KelvaneAccount::kSignedUpDefault, true);
        // Each of these is given a value first, since a field that was empty from the start would
        // prove nothing. The busy state is set for the opposite reason: sign-out has to leave it,
        // because it belongs to the operation that is running.
        s.model->setSignedUpWithoutAccount(true);
        s.model->setStatus(Status{"You are signed in.", false});
        s.model->setDeleteError("earlier");
        s.model->setBusy(KelvaneAccount::Busy::codeStart());

        // Complete when it returns: the checks follow without draining, and no service answer is
        // awaited.
        s.model->signOut();
        std::vector<std::string> left;
        for (const auto& item : s.world.keychain.items()) left.push_back(item.account);
        // The marker sits under the account name "shared". It is an item in the keychain but not a
        // record, which is why stored() finds nothing further down although one item is left.
        EXPECT_EQ(left, std::vector<std::string>{"shared"}) << "only the marker";
        EXPECT_FALSE(fs::exists(*storage.containerFileURL()));
        EXPECT_FALSE(s.model->account());
        EXPECT_FALSE(s.model->signedUpWithoutAccount());
        EXPECT_FALSE(s.world.defaults.hasObject(KelvaneAccount::kSignedUpDefault));
        EXPECT_FALSE(s.model->status());
        EXPECT_FALSE(s.model->deleteError());
        EXPECT_EQ(s.model->busy(), KelvaneAccount::Busy::codeStart()) << "not touched";
        EXPECT_FALSE(s.stored());
    }
}

// ---- Deletion

TEST(KelvaneDeletion, EachScenarioEndsInItsMessageStatusAccountAndRequests) {
    const double now = kClock;
    // Without a number the expiry is left as the fixture's record has it. Taking away one token or
    // both gives the records that have to refresh first or cannot be used at all.
    auto with = [&](std::optional<double> in_s, bool access = true, bool refresh = true) {
        KelvaneAccountInfo r = testing::record("A");
        if (in_s) r.accessExpiresAt = now + *in_s;
        if (!access) r.accessToken.reset();
        if (!refresh) r.refreshToken.reset();
        return r;
    };
    // Both earlier values are there to be kept or replaced. An operation refused at the start
    // leaves "earlier" in place, one that ran clears it or writes its own message, and the status
    // changes only on success.
    const Status kBefore{"before", false};
    const std::string kEarlier = "earlier";
    const ScriptedReply ok{200, R"({"ok":true})"};
    const ScriptedReply invalidToken{401, R"({"error":"invalid_token"})"};
    struct Row {
        const char* name;
        std::optional<KelvaneAccountInfo> record;
        std::vector<ScriptedReply> deletes;    // the DELETE answers, in turn
        std::vector<ScriptedReply> refreshes;  // the refresh answers, in turn
        std::optional<std::string> deleteError;
        bool deleted;  // result true, status "deleted", no account
        bool accountAfter;
        size_t deleteCount, refreshCount;
        std::vector<std::string> bearers = {};  // the tokens of the DELETEs, when checked
        enum { plain, busy, unreachable, storeEmptied, lockHeld } setup = plain;
    };
    // One refresh is allowed per deletion. With 3000 s left, access-A is sent and answered 401
    // invalid_token, the refresh brings access-new, and a second DELETE goes out. If the token was
    // already refreshed before the first DELETE, the same 401 ends it at once. A 401 with another
    // code, or with none, does not lead to a refresh.
    const Row rows[] = {
        {"another operation runs", with(3000), {}, {}, kEarlier, false, true, 0, 0, {}, Row::busy},
        {"no published record", std::nullopt, {}, {}, kEarlier, false, false, 0, 0},
        {"a record without any token", with(3000, false, false), {}, {}, kRelogin, false, true, 0, 0},
        {"a fresh token: deleted", with(3000), {ok}, {}, std::nullopt, true, false, 1, 0, {"access-A"}},
        {"a token expiring in 61 s is used", with(61), {ok}, {}, std::nullopt, true, false, 1, 0, {"access-A"}},
        {"a token expiring in 59 s is refreshed first", with(59), {ok}, {goodRefresh()}, std::nullopt, true, false, 1,
         1, {"access-new"}},
        {"the refresh ends with ended", with(10), {}, {{401, "{}"}}, kEnded, false, true, 0, 1},
        {"the refresh finds the stored record gone", with(10), {}, {}, kEnded, false, false, 0, 0, {},
         Row::storeEmptied},
        {"the refresh finds no refresh token: missing", with(10, true, false), {}, {}, kRelogin, false, true, 0, 0},
        {"the refresh fails", with(10), {}, {{500, R"({"error":"rate_limited"})"}}, kTooMany, false, true, 0, 1},
        {"the refresh gives up on the lock", with(10), {}, {}, kUnavailable, false, true, 0, 0, {}, Row::lockHeld},
        {"the service cannot be reached", with(3000), {}, {}, kNoConnection, false, true, 0, 0, {}, Row::unreachable},
        {"401 invalid_token: one refresh, one more DELETE that succeeds", with(3000), {invalidToken, ok},
         {goodRefresh()}, std::nullopt, true, false, 2, 1, {"access-A", "access-new"}},
        {"401 invalid_token twice: ended, no third request", with(3000), {invalidToken, invalidToken},
         {goodRefresh()}, kEnded, false, true, 2, 1, {"access-A", "access-new"}},
        {"401 invalid_token, then the refresh fails", with(3000), {invalidToken}, {{401, "{}"}}, kEnded, false, true,
         1, 1},
        {"a token just refreshed answered 401 invalid_token: ended at once", with(std::nullopt, false),
         {invalidToken}, {goodRefresh()}, kEnded, false, true, 1, 1, {"access-new"}},
        {"401 without a body: ended, no refresh", with(3000), {{401, ""}}, {}, kEnded, false, true, 1, 0},
        {"401 with another code: ended", with(3000), {{401, R"({"error":"expired"})"}}, {}, kEnded, false, true, 1,
         0},
        {"200 with ok false and no code", with(3000), {{200, R"({"ok":false})"}}, {}, kUnavailable, false, true, 1, 0},
        {"429 without a code", with(3000), {{429, "{}"}}, {}, kTooMany, false, true, 1, 0},
        {"500 with a code", with(3000), {{500, R"({"error":"rate_limited"})"}}, {}, kTooMany, false, true, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::ManualMainTimers timers;
        SessionWorld s(row.record, row.setup != Row::unreachable, &timers);
        s.world.queueReplies("DELETE", "/account", row.deletes);
        s.world.queueReplies("POST", "/account/session/refresh", row.refreshes);
        // A request too many gets this 500 and not a repeated success, so it shows both in the
        // counts and in the message.
        s.world.setReply({500, "{}"});  // anything not scripted
        s.world.defaults.setBool(KelvaneAccount::kSignedUpDefault, true);
        s.model->setStatus(kBefore);
        s.model->setDeleteError(kEarlier);
        if (row.setup == Row::busy) s.model->setBusy(KelvaneAccount::Busy::codeVerify());
        // Emptied after the model was built, so the account is still published while the store has
        // nothing, as after a sign-out in another process.
        if (row.setup == Row::storeEmptied) s.world.keychain.remove(KelvaneStorage(s.world.places()).baseQuery());
        // Lives to the end of the row, so the lock stays held for the whole deletion.
        std::unique_ptr<KelvaneLockStore::Held> otherHolder;
        if (row.setup == Row::lockHeld)
            otherHolder = s.world.lockStore.add(KelvaneRefreshLock::timeText(now + kUnixAt2001)).held;

        std::optional<bool> result;
        std::vector<std::optional<KelvaneAccount::Busy>> busyDuring;
        // Registered after the busy row has set its own state, so that row must record nothing.
        // The other rows record each value in order.
        auto watch = s.model->observe([&](KelvaneAccount::Property p) {
            if (p == KelvaneAccount::Property::busy) busyDuring.push_back(s.model->busy());
        });
        s.model->deleteAccount([&](bool r) { result = r; });
        // The lock's waits run on the test clock, the requests on the main queue.
        for (int i = 0; i < 300 && !result; ++i) {
            net::testing::drainUntil(s.world.main.queue(), [&] { return result.has_value(); }, 0.05);
            if (!result) timers.advance(1);
        }
        ASSERT_TRUE(result) << "no result";

        EXPECT_EQ(*result, row.deleted);
        EXPECT_EQ(s.model->deleteError(), row.deleteError);
        EXPECT_EQ(s.model->status(), row.deleted ? std::optional(kDeleted) : std::optional(kBefore));
        EXPECT_EQ(s.model->isSignedIn(), row.accountAfter);
        EXPECT_EQ(s.world.defaults.hasObject(KelvaneAccount::kSignedUpDefault), !row.deleted);
        const auto deletes = s.world.requestsTo("DELETE", "/account");
        EXPECT_EQ(deletes.size(), row.deleteCount);
        EXPECT_EQ(s.refreshRequests(), row.refreshCount);
        // Rows without listed tokens leave them unchecked. The sizes are asserted before the loop
        // because it indexes both lists with one counter.
        if (!row.bearers.empty()) {
            ASSERT_EQ(deletes.size(), row.bearers.size());
            for (size_t i = 0; i < deletes.size(); ++i)
                EXPECT_EQ(deletes[i].headers.find("Authorization")->second, "Bearer " + row.bearers[i]);
        }
        if (row.setup == Row::busy) {
            EXPECT_TRUE(busyDuring.empty());
            EXPECT_EQ(s.model->busy(), KelvaneAccount::Busy::codeVerify());
        } else {
            EXPECT_EQ(s.model->busy(), std::nullopt);
            // Two notices are expected, busy set and busy cleared. Rows that stop early, without a
            // request or a special setup, are left out, since they need not have become busy at
            // all.
            if (row.deleteCount + row.refreshCount > 0 || row.setup != Row::plain) {
                ASSERT_EQ(busyDuring.size(), 2u);
                EXPECT_EQ(busyDuring[0], KelvaneAccount::Busy::deleteAccount());
            }
        }
        if (row.deleted) {
            EXPECT_FALSE(s.stored());
        }
    }
}

TEST(KelvaneDeletion, ASignOutWhileItWaitsForItsReplyLeavesItsOutcomeToShow) {
    // With 3000 s left the token needs no refresh, so the request under way during the sign-out is
    // the DELETE itself.
    SessionWorld s(expiring(3000));
    s.world.queueReplies("DELETE", "/account", {{429, "{}"}});
    std::optional<bool> result;
    s.model->deleteAccount([&](bool r) { result = r; });
    // The reply cannot have been handled yet, because nothing has been drained since the deletion
    // began. The sign-out therefore falls between the request and its answer.
    s.model->signOut();  // no guard: at any time
    EXPECT_FALSE(s.model->isSignedIn());
    // Still busy: the sign-out removes the account but leaves this state to the deletion, which
    // clears it once its reply has been handled.
    EXPECT_EQ(s.model->busy(), KelvaneAccount::Busy::deleteAccount());
    ASSERT_TRUE(s.world.drainUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    EXPECT_EQ(s.model->deleteError(), kTooMany);
    EXPECT_EQ(s.model->busy(), std::nullopt);
    EXPECT_FALSE(s.model->isSignedIn());
}

// A sign-out while the refresh's request runs must not be undone by its answer, neither in this
// process nor in the store the suite shares; a deletion that was refreshing stops there.
TEST(KelvaneRefresh, ASignOutWhileTheRequestRunsWins) {
    {
        SessionWorld s(expiring());
        s.world.setReply(goodRefresh());
        std::optional<KelvaneAccount::RefreshResult> result;
        s.model->refreshAccessToken([&](KelvaneAccount::RefreshResult r) { result = std::move(r); });
        // Called before any draining, so the refresh handles its answer when the record is already
        // gone.
        s.model->signOut();
        ASSERT_TRUE(s.world.drainUntil([&] { return result.has_value(); }));
        EXPECT_EQ(s.refreshRequests(), 1u);
        // The service did issue access-new, but it is dropped: handing it out or storing it would
        // bring back a session the user had ended. What is reported is missing, as for any refresh
        // that finds no record.
        EXPECT_EQ(result->accessToken, std::nullopt);
        EXPECT_EQ(result->problem, problemOf(Kind::missing));
        EXPECT_FALSE(s.model->isSignedIn());
        EXPECT_FALSE(s.stored());
        EXPECT_FALSE(fs::exists(s.world.lockStore.path())) << "the lock is released";
    }
    {
        // The token has 10 s left, so the deletion starts with a refresh, and the sign-out falls
        // into that step and not into the DELETE.
        SessionWorld s(expiring());
        s.world.setReply(goodRefresh());
        std::optional<bool> result;
        s.model->deleteAccount([&](bool r) { result = r; });
        s.model->signOut();
        ASSERT_TRUE(s.world.drainUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result, false);
        EXPECT_EQ(s.refreshRequests(), 1u);
        // The refresh reports missing, so the deletion has no token to send and stops with the
        // message for signing in again. Busy still has to be cleared on this path.
        EXPECT_TRUE(s.world.requestsTo("DELETE", "/account").empty());
        EXPECT_EQ(s.model->deleteError(), kRelogin);
        EXPECT_EQ(s.model->busy(), std::nullopt);
        EXPECT_FALSE(s.model->isSignedIn());
        EXPECT_FALSE(s.stored());
    }
}

}  // namespace
}  // namespace ostrel::account
