#include "OstrelSupportMessage.h"

#include <QString>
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
        if (id == o.end() || !id->is_number()) return std::nullopt;
        if (textIt == o.end() || !textIt->is_string()) return std::nullopt;
        if (state == o.end() || !state->is_string()) return std::nullopt;
        OstrelSupportMessage m;
        m.id = id->get<double>();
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
