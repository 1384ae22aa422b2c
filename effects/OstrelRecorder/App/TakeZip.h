#pragma once
// One ZIP archive of takes: a root folder named after the archive, one folder per take below it
// (named like the take folder) and in those the take's audio files under their own names.
//
// Privacy: the archive holds the user's recordings, so it is made in a folder of its own
// ("zip-" + random, mode 0700, made by mkdtemp) inside a private folder of the user's, and is
// itself created 0600; nobody else can read it, and nobody else can plant anything at its name.
// The folder goes with the archive (removeTakeZip), or at once when the archive cannot be made.
//
// Files: only regular files go into an archive. Each is checked without following a link and
// without opening anything that is not a regular file (a FIFO would block, a device such as
// /dev/zero never ends), then read through a descriptor that is checked again once open, up to
// the size it had when checked. A file that cannot be added ends the archive, and the result
// says why in words for the user.
//
// Entry names are made safe for every extractor: "\" becomes "-", control characters become
// "_", bytes that are not UTF-8 become U+FFFD, and a component "." or ".." is replaced, so no
// tool that splits at "\" or follows ".." can climb out of its extraction folder.
//
// Threads: any; a build touches only its own folder and the files it reads.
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
    // A private folder of the user's (made 0700 when missing): each archive gets its own folder
    // in it.
    std::filesystem::path temporaryDirectory;
};

struct TakeZipResult {
    std::optional<std::filesystem::path> archive;  // <temporaryDirectory>/zip-XXXXXX/<name>.zip
    std::string error;                             // when there is none: why, for the user
};

// The archive's base name from a take name: cleaned as a rename cleans it ("/" and ":" become
// "-", blanks trimmed) and as an entry name is, so that it stays one path component; a name
// that is then empty or begins with "." (".", "..", hidden) becomes "Take".
std::string takeZipName(std::string_view name);

// One component of an entry name, safe for every extractor (see above); never empty.
std::string takeZipEntryComponent(std::string_view name);

// Builds the archive. On failure nothing is left behind: no folder, no partial archive.
TakeZipResult buildTakeZip(const TakeZipJob& job);

// Removes an archive that buildTakeZip made, with its folder. Anything else is left alone.
void removeTakeZip(const std::filesystem::path& archive);

// Removes the archive folders ("zip-…") an earlier run left in `folder`.
void removeStaleTakeZips(const std::filesystem::path& folder);

// The archives a program handed to the desktop. The program that takes one reads it when it
// likes, so an archive stays until the next archive of the same name replaces it or the keeper
// ends (the program quits). The first use of a folder clears what an earlier run left in it.
// Threads: one (the main thread).
class TakeZipKeeper {
public:
    TakeZipKeeper() = default;
    TakeZipKeeper(const TakeZipKeeper&) = delete;
    TakeZipKeeper& operator=(const TakeZipKeeper&) = delete;
    ~TakeZipKeeper();
    // Call before the first build in `folder`.
    void prepare(const std::filesystem::path& folder);
    // Keeps `archive`, removing a kept one of the same name.
    void keep(const std::filesystem::path& archive);

private:
    std::vector<std::filesystem::path> prepared_, kept_;
};

}  // namespace ostrel::recorder
