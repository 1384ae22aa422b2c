/*
 * Converts between JSON text and the account records, and maps provider and collection keys to
 * fixed names. Decoding is all or nothing: text is parsed without exceptions, a member's type is
 * checked before its value is read, and one wrong type among the members read makes the whole
 * result absent. Members not asked for are ignored. Values are gathered in locals, so a failed
 * decode hands nothing half-filled to the caller.
 */
#include "KelvaneRecords.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <type_traits>

namespace ostrel::account {

using nlohmann::json;

namespace {

// Decoding helpers: each returns false when the member is present (not null) with another type.
template <class T>
bool hasType(const json& v) {
    // Only these three types have a branch, so a new member type needs its own line here before
    // take can use it.
    if constexpr (std::is_same_v<T, std::string>) return v.is_string();
    if constexpr (std::is_same_v<T, bool>) return v.is_boolean();
    // Integers pass as well as fractions, so 3600 is accepted where a double is wanted.
    if constexpr (std::is_same_v<T, double>) return v.is_number();
}

// True means "no type conflict", not "value found": an absent or null member also returns true and
// leaves `out` untouched. A caller that requires the member must test `out` itself.
template <class T>
bool take(const json& object, const char* key, std::optional<T>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!hasType<T>(*it)) return false;
    out = it->template get<T>();
    return true;
}

bool takeStrings(const json& object, const char* key, std::optional<std::vector<std::string>>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    // Filled apart from `out`, so a non-string element halfway through leaves `out` unchanged. An
    // empty array gives a present, empty list, distinct from an absent one.
    std::vector<std::string> list;
    for (const auto& e : *it) {
        if (!e.is_string()) return false;
        list.push_back(e.get<std::string>());
    }
    out = std::move(list);
    return true;
}

// A nested object member: absent or null leaves `out` absent; another type fails.
template <class T, class Decode>
bool takeObject(const json& object, const char* key, std::optional<T>& out, Decode decode) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_object()) return false;
    // `decode` may stop after setting some fields; this local is then dropped and `out` stays as
    // it was.
    T value;
    if (!decode(*it, value)) return false;
    out = std::move(value);
    return true;
}

bool decodeMethods(const json& o, KelvaneConfig::Methods& m) {
    return take(o, "apple", m.apple) && take(o, "google", m.google);
}

bool decodeText(const json& o, KelvaneConfig::Text& t) {
    return take(o, "title", t.title) && take(o, "note", t.note) && take(o, "confirm", t.confirm) &&
           take(o, "subscribed", t.subscribed);
}

bool decodeApp(const json& o, KelvaneConfig::App& a) {
    std::optional<std::string> slug;
    // The slug is the one mandatory member, hence the second test for absent or null. An empty
    // string passes here and is left out later by otherApps, which finds no page address for it.
    if (!take(o, "slug", slug) || !slug) return false;
    a.slug = *slug;
    return take(o, "name", a.name) && takeStrings(o, "platforms", a.platforms) &&
           take(o, "collection", a.collection) && take(o, "kind", a.kind);
}

std::optional<json> parse(std::string_view text) {
    // The last argument turns exceptions off: malformed text comes back as a discarded value. A
    // valid document of another kind, such as a bare number, passes here, so callers check for an
    // object themselves.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

// The keys must match those read by decodeAccountInfo. Absent optional fields are omitted rather
// than written as null.
std::optional<std::string> encodeAccountInfo(const KelvaneAccountInfo& info) {
    json o = json::object();
    o["id"] = info.id;
    o["name"] = info.name;
    o["email"] = info.email;
    o["method"] = info.method;
    o["manageUrl"] = info.manageUrl;
    if (info.accessToken) o["accessToken"] = *info.accessToken;
    if (info.accessExpiresAt) o["accessExpiresAt"] = *info.accessExpiresAt;
    if (info.refreshToken) o["refreshToken"] = *info.refreshToken;
    if (info.deviceId) o["deviceId"] = *info.deviceId;
    try {
        // Assigning the strings above does not check their encoding; dump does, and throws on
        // invalid UTF-8.
        return o.dump();
    } catch (const json::exception&) {
        return std::nullopt;  // a text that is not UTF-8
    }
}

std::optional<KelvaneAccountInfo> decodeAccountInfo(std::string_view text) {
    const auto value = parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    const json& o = *value;
    KelvaneAccountInfo info;
    // Pairs each key with the address of its field in `info`, so one loop can check and fill all
    // five. Null is refused here, unlike for the optional members below.
    const std::pair<const char*, std::string*> required[] = {
        {"id", &info.id}, {"name", &info.name}, {"email", &info.email}, {"method", &info.method},
        {"manageUrl", &info.manageUrl},
    };
    for (const auto& [key, field] : required) {
        const auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    if (!take(o, "accessToken", info.accessToken) || !take(o, "accessExpiresAt", info.accessExpiresAt) ||
        !take(o, "refreshToken", info.refreshToken) || !take(o, "deviceId", info.deviceId))
        return std::nullopt;
    return info;
}

std::optional<KelvaneConfig> KelvaneConfig::decode(std::string_view text) {
    const auto value = parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    const json& o = *value;
    KelvaneConfig c;
    if (!takeObject(o, "webMethods", c.webMethods, decodeMethods) ||
        !takeObject(o, "nativeMethods", c.nativeMethods, decodeMethods) ||
        !takeObject(o, "text", c.text, decodeText) || !take(o, "privacyUrl", c.privacyUrl))
        return std::nullopt;
    // An array of objects fits neither takeStrings nor takeObject, so it is walked here with the
    // same rule that absent or null leaves the field absent.
    const auto apps = o.find("apps");
    if (apps != o.end() && !apps->is_null()) {
        if (!apps->is_array()) return std::nullopt;
        std::vector<App> list;
        for (const auto& e : *apps) {
            App a;
            // One bad entry rejects the whole configuration, not just that entry. An unusable slug
            // of the right type is milder: otherApps skips only that application.
            if (!e.is_object() || !decodeApp(e, a)) return std::nullopt;
            list.push_back(std::move(a));
        }
        c.apps = std::move(list);
    }
    return c;
}

const char* rawValue(KelvaneProvider provider) {
    switch (provider) {
        case KelvaneProvider::google: return "google";
        case KelvaneProvider::apple: return "apple";
    }
    // Reached only by a value outside the two enumerators. With no default label, compilers can
    // warn when a new provider lacks a case.
    return "google";
}

// Inverse of rawValue for both providers. The match is exact, so "Google" gives none.
std::optional<KelvaneProvider> providerFromRawValue(std::string_view raw) {
    if (raw == "google") return KelvaneProvider::google;
    if (raw == "apple") return KelvaneProvider::apple;
    return std::nullopt;
}

// The same five keys that the built-in catalogue rows use as their collection.
const std::array<const char*, 5> KelvaneOtherApp::collectionOrder = {"apps", "analyzers", "dynamics", "eq-mastering",
                                                                     "effects"};

// Known keys get a fixed heading, since the general rule would turn "eq-mastering" into "Eq
// Mastering". An unknown key is split at hyphens and each word capitalised: "lo-fi--kits" becomes
// "Lo Fi Kits". An empty key gives an empty title.
std::string KelvaneOtherApp::title(const std::string& key) {
    static const std::pair<const char*, const char*> known[] = {
        {"apps", "Apps"}, {"analyzers", "Analyzers"}, {"dynamics", "Dynamics"},
        {"eq-mastering", "EQ & Mastering"}, {"effects", "Effects"},
    };
    for (const auto& [k, heading] : known)
        if (key == k) return heading;
    QStringList words;
    // Skipping empty parts drops doubled or outer hyphens and guarantees that piece[0] below
    // exists.
    for (const QString& piece : QString::fromStdString(key).split('-', Qt::SkipEmptyParts)) {
        // The first character, a surrogate pair counted as one.
        const qsizetype first = piece.size() > 1 && piece[0].isHighSurrogate() ? 2 : 1;
        words.push_back(piece.left(first).toUpper() + piece.mid(first));
    }
    return words.join(' ').toStdString();
}

// Returns a reference to a set built on first use, so callers need no copy of their own.
const std::set<std::string>& KelvaneOtherApp::bundledIcons() {
    // Fifteen of the built-in catalogue's slugs (KelvaneCatalogue.cpp).
    static const std::set<std::string> slugs = {
        "ostrel-recorder", "ostrel-q",       "ostrel-compressor", "ostrel-limiter",  "ostrel-master",
        "ostrel-shaper",   "ostrel-correlation", "ostrel-scope",  "ostrel-tuner",    "ostrel-gate",
        "ostrel-delay",    "ostrel-reverb",  "ostrel-spectrum",   "ostrel-metronome", "ostrel-tape",
    };
    return slugs;
}

}  // namespace ostrel::account
