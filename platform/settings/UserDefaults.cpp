#include "UserDefaults.h"

#include <QCoreApplication>
#include <QSettings>

namespace ostrel::platform {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

UserDefaults::UserDefaults(const std::filesystem::path& file)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat)) {}

UserDefaults::UserDefaults(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

UserDefaults::~UserDefaults() = default;

bool UserDefaults::boolForKey(const std::string& key) const {
    const QVariant v = settings_->value(q(key));
    if (!v.isValid()) return false;
    // INI values come back as texts; QVariant's own rule would call any text but "0" and "false" true.
    const QString text = v.toString().trimmed().toLower();
    if (text == "true" || text == "yes") return true;
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    return isNumber && number != 0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    const QVariant v = settings_->value(q(key));
    if (!v.isValid()) return std::nullopt;
    return v.toString().toStdString();
}

void UserDefaults::setBool(const std::string& key, bool value) {
    settings_->setValue(q(key), value);
    settings_->sync();
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
    settings_->setValue(q(key), q(value));
    settings_->sync();
}

void UserDefaults::removeObject(const std::string& key) {
    settings_->remove(q(key));
    settings_->sync();
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = [] {
        QString organisation = QCoreApplication::organizationName();
        QString application = QCoreApplication::applicationName();
        if (organisation.isEmpty()) organisation = "Ostrel";
        if (application.isEmpty()) application = "Ostrel";
        return new UserDefaults(
            std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, organisation, application));
    }();
    return *defaults;
}

}  // namespace ostrel::platform
