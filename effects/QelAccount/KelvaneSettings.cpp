/*
 * Turns text from the user defaults into the account client's settings and decides which addresses
 * are acceptable. fromUserDefaults starts from the struct's defaults and takes over a stored value
 * only when it passes the matching test; an unusable one is ignored without a report. The address
 * tests share one strict QUrl parse and can also be called on their own.
 */
#include "KelvaneSettings.h"

#include <QUrl>

#include "UserDefaults.h"

namespace ostrel::account {

namespace {

QUrl parsed(const std::string& address) { return QUrl(QString::fromStdString(address), QUrl::StrictMode); }

std::string withTrailingSlash(std::string address) {
    if (address.empty() || address.back() != '/') address += '/';
    return address;
}

}  // namespace

bool isHttpsAddress(const std::string& address) {
    const QUrl url = parsed(address);
    // The scheme compared as written: "HTTPS:" is not taken for an https address here.
    return url.isValid() && url.scheme() == "https" && address.rfind("https://", 0) == 0 && !url.host().isEmpty();
}

bool isPlaceholderAddress(const std::string& address) {
    const QUrl url = parsed(address);
    if (!url.isValid()) return false;
    std::string host = url.host().toLower().toStdString();
    // "example.com." with its final dot names the same host as "example.com", so the dot goes
    // before comparing.
    if (!host.empty() && host.back() == '.') host.pop_back();
    auto endsWith = [&](const std::string& suffix) {
        return host.size() >= suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    for (const char* reserved : {"example.com", "example.net", "example.org", "example", "invalid"})
        if (host == reserved || endsWith(std::string(".") + reserved)) return true;
    return false;
}

bool isHttpsOrigin(const std::string& address) {
    const QUrl url = parsed(address);
    return isHttpsAddress(address) && (url.path().isEmpty() || url.path() == "/") && !url.hasQuery() &&
           !url.hasFragment() && url.userInfo().isEmpty();
}

KelvaneSettings KelvaneSettings::fromUserDefaults(const platform::UserDefaults& defaults,
                                                  const std::string& applicationName) {
    KelvaneSettings s;
    // A missing key reads as empty text, which every test below refuses.
    auto text = [&](const char* key) { return defaults.stringForKey(key).value_or(""); };
    if (auto v = text("KelvaneAccount.serviceURL"); isHttpsOrigin(v)) {
        if (v.back() == '/') v.pop_back();
        s.serviceOrigin = v;
    }
    if (auto v = text("KelvaneAccount.privacyURL"); isHttpsAddress(v)) s.fallbackPrivacyURL = v;
    // Must stay ahead of the icon folder, whose fallback is built from catalogueSite.
    if (auto v = text("KelvaneAccount.catalogueURL"); isHttpsAddress(v)) s.catalogueSite = withTrailingSlash(v);
    if (auto v = text("KelvaneAccount.iconFolderURL"); isHttpsAddress(v))
        s.iconFolder = withTrailingSlash(v);
    else
        s.iconFolder = s.catalogueSite + "img/icons/";
    if (auto v = text("KelvaneAccount.storeURL"); isHttpsAddress(v)) s.storeSite = withTrailingSlash(v);
    if (auto v = text("KelvaneAccount.sharedAccessGroup"); !v.empty()) s.sharedAccessGroup = v;
    if (auto v = text("KelvaneAccount.logSubsystem"); !v.empty()) s.logSubsystem = v;
    if (auto v = text("KelvaneAccount.accessGroup"); !v.empty()) {
        s.appAccessGroup = v;
    } else {
        // "My App" gives "org.ostrel.myapp"; a name that is empty or only spaces gives
        // "org.ostrel.app".
        const QString name = QString::fromStdString(applicationName).toLower().remove(' ');
        s.appAccessGroup = "org.ostrel." + (name.isEmpty() ? std::string("app") : name.toStdString());
    }
    return s;
}

}  // namespace ostrel::account
