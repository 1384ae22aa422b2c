#include "RecorderFolders.h"

#include <cstdlib>
#include <fstream>

#include "TakeMeta.h"

namespace ostrel::recorder {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home() {
    const char* h = std::getenv("HOME");
    if (h && *h == '/') return fs::path(h);
    return std::nullopt;
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid
// by the base-directory rules), else home + fallback.
std::optional<fs::path> xdgBase(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v && *v == '/') return fs::path(v);
    if (auto h = home()) return *h / fallback;
    return std::nullopt;
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs: a quoted "$HOME/…" or absolute path. The file
// is a shell fragment, but only this form is defined for it; anything else is ignored.
std::optional<fs::path> documentsFromUserDirs(const fs::path& file, const std::optional<fs::path>& homeDir) {
    std::ifstream in(file);
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            if (!homeDir) continue;
            std::string rest = value.substr(5);
            if (!rest.empty() && rest[0] != '/') continue;
            // "$HOME/" alone means the folder was switched off: the home folder itself.
            found = rest.find_first_not_of('/') == std::string::npos ? *homeDir : *homeDir / rest.substr(1);
        } else if (!value.empty() && value[0] == '/') {
            found = fs::path(value);
        }
    }
    return found;
}

}  // namespace

std::optional<fs::path> userDocumentsDirectory() {
    const auto h = home();
    if (auto config = xdgBase("XDG_CONFIG_HOME", ".config")) {
        if (auto documents = documentsFromUserDirs(*config / "user-dirs.dirs", h)) return documents;
    }
    // As with xdg-user-dir, a value already in the environment counts when the file has none.
    if (const char* v = std::getenv("XDG_DOCUMENTS_DIR"); v && *v == '/') return fs::path(v);
    if (h) return *h / "Documents";
    return std::nullopt;
}

std::optional<fs::path> applicationRecordingsDirectory() {
    if (auto documents = userDocumentsDirectory()) return *documents / "Recordings";
    return std::nullopt;
}

std::optional<fs::path> groupContainerDirectory(const std::string& group) {
    // The identity becomes a folder name: it must not climb out of the data folder.
    if (!isSafePathComponent(group) || group[0] == '.') return std::nullopt;
    if (auto data = xdgBase("XDG_DATA_HOME", ".local/share")) return *data / group;
    return std::nullopt;
}

std::optional<fs::path> groupRecordingsDirectory(const std::string& group) {
    if (auto container = groupContainerDirectory(group)) return *container / "Recordings";
    return std::nullopt;
}

}  // namespace ostrel::recorder
