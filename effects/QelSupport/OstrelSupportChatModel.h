#pragma once
// What the support chat shows and what its controls do, apart from drawing: the intro, each
// message's bubble and status line, which buttons are there, and the actions behind them. The chat
// view (OstrelSupportChatView) draws it and redraws when the service or the account changes.
//
// Threads: the main thread, as the service.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "OstrelSupport.h"

namespace ostrel::account {
class KelvaneAccount;
}

namespace ostrel::support {

// A message's time: `idMs` (milliseconds since 1970) in the medium date style and short time
// style of `locale` (an ICU locale name such as "en_US"; none: the user's, from the environment),
// in `timeZone` (an Olson name; none: the system's). "Nov 14, 2023, 10:13 PM" for en_US.
std::string supportMessageTime(double idMs, const char* locale = nullptr, const char* timeZone = nullptr);

class OstrelSupportChatModel {
public:
    // One message as the list shows it.
    struct Bubble {
        int64_t id = 0;
        std::string text;
        std::string status;          // the line under the bubble
        bool statusIsError = false;  // drawn red (the message failed)
        bool showsRetry = false;
        bool operator==(const Bubble&) const = default;
    };

    // `account`: whose sign-in decides one clause of the intro; none counts as signed out. Both
    // must outlive the model. `timeText` formats a message's id as its time (supportMessageTime
    // in the user's locale when empty).
    OstrelSupportChatModel(OstrelSupport& support, const account::KelvaneAccount* account,
                           std::function<std::string(double idMs)> timeText = {});

    // The header's second text.
    const std::string& appName() const { return support_.appName(); }
    // The text above the messages; it names the account's e-mail among what a message carries
    // while somebody is signed in, and ends "Support messages cannot be sent from this build."
    // when the service has no report address (OstrelSupport::configured()).
    std::string intro() const;
    static std::string intro(bool signedIn);
    std::vector<Bubble> bubbles() const;
    // Clear is there while at least one message is sent or failed.
    bool showsClear() const;
    // Send works while the draft holds more than white space and newlines.
    static bool canSend(const std::string& draft);

    // Sends `draft`; empties it when the service took it.
    void send(std::string& draft);
    // Retries the message with `id` as the conversation holds it now.
    void retry(int64_t id);
    void clear() { support_.clear(); }

    // The status line of `message`: "Sending…"; "Sent · " [+ ticket + " · "] + its time; or its
    // error ("Not sent." without one).
    std::string status(const OstrelSupportMessage& message) const;

    OstrelSupport& support() { return support_; }
    const account::KelvaneAccount* account() const { return account_; }

private:
    OstrelSupport& support_;
    const account::KelvaneAccount* account_;
    std::function<std::string(double)> timeText_;
};

}  // namespace ostrel::support
