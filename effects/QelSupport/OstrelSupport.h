#pragma once
// The support chat's service: the one conversation of the process (the user's messages, each with
// its delivery state), kept across launches in the user defaults, and the delivery of each message
// as one JSON POST to the support server's /report address. A delivery that fails for a reason
// that may pass (no connection, HTTP 429 or 5xx) is resubmitted after 5, 10, 20 and 40 s, so it
// makes at most five requests; then the message is marked failed with a sentence beginning
// "Not sent" and the user may retry it. Nothing is ever shown as an alert, and nothing but the
// answers to its own requests is read from the server.
//
//     auto& support = OstrelSupport::shared();
//     auto subscription = support.observe([&](OstrelSupport::Property) { redraw(); });
//     if (support.send(draft)) draft.clear();
//
// Threads: the main thread only (platform/mainqueue); replies and resubmission timers run there
// too. Nothing here locks.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Http.h"
#include "OstrelSupportMessage.h"
#include "OstrelSupportSystem.h"

namespace ostrel::platform {
class UserDefaults;
}

namespace ostrel::support {

class OstrelSupport {
public:
    // What the service works with. shared() uses the program's own; tests pass stand-ins.
    struct Environment {
        net::HttpTransport* transport = nullptr;     // must outlive the service
        platform::UserDefaults* defaults = nullptr;  // must outlive the service
        OstrelSupportSettings settings;
        OstrelSupportBundle bundle;
        std::string os = "Linux";  // "Debian GNU/Linux 12", see supportOS()
        std::string deviceModel = "unknown";
        // The signed-in account's e-mail address, none when signed out or when it is empty.
        std::function<std::optional<std::string>()> accountEmail;
        // Seconds since 1970-01-01 00:00 UTC; the system clock when empty.
        std::function<double()> now;
        // Runs `work` once on the main thread after `seconds`; a QTimer on the QCoreApplication's
        // event loop when empty (which needs that loop to run).
        std::function<void(double seconds, std::function<void()> work)> after;
    };

    // Loads the stored conversation: a message still "sending" there was cut off by the end of the
    // last run and becomes failed ("Not sent: the app was closed while sending." unless it has an
    // error text). A history that does not decode is ignored, and stays stored until the next save
    // replaces it. Writes nothing and sends no notice.
    explicit OstrelSupport(Environment environment);
    ~OstrelSupport();
    OstrelSupport(const OstrelSupport&) = delete;
    OstrelSupport& operator=(const OstrelSupport&) = delete;

    // The process's service, made on first use and never destroyed: the shared HTTPS session, the
    // program's user defaults and settings, the QCoreApplication's names and version, the kernel's
    // version, the machine's model and the e-mail of KelvaneAccount::shared().
    static OstrelSupport& shared();
    static Environment systemEnvironment();
    // Makes shared() use `environment`; only before its first use.
    static void setSharedEnvironment(Environment environment);

    // ---- Published: every change notifies.
    enum class Property { messages, isPresented };
    // The conversation, oldest first.
    const std::vector<OstrelSupportMessage>& messages() const { return messages_; }
    // The chat sheet is shown. Has no effect on the service; the sheet follows it.
    bool isPresented() const { return isPresented_; }
    void setPresented(bool value);

    using Observer = std::function<void(Property)>;
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept = default;

    private:
        friend class OstrelSupport;
        explicit Subscription(std::shared_ptr<Observer> o) : observer_(std::move(o)) {}
        std::shared_ptr<Observer> observer_;
    };
    // Called after every change of a published property. Keep the subscription while wanted.
    [[nodiscard]] Subscription observe(Observer observer);

    // ---- Not published (read them when `messages` changes).
    // For each message whose delivery runs: how many resubmissions have been scheduled so far.
    const std::map<int64_t, int>& attempts() const { return attempts_; }
    // The messages whose request is on the wire.
    const std::set<int64_t>& inFlight() const { return inFlight_; }

    // ---- What reports say.
    const std::string& appName() const { return appName_; }  // also the chat's header
    std::string version() const { return supportVersion(environment_.bundle); }
    const std::string& os() const { return environment_.os; }
    const std::string& deviceModel() const { return environment_.deviceModel; }
    std::optional<std::string> accountEmail() const;

    // ---- Operations.
    // Adds a message with the trimmed text and starts its delivery; true. False, changing nothing,
    // when nothing is left after trimming. The conversation keeps the 50 newest messages, whatever
    // their state; a message that falls out while it is sending still finishes its delivery.
    bool send(const std::string& text);
    // Without a configured report address (configured()) a message fails at once with
    // kNotConfigured, sending nothing; the log names the setting to configure.
    // Delivers a failed message again, with a fresh series of up to five requests: it shows
    // `sending` at once. Does nothing unless `message` is failed and not in flight.
    void retry(const OstrelSupportMessage& message);
    // Removes every message that is sent or failed, and saves.
    void clear();

    // The failure sentences.
    static std::string failureText(int status, const std::optional<std::string>& error,
                                   const std::optional<std::string>& serverError);
    static const char* const kClosedWhileSending;
    static const char* const kBadAddress;
    static const char* const kNotConfigured;
    // The report address is a deployment's: the build's placeholder (see
    // account::isPlaceholderAddress) means this build has no support server, and nothing is sent.
    bool configured() const;
    static const char* const kCannotPrepare;

private:
    void changed(Property property);
    void messagesChanged() { changed(Property::messages); }
    OstrelSupportMessage* find(int64_t id);
    int64_t nowMilliseconds() const;
    int64_t newId() const;
    std::string deviceId();
    nlohmann::json payload(const std::string& text, int64_t ts) const;
    void save();
    void submit(int64_t id);
    void resolve(int64_t id, int status, std::optional<std::string> data,
                 std::optional<std::string> error);
    // Ends a delivery as a failure with `text`, and saves.
    void fail(int64_t id, const std::string& text);
    void after(double seconds, std::function<void()> work);

    Environment environment_;
    std::string appName_;
    std::vector<OstrelSupportMessage> messages_;
    bool isPresented_ = false;
    std::map<int64_t, int> attempts_;
    std::set<int64_t> inFlight_;
    std::vector<std::weak_ptr<Observer>> observers_;
    // Replies and timers still to come hold this weakly: they do nothing once the service is gone.
    std::shared_ptr<OstrelSupport*> self_ = std::make_shared<OstrelSupport*>(this);
};

}  // namespace ostrel::support
