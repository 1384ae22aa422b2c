#include "OstrelSupportMessage.h"

#include <QString>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace ostrel::support {

using nlohmann::json;
using State = OstrelSupportMessage::State;

const char* rawValue(State state) {
    switch (state) {
        case State::sending: return "sending";
        case State::sent: return "sent";
        case State::failed: return "failed";
    }
    return "failed";
}

std::optional<State> stateFromRawValue(std::string_view raw) {
    for (State s : {State::sending, State::sent, State::failed})
        if (raw == rawValue(s)) return s;
    return std::nullopt;
}

std::optional<std::string> encodeHistory(const std::vector<OstrelSupportMessage>& messages) {
    json array = json::array();
    for (const auto& m : messages) {
        json o = {{"id", m.id}, {"text", m.text}, {"state", rawValue(m.state)}};
        if (m.ticket) o["ticket"] = *m.ticket;
        if (m.error) o["error"] = *m.error;
        array.push_back(std::move(o));
    }
    try {
        return array.dump();
    } catch (const json::exception&) {
        return std::nullopt;  // a text that is not UTF-8
    }
}

namespace {

// A stored id as the integer it names; none for anything that is not a whole number in int64.
std::optional<int64_t> storedId(const json& id) {
    if (id.is_number_integer()) {
        if (id.is_number_unsigned() &&
            id.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return id.get<int64_t>();
    }
    if (!id.is_number_float()) return std::nullopt;
    const double d = id.get<double>();
    // -2^63 <= d < 2^63, both exact in a double; anything else would be undefined as an int64.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0)
        return std::nullopt;
    return int64_t(d);
}

}  // namespace

std::optional<std::vector<OstrelSupportMessage>> decodeHistory(std::string_view text) {
    const json array = json::parse(text, nullptr, false);
    if (array.is_discarded() || !array.is_array()) return std::nullopt;
    // An optional text: missing or null is none; any other type fails the element.
    auto optionalText = [](const json& o, const char* key, std::optional<std::string>& out) {
        const auto it = o.find(key);
        if (it == o.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    std::vector<OstrelSupportMessage> messages;
    for (const json& o : array) {
        if (!o.is_object()) return std::nullopt;
        const auto id = o.find("id"), textIt = o.find("text"), state = o.find("state");
        if (id == o.end()) return std::nullopt;
        const auto number = storedId(*id);
        if (!number) return std::nullopt;
        if (textIt == o.end() || !textIt->is_string()) return std::nullopt;
        if (state == o.end() || !state->is_string()) return std::nullopt;
        OstrelSupportMessage m;
        m.id = *number;
        m.text = textIt->get<std::string>();
        const auto decoded = stateFromRawValue(state->get_ref<const std::string&>());
        if (!decoded) return std::nullopt;
        m.state = *decoded;
        if (!optionalText(o, "ticket", m.ticket) || !optionalText(o, "error", m.error)) return std::nullopt;
        messages.push_back(std::move(m));
    }
    return messages;
}

std::string trimmedText(std::string_view text) {
    // QString's white space is Unicode's: the separators (Zs, Zl, Zp) and U+0009-000D, U+0085.
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString();
}

}  // namespace ostrel::support
