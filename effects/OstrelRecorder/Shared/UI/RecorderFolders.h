#pragma once
// Where takes live on this system.
//  - The application's folder: "Recordings" in the user's documents folder, found as
//    xdg-user-dir finds it: XDG_DOCUMENTS_DIR in $XDG_CONFIG_HOME/user-dirs.dirs (~/.config by
//    default), else an absolute XDG_DOCUMENTS_DIR in the environment, else ~/Documents.
//  - The shared folder the recorder plug-in records into and the application empties on each
//    reload: "Recordings" in a folder named after the application-group identity under
//    $XDG_DATA_HOME (~/.local/share by default).
// Folders are only named here, never made. Not for an audio thread.
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::recorder {

// The application-group identity (the OstrelMusicAppGroup key) the application and the recorder
// plug-in are built with.
inline constexpr const char* kOstrelMusicAppGroup = "group.org.ostrel.music";

// The user's documents folder; none when neither it nor a home folder can be found.
std::optional<std::filesystem::path> userDocumentsDirectory();

// The application's recordings folder: userDocumentsDirectory() + "Recordings".
std::optional<std::filesystem::path> applicationRecordingsDirectory();

// The group container of `group`: $XDG_DATA_HOME/<group>. None for an empty group, one that is
// not a single safe folder name, or when no data folder can be found.
std::optional<std::filesystem::path> groupContainerDirectory(const std::string& group);

// groupContainerDirectory(group) + "Recordings".
std::optional<std::filesystem::path> groupRecordingsDirectory(const std::string& group = kOstrelMusicAppGroup);

}  // namespace ostrel::recorder
