#pragma once
// One message of the support chat and the stored form of the conversation. Plain values; any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::support {

struct OstrelSupportMessage {
    enum class State { sending, sent, failed };

    // Creation time in whole milliseconds since 1970-01-01 00:00 UTC; greater than the id of the
    // message before it in the conversation, so it also identifies the message. Stored as a JSON
    // integer.
    int64_t id = 0;
    std::string text;  // trimmed of white space and newlines at both ends
    State state = State::sending;
    std::optional<std::string> ticket{};  // the server's reference, set on delivery
    std::optional<std::string> error{};   // why it was not delivered, in the user's words
    bool operator==(const OstrelSupportMessage&) const = default;
};

// The stored names of the states: "sending", "sent", "failed".
const char* rawValue(OstrelSupportMessage::State state);
std::optional<OstrelSupportMessage::State> stateFromRawValue(std::string_view raw);

// The conversation as stored: a JSON array of objects with "id" (number), "text" and "state"
// (strings), and "ticket" and "error" (strings, left out when absent). None when a text is not
// valid UTF-8.
std::optional<std::string> encodeHistory(const std::vector<OstrelSupportMessage>& messages);
// None unless `json` is such an array throughout: a missing or mistyped field, or an unknown state,
// anywhere fails the whole history. "ticket" and "error" may be missing or null. An "id" must be a
// whole number within int64 (earlier builds wrote it with a fraction part of .0, which is read as
// the same number).
std::optional<std::vector<OstrelSupportMessage>> decodeHistory(std::string_view json);

// `text` as valid UTF-8 (each invalid sequence becomes U+FFFD) without the white space and
// newlines of Unicode at either end.
std::string trimmedText(std::string_view text);

}  // namespace ostrel::support
