#pragma once
// User defaults: a program's one store of small settings, kept in a QSettings INI file. The
// program's own store is $XDG_CONFIG_HOME/<organisation>/<application>.ini (~/.config by
// default); the recorder and its account code share it. Keys are the dotted names the program
// uses ("KelvaneAccount.signedUp"); values are texts, booleans, numbers, lists of texts and
// bytes.
//
// Threads: the main thread. Every change is written through to the file at once.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSettings;

namespace ostrel::platform {

class UserDefaults {
public:
    // A store in `file` (made on the first change). For tests and tools; programs use standard().
    explicit UserDefaults(const std::filesystem::path& file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // True for a stored boolean true ("true", "yes" or a non-zero number, in any case); false when
    // the key is missing or holds anything else.
    bool boolForKey(const std::string& key) const;
    // The stored text; none when the key is missing.
    std::optional<std::string> stringForKey(const std::string& key) const;

    // True when anything is stored under the key.
    bool hasObject(const std::string& key) const;
    // The stored number; 0 when the key is missing or does not hold a number.
    float floatForKey(const std::string& key) const;
    // The stored list of texts; empty when the key is missing.
    std::vector<std::string> stringArrayForKey(const std::string& key) const;
    // The stored bytes; none when the key is missing or holds no bytes.
    std::optional<std::string> dataForKey(const std::string& key) const;

    void setBool(const std::string& key, bool value);
    void setString(const std::string& key, const std::string& value);
    void setFloat(const std::string& key, float value);
    void setStringArray(const std::string& key, const std::vector<std::string>& value);
    void setData(const std::string& key, const std::string& bytes);
    void removeObject(const std::string& key);

    // The store itself, for values of other kinds.
    QSettings& settings() { return *settings_; }

    // The program's store, made on first use: organisation and application as the
    // QCoreApplication names them when they are set, else "Ostrel" and the application's name
    // (the program file's name), else "Ostrel" for both. Never destroyed.
    static UserDefaults& standard();

private:
    explicit UserDefaults(std::unique_ptr<QSettings> settings);
    std::unique_ptr<QSettings> settings_;
};

}  // namespace ostrel::platform
