#pragma once
// A bundle: a deliverable's identity, read from its Info dictionary. On Linux the dictionaries
// come from the identity table the build generates with one row per deliverable (name, short
// version and build number: CFBundleName, CFBundleShortVersionString, CFBundleVersion).
//
// The main bundle is the process's own deliverable. A program or an extension names it once at
// start with setMain(QelBundle::withDeliverable("...")); until then it is the deliverable named
// like the running executable, or a bundle without a dictionary when there is none.
//
// Every text reader gives the empty text for a missing dictionary, a missing key or a value
// that is not text; none fails.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "QelUtilityExport.h"

using QelInfoValue = std::variant<std::string, int64_t, double, bool>;
using QelInfoDictionary = std::map<std::string, QelInfoValue>;

class QELUTILITY_API QelBundle {
public:
    QelBundle() = default;  // no dictionary
    explicit QelBundle(QelInfoDictionary info);

    // The deliverable's row of the identity table; a name not in it gives no dictionary.
    static QelBundle withDeliverable(std::string_view deliverable);

    // The process's main bundle (a copy), and replacing it. Any thread.
    static QelBundle main();
    static void setMain(QelBundle bundle);

    const std::optional<QelInfoDictionary>& infoDictionary() const { return info_; }
    // The text under key, or "".
    std::string text(const std::string& key) const;

    // "CFBundleShortVersionString" and "CFBundleVersion" of this bundle.
    std::string version_number() const;
    std::string build_number() const;
    // "CFBundleName" of the main bundle, whichever bundle is asked.
    std::string app_name() const;
    // "<name> <short version> (<build>)" of the main bundle; missing values leave their place
    // empty and keep both separating spaces ("  ()" when all three are missing).
    std::string app_name_version() const;

private:
    std::optional<QelInfoDictionary> info_;
};
