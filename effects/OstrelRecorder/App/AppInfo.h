#pragma once
// The program's information table: the stand-in for a bundle's information list, generated for
// each deliverable at build time (ostrel_app_identity in OstrelRecorder/CMakeLists.txt). The
// shell reads its identity from it (AppIdentity); the model reads the application group from it
// directly.
//
// Threads: any; the table is built once, on first use.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace ostrel::recorder {

// One value of the information table, as a property list holds them.
using AppInfoValue = std::variant<std::string, double, bool>;
using AppInfo = std::map<std::string, AppInfoValue>;

// The key of the application group whose shared folder holds the recorder plug-in's takes.
inline constexpr const char* kAppGroupKey = "OstrelMusicAppGroup";

// The table of this program (its generated AppInfoTable.cpp); a program built without one (a
// test of the core) has an empty table.
const AppInfo& generatedAppInfo();

// The recorder plug-in's folder named by the table's application group: "Recordings" in the
// group's shared folder. None when the key is missing, not a text or empty, or when the group
// has no shared folder.
std::optional<std::filesystem::path> appGroupRecordingsDirectory(const AppInfo& info);

}  // namespace ostrel::recorder
