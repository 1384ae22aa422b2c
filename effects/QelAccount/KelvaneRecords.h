#pragma once
// The account service client's value records: the stored account (KelvaneAccountInfo), the
// service's configuration document (KelvaneConfig), the web sign-in providers (KelvaneProvider)
// and the catalogue entries of the maker's other applications (KelvaneOtherApp), with their JSON
// forms. Plain values; any thread.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::account {

// The signed-in user, as stored on the machine and shared by the suite's applications.
struct KelvaneAccountInfo {
    std::string id;         // issued by the service
    std::string name;       // empty when the service sent none
    std::string email;      // empty when the service sent none
    std::string method;     // how the account signed in: the service's value, "email" or a provider
    std::string manageUrl;  // web page where the user manages the account
    std::optional<std::string> accessToken{};
    std::optional<double> accessExpiresAt{};  // seconds since 2001-01-01 00:00:00 UTC
    std::optional<std::string> refreshToken{};
    std::optional<std::string> deviceId{};    // the installation that stored the record
    bool operator==(const KelvaneAccountInfo&) const = default;
};

// The stored JSON form: one object keyed by the field names; the optional fields only when
// present. None when a text is not valid UTF-8 (the encoding fails).
std::optional<std::string> encodeAccountInfo(const KelvaneAccountInfo& info);
// None unless `json` is an object with the five texts present as strings; the optional keys may
// be missing or null, but not of another type. Unknown keys are ignored.
std::optional<KelvaneAccountInfo> decodeAccountInfo(std::string_view json);

// The configuration document the service serves; only ever decoded.
struct KelvaneConfig {
    struct Methods {
        std::optional<bool> apple, google;
        bool operator==(const Methods&) const = default;
    };
    struct Text {
        std::optional<std::string> title, note, confirm, subscribed;
        bool operator==(const Text&) const = default;
    };
    struct App {
        std::string slug;
        std::optional<std::string> name{};
        std::optional<std::vector<std::string>> platforms{};
        std::optional<std::string> collection{}, kind{};
        bool operator==(const App&) const = default;
    };

    std::optional<Methods> webMethods;
    std::optional<Methods> nativeMethods;
    std::optional<Text> text;  // kept with the configuration; read by no operation here
    std::optional<std::string> privacyUrl;
    std::optional<std::vector<App>> apps;
    bool operator==(const KelvaneConfig&) const = default;

    // Strict: every member may be missing or null, but a present value of the wrong type
    // anywhere (or an app without a string slug) fails the whole document. Unknown keys are
    // ignored. None also when `json` is not a JSON object.
    static std::optional<KelvaneConfig> decode(std::string_view json);
};

// Web sign-in providers, in this order. The raw value is the name sent to the service and the
// `method` of a record signed in through it.
enum class KelvaneProvider { google, apple };
const char* rawValue(KelvaneProvider provider);
std::optional<KelvaneProvider> providerFromRawValue(std::string_view raw);

// One entry of the catalogue of the maker's other applications.
struct KelvaneOtherApp {
    std::string slug;  // also the entry's identity in lists
    std::string name;
    std::string url;   // opened from the entry's tile
    bool soon = false; // no platform yet: shown as coming soon
    std::string collection;
    bool operator==(const KelvaneOtherApp&) const = default;

    // The display order of the catalogue's groups.
    static const std::array<const char*, 5> collectionOrder;
    // The heading of a group key: the five known keys have their own; any other is split at "-"
    // (empty pieces dropped), each piece's first character upper-cased, joined by single spaces.
    static std::string title(const std::string& key);
    // Slugs whose icons ship with the application; other tiles load theirs from the web.
    static const std::set<std::string>& bundledIcons();
};

}  // namespace ostrel::account
