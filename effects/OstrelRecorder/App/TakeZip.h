#pragma once
// One ZIP archive of takes: a root folder named after the archive, one folder per take below it
// (named like the take folder) and in those the take's audio files under their own names. The
// files are gathered in a work folder of hard links (copies where a link fails, as across
// volumes), zipped by libzip and the archive left beside the work folder, which is removed
// whatever happens.
//
// Threads: any; a build touches only its own work folder and its archive's path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::recorder {

struct TakeZipEntry {
    std::string folderName;                    // the take folder's last path component
    std::vector<std::filesystem::path> files;  // its audio files
};

struct TakeZipJob {
    std::string name;  // the archive's base name, as given (cleaned by buildTakeZip)
    std::vector<TakeZipEntry> entries;
    std::filesystem::path temporaryDirectory;  // T: holds the work folder and the archive
};

// The archive's base name from a take name: cleaned as a rename cleans it ("/" and ":" become
// "-", blanks trimmed), so that it stays one path component inside T; a name that is then empty
// or begins with "." (".", "..", hidden) becomes "Take".
std::string takeZipName(std::string_view name);

// Builds T/<name>.zip (replacing an older one) and returns its path; none when a folder cannot
// be made, a file can be neither linked nor copied, or the archive cannot be written. No work
// folder ("zip-<random>") and no partial archive is left behind either way.
std::optional<std::filesystem::path> buildTakeZip(const TakeZipJob& job);

}  // namespace ostrel::recorder
