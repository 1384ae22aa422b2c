#pragma once
// The support chat's sheet and menu command.
//
//     ostrelSupportSheet(mainWindow);                       // once, for the window's life
//     helpMenu->addAction(OstrelSupportMenuItem(helpMenu));  // "Support…" opens it
//
// OstrelSupportSheet shows the chat in a window-modal dialog over its window while the service's
// isPresented is true, with a fresh (empty) draft each time it opens, and sets isPresented back to
// false however the dialog goes away: Done, Escape, or the window manager's close.
//
// Threads: the main (GUI) thread.
#include <QObject>
#include <QPointer>

#include "OstrelSupport.h"

class QAction;
class QDialog;
class QWidget;

namespace ostrel::account {
class KelvaneAccount;
}

namespace ostrel::support {

class OstrelSupportChatView;

class OstrelSupportSheet final : public QObject {
public:
    // A child of `window`. `account`: whose sign-in the intro mentions; none counts as signed out.
    OstrelSupportSheet(QWidget* window, OstrelSupport& support, account::KelvaneAccount* account);
    ~OstrelSupportSheet() override;

    // The open sheet and its chat; null while closed.
    QDialog* dialog() const { return dialog_; }
    OstrelSupportChatView* chat() const { return chat_; }

private:
    void follow();
    void open();
    void close();

    QWidget* window_;
    OstrelSupport& support_;
    account::KelvaneAccount* account_;
    QPointer<QDialog> dialog_;
    QPointer<OstrelSupportChatView> chat_;
    OstrelSupport::Subscription subscription_;
};

// Installs the sheet over `window` for OstrelSupport::shared() and KelvaneAccount::shared().
OstrelSupportSheet* ostrelSupportSheet(QWidget* window);

// The menu command "Support…": choosing it sets isPresented of `support` (of
// OstrelSupport::shared() when none, looked up when chosen) to true. No shortcut of its own. Each
// call makes a new action, so the command can stand in several menus.
QAction* OstrelSupportMenuItem(QObject* parent, OstrelSupport* support = nullptr);

}  // namespace ostrel::support
