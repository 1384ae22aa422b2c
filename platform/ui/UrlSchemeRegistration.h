#pragma once
// Registers the running program, for this user, as the desktop's handler of its URL scheme, as
// desktop programs do: a desktop entry "<id>.desktop" in $XDG_DATA_HOME/applications (else
// ~/.local/share/applications) whose Exec line names the program's own path, and
// `xdg-mime default <id>.desktop x-scheme-handler/<scheme>`. Idempotent: an entry that already
// says the same is left as it is, and xdg-mime is asked to change nothing that already names the
// entry. Nothing outside the user's own data and configuration folders is touched.
//
//     registerUrlSchemeHandler({.id = "ostrel-recorder", .name = "Corvalet",
//                               .scheme = "ostrel-recorder",
//                               .program = QCoreApplication::applicationFilePath().toStdString()});
//
// Threads: any; it runs xdg-mime and waits for it (a second or two at most).
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::platform {

struct UrlSchemeHandler {
    std::string id;                 // the desktop entry's name without ".desktop"
    std::string name;               // its Name= line
    std::string scheme;             // the URL scheme, letters first (RFC 3986)
    std::filesystem::path program;  // an absolute path: the running program
    // The data folder; none: $XDG_DATA_HOME (absolute), else $HOME/.local/share.
    std::optional<std::filesystem::path> dataHome{};
    std::string xdgMime = "xdg-mime";  // the tool, found on PATH
};

struct UrlSchemeRegistration {
    bool ok = false;
    bool entryWritten = false;    // the desktop entry was new or said something else
    bool defaultChanged = false;  // xdg-mime was told to name it
    std::string problem;          // why not, when !ok
    std::filesystem::path entry;  // where the desktop entry is
};

// The desktop entry's text for `handler` (Exec quoted as the desktop-entry specification asks).
std::string urlSchemeDesktopEntry(const UrlSchemeHandler& handler);
UrlSchemeRegistration registerUrlSchemeHandler(const UrlSchemeHandler& handler);

}  // namespace ostrel::platform
