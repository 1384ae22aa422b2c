#include "AUUserPresetStore.h"

#include <algorithm>
#include <filesystem>

#include "Files.h"
#include "Log.h"

namespace ostrel::au {

namespace fs = std::filesystem;

namespace {
const ostrel::log::Logger kLog("ostrel.audiounit", "UserPresets");
constexpr const char* kSuffix = ".preset.json";
constexpr size_t kMaxEncodedName = 200;  // leaves room for the suffix within NAME_MAX

// Without a home folder there is nowhere of the user's own: presets go to the shared temporary
// folder rather than nowhere.
std::string dataHome() { return files::dataHome().value_or("/tmp/.local/share").string(); }

std::string codeText(uint32_t code) {
    bool alnum = true;
    char s[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        alnum = alnum && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    }
    if (alnum) return s;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", code);
    return hex;
}
}  // namespace

AUUserPresetStore::AUUserPresetStore(const AudioComponentDescription& d)
    : folder_(dataHome() + "/ostrel/presets/" + componentFolderName(d)) {}

std::string AUUserPresetStore::componentFolderName(const AudioComponentDescription& d) {
    return codeText(d.componentManufacturer) + "." + codeText(d.componentType) + "." +
           codeText(d.componentSubType);
}

std::string AUUserPresetStore::fileNameForPreset(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == ' ' || c == '-' || c == '_';
        if (keep) {
            out += char(c);
        } else {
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
    if (!fs::is_directory(folder_, ec)) return out;
    for (const auto& de : fs::directory_iterator(folder_, ec)) {
        const std::string file = de.path().filename().string();
        if (file.size() <= std::string(kSuffix).size() ||
            file.compare(file.size() - std::string(kSuffix).size(), std::string::npos, kSuffix) != 0)
            continue;
        std::string why;
        auto v = readPlistFile(de.path().string(), &why);
        if (!v || !v->isDictionary() || !(*v)["name"].isString() || !(*v)["number"].isNumber() ||
            !(*v)["state"].isDictionary()) {
            kLog.error("skipping unreadable user preset %s%s%s", de.path().c_str(),
                       why.empty() ? "" : ": ", why.c_str());
            continue;
        }
        out.push_back({(*v)["number"].toInteger(), (*v)["name"].string()});
    }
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
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
        if (error) *error = "cannot create " + folder_ + ": " + ec.message();
        return false;
    }
    PlistDictionary doc{{"name", name}, {"number", number}, {"state", state}};
    return writePlistFile(folder_ + "/" + file, PlistValue(std::move(doc)), error);
}

bool AUUserPresetStore::remove(const std::string& name, std::string* error) const {
    std::error_code ec;
    if (!fs::remove(folder_ + "/" + fileNameForPreset(name), ec)) {
        if (error) *error = ec ? ec.message() : "no user preset named \"" + name + "\"";
        return false;
    }
    return true;
}

std::optional<PlistDictionary> AUUserPresetStore::load(const std::string& name,
                                                       std::string* error) const {
    std::string path = folder_ + "/" + fileNameForPreset(name);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        if (error) *error = "no user preset named \"" + name + "\"";
        return std::nullopt;
    }
    std::string why;
    auto v = readPlistFile(path, &why);
    if (!v || !(*v)["state"].isDictionary()) {
        if (error) *error = why.empty() ? path + ": no state in preset file" : why;
        return std::nullopt;
    }
    return (*v)["state"].dictionary();
}

}  // namespace ostrel::au
