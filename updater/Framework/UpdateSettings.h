#pragma once
// Where the update feed is, the key its items must be signed with, and whether to look for
// updates on one's own, from the user defaults:
//
//   OstrelUpdater.feedURL          the feed's https address
//   OstrelUpdater.publicKey        the Ed25519 public key, 32 bytes in base64
//   OstrelUpdater.automaticChecks  look once a day (true when unset)
//   OstrelUpdater.lastCheckTime    when the last look began (ISO 8601, kept by the updater)
//
// Without a stored value the build's defaults apply: the CMake cache values OSTREL_UPDATE_FEED_URL
// and OSTREL_UPDATE_PUBLIC_KEY, by default a placeholder address and no key. A feed address that
// is that placeholder, or empty, means that no feed is configured: nothing is asked of any server.
#include <string>

namespace ostrel::platform {
class UserDefaults;
}

namespace ostrel::update {

struct UpdateSettings {
    std::string feedURL;
    std::string publicKey;
    bool automaticChecks = true;

    // False when feedURL is empty or the build's placeholder.
    bool feedConfigured() const;

    static UpdateSettings defaults();
    static UpdateSettings fromUserDefaults(const platform::UserDefaults& store);
};

inline constexpr char kFeedURLKey[] = "OstrelUpdater.feedURL";
inline constexpr char kPublicKeyKey[] = "OstrelUpdater.publicKey";
inline constexpr char kAutomaticChecksKey[] = "OstrelUpdater.automaticChecks";
inline constexpr char kLastCheckTimeKey[] = "OstrelUpdater.lastCheckTime";
// The address the build puts in when it is given none (never a real feed).
inline constexpr char kPlaceholderFeedURL[] =
    "https://updates.example.com/ostrel-recorder/appcast.xml";

}  // namespace ostrel::update
