/*
 * Holds the account model's published state and the request layer its operations use. The
 * constructor reads the stored record once, and later activations read it again through
 * reloadSharedAccount(). Each setter stores its value and then tells the observers through
 * changed(). Requests are built here, handed to the transport and come back through toResult(),
 * except the configuration download, which reads the raw answer itself. Callbacks that outlive a
 * call reach the model through a weak copy of self_, so they find nothing once it is destroyed.
 */
#include "KelvaneAccount.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimeZone>
#include <algorithm>
#include <cctype>
#include <chrono>

#include "AccountFiles.h"
#include "KelvaneCatalogue.h"
#include "MainQueue.h"
#include "SecretServiceKeychain.h"
#include "SystemName.h"
#include "UrlLauncher.h"
#include "UserDefaults.h"

namespace ostrel::account {

using nlohmann::json;

namespace {

constexpr double kPostTimeout_s = 20;
constexpr double kConfigTimeout_s = 15;
// Seconds from 1970-01-01 to 2001-01-01 UTC: 31 years with 8 leap days are 11323 days of 86400 s.
// now() subtracts it to get from Unix time to the records' scale.
constexpr double kUnixSecondsAt2001 = 978307200;

// The characters go through unsigned char because std::tolower is undefined for the negative
// values a plain char may hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The reply as the operations see it: status 0 for a reply that is not HTTP, and the body only
// when it is a JSON object.
KelvaneResult toResult(net::HttpResult result) {
    // A result without a reply gets some error text here, so a handler that finds no reply has a
    // sentence to log or show.
    if (!result.response) return {std::nullopt, result.error.empty() ? "The request failed." : result.error};
    KelvaneReply reply;
    reply.status = result.response->isHttp ? result.response->status : 0;
    // With exceptions turned off, a malformed body parses to a discarded value instead of
    // throwing. That, an array or a bare number leaves the reply's body as the empty object, so
    // callers can look up keys without testing its type first.
    json body = json::parse(result.response->body, nullptr, false);
    if (!body.is_discarded() && body.is_object()) reply.body = std::move(body);
    return {std::move(reply), {}};
}

// Without a folder for the lock file, refreshes run without the lock.
class NoLockStore final : public KelvaneLockStore {
public:
    AddResult add(const std::string&) override {
        return {AddStatus::refused, nullptr, "no folder for the lock (neither XDG_RUNTIME_DIR nor a data folder)"};
    }
    Inspection breakIfStale(const std::function<bool(const Seen&)>&) override { return Inspection::unreadable; }
};

std::unique_ptr<KelvaneLockStore> makeDefaultLockStore(const std::optional<std::filesystem::path>& dataHome) {
    if (auto folder = KelvaneFileLockStore::defaultFolder(dataHome))
        return std::make_unique<KelvaneFileLockStore>(std::move(*folder));
    return std::make_unique<NoLockStore>();
}

// A static inside a function is built on first use, so a program may set the environment during
// its own static initialisation.
std::optional<KelvaneAccount::Environment>& pendingSharedEnvironment() {
    static std::optional<KelvaneAccount::Environment> environment;
    return environment;
}

}  // namespace

// An "error" that is an object or a number counts as no code at all; message() accepts that and
// goes by the HTTP status alone.
std::optional<std::string> serviceErrorCode(const nlohmann::json& body) {
    const auto it = body.find("error");
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The type is tested before get<bool>(), which throws on anything but a boolean: {"ok": 1} with
// status 200 is a failure, not an exception.
bool succeeded(const KelvaneReply& reply) {
    const auto ok = reply.body.find("ok");
    return reply.status == 200 && ok != reply.body.end() && ok->is_boolean() && ok->get<bool>();
}

KelvaneLocale KelvaneLocale::system() {
    KelvaneLocale l;
    const QLocale locale = QLocale::system();
    for (const QString& language : locale.uiLanguages()) l.preferredLanguages.push_back(language.toStdString());
    l.identifier = locale.name().toStdString();
    l.timeZone = QTimeZone::systemTimeZoneId().toStdString();
    return l;
}

// "en_GB" becomes "en-GB" only on the fallback path; a listed language is returned unchanged. With
// neither a list nor an identifier the result is empty.
std::string KelvaneLocale::language() const {
    if (!preferredLanguages.empty()) return preferredLanguages.front();
    std::string language = identifier;
    std::replace(language.begin(), language.end(), '_', '-');
    return language;
}

// nlohmann/json reads a list of pairs as an object only while the first item of each pair is a
// text; one pair that breaks this would turn the whole value into an array. The platform and
// channel are the same fixed values identity() sends.
nlohmann::json makeDeviceObject(const std::string& deviceId, const std::string& app, const std::string& appVersion,
                                const KelvaneLocale& locale) {
    return {{"id", deviceId},       {"app", app},           {"platform", "mac"},
            {"channel", "direct"},  {"appVersion", appVersion}, {"locale", locale.language()},
            {"timezone", locale.timeZone}};
}

// Members are initialised in the order the class declares them, so environment_ must stay ahead of
// settings_, and both ahead of storage_ and the loggers, which are built from them. `defaults` is
// dereferenced below without a test and must be set.
KelvaneAccount::KelvaneAccount(Environment environment)
    : environment_(std::move(environment)),
      settings_(environment_.settings),
      storage_({environment_.keychain, environment_.defaults, settings_.sharedAccessGroup, settings_.appAccessGroup,
                environment_.dataHome, settings_.logSubsystem}),
      signInLog_(settings_.logSubsystem.c_str(), "signin"),
      sessionLog_(settings_.logSubsystem.c_str(), "session") {
    KelvaneLockStore* lockStore = environment_.refreshLockStore;
    if (!lockStore) {
        // ownLockStore_ is declared before refreshLock_, so on destruction the lock goes first,
        // while the store it points to still exists.
        ownLockStore_ = makeDefaultLockStore(environment_.dataHome);
        lockStore = ownLockStore_.get();
    }
    refreshLock_ = std::make_unique<KelvaneRefreshLock>(KelvaneRefreshLock::Environment{
        lockStore, environment_.timers, [this] { return now(); }, environment_.refreshLockLimits, settings_.logSubsystem});
    // This and the account are assigned directly, not through their setters, so that construction
    // sends no notice.
    signedUpWithoutAccount_ = environment_.defaults->boolForKey(kSignedUpDefault);
    // A store that cannot be read starts signed out here, but nothing acts on it: the next
    // activation reads again.
    account_ = storage_.readKeychain().record;
    if (environment_.activation) {
        // The observer holds a weak pointer, not `this`, so an activation that arrives after the
        // model is gone does nothing. The raw pointer inside self_ stays right because the model
        // can be neither copied nor moved.
        std::weak_ptr<KelvaneAccount*> weak = self_;
        activationSubscription_ = environment_.activation->addObserver([weak] {
            if (auto self = weak.lock()) (*self)->reloadSharedAccount();
        });
    }
}

// Members go in reverse order of declaration: the activation subscription first, then self_, which
// disarms the weak handlers before the storage and the environment are torn down.
KelvaneAccount::~KelvaneAccount() = default;

// Each call makes another keychain and launcher, so a program that adjusts the result should call
// this once and pass it to setSharedEnvironment(). The application's name and version are read
// here and must be set on QCoreApplication before. The build number is left unset, so
// versionHeaders() then sends no X-TQ-App-Build.
KelvaneAccount::Environment KelvaneAccount::systemEnvironment() {
    Environment e;
    e.defaults = &platform::UserDefaults::standard();
    e.settings = KelvaneSettings::fromUserDefaults(*e.defaults, QCoreApplication::applicationName().toStdString());
    // Lives for the process, as the model it is made for.
    e.keychain = new platform::SecretServiceKeychain({e.settings.appAccessGroup, e.settings.sharedAccessGroup});
    e.transport = &net::HttpSession::shared();
    e.activation = &platform::AppActivation::shared();
    e.launcher = new platform::DesktopUrlLauncher;  // lives for the process, as the keychain
    e.dataHome = files::dataHomeDirectory();
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty())
        e.shortVersion = version.toStdString();
    e.osVersion = runningSystemName();
    return e;
}

void KelvaneAccount::setSharedEnvironment(Environment environment) { pendingSharedEnvironment() = std::move(environment); }

// The initialiser runs once, on the first call; an environment set after that is stored but not
// read.
KelvaneAccount& KelvaneAccount::shared() {
    static KelvaneAccount* model = [] {
        auto& pending = pendingSharedEnvironment();
        return new KelvaneAccount(pending ? std::move(*pending) : systemEnvironment());
    }();
    return *model;
}

// ---- Published properties

void KelvaneAccount::changed(Property property) {
    // Dropping a Subscription only lets its weak entry expire; the entry itself is swept here, at
    // the next notice.
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [](const auto& w) { return w.expired(); }),
                     observers_.end());
    const auto targets = observers_;  // an observer may subscribe others
    // lock() keeps an observer alive while it runs, so it may drop its own subscription from
    // inside the call. One that an earlier observer dropped in the same round is skipped.
    for (const auto& target : targets)
        if (auto observer = target.lock()) (*observer)(property);
}

// The Subscription holds the only lasting strong reference and the list a weak one, so destroying
// it ends the notices. The observer is not called for the present values.
KelvaneAccount::Subscription KelvaneAccount::observe(Observer observer) {
    auto shared = std::make_shared<Observer>(std::move(observer));
    observers_.push_back(shared);
    return Subscription(std::move(shared));
}

// As in the other setters, the value is stored before the notice goes out, so an observer that
// reads the property back sees the new one.
void KelvaneAccount::setAccount(std::optional<KelvaneAccountInfo> value) {
    account_ = std::move(value);
    changed(Property::account);
}

// Changes the published value only; the user default the constructor read it from is not written
// here.
void KelvaneAccount::setSignedUpWithoutAccount(bool value) {
    signedUpWithoutAccount_ = value;
    changed(Property::signedUpWithoutAccount);
}

void KelvaneAccount::setConfig(std::optional<KelvaneConfig> value) {
    config_ = std::move(value);
    changed(Property::config);
}

// While this is set, reloadSharedAccount() does nothing. Clearing it does not make up for a
// skipped reload; the next activation does.
void KelvaneAccount::setBusy(std::optional<Busy> value) {
    busy_ = value;
    changed(Property::busy);
}

void KelvaneAccount::setStatus(std::optional<Status> value) {
    status_ = std::move(value);
    changed(Property::status);
}

void KelvaneAccount::setDeleteError(std::optional<std::string> value) {
    deleteError_ = std::move(value);
    changed(Property::deleteError);
}

void KelvaneAccount::setButtonInToolbar(bool value) {
    buttonInToolbar_ = value;
    changed(Property::buttonInToolbar);
}

void KelvaneAccount::setSheetRequested(bool value) {
    sheetRequested_ = value;
    changed(Property::sheetRequested);
}

void KelvaneAccount::setDeferLaunchSheet(bool value) {
    deferLaunchSheet_ = value;
    changed(Property::deferLaunchSheet);
}

// ---- State

void KelvaneAccount::reloadSharedAccount() {
    if (busy_) return;
    if (browserReturn) return;
    KelvaneStoredAccount fresh = storage_.readKeychain();
    // A locked or silent store says nothing about the account: keep what is shown.
    if (fresh.unreadable) return;
    // setAccount() notifies even for an equal value, so without this test every activation would
    // redraw the views. An empty record from a store that could be read does count as a change,
    // and shows the account as signed out.
    if (fresh.record == account_) return;
    setAccount(std::move(fresh.record));
}

// True means that the URL carries this application's scheme, not that a sign-in took it: a
// callback with a foreign state and one nobody waits for give true as well.
bool KelvaneAccount::handleOpenURL(const std::string& url) {
    if (scheme.empty()) return false;
    const size_t colon = url.find(':');
    // A colon at position 0 would leave an empty scheme, and the check below reads its first
    // character.
    if (colon == std::string::npos || colon == 0) return false;
    const std::string urlScheme = url.substr(0, colon);
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
    if (!std::isalpha(static_cast<unsigned char>(urlScheme[0])) ||
        !std::all_of(urlScheme.begin(), urlScheme.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }))
        return false;
    // Schemes compare without regard to case: "MyApp:" matches a `scheme` of "myapp".
    if (lower(urlScheme) != lower(scheme)) return false;
    if (browserReturn && !callbackStateMatches(url)) {
        // Another program may open the scheme's URLs too: a callback that names another sign-in's
        // state is none of this one's, which keeps waiting. The URL stays out of the log.
        signInLog_.notice("Sign-in callback ignored: its state is not the waiting sign-in's");
        // browserReturn and webSession are left as they are, so the right callback can still
        // arrive.
        return true;
    }
    if (browserReturn) {
        // Both members are emptied before the handler runs. The handler may then start another
        // sign-in without having it overwritten, and a repeat of this callback finds none waiting.
        // The explicit nullptr is needed because a moved-from std::function has an unspecified
        // state.
        auto deliver = std::move(browserReturn);
        browserReturn = nullptr;
        auto session = std::move(webSession);
        webSession.reset();
        deliver({url, false, {}});
        // Cancelled through the local copy, so a session the handler has just put into webSession
        // is not touched.
        if (session) session->cancel();
    } else {
        // A late or repeated callback, or one nobody asked for: no sign-in takes it. The URL
        // itself stays out of the log (it may carry a hand-off code).
        signInLog_.notice("Sign-in callback ignored: no sign-in waits for one");
    }
    return true;
}

// ---- Configuration

void KelvaneAccount::loadConfig(std::function<void()> done) {
    net::HttpRequest request;
    request.url = baseURL() + "/config";
    request.timeoutSeconds = kConfigTimeout_s;
    // No version headers, no authorisation. The session keeps no cache, so the answer is always
    // the service's own.
    net::setHeader(request.headers, "Accept", "application/json");
    std::weak_ptr<KelvaneAccount*> weak = self_;
    environment_.transport->send(std::move(request), [weak, done = std::move(done)](net::HttpResult result) {
        if (auto self = weak.lock()) {
            const auto& r = result.response;
            if (r && r->isHttp && r->status == 200) {
                // A body that does not decode leaves the earlier configuration in place.
                if (auto decoded = KelvaneConfig::decode(r->body)) (*self)->setConfig(std::move(*decoded));
            }
        }
        // Outside the test for the model, so `done` runs even when the model is gone and must not
        // assume that it exists.
        if (done) done();
    });
}

// No configuration yet, no web section and no flag all count as "not available".
bool KelvaneAccount::googleAvailable() const {
    return config_ && config_->webMethods && config_->webMethods->google.value_or(false);
}

bool KelvaneAccount::appleAvailable() const {
    if (!config_) return false;
    const bool native = config_->nativeMethods && config_->nativeMethods->apple.value_or(false);
    const bool web = config_->webMethods && config_->webMethods->apple.value_or(false);
    return native || web;
}

std::string KelvaneAccount::privacyURL() const { return account::privacyURL(config_, settings_); }

std::vector<KelvaneOtherApp> KelvaneAccount::otherApps() const { return account::otherApps(config_, app, settings_); }

nlohmann::json KelvaneAccount::identity() const {
    return {{"source", "app"}, {"app", app}, {"platform", "mac"}, {"channel", "direct"}, {"appVersion", appVersion()}};
}

// The locale is asked for on each call, so a language changed while the program runs shows in the
// next request.
nlohmann::json KelvaneAccount::device() {
    const KelvaneLocale locale = environment_.locale ? environment_.locale() : KelvaneLocale::system();
    return makeDeviceObject(ownDeviceId(), app, appVersion(), locale);
}

// ---- Requests

std::string KelvaneAccount::appVersion() const {
    const auto& v = environment_.shortVersion;
    return v && !v->empty() ? *v : "1.0";
}

// The headers are withheld only when the record names a device id and it differs from this
// installation's. Signed out, or with a record that has no device id, they are sent.
KelvaneHeaders KelvaneAccount::versionHeaders() {
    // A record that another application of the suite stored carries that one's device id.
    if (account_ && account_->deviceId && *account_->deviceId != ownDeviceId()) return {};
    KelvaneHeaders headers;
    headers["X-TQ-App-Version"] = appVersion();
    // The system as it is: the distribution and its version.
    headers["X-TQ-OS-Version"] = environment_.osVersion;
    if (const auto& build = environment_.bundleVersion; build && !build->empty())
        headers["X-TQ-App-Build"] = *build;
    return headers;
}

// The wrapper captures nothing of the model, so `done` is called even after the model is gone; a
// handler that touches the model has to guard itself, as whileAlive() is there to do.
void KelvaneAccount::send(net::HttpRequest request, KelvaneReplyHandler done) {
    environment_.transport->send(std::move(request),
                                 [done = std::move(done)](net::HttpResult result) { done(toResult(std::move(result))); });
}

void KelvaneAccount::post(const std::string& path, const nlohmann::json& body, const KelvaneHeaders& headers,
                          KelvaneReplyHandler done) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = baseURL() + "/" + path;
    request.timeoutSeconds = kPostTimeout_s;
    net::setHeader(request.headers, "Content-Type", "application/json");
    net::setHeader(request.headers, "Accept", "application/json");
    for (const auto& [name, value] : headers) net::setHeader(request.headers, name, value);
    // dump() throws on text that is not valid UTF-8, for instance a lone 0xFF byte in something
    // the user typed.
    try {
        request.body = body.dump();
    } catch (const json::exception& e) {
        // Not sent; the caller hears of it as of any failed request, later on the main queue.
        platform::mainQueue().async([done = std::move(done), error = std::string(e.what())] { done({std::nullopt, error}); });
        return;
    }
    send(std::move(request), std::move(done));
}

void KelvaneAccount::bearer(const std::string& method, const std::string& path, const std::string& token,
                            KelvaneReplyHandler done) {
    net::HttpRequest request;
    request.method = method;
    request.url = baseURL() + "/" + path;
    request.timeoutSeconds = kPostTimeout_s;
    net::setHeader(request.headers, "Accept", "application/json");
    net::setHeader(request.headers, "Authorization", "Bearer " + token);
    for (const auto& [name, value] : versionHeaders()) net::setHeader(request.headers, name, value);
    send(std::move(request), std::move(done));
}

// A known code decides first, whatever the status: "invalid_code" with 429 gives the sentence
// about the code. An unknown or absent code with 429 gives the one about too many attempts, and
// any other status the general sentence.
std::string KelvaneAccount::message(const std::optional<std::string>& code, int httpCode) {
    static const std::string kUpdate = "This version of the app cannot sign in. Please update the app.";
    static const std::string kTooMany = "Too many attempts. Please try again in a while.";
    struct Row {
        std::vector<const char*> codes;
        // Refers to one of the static texts, so that several rows can share it, as the two with
        // kUpdate do.
        const std::string& text;
    };
    static const std::string kEmail = "Please enter a valid email address.";
    static const std::string kCode = "That code is not right or has expired. Please try again.";
    static const std::string kIncomplete = "The sign-in did not complete. Please try again.";
    static const std::string kNotVerified = "That account has no verified email address.";
    static const std::string kProvider = "The sign-in provider reported a problem. Please try again.";
    static const std::string kNotConfigured = "This sign-in method is not available yet.";
    static const Row rows[] = {
        {{"invalid_email"}, kEmail},
        {{"rate_limited"}, kTooMany},
        {{"invalid_code"}, kCode},
        {{"invalid_device"}, kUpdate},
        {{"invalid_handoff", "expired", "invalid_verifier", "invalid_state", "nonce_reused", "invalid_challenge",
          "invalid_token", "invalid_nonce", "invalid_audience"},
         kIncomplete},
        {{"email_not_verified"}, kNotVerified},
        {{"provider_error"}, kProvider},
        {{"not_configured"}, kNotConfigured},
        {{"invalid_app", "invalid_platform", "invalid_channel", "invalid_app_version"}, kUpdate},
    };
    if (code) {
        for (const Row& row : rows)
            for (const char* c : row.codes)
                if (*code == c) return row.text;
    }
    if (httpCode == 429) return kTooMany;
    return "The service is not available right now. Please try again later.";
}

void KelvaneAccount::apply(const nlohmann::json& session, KelvaneAccountInfo& record, double now) {
    if (!session.is_object()) return;
    // Gives a value only for a text that is not empty. The type is tested first because get_ref()
    // throws on a mismatch.
    auto token = [&](const char* key) -> std::optional<std::string> {
        const auto it = session.find(key);
        if (it == session.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto access = token("accessToken");
    const auto refresh = token("refreshToken");
    // Both tokens are checked before anything is written, so an incomplete session leaves the
    // record's old tokens and expiry together.
    if (!access || !refresh) return;
    // The lifetime when "expiresIn" is absent or not a number; a text such as "900" counts as
    // absent. With `now` at 1000, an "expiresIn" of 900 gives an expiry of 1900, and none gives
    // 4600.
    double lifetime_s = 3600;
    if (const auto it = session.find("expiresIn"); it != session.end() && it->is_number()) lifetime_s = it->get<double>();
    record.accessToken = *access;
    record.accessExpiresAt = now + lifetime_s;
    record.refreshToken = *refresh;
}

// A clock given by the environment must already count from 2001, as its value is returned
// unchanged. The system clock counts from 1970, so a Unix time of 978307260 gives 60.
double KelvaneAccount::now() const {
    if (environment_.now) return environment_.now();
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since1970).count() - kUnixSecondsAt2001;
}

}  // namespace ostrel::account
