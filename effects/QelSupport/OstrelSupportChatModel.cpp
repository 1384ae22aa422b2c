/*
 * Turns the support service's conversation into what the chat draws, and passes the chat's actions
 * back to the service. Bubbles are computed from the service's messages at each call, so no copy
 * is kept here and a caller asks again after a change. The service and the account are used
 * directly and must outlive the model.
 */
#include "OstrelSupportChatModel.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>

#include "KelvaneAccount.h"

namespace ostrel::support {

using State = OstrelSupportMessage::State;

std::string supportMessageTime(double idMs, const char* locale, const char* timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    UChar zone[64];
    int32_t zoneLength = -1;  // the system's zone
    if (timeZone) {
        u_strFromUTF8(zone, 64, &zoneLength, timeZone, -1, &status);
        if (U_FAILURE(status)) return {};
    }
    // ICU takes the time style first and the date style second.
    std::unique_ptr<UDateFormat, void (*)(UDateFormat*)> format(
        udat_open(UDAT_SHORT, UDAT_MEDIUM, locale, timeZone ? zone : nullptr, zoneLength, nullptr, 0, &status),
        udat_close);
    if (U_FAILURE(status)) return {};
    UChar text[128];
    // ICU counts dates in milliseconds since 1970, so an id goes in unconverted. A failure here,
    // such as a text longer than 128 units, makes the conversion below do nothing, and the one
    // check after it covers both calls.
    const int32_t length = udat_format(format.get(), idMs, text, 128, nullptr, &status);
    char utf8[512];
    int32_t utf8Length = 0;
    u_strToUTF8(utf8, sizeof utf8, &utf8Length, text, length, &status);
    if (U_FAILURE(status)) return {};
    return std::string(utf8, size_t(utf8Length));
}

OstrelSupportChatModel::OstrelSupportChatModel(OstrelSupport& support, const account::KelvaneAccount* account,
                                               std::function<std::string(double)> timeText)
    : support_(support), account_(account), timeText_(std::move(timeText)) {
    // The member is tested, as the parameter has been moved from; status() can then call it
    // unchecked.
    if (!timeText_) timeText_ = [](double id) { return supportMessageTime(id); };
}

std::string OstrelSupportChatModel::intro(bool signedIn) {
    std::string text =
        "Write to us: a problem, a question, an idea. Your message reaches our support team with the app's "
        "version, your device and the system version";
    if (signedIn) text += ", and your account's email so we can answer you";
    return text + ".";
}

std::string OstrelSupportChatModel::intro() const {
    std::string text = intro(account_ && account_->account().has_value());
    // Said before anything is written, rather than only after a message failed.
    if (!support_.configured()) text += " Support messages cannot be sent from this build.";
    return text;
}

std::string OstrelSupportChatModel::status(const OstrelSupportMessage& m) const {
    switch (m.state) {
        case State::sending: return "Sending\u2026";
        // With the ticket "T7" and a time of "10:13" this gives "Sent · T7 · 10:13"; without a
        // ticket, "Sent · 10:13".
        case State::sent: {
            std::string text = "Sent \u00b7 ";
            if (m.ticket) text += *m.ticket + " \u00b7 ";
            return text + timeText_(double(m.id));
        }
        case State::failed: return m.error.value_or("Not sent.");
    }
    return {};
}

std::vector<OstrelSupportChatModel::Bubble> OstrelSupportChatModel::bubbles() const {
    std::vector<Bubble> out;
    for (const auto& m : support_.messages()) {
        const bool failed = m.state == State::failed;
        // Retry shows only where the service's retry() would act: the message failed and is not on
        // the wire.
        out.push_back({m.id, m.text, status(m), failed, failed && !support_.inFlight().count(m.id)});
    }
    return out;
}

bool OstrelSupportChatModel::showsClear() const {
    const auto& messages = support_.messages();
    return std::any_of(messages.begin(), messages.end(), [](const auto& m) { return m.state != State::sending; });
}

bool OstrelSupportChatModel::canSend(const std::string& draft) { return !trimmedText(draft).empty(); }

void OstrelSupportChatModel::send(std::string& draft) {
    if (support_.send(draft)) draft.clear();
}

void OstrelSupportChatModel::retry(int64_t id) {
    const auto& messages = support_.messages();
    const auto it = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.id == id; });
    // The message may have been cleared, or pushed out by newer ones, since its row was drawn.
    if (it == messages.end()) return;
    const OstrelSupportMessage current = *it;  // retry() changes the conversation it refers to
    support_.retry(current);
}

}  // namespace ostrel::support
