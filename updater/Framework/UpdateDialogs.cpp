#include "UpdateDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "UrlLauncher.h"

namespace ostrel::update {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QWidget* parentWindow() {
    if (QWidget* w = QApplication::activeWindow()) return w->window();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !qobject_cast<QDialog*>(w) && w->windowType() == Qt::Window) return w;
    return nullptr;
}

// Only a web page is opened from the feed.
bool isWebAddress(const std::string& link) {
    const QUrl url(q(link), QUrl::StrictMode);
    return url.isValid() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

// Every text of the updater's dialogs is shown as it stands: a feed's text (a version, an
// error's words) can never turn into markup or a link there.
void makePlain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(label->textInteractionFlags() & ~Qt::LinksAccessibleByMouse &
                                   ~Qt::LinksAccessibleByKeyboard);
}

// The box with its text and informative text plain (Qt gives the informative text a label of its
// own, in the automatic format with links open, whatever the box's text format).
void makePlain(QMessageBox* box) {
    box->setTextFormat(Qt::PlainText);
    for (QLabel* label : box->findChildren<QLabel*>()) makePlain(label);
}

}  // namespace

UpdateDialogs::UpdateDialogs(std::string appName, platform::UrlLauncher* launcher)
    : appName_(std::move(appName)), launcher_(launcher) {
    if (!launcher_) {
        ownLauncher_ = std::make_unique<platform::DesktopUrlLauncher>();
        launcher_ = ownLauncher_.get();
    }
}

UpdateDialogs::~UpdateDialogs() {
    if (dialog_) dialog_->deleteLater();
}

void UpdateDialogs::present(QDialog* dialog) {
    if (dialog_) dialog_->reject();  // one at a time: the newest outcome replaces the last
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    dialog_ = dialog;
    dialog->open();
}

void UpdateDialogs::showUpToDate(const UpdateCheckResult& r) {
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"),
                        QStringLiteral("You’re up to date!"), QMessageBox::Ok, parentWindow());
    box->setInformativeText(QStringLiteral("%1 %2 is the newest version available.")
                                .arg(q(appName_), q(r.currentVersion)));
    makePlain(box);
    present(box);
}

void UpdateDialogs::showError(const UpdateCheckResult& r) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Software Update"),
                                QStringLiteral("The check for updates failed."), QMessageBox::Ok,
                                parentWindow());
    box->setInformativeText(q(r.error));
    makePlain(box);
    present(box);
}

void UpdateDialogs::showUpdateFound(const UpdateCheckResult& r) {
    auto* dialog = new QDialog(parentWindow());
    dialog->setWindowTitle(QStringLiteral("Software Update"));
    auto* layout = new QVBoxLayout(dialog);

    auto* headline =
        new QLabel(QStringLiteral("A new version of %1 is available!").arg(q(appName_)), dialog);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    headline->setObjectName(QStringLiteral("headline"));
    makePlain(headline);
    layout->addWidget(headline);

    auto* versions =
        new QLabel(QStringLiteral("%1 %2 is now available—you have %3.")
                       .arg(q(appName_), q(r.item.displayVersion), q(r.currentVersion)),
                   dialog);
    versions->setObjectName(QStringLiteral("versions"));
    makePlain(versions);
    versions->setWordWrap(true);
    layout->addWidget(versions);

    if (!r.item.notes.empty()) {
        auto* notes = new QPlainTextEdit(q(r.item.notes), dialog);
        notes->setObjectName(QStringLiteral("notes"));
        notes->setReadOnly(true);
        notes->setMinimumSize(420, 160);
        layout->addWidget(notes);
    }

    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* download =
        buttons->addButton(QStringLiteral("Download…"), QDialogButtonBox::AcceptRole);
    download->setObjectName(QStringLiteral("download"));
    buttons->addButton(QStringLiteral("Later"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("later"));
    const std::string link = r.item.link;
    download->setEnabled(isWebAddress(link));
    // A tool tip is rich text when it looks like markup: the address goes in escaped.
    download->setToolTip(QStringLiteral("<p>%1</p>").arg(q(link).toHtmlEscaped()));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, link] {
        launcher_->open(link);
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    present(dialog);
}

}  // namespace ostrel::update
