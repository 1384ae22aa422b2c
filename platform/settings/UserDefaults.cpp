/*
 * Maps typed reads and writes onto one QSettings INI store owned by the object. The value readers
 * take a QVariant and decide for themselves what counts as a boolean, number or block of bytes,
 * because a value loaded from the file may have lost the type it was stored with. A missing key
 * gives false, 0, an empty list or nullopt, not an error. The setters and removeObject end with
 * sync(), so a change doesn't wait for the event loop or the destructor.
 */
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

namespace ostrel::platform {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

UserDefaults::UserDefaults(const std::filesystem::path& file)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat)) {}

UserDefaults::UserDefaults(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the
// complete type to delete it.
UserDefaults::~UserDefaults() = default;

bool UserDefaults::boolForKey(const std::string& key) const {
    const QVariant v = settings_->value(q(key));
    // A missing key and a stored false give the same answer; hasObject tells them apart.
    if (!v.isValid()) return false;
    // INI values come back as texts; QVariant's own rule would call any text but "0" and "false" true.
    const QString text = v.toString().trimmed().toLower();
    if (text == "true" || text == "yes") return true;
    bool isNumber = false;
    // "2.5" parses and is not 0, so it is true; "0.0" parses to 0 and "maybe" does not parse, so
    // both are false.
    const double number = text.toDouble(&isNumber);
    return isNumber && number != 0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    const QVariant v = settings_->value(q(key));
    if (!v.isValid()) return std::nullopt;
    return v.toString().toStdString();
}

bool UserDefaults::hasObject(const std::string& key) const { return settings_->contains(q(key)); }

float UserDefaults::floatForKey(const std::string& key) const {
    bool isNumber = false;
    // A missing key needs no check of its own: its invalid QVariant turns into an empty text,
    // which fails to parse and gives 0.
    const double number = settings_->value(q(key)).toString().trimmed().toDouble(&isNumber);
    return isNumber ? float(number) : 0.0f;
}

std::vector<std::string> UserDefaults::stringArrayForKey(const std::string& key) const {
    std::vector<std::string> out;
    // INI keeps a one-text list as a plain text; toStringList turns it back into a list.
    for (const QString& s : settings_->value(q(key)).toStringList()) out.push_back(s.toStdString());
    return out;
}

std::optional<std::string> UserDefaults::dataForKey(const std::string& key) const {
    const QVariant v = settings_->value(q(key));
    // The type must be checked before converting, since toByteArray would also turn a plain text
    // into bytes.
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    const QByteArray bytes = v.toByteArray();
    // Passing the size keeps zero bytes inside the data; a plain C string would end at the first
    // one.
    return std::string(bytes.constData(), size_t(bytes.size()));
}

void UserDefaults::setFloat(const std::string& key, float value) {
    // As a double: INI writes doubles as plain numbers.
    settings_->setValue(q(key), double(value));
    settings_->sync();
}

void UserDefaults::setStringArray(const std::string& key, const std::vector<std::string>& value) {
    QStringList list;
    for (const std::string& s : value) list << q(s);
    settings_->setValue(q(key), list);
    settings_->sync();
}

void UserDefaults::setData(const std::string& key, const std::string& bytes) {
    settings_->setValue(q(key), QByteArray(bytes.data(), qsizetype(bytes.size())));
    settings_->sync();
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
    // The names are read once, on the first call, so QCoreApplication must have them by then;
    // later changes don't move the store.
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
