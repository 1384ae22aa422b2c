#pragma once
// What the account sheets derive from the service's configuration: the privacy address and the
// catalogue of the maker's other applications (the configuration's, else the built-in one).
// Pure functions of their arguments; any thread.
#include <optional>
#include <string>
#include <vector>

#include "KelvaneRecords.h"
#include "KelvaneSettings.h"

namespace ostrel::account {

// The configuration's privacy address, trimmed of white space, when it parses and its scheme is
// "https" exactly; else the fallback address of the settings.
std::string privacyURL(const std::optional<KelvaneConfig>& config, const KelvaneSettings& settings);

// The catalogue without this application (`app`, its slug; an empty slug removes nothing),
// sorted by name as file names sort (digit runs by value, case ignored), equal names in source
// order. Configuration entries whose slug cannot make a page address are left out.
std::vector<KelvaneOtherApp> otherApps(const std::optional<KelvaneConfig>& config, const std::string& app,
                                       const KelvaneSettings& settings);

// The 21 built-in rows, with their addresses from `settings`.
std::vector<KelvaneOtherApp> builtInCatalogue(const KelvaneSettings& settings);

// A catalogue name as shown: without the product-family prefix and the host suffix.
std::string catalogueDisplayName(const std::string& name);

// "a" before "b" as the platform orders file names for the user's locale.
bool localizedStandardLess(const std::string& a, const std::string& b);

}  // namespace ostrel::account
