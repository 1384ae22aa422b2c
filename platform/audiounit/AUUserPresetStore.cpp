/*
 * Keeps user presets as one JSON property-list file each, in a folder chosen once at construction
 * from the data home or, failing that, the account's home. Saving, loading and removing derive the
 * path from the preset name by the same encoding, so they agree on the file without any index;
 * listing scans the folder instead and takes name and number from inside each file. An empty
 * folder_ stands for having no place for presets, and each operation tests for it before it
 * touches the disk.
 */
#include "AUUserPresetStore.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "Files.h"
#include "Log.h"

namespace ostrel::au {

namespace fs = std::filesystem;

namespace {
const ostrel::log::Logger kLog("ostrel.audiounit", "UserPresets");
constexpr const char* kSuffix = ".preset.json";
// Measured on the encoded name, where a byte that is not kept takes three characters: 66 such
// bytes make 198 and fit, 67 make 201 and do not.
constexpr size_t kMaxEncodedName = 200;  // leaves room for the suffix within NAME_MAX

// The account's home folder as the password database has it (the home folder when HOME is
// unset); none when it has none, or not an absolute one.
std::optional<fs::path> accountHome() {
    // sysconf gives -1 when the system states no limit, hence the fallback size. The strings in
    // entry point into buffer, so the path is copied out before both go away.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    // For an unknown account getpwuid_r returns 0 and leaves found null, so the return code alone
    // is not enough.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return std::nullopt;
    return fs::path(found->pw_dir);
}

// Never a shared folder such as /tmp, where another user may have made the folders first.
std::string defaultFolder(const AudioComponentDescription& d) {
    std::optional<fs::path> data = files::dataHome();
    if (!data)
        if (const auto home = accountHome()) data = *home / ".local" / "share";
    if (!data) {
        kLog.error(
            "No home folder (HOME is not set, and the account has none): user presets are not "
            "saved");
        // The empty string becomes folder_, which the methods read as having no user presets.
        return {};
    }
    return (*data / "ostrel" / "presets" / AUUserPresetStore::componentFolderName(d)).string();
}

constexpr const char* kNoFolder =
    "user presets cannot be saved: there is no home folder (HOME is not set, and the account has "
    "none)";

// Spells a four-character code as text only when all four bytes are ASCII letters or digits, and
// as eight hex digits otherwise, so no slash or dot can get into the folder name. 0x61756678 gives
// "aufx"; 0x61756620, which ends in a space, gives "61756620".
std::string codeText(uint32_t code) {
    bool alnum = true;
    char s[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        alnum =
            alnum && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    }
    if (alnum) return s;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", code);
    return hex;
}
}  // namespace

AUUserPresetStore::AUUserPresetStore(const AudioComponentDescription& d)
    : folder_(defaultFolder(d)) {}

// A change to the order or spelling here would make the store look in another folder and lose
// sight of presets already saved.
std::string AUUserPresetStore::componentFolderName(const AudioComponentDescription& d) {
    return codeText(d.componentManufacturer) + "." + codeText(d.componentType) + "." +
           codeText(d.componentSubType);
}

// The percent sign is itself encoded, as %25, so two different names never give the same file
// name. "a/b" becomes a%2Fb.preset.json and ".." becomes %2E%2E.preset.json.
std::string AUUserPresetStore::fileNameForPreset(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == ' ' || c == '-' || c == '_';
        if (keep) {
            out += char(c);
        } else {
            // Room for the percent sign, two digits and the terminating null; c is unsigned, so
            // two digits are enough.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out + kSuffix;
}

std::vector<AUUserPresetStore::Entry> AUUserPresetStore::list() const {
    std::vector<Entry> out;
    std::error_code ec;
    // Before the first save the folder may not exist, which counts as an empty list and not as an
    // error.
    if (folder_.empty() || !fs::is_directory(folder_, ec)) return out;
    for (const auto& de : fs::directory_iterator(folder_, ec)) {
        const std::string file = de.path().filename().string();
        // The size test has to come first: it keeps the subtraction from wrapping round, and it
        // drops a file named just .preset.json.
        if (file.size() <= std::string(kSuffix).size() ||
            file.compare(file.size() - std::string(kSuffix).size(), std::string::npos, kSuffix) !=
                0)
            continue;
        std::string why;
        auto v = readPlistFile(de.path().string(), &why);
        if (!v || !v->isDictionary() || !(*v)["name"].isString() || !(*v)["number"].isNumber() ||
            !(*v)["state"].isDictionary()) {
            // why is empty when the file parsed but lacks a field of the right kind; the message
            // then ends after the path. One bad file does not stop the listing.
            kLog.error("skipping unreadable user preset %s%s%s", de.path().c_str(),
                       why.empty() ? "" : ": ", why.c_str());
            continue;
        }
        out.push_back({(*v)["number"].toInteger(), (*v)["name"].string()});
    }
    // Directory iteration has no specified order, so without the sort the list could change from
    // call to call.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return a.number != b.number ? a.number > b.number : a.name < b.name;
    });
    return out;
}

bool AUUserPresetStore::save(int64_t number, const std::string& name, const PlistDictionary& state,
                             std::string* error) const {
    std::string file = fileNameForPreset(name);
    if (name.empty() || file.size() > kMaxEncodedName + std::string(kSuffix).size()) {
        if (error) *error = name.empty() ? "a preset needs a name" : "the preset name is too long";
        return false;
    }
    // The name is stored in the file as JSON text, which holds UTF-8 only; a name repaired on
    // the way in would no longer be the one the host asked for.
    if (!isValidUtf8(name)) {
        if (error) *error = "the preset name is not valid UTF-8";
        return false;
    }
    if (folder_.empty()) {
        if (error) *error = kNoFolder;
        return false;
    }
    std::error_code ec;
    // Runs after the checks above, so a refused name leaves nothing on disk. A folder that already
    // exists is no error.
    fs::create_directories(folder_, ec);
    if (ec) {
        if (error) *error = "cannot create " + folder_ + ": " + ec.message();
        return false;
    }
    PlistDictionary doc{{"name", name}, {"number", number}, {"state", state}};
    // The path depends on the name alone, so saving under a known name replaces that file even
    // when the number differs.
    return writePlistFile(folder_ + "/" + file, PlistValue(std::move(doc)), error);
}

bool AUUserPresetStore::remove(const std::string& name, std::string* error) const {
    if (folder_.empty()) {
        if (error) *error = "no user preset named \"" + name + "\"";
        return false;
    }
    std::error_code ec;
    // remove returns false both for a missing file, with ec clear, and for a failure, with ec set;
    // ec picks the message.
    if (!fs::remove(folder_ + "/" + fileNameForPreset(name), ec)) {
        if (error) *error = ec ? ec.message() : "no user preset named \"" + name + "\"";
        return false;
    }
    return true;
}

std::optional<PlistDictionary> AUUserPresetStore::load(const std::string& name,
                                                       std::string* error) const {
    // With an empty folder_ this path would start at the root, so folder_ is tested before the
    // path is used.
    std::string path = folder_ + "/" + fileNameForPreset(name);
    std::error_code ec;
    if (folder_.empty() || !fs::exists(path, ec)) {
        if (error) *error = "no user preset named \"" + name + "\"";
        return std::nullopt;
    }
    std::string why;
    auto v = readPlistFile(path, &why);
    // A root that is not a dictionary ends here too, since the lookup then gives a none value.
    if (!v || !(*v)["state"].isDictionary()) {
        if (error) *error = why.empty() ? path + ": no state in preset file" : why;
        return std::nullopt;
    }
    return (*v)["state"].dictionary();
}

}  // namespace ostrel::au
