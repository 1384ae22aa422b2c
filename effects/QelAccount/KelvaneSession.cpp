// The session after sign-in: its refresh under the suite's refresh lock, the launch check, sign-out
// and account deletion.
#include <QString>
#include <QUrl>

#include <limits>

#include "KelvaneAccount.h"
#include "UserDefaults.h"

namespace ostrel::account {

using nlohmann::json;
using Kind = KelvaneAccount::SessionProblem::Kind;

namespace {

// A token that expires this soon is refreshed before use.
constexpr double kExpiryMargin_s = 60;

const char* const kEnded =
    "Your sign-in on this device has ended. Sign out and sign in again, then choose Delete account.";
const char* const kNoConnection = "No connection. Check your internet connection and try again.";
const char* const kDeleted = "Your account was deleted.";

// Builds the result of a refresh that failed for a known reason: no access token, and the error
// slot left empty. Callers tell three cases apart: a token, a problem, or neither, which means
// that the service gave no reply.
KelvaneAccount::RefreshResult problem(Kind kind, std::optional<std::string> code = std::nullopt, int status = 0) {
    return {std::nullopt, KelvaneAccount::SessionProblem{kind, std::move(code), status}, {}};
}

// A missing expiry counts as long past.
bool freshFor(const KelvaneAccountInfo& record, double now_s) {
    // The comparison is strict and includes the margin: at now = 1000, an expiry of 1060 is
    // already too old and 1061 is still fresh. With no expiry, minus infinity fails for any time,
    // so such a token is refreshed rather than used.
    return record.accessExpiresAt.value_or(-std::numeric_limits<double>::infinity()) > now_s + kExpiryMargin_s;
}

// Status 200, "ok" true and a session with both tokens as texts.
bool goodRefresh(const KelvaneReply& reply) {
    if (!succeeded(reply)) return false;
    const auto session = reply.body.find("session");
    // A body that is no JSON object also ends here, since find() then returns end().
    if (session == reply.body.end() || !session->is_object()) return false;
    for (const char* key : {"accessToken", "refreshToken"}) {
        const auto it = session->find(key);
        if (it == session->end() || !it->is_string()) return false;
    }
    return true;
}

}  // namespace

// ---- Refresh

std::shared_ptr<KelvaneRefreshLock::Acquisition> KelvaneAccount::acquireRefreshLock(KelvaneRefreshLock::Done done) {
    return refreshLock_->acquire(std::move(done));
}

// Waits for the suite's lock, then hands over to refreshHolding(). `done` runs only while this
// object lives, so callers may capture `this` in it without a check of their own.
void KelvaneAccount::refreshAccessToken(RefreshDone done) {
    // Taken before the wait, to be compared with the stored token afterwards. If this copy knew A
    // and the store now holds a fresh B, B is used without a request. If the store still holds A,
    // it is refreshed even when its expiry looks fine, which sendDelete() needs after the service
    // turned A down.
    std::optional<std::string> remembered = account_ ? account_->accessToken : std::nullopt;
    std::weak_ptr<KelvaneAccount*> weak = self_;
    acquireRefreshLock([this, weak, remembered = std::move(remembered), done = std::move(done)](
                           KelvaneRefreshLock::Outcome outcome, std::unique_ptr<KelvaneLockStore::Held> held) mutable {
        // When the account object is gone, `held` is destroyed on return, which releases the lock.
        if (!weak.lock()) return;
        // Only a timeout stops here. With the outcome `unavailable`, the refresh goes on with a
        // null `held`.
        if (outcome == KelvaneRefreshLock::Outcome::timedOut) return done(problem(Kind::failed));
        refreshHolding(std::move(remembered), std::move(held), std::move(done));
    });
}

// Runs with the lock taken, or with none when it could not be made. `held` is shared because
// `leave` captures it and has to stay copyable.
void KelvaneAccount::refreshHolding(std::optional<std::string> remembered, std::shared_ptr<KelvaneLockStore::Held> held,
                                    RefreshDone done) {
    // Every way out releases the lock first.
    auto leave = [held = std::move(held), done = std::move(done)](RefreshResult result) mutable {
        held.reset();
        done(std::move(result));
    };
    // Read again under the lock: another application may have replaced the tokens or signed out
    // during the wait, so the copy in memory can't be relied on.
    KelvaneStoredAccount stored = storage_.readKeychain();
    if (!stored.record) {
        if (stored.unreadable) {
            // Not knowing is not a sign-out: the suite's account stays as it is.
            sessionLog_.error("Session refresh: the account store could not be read");
            return leave(problem(Kind::failed));
        }
        // The store is readable and empty. An account still in memory was removed from outside, so
        // it is dropped here and reported as ended; without one there was no session to begin
        // with.
        if (account_) {
            setAccount(std::nullopt);
            return leave(problem(Kind::ended));
        }
        return leave(problem(Kind::missing));
    }
    const KelvaneAccountInfo record = *stored.record;
    // The stored record replaces the one in memory even if the refresh then fails.
    setAccount(record);
    if (!record.refreshToken) return leave(problem(Kind::missing));
    // Another process refreshed while this one waited.
    if (record.accessToken && record.accessToken != remembered && freshFor(record, now()))
        return leave({record.accessToken, std::nullopt, {}});

    const json body = {{"refreshToken", *record.refreshToken}, {"deviceId", record.deviceId.value_or(ownDeviceId())}};
    // signOut() raises this counter, so a different value when the reply arrives means that a
    // sign-out happened in between.
    const uint64_t signOuts = signOutGeneration_;
    post("account/session/refresh", body, versionHeaders(),
         whileAlive([this, record, signOuts, leave = std::move(leave)](KelvaneResult result) mutable {
             // A sign-out (or deletion) while the request ran wins: its session must not come back.
             if (signOutGeneration_ != signOuts) return leave(problem(Kind::missing));
             // No reply: the error travels without a problem, which endDeletion() reports as a
             // missing connection.
             if (!result.reply) return leave({std::nullopt, std::nullopt, std::move(result.error)});
             const KelvaneReply& reply = *result.reply;
             // The account is left in place here. The caller decides: the launch check signs out,
             // while a deletion only shows its message.
             if (reply.status == 401) return leave(problem(Kind::ended));
             if (!goodRefresh(reply)) return leave(problem(Kind::failed, serviceErrorCode(reply.body), reply.status));
             KelvaneAccountInfo updated = record;
             apply(reply.body["session"], updated, now());
             // The service has rotated the refresh token: not storing it would sign the user out
             // here and now. It is kept for this run; the suite's other applications (and the
             // next launch) keep the stored, older session.
             if (!writeKeychain(updated))
                 sessionLog_.error(
                     "Session refresh: the new session could not be stored; it is kept for this "
                     "run only");
             setAccount(updated);
             leave({updated.accessToken.value_or(""), std::nullopt, {}});
         }));
}

void KelvaneAccount::sessionEndedAtLaunch(Completion done) {
    if (sessionChecked || !account_ || !account_->refreshToken) {
        if (done) done(false);
        return;
    }
    // Set before the refresh starts, so a second call during it returns false at once. The early
    // return above leaves it unset, so a call without an account does not use up the check.
    sessionChecked = true;
    if (freshFor(*account_, now())) {
        if (done) done(false);
        return;
    }
    refreshAccessToken([this, done = std::move(done)](RefreshResult result) {
        // Only an ended session signs the user out; a missing connection, a lock timeout or a
        // service failure reports false and keeps the account.
        const bool ended = result.problem && result.problem->kind == Kind::ended;
        if (ended) signOut();
        if (done) done(ended);
    });
}

// ---- Sign-out

void KelvaneAccount::signOut() {
    // Invalidates a refresh whose request is still running, which would otherwise store its new
    // session after the removals below.
    ++signOutGeneration_;
    platform::Keychain& keychain = *storage_.places().keychain;
    // The base query names no group: every copy this application can reach goes.
    keychain.remove(storage_.baseQuery());
    keychain.remove(storage_.legacyQuery());
    storage_.deleteContainerFile();
    storage_.markShared();
    setAccount(std::nullopt);
    setSignedUpWithoutAccount(false);
    defaults().removeObject(kSignedUpDefault);
    setStatus(std::nullopt);
    setDeleteError(std::nullopt);
}

// ---- Deletion

std::string KelvaneAccount::reloginMessage() const {
    // Only the host is kept; scheme, port and path of the base URL are dropped.
    const std::string host = QUrl(QString::fromStdString(baseURL())).host().toStdString();
    return "To delete this account, sign out and sign in again, then choose Delete account. "
           "You can also delete it at " +
           host + "/account/delete.";
}

void KelvaneAccount::endDeletion(std::string message, const Completion& done) {
    setDeleteError(std::move(message));
    setBusy(std::nullopt);
    if (done) done(false);
}

// Turns a refresh that gave no token into the message for the user, then ends the deletion through
// the overload above.
void KelvaneAccount::endDeletion(const RefreshResult& failure, const Completion& done) {
    if (!failure.problem) return endDeletion(kNoConnection, done);
    switch (failure.problem->kind) {
    case Kind::ended: return endDeletion(kEnded, done);
    case Kind::missing: return endDeletion(reloginMessage(), done);
    case Kind::failed: return endDeletion(message(failure.problem->code, failure.problem->status), done);
    }
}

void KelvaneAccount::deleteAccount(Completion done) {
    if (busy_ || !account_) {
        if (done) done(false);
        return;
    }
    // Either token is enough to go on: an access token may still be fresh, and a refresh token can
    // fetch a new one.
    if (!account_->refreshToken && !account_->accessToken) {
        setDeleteError(reloginMessage());
        if (done) done(false);
        return;
    }
    // Stays set through the refresh and the request, so that a second call is turned away above
    // until an ending clears it.
    setBusy(Busy::deleteAccount());
    setDeleteError(std::nullopt);
    if (account_->accessToken && freshFor(*account_, now())) return sendDelete(*account_->accessToken, false, done);
    refreshAccessToken([this, done](RefreshResult refreshed) {
        if (!refreshed.accessToken) return endDeletion(refreshed, done);
        sendDelete(*refreshed.accessToken, true, done);
    });
}

// `refreshed` limits the retries. A stored token goes out with false; a 401 with "invalid_token"
// leads to one refresh and a second request with true, and another 401 then ends the deletion. So
// at most two delete requests are sent.
void KelvaneAccount::sendDelete(const std::string& token, bool refreshed, Completion done) {
    bearer("DELETE", "account", token, whileAlive([this, refreshed, done](KelvaneResult result) {
               if (!result.reply) return endDeletion(kNoConnection, done);
               const KelvaneReply& reply = *result.reply;
               if (reply.status == 401) {
                   // A token the service no longer takes is refreshed once; one just refreshed is not.
                   if (refreshed || serviceErrorCode(reply.body) != "invalid_token") return endDeletion(kEnded, done);
                   return refreshAccessToken([this, done](RefreshResult again) {
                       if (!again.accessToken) return endDeletion(again, done);
                       sendDelete(*again.accessToken, true, done);
                   });
               }
               if (succeeded(reply)) {
                   // Has to come before setStatus(), because signOut() clears the status and would
                   // wipe the confirmation.
                   signOut();
                   setStatus(Status{kDeleted, false});
                   setBusy(std::nullopt);
                   if (done) done(true);
                   return;
               }
               endDeletion(message(serviceErrorCode(reply.body), reply.status), done);
           }));
}

}  // namespace ostrel::account
