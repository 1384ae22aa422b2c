/*
 * Builds the updater's settings from the build's values, with whatever the user defaults hold laid
 * over them field by field.
 */
#include "UpdateSettings.h"

#include "UserDefaults.h"

namespace ostrel::update {

UpdateSettings UpdateSettings::defaults() {
    UpdateSettings s;
    s.feedURL = OSTREL_UPDATE_FEED_URL;
    s.publicKey = OSTREL_UPDATE_PUBLIC_KEY;
    return s;
}

bool UpdateSettings::feedConfigured() const {
    return !feedURL.empty() && feedURL != kPlaceholderFeedURL;
}

UpdateSettings UpdateSettings::fromUserDefaults(const platform::UserDefaults& store) {
    UpdateSettings s = defaults();
    if (auto v = store.stringForKey(kFeedURLKey)) s.feedURL = *v;
    if (auto v = store.stringForKey(kPublicKeyKey)) s.publicKey = *v;
    // Presence is asked first, so only a stored value replaces the default of true.
    if (store.hasObject(kAutomaticChecksKey))
        s.automaticChecks = store.boolForKey(kAutomaticChecksKey);
    return s;
}

}  // namespace ostrel::update
