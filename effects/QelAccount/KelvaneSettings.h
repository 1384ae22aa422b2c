#pragma once
// The account client's settings: addresses and names that belong to the maker's deployment
// rather than to the code. Each has a neutral placeholder default and may be set in the
// program's user defaults under the key given.
#include <string>

namespace ostrel::platform {
class UserDefaults;
}

namespace ostrel::account {

struct KelvaneSettings {
    // "KelvaneAccount.serviceURL": the account service's origin, an absolute https address of a
    // host with no path. Requests go to this origin plus their path.
    std::string serviceOrigin = "https://account.example.com";
    // "KelvaneAccount.privacyURL": the privacy policy when the configuration names none usable.
    std::string fallbackPrivacyURL = "https://www.example.com/privacy/";
    // "KelvaneAccount.catalogueURL": the catalogue site; an application's page is
    // <site>apps/<slug>/.
    std::string catalogueSite = "https://www.example.com/";
    // "KelvaneAccount.iconFolderURL": the web folder of the catalogue's icons, one PNG per slug
    // (<folder><slug>.png); by default the catalogue site's img/icons/.
    std::string iconFolder = "https://www.example.com/img/icons/";
    // "KelvaneAccount.storeURL": the application store; a product page is <site>app/id<number>.
    std::string storeSite = "https://store.example.com/";
    // "KelvaneAccount.sharedAccessGroup": the keychain group every application of the suite shares.
    std::string sharedAccessGroup = "org.ostrel.account";
    // "KelvaneAccount.accessGroup": this application's own keychain group. Empty here means
    // "org.ostrel." followed by the application's name in lower case.
    std::string appAccessGroup;
    // "KelvaneAccount.logSubsystem": the account log's subsystem.
    std::string logSubsystem = "org.ostrel.account";

    // The defaults above, each replaced by a usable value stored under its key: addresses must
    // be absolute https addresses (the service's without a path; the sites end in "/", added when
    // missing); names must not be empty.
    static KelvaneSettings fromUserDefaults(const platform::UserDefaults& defaults, const std::string& applicationName);
};

// True for "https://host[:port]" with nothing after the authority (a single "/" is allowed).
bool isHttpsOrigin(const std::string& address);
// True for an absolute https address with a host.
bool isHttpsAddress(const std::string& address);
// True for an address whose host is one of the names reserved for examples (example.com, .net
// and .org and their subdomains, the .example and .invalid domains): the build's placeholders,
// which no deployment serves. Such a setting means "not configured": nothing is sent there.
bool isPlaceholderAddress(const std::string& address);

}  // namespace ostrel::account
