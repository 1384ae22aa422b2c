/*
 * Keeps a short list of support messages, stores it in the user defaults and posts each message as
 * a JSON report. send() and retry() hand a message id to submit(), whose answer arrives in
 * resolve(); that marks the message sent, schedules another submit() after a growing delay, or
 * ends in fail(). Between these steps only the id travels, and find() looks the message up again,
 * since the list may have changed in the meantime. attempts_ counts the resubmissions of an id,
 * and inFlight_ holds the ids whose answer is still awaited. Observers are told after the list
 * changes.
 */
#include "OstrelSupport.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "KelvaneAccount.h"
#include "KelvaneSettings.h"
#include "Log.h"
#include "UserDefaults.h"

namespace ostrel::support {

using nlohmann::json;
using State = OstrelSupportMessage::State;

namespace {

constexpr const char* kHistoryKey = "OstrelSupport.history";
constexpr const char* kDeviceIdKey = "OstrelSupport.deviceId";
constexpr size_t kMaxMessages = 50;
// Counted after the first try, so a message is posted at most five times, with 75 s of waiting in
// between.
constexpr int kMaxResubmissions = 4;
constexpr double kFirstDelay_s = 5;   // doubled for each further resubmission: 5, 10, 20, 40 s
constexpr double kTimeout_s = 240;

const log::Logger kLog("org.ostrel.support", "OstrelSupport");

// Holds what setSharedEnvironment() was given until the first shared() call takes it; setting it
// later does not reach the service already made.
std::optional<OstrelSupport::Environment>& pendingSharedEnvironment() {
    static std::optional<OstrelSupport::Environment> environment;
    return environment;
}

// The answer's body when it is a JSON object, else none.
std::optional<json> replyObject(const std::optional<std::string>& data) {
    if (!data) return std::nullopt;
    // The false turns parse exceptions off: malformed text comes back as a discarded value, tested
    // on the next line.
    json body = json::parse(*data, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    return body;
}

// A member of another type counts as absent, so a numeric ticket or error is dropped rather than
// converted.
std::optional<std::string> stringMember(const std::optional<json>& object, const char* key) {
    if (!object) return std::nullopt;
    const auto it = object->find(key);
    if (it == object->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

const char* const OstrelSupport::kClosedWhileSending = "Not sent: the app was closed while sending.";
const char* const OstrelSupport::kBadAddress = "Not sent: the support address is not set up correctly.";
const char* const OstrelSupport::kNotConfigured = "Not sent: support messages cannot be sent from this build.";
const char* const OstrelSupport::kCannotPrepare = "Not sent: the message could not be prepared for sending.";

// Restores the stored history. A message stored as sending has no delivery behind it in this run,
// so it becomes failed, which is the state retry() accepts. An error text already stored with it
// is kept. History that cannot be decoded leaves the list empty.
OstrelSupport::OstrelSupport(Environment environment)
    : environment_(std::move(environment)), appName_(supportAppName(environment_.bundle)) {
    const auto stored = environment_.defaults->stringForKey(kHistoryKey);
    if (!stored) return;
    auto decoded = decodeHistory(*stored);
    if (!decoded) return;
    for (auto& m : *decoded) {
        if (m.state != State::sending) continue;
        m.state = State::failed;
        if (!m.error) m.error = kClosedWhileSending;
    }
    messages_ = std::move(*decoded);
}

OstrelSupport::~OstrelSupport() = default;

OstrelSupport::Environment OstrelSupport::systemEnvironment() {
    Environment e;
    e.transport = &net::HttpSession::shared();
    e.defaults = &platform::UserDefaults::standard();
    e.settings = OstrelSupportSettings::fromUserDefaults(*e.defaults);
    e.bundle = OstrelSupportBundle::current();
    e.os = supportOS();
    e.deviceModel = systemDeviceModel();
    // Asked anew for each report, so signing in or out shows in the next one built.
    e.accountEmail = []() -> std::optional<std::string> {
        const auto& record = account::KelvaneAccount::shared().account();
        if (record && !record->email.empty()) return record->email;
        return std::nullopt;
    };
    return e;
}

void OstrelSupport::setSharedEnvironment(Environment environment) { pendingSharedEnvironment() = std::move(environment); }

OstrelSupport& OstrelSupport::shared() {
    // Allocated once and never deleted, so no destructor runs at exit while callbacks may still be
    // pending.
    static OstrelSupport* service = [] {
        auto& pending = pendingSharedEnvironment();
        return new OstrelSupport(pending ? std::move(*pending) : systemEnvironment());
    }();
    return *service;
}

// ---- Published properties

void OstrelSupport::changed(Property property) {
    // Dropped subscriptions leave expired entries behind; they are swept here, at the next
    // notification.
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [](const auto& w) { return w.expired(); }),
                     observers_.end());
    const auto targets = observers_;  // an observer may subscribe others
    // Locking keeps an observer alive during its own call, and skips one whose subscription an
    // earlier observer in this round has dropped.
    for (const auto& target : targets)
        if (auto observer = target.lock()) (*observer)(property);
}

// The list is given only a weak reference; the returned Subscription carries the owning one, so
// the observer stays subscribed as long as the caller keeps it.
OstrelSupport::Subscription OstrelSupport::observe(Observer observer) {
    auto shared = std::make_shared<Observer>(std::move(observer));
    observers_.push_back(shared);
    return Subscription(std::move(shared));
}

void OstrelSupport::setPresented(bool value) {
    isPresented_ = value;
    changed(Property::isPresented);
}

// ---- Reports

std::optional<std::string> OstrelSupport::accountEmail() const {
    if (!environment_.accountEmail) return std::nullopt;
    auto email = environment_.accountEmail();
    if (email && email->empty()) return std::nullopt;
    return email;
}

int64_t OstrelSupport::nowMilliseconds() const {
    double seconds = 0;
    if (environment_.now) {
        seconds = environment_.now();
    } else {
        seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    const double ms = std::round(seconds * 1000);
    // A clock outside int64's milliseconds (some 292 million years) is no time to name a message
    // by.
    return std::isfinite(ms) && std::fabs(ms) < 9.2e18 ? int64_t(ms) : 0;
}

// An id is the creation time in milliseconds, made unique within the list, and is also sent as the
// report's ts. Two messages in the millisecond 1000 get 1000 and 1001.
int64_t OstrelSupport::newId() const {
    const int64_t now = nowMilliseconds();
    if (messages_.empty()) return now;
    // Also after the clock was set back: ids keep increasing, one by one past the highest.
    const int64_t highest =
        std::max_element(messages_.begin(), messages_.end(), [](const auto& a, const auto& b) {
            return a.id < b.id;
        })->id;
    if (highest < now) return now;
    if (highest < std::numeric_limits<int64_t>::max()) return highest + 1;
    // No id is left above (a history stored so): the highest one still free.
    int64_t id = highest;
    // Ends after at most as many steps as there are messages. With the maximum and the value below
    // it taken, the result is the maximum minus 2.
    while (
        std::any_of(messages_.begin(), messages_.end(), [&](const auto& m) { return m.id == id; }))
        --id;
    return id;
}

// Made on first use and stored, so later reports and later runs carry the same id. An empty stored
// value counts as none and is replaced.
std::string OstrelSupport::deviceId() {
    if (auto stored = environment_.defaults->stringForKey(kDeviceIdKey); stored && !stored->empty()) return *stored;
    // 32 lower-case hexadecimal digits, no dashes.
    const std::string id = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    environment_.defaults->setString(kDeviceIdKey, id);
    return id;
}

// Built again for each submission: ts stays the message's id across resubmissions, while the
// account's email is read afresh.
json OstrelSupport::payload(const std::string& text, int64_t ts) const {
    json context = {{"source", "support-chat"}, {"appName", appName_},
                    {"version", version()},     {"os", os()},
                    {"device", deviceModel()},  {"platform", "mac-catalyst"},
                    {"channel", "direct"}};
    if (auto email = accountEmail()) context["email"] = *email;
    return {{"type", "feedback"},
            {"app", appName_},
            {"bundle", environment_.bundle.identifier.value_or("unknown")},
            {"version", version()},
            {"os", os()},
            {"build_type", "release"},
            {"message", text},
            {"ts", ts},
            {"context", std::move(context)},
            {"images", json::array()}};
}

// ---- Operations

OstrelSupportMessage* OstrelSupport::find(int64_t id) {
    // The pointer is good only until messages_ next grows or shrinks, so callers use it at once
    // and do not keep it.
    const auto it =
        std::find_if(messages_.begin(), messages_.end(), [&](const auto& m) { return m.id == id; });
    return it == messages_.end() ? nullptr : &*it;
}

// True means the message was accepted into the list, not delivered; text that is empty after
// trimming gives false. The history is saved before submit(), so a message interrupted by closing
// the app is found again at the next start.
bool OstrelSupport::send(const std::string& text) {
    std::string trimmed = trimmedText(text);
    if (trimmed.empty()) return false;
    const int64_t id = newId();
    messages_.push_back({id, std::move(trimmed)});
    // The cap counts every message: the oldest go whatever their state. One that is still sending
    // keeps its delivery (its answer then changes no message).
    if (messages_.size() > kMaxMessages)
        messages_.erase(messages_.begin(), messages_.end() - kMaxMessages);
    attempts_[id] = 0;
    save();
    messagesChanged();
    submit(id);
    return true;
}

void OstrelSupport::retry(const OstrelSupportMessage& message) {
    if (message.state != State::failed || inFlight_.count(message.id)) return;
    // A retry by hand gets the full set of automatic resubmissions again.
    attempts_[message.id] = 0;
    if (OstrelSupportMessage* m = find(message.id)) {
        m->state = State::sending;
        m->error.reset();
        messagesChanged();
    }
    submit(message.id);
}

void OstrelSupport::clear() {
    // Messages still sending stay, so that their answer has an entry to update.
    std::erase_if(messages_, [](const auto& m) { return m.state != State::sending; });
    save();
    messagesChanged();
}

void OstrelSupport::save() {
    // When encoding fails, the history stored earlier is left as it was.
    if (auto encoded = encodeHistory(messages_)) environment_.defaults->setString(kHistoryKey, *encoded);
}

bool OstrelSupport::configured() const { return !account::isPlaceholderAddress(environment_.settings.reportURL); }

void OstrelSupport::submit(int64_t id) {
    const OstrelSupportMessage* m = find(id);
    // A resubmission timer can fire after the cap has removed its message; the delivery then ends
    // here. The second test keeps one id from being posted twice at the same time.
    if (!m || inFlight_.count(id)) return;
    if (!configured()) {
        kLog.error("Support message not sent: the report address is the build's placeholder; set "
                   "OstrelSupport.reportURL (and OstrelSupport.apiKey) in the user defaults");
        return fail(id, kNotConfigured);
    }
    // Neither of these can come right by waiting: the message fails at once rather than staying
    // "sending" for the rest of the run.
    if (!account::isHttpsAddress(environment_.settings.reportURL)) return fail(id, kBadAddress);
    net::HttpRequest request;
    try {
        // dump() throws on text that is not valid UTF-8. This happens before the id enters
        // inFlight_, so the failure leaves no entry that would block a retry.
        request.body = payload(m->text, id).dump();
    } catch (const json::exception&) {
        return fail(id, kCannotPrepare);  // a text of the report that is not UTF-8
    }
    // Entered before the transport is called: if the answer came during that call, resolve() would
    // already find the id to remove.
    inFlight_.insert(id);
    request.method = "POST";
    request.url = environment_.settings.reportURL;
    request.timeoutSeconds = kTimeout_s;
    net::setHeader(request.headers, "Content-Type", "application/json");
    net::setHeader(request.headers, "X-Api-Key", environment_.settings.apiKey);
    net::setHeader(request.headers, "X-Device-Id", deviceId());
    net::setHeader(request.headers, "X-Bundle", environment_.bundle.identifier.value_or("unknown"));
    // self_ expires with the service, so an answer or timer arriving after its destruction finds
    // nothing to lock and does nothing.
    std::weak_ptr<OstrelSupport*> weak = self_;
    environment_.transport->send(std::move(request), [weak, id](net::HttpResult result) {
        auto self = weak.lock();
        if (!self) return;
        if (!result.response) {
            (*self)->resolve(id, 0, std::nullopt, result.error.empty() ? "The request failed." : result.error);
            return;
        }
        // A response that is not HTTP has no usable status; 0 makes resolve() treat it like a
        // missing answer.
        const int status = result.response->isHttp ? result.response->status : 0;
        (*self)->resolve(id, status, std::move(result.response->body), std::nullopt);
    });
}

void OstrelSupport::resolve(int64_t id, int status, std::optional<std::string> data,
                            std::optional<std::string> error) {
    // Must come before a resubmission is scheduled, since submit() returns early for an id that is
    // still in flight.
    inFlight_.erase(id);
    const std::optional<json> reply = replyObject(data);
    if (status >= 200 && status <= 299) {
        attempts_.erase(id);
        if (OstrelSupportMessage* m = find(id)) {
            m->state = State::sent;
            m->error.reset();
            m->ticket = stringMember(reply, "ticket");
        }
        save();
        messagesChanged();
        return;
    }
    // Only failures that waiting may cure are tried again: transport errors, no status, 429 and
    // 5xx. A 404 or 413 fails on the first answer.
    const bool transient = error || status == 0 || status == 429 || status >= 500;
    const auto it = attempts_.find(id);
    const int n = it == attempts_.end() ? 0 : it->second;
    if (transient && n < kMaxResubmissions) {
        attempts_[id] = n + 1;
        std::weak_ptr<OstrelSupport*> weak = self_;
        // The delay is 5 s times 2 to the power n: n = 0 waits 5 s, n = 3 waits 40 s, and n = 4 no
        // longer gets here. The message stays in the sending state meanwhile.
        after(kFirstDelay_s * std::ldexp(1.0, n), [weak, id] {
            if (auto self = weak.lock()) (*self)->submit(id);
        });
        return;
    }
    fail(id, failureText(status, error, stringMember(reply, "error")));
}

// Final until the user retries. If the message has left the list, only its attempt count is
// dropped.
void OstrelSupport::fail(int64_t id, const std::string& text) {
    attempts_.erase(id);
    if (OstrelSupportMessage* m = find(id)) {
        m->state = State::failed;
        m->error = text;
    }
    save();
    messagesChanged();
}

std::string OstrelSupport::failureText(int status, const std::optional<std::string>& error,
                                       const std::optional<std::string>& serverError) {
    // A transport failure has no answer whose words could be added.
    if (error) return "Not sent: network error (" + *error + ").";
    std::string text;
    if (status == 429) {
        text = "Not sent: too many messages in a short time, try again shortly.";
    } else if (status == 413) {
        text = "Not sent: the message is too large.";
    } else if (status == 0) {
        text = "Not sent: no answer from the server.";
    } else {
        text = "Not sent: the server answered HTTP " + std::to_string(status) + ".";
    }
    // The server's own words follow in brackets: status 500 with the error "busy" gives "Not sent:
    // the server answered HTTP 500. (busy)".
    if (serverError && !serverError->empty()) text += " (" + *serverError + ")";
    return text;
}

void OstrelSupport::after(double seconds, std::function<void()> work) {
    if (environment_.after) return environment_.after(seconds, std::move(work));
    const int ms = int(std::lround(seconds * 1000));
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // With the application as context object, the work runs on the application's thread and is
        // dropped if the application object is destroyed first.
        QTimer::singleShot(ms, app, [work = std::move(work)] { work(); });
    } else {
        QTimer::singleShot(ms, [work = std::move(work)] { work(); });  // on this thread's own loop, if any
    }
}

}  // namespace ostrel::support
