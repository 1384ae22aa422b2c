/*
 * Keeps a window-modal chat dialog in step with the service's isPresented flag. The menu command
 * and Done only set that flag; the observer made in the constructor then calls follow(), which
 * opens or closes the dialog. A dialog that goes away by itself reports back through its finished
 * signal, which sets the flag to false.
 */
#include "OstrelSupportSheet.h"

#include <QAction>
#include <QDialog>
#include <QIcon>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "KelvaneAccount.h"
#include "KelvaneFonts.h"
#include "OstrelSupportChatView.h"

namespace ostrel::support {

OstrelSupportSheet::OstrelSupportSheet(QWidget* window, OstrelSupport& support, account::KelvaneAccount* account)
    : QObject(window), window_(window), support_(support), account_(account) {
    subscription_ = support_.observe([this](OstrelSupport::Property p) {
        if (p == OstrelSupport::Property::isPresented) follow();
    });
    // Applies the flag as it stands now, so a sheet made while isPresented is already true opens
    // at once.
    follow();
}

OstrelSupportSheet::~OstrelSupportSheet() {
    subscription_ = {};
    // The dialog is the window's child, not the sheet's, so it is deleted here; the QPointer is
    // null if it has already gone.
    delete dialog_.data();
}

void OstrelSupportSheet::follow() {
    if (support_.isPresented()) {
        open();
    } else {
        close();
    }
}

void OstrelSupportSheet::open() {
    // A repeated true leaves the open dialog, and the draft in it, alone.
    if (dialog_) return;
    auto* dialog = new QDialog(window_);
    dialog->setWindowTitle(account::localized("Support"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* chat = new OstrelSupportChatView(support_, account_, [this] { support_.setPresented(false); }, dialog);
    layout->addWidget(chat);
    dialog->resize(480, 600);
    // Escape (the dialog's reject, which Done stands for) and the window manager's close.
    connect(dialog, &QDialog::finished, this, [this] {
        if (support_.isPresented()) support_.setPresented(false);
    });
    dialog_ = dialog;
    chat_ = chat;
    dialog->show();
    dialog->activateWindow();
    chat->field()->setFocus();
}

void OstrelSupportSheet::close() {
    if (!dialog_) return;
    QDialog* dialog = dialog_;
    // Cleared before closing, because WA_DeleteOnClose deletes later from the event loop: until
    // then the QPointer would still be set and open() would return early.
    dialog_ = nullptr;
    chat_ = nullptr;
    // Drops the finished connection, so a close that came from the flag does not write to the flag
    // again.
    dialog->disconnect(this);
    dialog->close();  // deletes it (WA_DeleteOnClose)
}

OstrelSupportSheet* ostrelSupportSheet(QWidget* window) {
    return new OstrelSupportSheet(window, OstrelSupport::shared(), &account::KelvaneAccount::shared());
}

QAction* OstrelSupportMenuItem(QObject* parent, OstrelSupport* support) {
    // The theme's chat icon stands for the platform symbol of two speech bubbles.
    auto* action = new QAction(QIcon::fromTheme(QStringLiteral("chat-message-new-symbolic")), account::localized("Support\u2026"), parent);
    action->setMenuRole(QAction::NoRole);
    // The action is the connection's context, so the two end together. A given `support` is held
    // as a bare pointer and must outlive the action.
    QObject::connect(action, &QAction::triggered, action, [support] {
        (support ? *support : OstrelSupport::shared()).setPresented(true);
    });
    return action;
}

}  // namespace ostrel::support
