/*
 * Turns the model's menu entries into Qt menus and holds small widget helpers for placing a
 * button, dragging files and reading the wheel. Entries are walked recursively: a section's
 * children go into the same menu, a submenu's into a new one, and the role callback and the
 * context object are passed down unchanged. A popup menu is the same walk with a header above it
 * and no role callback, so its role entries are left out.
 */
#include "QtMenus.h"

#include <cmath>

#include <QDrag>
#include <QMimeData>
#include <QUrl>

#include <QAction>
#include <QMenu>
#include <map>

namespace ostrel::recorder {

QIcon symbolIcon(const std::string& symbol) {
    // Freedesktop icon names of the same meaning.
    static const std::map<std::string, const char*> kThemeNames = {
        {"play.fill", "media-playback-start"},
        {"pause.fill", "media-playback-pause"},
        {"pencil", "document-edit"},
        {"star", "non-starred"},
        {"star.slash", "starred"},
        {"square.and.arrow.up", "document-send"},
        {"folder", "folder"},
        {"trash", "edit-delete"},
        {"doc.zipper", "package-x-generic"},
        {"archivebox", "package-x-generic"},
        {"macwindow", "system-file-manager"},
        {"circle", "edit-clear"},
        {"mic", "audio-input-microphone"},
        {"clock", "appointment-soon"},
        {"speedometer", "preferences-system"},
        {"person.crop.circle", "avatar-default"},
        {"person.crop.circle.fill", "avatar-default"},
        {"bubble.left.and.bubble.right", "help-contents"},
        {"arrow.clockwise.circle", "view-refresh"},
    };
    const auto found = kThemeNames.find(symbol);
    // An unknown symbol yields a null icon, and the menu item then shows its text alone.
    if (found == kThemeNames.end()) return {};
    return QIcon::fromTheme(found->second);
}

void fillMenu(QMenu* menu, const std::vector<MenuEntry>& entries, const MenuRoleAction& roles,
              QObject* context) {
    // Settled before the recursion, so that actions in submenus run on the outermost menu rather
    // than on their own submenu.
    if (!context) context = menu;
    bool first = true;
    for (const MenuEntry& e : entries) {
        switch (e.kind) {
            case MenuEntry::Kind::section: {
                if (!e.title.empty())
                    menu->addSection(QString::fromStdString(e.title));
                else if (!first)
                    menu->addSeparator();
                fillMenu(menu, e.children, roles, context);
                break;
            }
            case MenuEntry::Kind::submenu: {
                QString title = QString::fromStdString(e.title);
                // Qt menus draw the text after a tab in the shortcut column, which puts the
                // subtitle at the right edge.
                if (!e.subtitle.empty()) title += "\t" + QString::fromStdString(e.subtitle);
                QMenu* sub = menu->addMenu(symbolIcon(e.symbol), title);
                sub->setEnabled(e.enabled);
                fillMenu(sub, e.children, roles, context);
                break;
            }
            case MenuEntry::Kind::text: {
                QAction* a = menu->addAction(QString::fromStdString(e.title));
                a->setEnabled(false);
                break;
            }
            case MenuEntry::Kind::action: {
                if (!e.role.empty()) {
                    // A role entry is wholly the callback's: title, icon, state and handler of the
                    // entry are not applied. Without a callback, or when it returns null, nothing
                    // is added.
                    if (QAction* a = roles ? roles(e.role, menu) : nullptr) menu->addAction(a);
                    break;
                }
                QString title = QString::fromStdString(e.title);
                if (!e.subtitle.empty()) title += "\t" + QString::fromStdString(e.subtitle);
                QAction* a = menu->addAction(symbolIcon(e.symbol), title);
                a->setEnabled(e.enabled);
                a->setCheckable(e.checkable);
                a->setChecked(e.checked);
                if (e.destructive) a->setProperty("destructive", true);
                if (e.action) {
                    // A copy of the function, since the entries may be gone by the time the item
                    // is chosen.
                    auto action = e.action;
                    // Queued, so that the menu has closed before an alert or a dialog opens.
                    QObject::connect(
                        a, &QAction::triggered, context, [action] { action(); },
                        Qt::QueuedConnection);
                }
                break;
            }
        }
        first = false;
    }
}

QMenu* popupMenu(const Menu& menu, QWidget* owner) {
    auto* q = new QMenu(QString::fromStdString(menu.title), owner);
    // The menu is returned unshown; the caller pops it up, and must not use the pointer after it
    // has closed.
    q->setAttribute(Qt::WA_DeleteOnClose);
    if (!menu.title.empty()) q->addSection(QString::fromStdString(menu.title));
    // The owner serves as context because the queued call arrives after the menu has closed, when
    // a call bound to the menu itself could be dropped with it.
    fillMenu(q, menu.entries, {}, owner);
    return q;
}

void placeOverPanel(QWidget* button, const std::optional<QelRect>& frame) {
    if (!button) return;
    if (!frame) {
        button->hide();
        return;
    }
    // Each value is rounded to a whole pixel before the comparison, so a shift from 10.4 to 10.3
    // stays at 10 and causes no new layout.
    const QRect r(int(std::lround(frame->x)), int(std::lround(frame->y)), int(std::lround(frame->width)),
                  int(std::lround(frame->height)));
    if (button->geometry() != r) button->setGeometry(r);
    // Raised only when it comes into view, so calling this on each layout pass does not restack
    // the siblings.
    if (!button->isVisible()) {
        button->show();
        button->raise();
    }
}

void dragFilesOut(QWidget* source, const std::vector<std::filesystem::path>& files) {
    QList<QUrl> urls;
    for (const auto& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f.string())));
    // The drag takes ownership of the mime data, and Qt deletes the drag object itself after exec,
    // so neither is deleted here.
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    auto* drag = new QDrag(source);
    drag->setMimeData(mime);
    // Runs a nested event loop until the drop, so other events, timers included, are handled
    // before this returns.
    drag->exec(Qt::CopyAction);
}

double wheelPoints(const QWheelEvent& event) {
    constexpr double kPointsPerNotch = 40;
    // Qt counts 120 angle units to a notch: 120 gives 40 points, and -60 from a finer wheel gives
    // -20. The test looks at both axes, so a purely horizontal pixel scroll gives 0 and does not
    // fall through to the angle.
    return !event.pixelDelta().isNull() ? event.pixelDelta().y() : event.angleDelta().y() / 120.0 * kPointsPerNotch;
}

}  // namespace ostrel::recorder
