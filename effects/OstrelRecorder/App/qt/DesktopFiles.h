#pragma once
// Files handed to the desktop: opened with the desktop's program for them (xdg-open, watched, so
// that a file nothing takes is known), or shown selected in the desktop's file manager through
// the freedesktop file-manager interface on the session bus (org.freedesktop.FileManager1, its
// ShowItems call), or, where no file manager answers there, their folder opened.
//
// Threads: the main (GUI) thread; answers come back there, later.
#include <QUrl>
#include <filesystem>
#include <functional>
#include <vector>

namespace ostrel::recorder {

// Opens a URL with the desktop; `done(taken)`: false when nothing on the desktop took it.
using UrlOpener = std::function<void(const QUrl& url, std::function<void(bool taken)> done)>;

// The desktop's opener: xdg-open, as Qt's desktop services use it on this platform, but watched:
// a failure to start or a non-zero exit means nothing took the URL; one still running after
// `patience_ms` (a program it waits for) has taken it.
void openWithDesktop(const QUrl& url, std::function<void(bool taken)> done, int patience_ms = 5000);

enum class DesktopShown {
    selected,      // a file manager shows the items, selected
    folderOpened,  // no file manager answered on the bus; the desktop opened the folder
    nothing,       // nothing on this desktop took them
};

// Shows `items` selected in the file manager; without one, opens the folder of the first item
// (see folderToOpen) with `open` (none: openWithDesktop). `done` hears how it went. A file
// manager that does not answer within `timeout_ms` counts as none.
void showInFileManager(const std::vector<std::filesystem::path>& items,
                       std::function<void(DesktopShown)> done, UrlOpener open = {},
                       int timeout_ms = 4000);

// The folder opened when no file manager selects the item: the item itself when it is a folder,
// else its parent.
std::filesystem::path folderToOpen(const std::filesystem::path& item);

}  // namespace ostrel::recorder
