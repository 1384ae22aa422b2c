#pragma once
// The account service client's model: one object per process (KelvaneAccount::shared()) holding
// the signed-in account, the service's configuration, the running operation, the status line the
// account views show, and the flags through which the recorder and the launch sign-in gate
// coordinate the account sheet. Views observe it and redraw on every change of a published
// property. Also the request layer every account operation shares: the service address, JSON
// posts and bearer requests with their headers, and the fixed messages for the service's errors.
//
// Threads: the main thread only (platform/mainqueue). Requests return at once; their handlers
// run later on the main queue.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppActivation.h"
#include "Http.h"
#include "KelvaneRecords.h"
#include "KelvaneRefreshLock.h"
#include "KelvaneSettings.h"
#include "KelvaneStorage.h"

namespace ostrel::platform {
class MainTimers;
class UrlLauncher;
class UserDefaults;
}

namespace ostrel::account {

// An answer of the service: the HTTP status (0 when the answer was not HTTP) and the body when
// it is a JSON object (else the empty object).
struct KelvaneReply {
    int status = 0;
    nlohmann::json body = nlohmann::json::object();
};

// What an awaited request gives: its reply, or the error that stopped it (no connection, time-out,
// a body that cannot be serialised).
struct KelvaneResult {
    std::optional<KelvaneReply> reply;
    std::string error;
};
using KelvaneReplyHandler = std::function<void(KelvaneResult)>;

// The service's error code: the body's "error" when it is a text.
std::optional<std::string> serviceErrorCode(const nlohmann::json& body);
// Status 200 with "ok" true.
bool succeeded(const KelvaneReply& reply);

using KelvaneHeaders = std::map<std::string, std::string>;

// How a browser sign-in ends: the callback address, a cancellation (a newer sign-in, the sheet
// closed, cancelBrowserSignIn()), or an error (the page could not be opened).
struct KelvaneBrowserReturn {
    std::optional<std::string> url;
    bool cancelled = false;
    std::string error;
};

// The browser sign-in that is running; cancel() ends it without a result.
class KelvaneWebSession {
public:
    virtual ~KelvaneWebSession() = default;
    virtual void cancel() = 0;
};

// The language and region the device object and the web sign-in page report.
struct KelvaneLocale {
    std::vector<std::string> preferredLanguages;  // the user's, most preferred first
    std::string identifier;                       // the current locale ("en_GB")
    std::string timeZone;                         // the current zone's identifier ("Europe/London")
    static KelvaneLocale system();
    // The first preferred language as listed; without any, the identifier with "-" for "_".
    std::string language() const;
};

class KelvaneAccount {
public:
    struct Status {
        std::string text;
        bool isError = false;  // shown as an error rather than as a confirmation
        bool operator==(const Status&) const = default;
    };

    // The operation in progress.
    struct Busy {
        enum class Kind { web, codeStart, codeVerify, deleteAccount };
        Kind kind = Kind::codeStart;
        KelvaneProvider provider = KelvaneProvider::google;  // for web only
        static Busy web(KelvaneProvider p) { return {Kind::web, p}; }
        static Busy codeStart() { return {Kind::codeStart}; }
        static Busy codeVerify() { return {Kind::codeVerify}; }
        static Busy deleteAccount() { return {Kind::deleteAccount}; }
        bool operator==(const Busy& o) const { return kind == o.kind && (kind != Kind::web || provider == o.provider); }
    };

    // The published properties, as change notices name them.
    enum class Property {
        account, signedUpWithoutAccount, config, busy, status, deleteError, buttonInToolbar, sheetRequested,
        deferLaunchSheet,
    };

    // What the model works with. shared() uses the program's own; tests pass stand-ins.
    struct Environment {
        platform::Keychain* keychain = nullptr;         // must outlive the model
        net::HttpTransport* transport = nullptr;        // must outlive the model
        platform::UserDefaults* defaults = nullptr;     // must outlive the model
        platform::AppActivation* activation = nullptr;  // none: no reload on activation
        platform::UrlLauncher* launcher = nullptr;      // opens the web sign-in page; none: no page opens
        KelvaneSettings settings;
        std::optional<std::filesystem::path> dataHome;  // the container file's data folder
        // The bundle's short version text and build number; absent or empty when not given.
        std::optional<std::string> shortVersion, bundleVersion;
        // The system as X-TQ-OS-Version names it ("Debian GNU/Linux 12"; see SystemName.h).
        std::string osVersion = "Linux";
        std::function<double()>
            now;  // seconds since 2001-01-01 00:00:00 UTC; the system clock when empty
        std::function<KelvaneLocale()> locale;  // KelvaneLocale::system when empty
        // The session refresh's lock; none: the lock file in KelvaneFileLockStore::defaultFolder.
        KelvaneLockStore* refreshLockStore = nullptr;  // must outlive the model
        platform::MainTimers* timers = nullptr;        // the lock's waits; none: platform::mainTimers()
        KelvaneRefreshLock::Limits refreshLockLimits;
    };

    // Reads the signed-up default and the stored account (which may migrate a local copy into
    // the shared group) and starts listening for activations. Sends no change notice.
    explicit KelvaneAccount(Environment environment);
    // The operations the views call are virtual so that view tests can stand in for the service.
    virtual ~KelvaneAccount();
    KelvaneAccount(const KelvaneAccount&) = delete;
    KelvaneAccount& operator=(const KelvaneAccount&) = delete;

    // The process's model, made on first use and never destroyed: the Secret Service keychain,
    // the shared HTTPS session, the program's user defaults and settings, the data folder, the
    // QCoreApplication's version as the short version, and the kernel's version numbers.
    static KelvaneAccount& shared();
    // The environment shared() builds, for a program that wants to adjust it first.
    static Environment systemEnvironment();
    // Makes shared() use `environment`; only before its first use.
    static void setSharedEnvironment(Environment environment);

    // ---- Published properties: every assignment notifies, equal value or not.
    const std::optional<KelvaneAccountInfo>& account() const { return account_; }
    void setAccount(std::optional<KelvaneAccountInfo> value);
    bool signedUpWithoutAccount() const { return signedUpWithoutAccount_; }
    void setSignedUpWithoutAccount(bool value);
    const std::optional<KelvaneConfig>& config() const { return config_; }
    void setConfig(std::optional<KelvaneConfig> value);
    const std::optional<Busy>& busy() const { return busy_; }
    void setBusy(std::optional<Busy> value);
    const std::optional<Status>& status() const { return status_; }
    void setStatus(std::optional<Status> value);
    const std::optional<std::string>& deleteError() const { return deleteError_; }
    void setDeleteError(std::optional<std::string> value);
    // The host window shows its own account button in its toolbar.
    bool buttonInToolbar() const { return buttonInToolbar_; }
    void setButtonInToolbar(bool value);
    // A one-shot request to open the account sheet, consumed by the launch gate.
    bool sheetRequested() const { return sheetRequested_; }
    void setSheetRequested(bool value);
    // The launch sign-in sheet must wait (the recorder is armed or recording).
    bool deferLaunchSheet() const { return deferLaunchSheet_; }
    void setDeferLaunchSheet(bool value);

    // Called after every assignment of a published property, with its name. Keep the
    // subscription for as long as the notices are wanted.
    using Observer = std::function<void(Property)>;
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept = default;
        ~Subscription() = default;

    private:
        friend class KelvaneAccount;
        explicit Subscription(std::shared_ptr<Observer> o) : observer_(std::move(o)) {}
        std::shared_ptr<Observer> observer_;
    };
    [[nodiscard]] Subscription observe(Observer observer);

    // The boolean user default behind signedUpWithoutAccount.
    static constexpr const char* kSignedUpDefault = "KelvaneAccount.signedUp";

    // ---- Plain state.
    bool isSignedIn() const { return account_.has_value(); }
    std::string app;     // this application's slug; set by the launch gate
    std::string scheme;  // this application's URL scheme; set by the launch gate
    // A browser sign-in waiting for its callback, and its session.
    std::function<void(KelvaneBrowserReturn)> browserReturn;
    std::shared_ptr<KelvaneWebSession> webSession;
    bool sessionChecked = false;  // the launch session check has run in this process

    // Re-reads the stored record and publishes it when it changed. Skipped while an operation
    // runs, while a browser sign-in waits, and when the store could not be read (that is not
    // a sign-out).
    void reloadSharedAccount();

    // The application's URL-scheme callback: false unless `scheme` is set and the URL's scheme
    // equals it (both in lower case). A waiting browser sign-in gets the URL and its session is
    // cancelled; with none waiting the URL is ignored (and logged).
    virtual bool handleOpenURL(const std::string& url);

    // ---- Sign-in. Each operation reports to the user only through `status` and gives its result
    // to `done` exactly once: at once when a local check or the busy guard refuses, else later on
    // the main queue (never once the model is gone). While it runs, `busy` holds its case; every
    // way out clears it. An operation that finds `busy` set changes nothing and gives false, also
    // while a browser sign-in waits for its callback (that one keeps waiting). The browser never
    // says it was closed, so a waiting sign-in ends as cancelled after kBrowserWait_s.
    static constexpr double kBrowserWait_s = 15 * 60;
    using Completion = std::function<void(bool)>;
    // Asks the service to mail a six-digit code to `email` (trimmed). True when it is being sent;
    // `status` then stays clear.
    virtual void startEmailSignIn(const std::string& email, Completion done);
    // Signs in with the mailed code (only its ASCII digits count: "12 34-56" is 123456). True when
    // signed in, or signed up without an account.
    virtual void verifyEmailSignIn(const std::string& email, const std::string& code,
                                   Completion done);
    // Opens the service's sign-in page for `provider` in the browser (with a PKCE challenge and a
    // random "state") and waits for the callback URL through handleOpenURL(); then trades its
    // hand-off code and the verifier for the account. True when signed in, or subscribed without
    // an account. A service that echoes "state" in its callback gets callbacks checked against it;
    // a callback without one is taken as the service's protocol has it.
    virtual void signIn(KelvaneProvider provider, Completion done);
    void signInWithApple(Completion done) { signIn(KelvaneProvider::apple, std::move(done)); }
    // Ends a browser sign-in that waits for its callback as cancelled (false, no status). Nothing
    // when none waits. The sheets never call it: the sign-in belongs to the account, and waits
    // while the sheet is closed; it gives up by itself after kBrowserWait_s.
    virtual void cancelBrowserSignIn();

    // ---- Session refresh, sign-out and deletion.
    // Why a refresh gave no token.
    struct SessionProblem {
        enum class Kind {
            failed,   // the service refused (`code`, `status`); no code and status 0 when the lock
                      // was not obtained or the store could not be read
            missing,  // no stored record, or one without a refresh token
            ended,    // the service answered 401, or the stored record vanished
        };
        Kind kind = Kind::failed;
        std::optional<std::string> code;
        int status = 0;
        bool operator==(const SessionProblem&) const = default;
    };
    // How a refresh ended: the access token to use (empty text when the record has none), a
    // session problem, or the error that left the request without an answer.
    struct RefreshResult {
        std::optional<std::string> accessToken;
        std::optional<SessionProblem> problem;
        std::string transportError;
    };
    using RefreshDone = std::function<void(RefreshResult)>;

    // Takes the refresh lock the suite's applications share (see KelvaneRefreshLock); the
    // acquisition returned can cancel its waits.
    std::shared_ptr<KelvaneRefreshLock::Acquisition> acquireRefreshLock(KelvaneRefreshLock::Done done);
    // A fresh access token, under the refresh lock: the stored record decides (a newer token
    // another process stored while this one waited is taken as it is); else the service is asked
    // and the new session stored and published. `done` runs once, at once or later on the main
    // queue (never once the model is gone), after the lock is released. The operations below
    // use it; a refreshed session that cannot be stored is published all the same (signed in for
    // this run) and logged, and a store that cannot be read is `failed`, never `ended`. A sign-out
    // (or deletion) while the request runs wins: the answer is dropped and the refresh is
    // `missing`.
    void refreshAccessToken(RefreshDone done);
    // The launch check, once per process: refreshes a session that expires within 60 s. True
    // when the service said it has ended; the account is then signed out.
    virtual void sessionEndedAtLaunch(Completion done);
    // Forgets the account on this device and in the suite: every stored copy goes, the shared
    // marker is written, and the published state is cleared. Always completes.
    virtual void signOut();
    // Asks the service to delete the account (refreshing the token first when it expires within
    // 60 s, and once more when the service rejects it) and signs out when it did. True when
    // deleted; otherwise `deleteError` says why.
    virtual void deleteAccount(Completion done);
    KelvaneRefreshLock& refreshLock() { return *refreshLock_; }

    // ---- Configuration.
    // Downloads the configuration and publishes it when the answer is a 200 whose body decodes;
    // anything else changes nothing and says nothing. `done`, when given, runs on the main
    // queue after either outcome.
    virtual void loadConfig(std::function<void()> done = {});
    bool googleAvailable() const;
    bool appleAvailable() const;
    std::string privacyURL() const;
    std::vector<KelvaneOtherApp> otherApps() const;
    // The JSON objects of the sign-in requests, built afresh on every call.
    nlohmann::json identity() const;
    nlohmann::json device();

    // ---- Requests.
    // The service's origin; a request goes to it plus "/" plus its path.
    const std::string& baseURL() const { return settings_.serviceOrigin; }
    const KelvaneSettings& settings() const { return settings_; }
    // The bundle's short version, "1.0" when it has none.
    std::string appVersion() const;
    // X-TQ-App-Version, X-TQ-OS-Version and (with a bundle version) X-TQ-App-Build; none at all
    // when the signed-in record was stored by another installation.
    KelvaneHeaders versionHeaders();
    // A JSON POST with Content-Type and Accept "application/json", then `headers` (which replace
    // those of the same name); 20 s time-out. Never judges the status.
    void post(const std::string& path, const nlohmann::json& body, const KelvaneHeaders& headers,
              KelvaneReplyHandler done);
    // A request with Accept, "Authorization: Bearer <token>" and the version headers; no body;
    // 20 s time-out.
    void bearer(const std::string& method, const std::string& path, const std::string& token, KelvaneReplyHandler done);

    // The user's sentence for a service error code (compared exactly) and HTTP status.
    static std::string message(const std::optional<std::string>& code, int httpCode);
    // Writes the session's tokens and expiry into `record`; nothing when either token is missing,
    // not a text or empty. `now` in seconds since 2001-01-01 00:00:00 UTC.
    static void apply(const nlohmann::json& session, KelvaneAccountInfo& record, double now);
    // The current time in the records' scale.
    double now() const;

    // ---- Storage.
    KelvaneStorage& storage() { return storage_; }
    KelvaneStoredAccount readKeychain() { return storage_.readKeychain(); }
    bool writeKeychain(const KelvaneAccountInfo& record) { return storage_.writeKeychain(record); }
    std::string ownDeviceId() { return storage_.ownDeviceId(); }
    const log::Logger& log() const { return storage_.log(); }
    platform::UserDefaults& defaults() { return *environment_.defaults; }

private:
    void changed(Property property);
    void send(net::HttpRequest request, KelvaneReplyHandler done);

    // Sign-in steps.
    std::optional<std::string> validEmail(const std::string& email);
    bool claimBusy(Busy busy);
    void endOperation(std::optional<Status> status, const Completion& done, bool result);
    bool finishSignIn(const nlohmann::json& answer, const std::string& method);
    void signedUpWithoutAnAccount();
    void linkWebSignIn(KelvaneProvider provider, const std::string& verifier,
                       const std::string& callback, Completion done);
    std::optional<std::string> webSignInPage(KelvaneProvider provider, const std::string& challenge,
                                             const std::string& state) const;
    void runWebSession(const std::string& url, std::function<void(KelvaneBrowserReturn)> resume);
    void finishWebSession(std::optional<std::string> callback, std::string error);
    // False only when the callback carries a "state" that is not the waiting sign-in's (compared
    // in constant time); a callback without one is judged as the service's protocol has it.
    bool callbackStateMatches(const std::string& url) const;
    // Wraps a request's handler so that it does nothing once the model is gone.
    KelvaneReplyHandler whileAlive(KelvaneReplyHandler handler);

    // Session steps.
    void refreshHolding(std::optional<std::string> remembered, std::shared_ptr<KelvaneLockStore::Held> held,
                        RefreshDone done);
    void sendDelete(const std::string& token, bool refreshed, Completion done);
    void endDeletion(std::string message, const Completion& done);
    void endDeletion(const RefreshResult& failure, const Completion& done);
    std::string reloginMessage() const;

    Environment environment_;
    KelvaneSettings settings_;
    KelvaneStorage storage_;
    log::Logger signInLog_;
    log::Logger sessionLog_;
    std::unique_ptr<KelvaneLockStore> ownLockStore_;  // when the environment names none
    std::unique_ptr<KelvaneRefreshLock> refreshLock_;

    std::optional<KelvaneAccountInfo> account_;
    bool signedUpWithoutAccount_ = false;
    std::optional<KelvaneConfig> config_;
    std::optional<Busy> busy_;
    std::optional<Status> status_;
    std::optional<std::string> deleteError_;
    bool buttonInToolbar_ = false;
    bool sheetRequested_ = false;
    bool deferLaunchSheet_ = false;
    uint64_t signOutGeneration_ = 0;
    std::string
        webState_;  // the "state" the waiting browser sign-in's page was sent with  // counts
                    // sign-outs: a refresh that saw one since it asked stores nothing

    std::vector<std::weak_ptr<Observer>> observers_;
    // Handlers of requests still on their way hold this weakly: they do nothing once the model is gone.
    std::shared_ptr<KelvaneAccount*> self_ = std::make_shared<KelvaneAccount*>(this);
    platform::AppActivation::Subscription activationSubscription_;
};

// Builds the device object of the sign-in requests (see KelvaneAccount::device()).
nlohmann::json makeDeviceObject(const std::string& deviceId, const std::string& app, const std::string& appVersion,
                                const KelvaneLocale& locale);

}  // namespace ostrel::account
