#pragma once
// Native menus from the model's menu tables (RecorderMenu.h): sections become separated groups
// with their title as a header, submenus submenus, switches checkable actions, text lines
// disabled actions. A subtitle is shown at the item's right edge. Symbols map to the desktop's
// icon theme where it has a like icon. Main (GUI) thread only.
#include <QIcon>
#include <QWheelEvent>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QelNanoGeometry.h"
#include "RecorderMenu.h"

class QAction;
class QMenu;
class QObject;

namespace ostrel::recorder {

// Makes the action of an entry with a role ("support"), or null to leave the entry out.
using MenuRoleAction = std::function<QAction*(const std::string& role, QObject* parent)>;

// Appends the entries to `menu`. An entry's action runs queued, once the menu has closed (so that
// an alert or a dialog it opens is not closed with it), as a call on `context`: it is dropped if
// `context` is gone by then. Null: the menu itself, which serves menus that stay; a menu that
// deletes itself on closing needs a context that outlives it.
void fillMenu(QMenu* menu, const std::vector<MenuEntry>& entries, const MenuRoleAction& roles = {},
              QObject* context = nullptr);

// A take's menu, shown once: the take's name as the header of its first section (a popup shows no
// title), then the entries; it deletes itself on closing, and its actions run on `owner`.
QMenu* popupMenu(const Menu& menu, QWidget* owner);

// The icon of a symbol name; a null icon where the theme has none.
QIcon symbolIcon(const std::string& symbol);

// Shows `button` (the preset button, a child of the vector view) at `frame` in view points, or
// hides it without one; touches its geometry only when it changed.
void placeOverPanel(QWidget* button, const std::optional<QelRect>& frame);

// Drags `files` out of `source` as file URLs to copy; returns once the drop is over.
void dragFilesOut(QWidget* source, const std::vector<std::filesystem::path>& files);

// A wheel event's vertical distance in points for the takes list: its pixels when the device
// gives them, else its notches at 40 points each.
double wheelPoints(const QWheelEvent& event);

}  // namespace ostrel::recorder
