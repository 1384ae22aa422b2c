// Signing in: with a code mailed to the user, and through the service's web page in the browser
// (PKCE, the callback through the application's URL scheme). Both end in finishSignIn().
#include <openssl/crypto.h>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QUrl>
#include <cctype>

#include "KelvaneAccount.h"
#include "KelvanePkce.h"
#include "MainTimers.h"
#include "UrlLauncher.h"
#include "UserDefaults.h"

namespace ostrel::account {

using nlohmann::json;

namespace {

const char* const kInvalidEmail = "Please enter a valid email address.";
const char* const kInvalidCode = "Please enter the 6-digit code from the email.";
const char* const kNoConnection = "No connection. Check your internet connection and try again.";
const char* const kNotSaved = "Your account could not be saved on this device. Please try again.";
const char* const kSignedUp = "You are signed up. Thank you!";
const char* const kPageNotOpened = "The sign-in page could not be opened. Please try again.";

KelvaneAccount::Status error(std::string text) { return {std::move(text), true}; }
KelvaneAccount::Status confirmation(std::string text) { return {std::move(text), false}; }

// RFC 3986 unreserved characters stay; everything else is escaped.
std::string percentEncoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: isalnum needs a non-negative value, and the shift below must give
    // a table index from 0 to 15. Byte 0xC3 becomes "%C3" (12 and 3).
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A query item of the callback: its name, and its value (none for an item without "=").
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

std::optional<std::string> percentDecoded(const std::string& text) {
    const QByteArray bytes = QByteArray::fromPercentEncoding(QByteArray::fromStdString(text));
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8(bytes);
    if (utf8.hasError()) return std::nullopt;
    return bytes.toStdString();
}

// The callback's query items as the service wrote them, in order ("+" stays "+"). None when the
// URL cannot be split into components.
std::optional<std::vector<QueryItem>> queryItems(const std::string& url) {
    if (!QUrl(QString::fromStdString(url), QUrl::StrictMode).isValid()) return std::nullopt;
    std::vector<QueryItem> items;
    const size_t question = url.find('?');
    // A URL without a query gives an empty list, which is distinct from the nullopt of an invalid
    // URL.
    if (question == std::string::npos) return items;
    const size_t hash = url.find('#', question);
    // The fragment is cut off: "?ok=1#top" leaves "ok=1".
    const std::string query = url.substr(question + 1, hash == std::string::npos ? std::string::npos : hash - question - 1);
    size_t begin = 0;
    // The test is <= so that an empty last item still counts. For "a=1&" (size 4) the second round
    // starts at 4 and adds an item with an empty name; begin is then 5 and the loop ends.
    while (begin <= query.size()) {
        size_t end = query.find('&', begin);
        if (end == std::string::npos) end = query.size();
        const std::string item = query.substr(begin, end - begin);
        const size_t equals = item.find('=');
        // Only the first "=" separates, so "handoff=ab==" has the value "ab==". Without one,
        // equals is npos and the whole item is the name.
        auto name = percentDecoded(item.substr(0, equals));
        if (!name) return std::nullopt;
        QueryItem parsed{std::move(*name), std::nullopt};
        if (equals != std::string::npos) {
            parsed.value = percentDecoded(item.substr(equals + 1));
            if (!parsed.value) return std::nullopt;
        }
        items.push_back(std::move(parsed));
        begin = end + 1;
    }
    return items;
}

// The value of the first item named `name`; none when it has no value.
std::optional<std::string> firstValue(const std::vector<QueryItem>& items, const std::string& name) {
    // The first item decides even when it has no value; later duplicates are not looked at.
    for (const auto& item : items)
        if (item.name == name) return item.value;
    return std::nullopt;
}

// The page stays open in the browser, which cannot be told to close it; cancelling only means
// that nobody waits for its callback any more.
struct BrowserPage final : KelvaneWebSession {
    void cancel() override {}
};

}  // namespace

// ---- Shared steps

std::optional<std::string> KelvaneAccount::validEmail(const std::string& email) {
    // A deliberately loose test, counted in code points rather than bytes: "a@." is the shortest
    // kind of text that passes. On failure the status is already set, so callers only have to
    // report false to their completion.
    const QString trimmed = QString::fromStdString(email).trimmed();
    if (trimmed.toUcs4().size() >= 3 && trimmed.contains('@') && trimmed.contains('.')) return trimmed.toStdString();
    setStatus(error(kInvalidEmail));
    return std::nullopt;
}

// The gate for starting an operation. After true the caller owns the busy state and has to reach
// endOperation on each of its paths, or later sign-ins are refused. After false nothing has
// changed, and the status of the running operation stays visible.
bool KelvaneAccount::claimBusy(Busy busy) {
    // Also a browser sign-in waiting for its callback keeps waiting: its page is still open in
    // the browser, and the user may come back from it.
    if (busy_) return false;
    setBusy(busy);
    setStatus(std::nullopt);
    return true;
}

// Closes what claimBusy opened. An empty status leaves the current one standing, which callers use
// after finishSignIn has set its own message. The busy state is cleared before done runs, so the
// completion can start the next operation straight away.
void KelvaneAccount::endOperation(std::optional<Status> status, const Completion& done, bool result) {
    if (status) setStatus(std::move(status));
    setBusy(std::nullopt);
    if (done) done(result);
}

// Guards reply handlers that capture this. They hold only a weak reference to self_, so a reply
// that comes after the account object is gone is dropped, and the completion inside the handler is
// then not called either.
KelvaneReplyHandler KelvaneAccount::whileAlive(KelvaneReplyHandler handler) {
    std::weak_ptr<KelvaneAccount*> weak = self_;
    return [weak, handler = std::move(handler)](KelvaneResult result) {
        if (weak.lock()) handler(std::move(result));
    };
}

// Records the sign-up both in the object and in the user defaults, so that it is still known at
// the next start.
void KelvaneAccount::signedUpWithoutAnAccount() {
    setSignedUpWithoutAccount(true);
    defaults().setBool(kSignedUpDefault, true);
    setStatus(confirmation(kSignedUp));
}

// Turns a successful answer into the stored and current account, and sets the final status itself.
// The result is true also for a sign-up without an account; false means that the record could not
// be saved. The method passed in is used only when the account does not name its own.
bool KelvaneAccount::finishSignIn(const nlohmann::json& answer, const std::string& method) {
    const auto manageUrl = answer.find("manageUrl");
    const auto account = answer.find("account");
    const bool hasAccount = account != answer.end() && account->is_object();
    // hasAccount has to come before the accesses through account, which may be the end iterator.
    const bool usable = manageUrl != answer.end() && manageUrl->is_string() && hasAccount && account->contains("id") &&
                        (*account)["id"].is_string();
    if (!usable) {
        // The service signed the address up without an account.
        if (hasAccount)
            signInLog_.notice("Sign-in answer names an account without a text id or a manage address: "
                              "taken as a sign-up without account");
        signedUpWithoutAnAccount();
        return true;
    }
    // A missing field or one of another type reads as empty text, so a bad name or e-mail does not
    // fail the sign-in.
    auto text = [&](const char* key) {
        const auto it = account->find(key);
        return it != account->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    KelvaneAccountInfo record;
    record.id = (*account)["id"].get<std::string>();
    record.name = text("name");
    record.email = text("email");
    const auto givenMethod = account->find("method");
    record.method = givenMethod != account->end() && givenMethod->is_string() ? givenMethod->get<std::string>() : method;
    record.manageUrl = manageUrl->get<std::string>();
    if (const auto session = answer.find("session"); session != answer.end() && session->is_object())
        apply(*session, record, now());
    record.deviceId = ownDeviceId();

    // Saved before setAccount: when the write fails, the account held in memory stays as it was
    // and only the error is shown.
    if (!writeKeychain(record)) {
        setStatus(error(kNotSaved));
        return false;
    }
    // The name is preferred, then the e-mail address; with neither, the message names nobody.
    const std::string who = !record.name.empty() ? record.name : record.email;
    setAccount(record);
    setStatus(confirmation(who.empty() ? "You are signed in." : "You are signed in as " + who + "."));
    return true;
}

// ---- E-mail code

void KelvaneAccount::startEmailSignIn(const std::string& email, Completion done) {
    // The address is tested first, so a bad one never takes the busy state and needs no
    // endOperation.
    const auto address = validEmail(email);
    if (!address || !claimBusy(Busy::codeStart())) {
        if (done) done(false);
        return;
    }
    // A true result means only that the service accepted the request for a code. Nobody is signed
    // in until verifyEmailSignIn succeeds.
    post("account/signin/email/start", {{"email", *address}, {"device", device()}}, {},
         whileAlive([this, done = std::move(done)](KelvaneResult result) {
             if (!result.reply) return endOperation(error(kNoConnection), done, false);
             if (succeeded(*result.reply)) return endOperation(std::nullopt, done, true);
             endOperation(error(message(serviceErrorCode(result.reply->body), result.reply->status)), done, false);
         }));
}

void KelvaneAccount::verifyEmailSignIn(const std::string& email, const std::string& code, Completion done) {
    const auto address = validEmail(email);
    if (!address) {
        if (done) done(false);
        return;
    }
    // ASCII digits only: UTF-8 puts no ASCII byte inside another character, so a byte test is enough.
    std::string digits;
    // Everything but digits is dropped, so "123 456" and "123-456" both become "123456". Fewer or
    // more than six digits are refused below without a request.
    for (unsigned char c : code)
        if (c >= '0' && c <= '9') digits += char(c);
    if (digits.size() != 6) {
        setStatus(error(kInvalidCode));
        if (done) done(false);
        return;
    }
    // Claimed only after all the local checks, so the early returns above have no busy state to
    // release.
    if (!claimBusy(Busy::codeVerify())) {
        if (done) done(false);
        return;
    }
    post("account/signin/email/verify", {{"email", *address}, {"code", digits}, {"device", device()}}, {},
         whileAlive([this, done = std::move(done)](KelvaneResult result) {
             if (!result.reply) return endOperation(error(kNoConnection), done, false);
             if (!succeeded(*result.reply))
                 return endOperation(error(message(serviceErrorCode(result.reply->body), result.reply->status)), done,
                                     false);
             // finishSignIn has already set the confirmation or the error; endOperation gets no
             // status, so that message is kept.
             const bool signedIn = finishSignIn(result.reply->body, "email");
             endOperation(std::nullopt, done, signedIn);
         }));
}

// ---- Web sign-in

std::optional<std::string> KelvaneAccount::webSignInPage(KelvaneProvider provider,
                                                         const std::string& challenge,
                                                         const std::string& state) const {
    // Without a scheme the page has nowhere to send the user back to.
    if (scheme.empty() || challenge.empty() || state.empty()) return std::nullopt;
    // The environment can supply the locale; the system's is used when it does not.
    const KelvaneLocale locale =
        environment_.locale ? environment_.locale() : KelvaneLocale::system();
    // Only the challenge goes into the page's address. The verifier it was made from stays in this
    // process until linkWebSignIn sends it, which is how PKCE ties the handoff to the program that
    // began the sign-in.
    const std::pair<const char*, std::string> items[] = {
        {"provider", rawValue(provider)},
        {"app", app},
        {"platform", "mac"},
        {"channel", "direct"},
        {"appVersion", appVersion()},
        {"return", scheme},
        {"locale", locale.language()},
        {"timezone", locale.timeZone},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        // Not read by the service's protocol as it stands; a service that echoes it lets the
        // callback be told from one another program made up.
        {"state", state},
    };
    std::string url = baseURL() + "/subscribe/web";
    char separator = '?';
    for (const auto& [name, value] : items) {
        // The names are plain literals and need no escaping; the values do. A space becomes "%20",
        // not "+".
        url += separator + std::string(name) + "=" + percentEncoded(value);
        separator = '&';
    }
    if (!QUrl(QString::fromStdString(url), QUrl::StrictMode).isValid()) return std::nullopt;
    return url;
}

// Holds the busy state from here through the browser wait and the link request. It is released by
// the endOperation that ends whichever path is taken: no page, cancelled, page not opened, or one
// of the ends of linkWebSignIn.
void KelvaneAccount::signIn(KelvaneProvider provider, Completion done) {
    if (!claimBusy(Busy::web(provider))) {
        if (done) done(false);
        return;
    }
    // The verifier and the state are drawn separately, because the state is visible in the page's
    // address and the verifier must not be.
    const auto verifier = makeCodeVerifier();
    const auto state = makeCodeVerifier();  // 32 random bytes, base64url
    // The verifier is dereferenced only when both values exist; otherwise the page is empty and
    // the attempt ends below.
    const auto page = verifier && state ? webSignInPage(provider, codeChallenge(*verifier), *state)
                                        : std::nullopt;
    if (!page) {
        if (!verifier || !state)
            signInLog_.error("No secure random bytes for the sign-in's code verifier");
        return endOperation(std::nullopt, done, false);
    }
    // Set before the browser opens, since callbackStateMatches compares the returning state with
    // it.
    webState_ = *state;
    // The verifier travels inside this handler, so it lasts exactly as long as the wait for the
    // callback. The handler is kept in browserReturn and runs at most once.
    runWebSession(*page, [this, provider, verifier = *verifier,
                          done = std::move(done)](KelvaneBrowserReturn r) {
        // Giving up is not an error: the operation ends with false and no message.
        if (r.cancelled) return endOperation(std::nullopt, done, false);
        if (!r.url) return endOperation(error(kPageNotOpened), done, false);
        linkWebSignIn(provider, verifier, *r.url, done);
    });
}

// Reads the service's verdict from the callback address and, when there is a handoff, trades it
// for an account. It runs under the busy state taken by signIn, so each way out goes through
// endOperation.
void KelvaneAccount::linkWebSignIn(KelvaneProvider provider, const std::string& verifier, const std::string& callback,
                                   Completion done) {
    // An address that cannot be split counts as one without items. It then has no "ok" and takes
    // the failure path below.
    const std::vector<QueryItem> items = queryItems(callback).value_or(std::vector<QueryItem>{});
    // An absent value compares unequal to "1", so a missing "ok" is a failure too.
    if (firstValue(items, "ok") != "1") {
        const auto code = firstValue(items, "error");
        if (code == "cancelled") return endOperation(std::nullopt, done, false);
        // The callback has no HTTP status of its own.
        return endOperation(error(message(code, 400)), done, false);
    }
    const auto handoff = firstValue(items, "handoff");
    if (!handoff || handoff->empty()) {
        // The page subscribed the user without an account.
        signedUpWithoutAnAccount();
        return endOperation(std::nullopt, done, true);
    }
    // Starts from the fields of identity() and adds what this step needs: the handoff from the
    // callback, and the verifier that belongs to the challenge sent with the page.
    json body = identity();
    body["handoff"] = *handoff;
    body["code_verifier"] = verifier;
    body["device"] = device();
    post("account/link", body, {}, whileAlive([this, provider, done = std::move(done)](KelvaneResult result) {
             if (!result.reply) return endOperation(error(kNoConnection), done, false);
             const json& answer = result.reply->body;
             const auto manageUrl = answer.find("manageUrl");
             const auto account = answer.find("account");
             // Stricter than the e-mail path. finishSignIn would take an answer without a manage
             // address or account as a sign-up without one, but a handoff was given here, so such
             // an answer is reported as an error instead.
             const bool complete = succeeded(*result.reply) && manageUrl != answer.end() && manageUrl->is_string() &&
                                   account != answer.end() && account->is_object();
             if (!complete) return endOperation(error(message(serviceErrorCode(answer), result.reply->status)), done, false);
             const bool signedIn = finishSignIn(answer, rawValue(provider));
             endOperation(std::nullopt, done, signedIn);
         }));
}

void KelvaneAccount::runWebSession(const std::string& url, std::function<void(KelvaneBrowserReturn)> resume) {
    // Ends an earlier wait first, so its handler is told of the cancellation rather than
    // overwritten.
    cancelBrowserSignIn();
    // The handler and the session are in place before the page opens, because the failure branch
    // below reaches the handler through finishWebSession.
    browserReturn = std::move(resume);
    auto page = std::make_shared<BrowserPage>();
    webSession = page;
    if (!environment_.launcher || !environment_.launcher->open(url))
        return finishWebSession(std::nullopt, "cannot open the page");
    // The browser never says that its page was closed: a sign-in left there ends by itself.
    std::weak_ptr<KelvaneAccount*> weak = self_;
    // Ties the timer to this page. If the sign-in has ended, or another has replaced it, the
    // stored session is no longer this one and the old timer does nothing. The account's own weak
    // reference is tested first, before a member is touched.
    std::weak_ptr<KelvaneWebSession> waiting = page;
    platform::MainTimers& timers =
        environment_.timers ? *environment_.timers : platform::mainTimers();
    timers.after(kBrowserWait_s, [this, weak, waiting] {
        if (!weak.lock() || waiting.expired() || webSession != waiting.lock()) return;
        signInLog_.notice("Browser sign-in gave up: no callback came");
        cancelBrowserSignIn();
    });
}

bool KelvaneAccount::callbackStateMatches(const std::string& url) const {
    const auto items = queryItems(url);
    if (!items) return true;  // the link step refuses it
    const auto given = firstValue(*items, "state");
    if (!given) return true;
    // The lengths must agree first, since CRYPTO_memcmp reads the same number of bytes from both
    // sides; its running time does not depend on where they differ. An empty webState_ matches
    // nothing.
    return given->size() == webState_.size() && !webState_.empty() &&
           CRYPTO_memcmp(given->data(), webState_.data(), webState_.size()) == 0;
}

// Delivers the outcome of the browser step to the waiting handler. Without a handler it only drops
// the session, so a second callback or a late one has no further effect.
void KelvaneAccount::finishWebSession(std::optional<std::string> callback, std::string error) {
    webSession.reset();
    if (!browserReturn) return;
    // Moved out and cleared before the call, because the handler may lead to a new sign-in that
    // stores its own browserReturn. The explicit nullptr is needed: a moved-from std::function is
    // not guaranteed to be empty.
    auto resume = std::move(browserReturn);
    browserReturn = nullptr;
    if (callback)
        resume({std::move(callback), false, {}});
    else
        resume({std::nullopt, false, error.empty() ? "unknown" : std::move(error)});
}

void KelvaneAccount::cancelBrowserSignIn() {
    // The old session is taken into a local first. If the handler below starts another sign-in,
    // the cancel at the end still reaches the old session and not the new one.
    auto session = std::move(webSession);
    webSession.reset();
    if (browserReturn) {
        auto resume = std::move(browserReturn);
        browserReturn = nullptr;
        resume({std::nullopt, true, {}});
    }
    if (session) session->cancel();
}

}  // namespace ostrel::account
