/*
 * Composes the paths of the recordings folders from the documents and data folders that the files
 * helpers look up. A lookup that finds nothing is passed on as nullopt through each function built
 * on it.
 */
#include "RecorderFolders.h"

#include "Files.h"
#include "TakeMeta.h"

namespace ostrel::recorder {

namespace fs = std::filesystem;

std::optional<fs::path> userDocumentsDirectory() { return files::userDirectory("DOCUMENTS", "Documents"); }

std::optional<fs::path> applicationRecordingsDirectory() {
    if (auto documents = userDocumentsDirectory()) return *documents / "Recordings";
    return std::nullopt;
}

// A leading dot is refused too, so the container is never a hidden folder.
std::optional<fs::path> groupContainerDirectory(const std::string& group) {
    // The identity becomes a folder name: it must not climb out of the data folder.
    if (!isSafePathComponent(group) || group[0] == '.') return std::nullopt;
    if (auto data = files::dataHome()) return *data / group;
    return std::nullopt;
}

std::optional<fs::path> groupRecordingsDirectory(const std::string& group) {
    if (auto container = groupContainerDirectory(group)) return *container / "Recordings";
    return std::nullopt;
}

}  // namespace ostrel::recorder
