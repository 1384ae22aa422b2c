#pragma once
// What a support report says about where it comes from, and where it goes: the report address
// and API key (settings), the application's names and versions, the system and the machine.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform {
class UserDefaults;
}

namespace ostrel::support {

struct OstrelSupportSettings {
    // "OstrelSupport.reportURL": the support server's https address whose path is /report.
    // A stored value is taken as it stands; one that is no https address fails each delivery
    // with a sentence rather than going to another server.
    std::string reportURL = "https://support.example.com/report";
    // "OstrelSupport.apiKey": the key the server asks of the suite's applications. Not a secret:
    // every copy of the application carries it. Its default is the build's OSTREL_SUPPORT_API_KEY
    // (a CMake cache value, empty in the repository).
    std::string apiKey = builtInApiKey();

    // The defaults above, each replaced by a non-empty value stored under its key.
    static OstrelSupportSettings fromUserDefaults(const platform::UserDefaults& defaults);
    static std::string builtInApiKey();
};

// The application's identity, as a bundle's information list would give it; a missing part is
// absent.
struct OstrelSupportBundle {
    std::optional<std::string> displayName, name;  // the name shown, the short name
    std::optional<std::string> identifier;         // reverse-DNS ("org.ostrel.OstrelRecorder")
    std::optional<std::string> shortVersion;       // "1.4"
    std::optional<std::string> version;            // the build number, "27"

    // From the QCoreApplication when there is one: its application name, version, and the display
    // and desktop-file names a QGuiApplication keeps (the desktop-file name is this platform's
    // reverse-DNS identity); empty texts count as absent.
    static OstrelSupportBundle current();
};

// The display name, else the name, else "app".
std::string supportAppName(const OstrelSupportBundle& bundle);
// Short version + " (" + build + ")", each missing part "?": "1.4 (27)".
std::string supportVersion(const OstrelSupportBundle& bundle);
// The system a report names: the distribution and its version ("Debian GNU/Linux 12"), else
// "Linux" and the kernel's version (account::runningSystemName()).
std::string supportOS();

// The machine's model: the first line of the DMI product-name file when it is not blank, else
// `machine` (uname's field) when not empty, else "unknown". Invalid UTF-8 is repaired (U+FFFD).
std::string deviceModelFrom(const std::filesystem::path& productNameFile, std::string_view machine);
// deviceModelFrom("/sys/class/dmi/id/product_name", uname's machine field), read once per
// process.
const std::string& systemDeviceModel();

}  // namespace ostrel::support
