/*
 * Finds each value of a support report through a chain of fallbacks: an empty or unreadable source
 * gives way to the next, down to a fixed word such as "app", "?" or "unknown". Settings and
 * application names are read anew on each call, while the device model is worked out once and
 * kept.
 */
#include "OstrelSupportSystem.h"

#include <sys/utsname.h>

#include <QCoreApplication>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstring>

#include "Files.h"
#include "OstrelSupportBuildConfig.h"
#include "SystemName.h"
#include "UserDefaults.h"

namespace ostrel::support {

namespace {

std::string repairedUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toStdString();
}

std::optional<std::string> nonEmpty(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

}  // namespace

std::string OstrelSupportSettings::builtInApiKey() { return kOstrelSupportBuiltInApiKey; }

OstrelSupportSettings OstrelSupportSettings::fromUserDefaults(const platform::UserDefaults& defaults) {
    OstrelSupportSettings s;
    if (auto v = defaults.stringForKey("OstrelSupport.reportURL"); v && !v->empty()) s.reportURL = *v;
    if (auto v = defaults.stringForKey("OstrelSupport.apiKey"); v && !v->empty()) s.apiKey = *v;
    return s;
}

OstrelSupportBundle OstrelSupportBundle::current() {
    OstrelSupportBundle b;
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object every part stays absent, and the report then says "app" and "?
    // (?)".
    if (!app) return b;
    // Properties of QGuiApplication, read by name so that the service needs only QtCore.
    b.displayName = nonEmpty(app->property("applicationDisplayName").toString());
    // A plain QCoreApplication has no such property: property() gives an invalid QVariant, its
    // text is empty, and the part counts as absent.
    b.identifier = nonEmpty(app->property("desktopFileName").toString());
    b.name = nonEmpty(QCoreApplication::applicationName());
    b.shortVersion = nonEmpty(QCoreApplication::applicationVersion());
    return b;
}

std::string supportAppName(const OstrelSupportBundle& bundle) {
    if (bundle.displayName) return *bundle.displayName;
    if (bundle.name) return *bundle.name;
    return "app";
}

std::string supportVersion(const OstrelSupportBundle& bundle) {
    return bundle.shortVersion.value_or("?") + " (" + bundle.version.value_or("?") + ")";
}

std::string supportOS() { return account::runningSystemName(); }

std::string deviceModelFrom(const std::filesystem::path& productNameFile, std::string_view machine) {
    std::string product;
    // Links are followed because entries under /sys/class are symbolic links. A read that fails,
    // or a first line that is blank once trimmed, falls through to the machine name.
    if (files::readRegularFile(productNameFile, product, 4096, files::Links::Follow) == 0) {
        product = QString::fromUtf8(product.data(), qsizetype(product.size())).section('\n', 0, 0).trimmed().toStdString();
        if (!product.empty()) return product;
    }
    // Ends at the first NUL or after 256 bytes: "x86_64\0junk" gives "x86_64". With no NUL, find()
    // returns npos and the minimum is 256, which substr() shortens to the text's length.
    const std::string fromUname = repairedUtf8(machine.substr(0, std::min(machine.find('\0'), size_t(256))));
    if (!fromUname.empty()) return fromUname;
    return "unknown";
}

const std::string& systemDeviceModel() {
    static const std::string model = [] {
        utsname u{};
        const char* machine = uname(&u) == 0 ? u.machine : "";
        // The field's size bounds the search for the terminator. When uname fails, the empty
        // literal gives length 0, leaving the product name or "unknown".
        return deviceModelFrom("/sys/class/dmi/id/product_name", std::string_view(machine, strnlen(machine, sizeof u.machine)));
    }();
    return model;
}

}  // namespace ostrel::support
