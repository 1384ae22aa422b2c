/*
 * Presents the recorder's alerts, track names, sharing and export as Qt dialogs and desktop
 * requests. Its own dialogs are window-modal and opened without blocking, so each method returns
 * before the user has answered, and the rest happens in callbacks that hold their data by value.
 * Sharing and export keep a guarded pointer to the widget they were started over and stay silent
 * once it is gone. Their failures come back to the user through the same alert path. The openUrl,
 * showItems and chooseFolder hooks, when set, take the place of the desktop calls and the folder
 * dialog.
 */
#include "QtRecorderPresenter.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace ostrel::recorder {
namespace fs = std::filesystem;

namespace {

// The export folder chosen last; kept for the process (the program's run, the host's plug-in).
QString& lastExportFolder() {
    static QString folder;
    return folder;
}

}  // namespace

QString QtRecorderPresenter::exportStartFolder() {
    std::error_code ec;
    // Checked on each call, since the remembered folder may have been deleted or unmounted since
    // the last export.
    if (!lastExportFolder().isEmpty() && fs::is_directory(lastExportFolder().toStdString(), ec))
        return lastExportFolder();
    for (auto where : {QStandardPaths::MusicLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(where);
        // A standard location can be named by the system without existing on disk, hence the test
        // before it is offered.
        if (!folder.isEmpty() && fs::is_directory(folder.toStdString(), ec)) return folder;
    }
    // The last resort is returned without a check.
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

// The top-level window around the widget, as parent for dialogs; null gives a dialog without a
// parent.
QWidget* QtRecorderPresenter::window() const { return over_ ? over_->window() : nullptr; }

void QtRecorderPresenter::show(QDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    current_ = dialog;
    // Returns at once, unlike exec. The dialog deletes itself on closing, so callers must not keep
    // a plain pointer to it beyond that.
    dialog->open();
}

fs::path QtRecorderPresenter::commonFolder(const std::vector<fs::path>& files) {
    if (files.empty()) return {};
    const fs::path folder = files.front().parent_path();
    for (const fs::path& f : files)
        if (f.parent_path() != folder) return folder;
    return folder;
}

void QtRecorderPresenter::presentError(const std::string& title, const std::string& message) {
    Alert alert;
    alert.title = title;
    alert.message = message;
    // The empty handler means that the button only closes the alert.
    alert.actions.push_back({"OK", Alert::Action::Style::normal, {}});
    presentAlert(std::move(alert));
}

void QtRecorderPresenter::presentAlert(Alert alert) {
    auto* dialog = new QDialog(window());
    dialog->setWindowTitle(QString::fromStdString(alert.title));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(QString::fromStdString(alert.title), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    layout->addWidget(title);
    if (!alert.message.empty()) {
        auto* message = new QLabel(QString::fromStdString(alert.message), dialog);
        message->setWordWrap(true);
        layout->addWidget(message);
    }
    // Stays null for an alert without a text field; the handlers then receive an empty string.
    QLineEdit* field = nullptr;
    if (alert.field) {
        field = new QLineEdit(QString::fromStdString(alert.field->text), dialog);
        field->setClearButtonEnabled(true);
        field->selectAll();
        layout->addWidget(field);
    }
    auto* buttons = new QDialogButtonBox(dialog);
    for (const Alert::Action& action : alert.actions) {
        QDialogButtonBox::ButtonRole role = QDialogButtonBox::AcceptRole;
        if (action.style == Alert::Action::Style::cancel) role = QDialogButtonBox::RejectRole;
        if (action.style == Alert::Action::Style::destructive) role = QDialogButtonBox::DestructiveRole;
        QPushButton* button = buttons->addButton(QString::fromStdString(action.title), role);
        // With three or more actions no button is marked as default here. A cancel or destructive
        // action is never marked, whatever the count.
        if (action.style == Alert::Action::Style::normal && alert.actions.size() <= 2) button->setDefault(true);
        auto handler = action.handler;
        QPointer<QLineEdit> text(field);
        // Handlers hang on the button's click alone, so closing the dialog by its window frame
        // runs none of them, not even that of a cancel action.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, handler, text] {
            // Read before the dialog closes, because closing schedules the field for deletion. The
            // handler comes last so that it can open another dialog without this one still in
            // front.
            const std::string typed = text ? text->text().toStdString() : std::string();
            dialog->close();
            if (handler) handler(typed);
        });
    }
    layout->addWidget(buttons);
    show(dialog);
}

void QtRecorderPresenter::presentTrackNames(std::vector<TrackNameField> fields,
                                            std::function<void(std::vector<std::string>)> save) {
    auto* dialog = new QDialog(window());
    dialog->setWindowTitle("Track Names");
    auto* layout = new QVBoxLayout(dialog);
    auto* message = new QLabel("Used in the lanes and in the file names of new takes.", dialog);
    message->setWordWrap(true);
    layout->addWidget(message);
    // Children of the dialog, so the plain pointers stay valid for as long as the Save button can
    // be clicked.
    std::vector<QLineEdit*> edits;
    for (const TrackNameField& f : fields) {
        auto* edit = new QLineEdit(QString::fromStdString(f.text), dialog);
        edit->setPlaceholderText(QString::fromStdString(f.placeholder));
        edit->setClearButtonEnabled(true);
        layout->addWidget(edit);
        edits.push_back(edit);
    }
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    QPushButton* saveButton = buttons->addButton("Save", QDialogButtonBox::AcceptRole);
    saveButton->setDefault(true);
    // Cancel goes through close so that the dialog is deleted; save is not called.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    QObject::connect(saveButton, &QPushButton::clicked, dialog, [dialog, edits, save] {
        std::vector<std::string> texts;
        // One text for each field in the order given, passed on as typed: empty texts are included
        // and nothing is trimmed, so the receiver can match them by index.
        for (QLineEdit* e : edits) texts.push_back(e->text().toStdString());
        dialog->close();
        if (save) save(texts);
    });
    layout->addWidget(buttons);
    show(dialog);
}

void QtRecorderPresenter::presentShare(std::vector<fs::path> files, std::optional<ControlRect>) {
    if (files.empty()) return;
    // The answer may come seconds later; if the widget has gone by then, no error is shown.
    QPointer<QWidget> over = over_;
    if (files.size() == 1) {
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(files.front().string()));
        // The name is copied out now, since the list of files ends with this call.
        auto taken = [this, over, name = files.front().filename().string()](bool yes) {
            if (!yes && over)
                presentError("Cannot share", "Nothing on this desktop opens " + name + ".");
        };
        if (openUrl)
            openUrl(url, taken);
        else
            openWithDesktop(url, taken);
        return;
    }
    // Several files: the desktop has no share sheet; the file manager, with the files selected,
    // is where they are sent on or dragged into another program. Without one, their folder.
    const std::string folder = commonFolder(files).filename().string();
    auto done = [this, over, folder](DesktopShown shown) {
        // An opened folder counts as success just as a selection does; only when nothing took the
        // files is the user told.
        if (shown != DesktopShown::nothing || !over) return;
        presentError("Cannot share", "Nothing on this desktop shows the files of " + folder + ".");
    };
    if (showItems)
        showItems(std::move(files), done);
    else
        showInFileManager(files, done, openUrl);
}

void QtRecorderPresenter::presentExport(std::vector<fs::path> files) {
    if (files.empty()) return;
    QPointer<QWidget> over = over_;
    auto copyInto = [this, over, files](const QString& chosen) {
        // An empty choice means that the user cancelled.
        if (chosen.isEmpty() || !over) return;
        const fs::path folder = chosen.toStdString();
        std::vector<std::string> failed;
        for (const fs::path& file : files) {
            // A fresh error for each file, so that one failed copy neither stops the others nor
            // marks them as failed.
            std::error_code ec;
            // A file of the same name there is kept: the copy gets the next free " (n)" name.
            fs::path destination = folder / file.filename();
            // The number goes before the extension: with Take.wav and Take (2).wav present, the
            // copy becomes Take (3).wav. Two files of one name in the same export are kept apart
            // likewise, as the first is already there when the second is named.
            for (int n = 2; fs::exists(destination, ec); ++n)
                destination = folder / (file.stem().string() + " (" + std::to_string(n) + ")" + file.extension().string());
            // Without an overwrite option copy_file fails on an existing target, so a file that
            // appears after the search is reported and not replaced.
            fs::copy_file(file, destination, ec);
            if (ec) failed.push_back(file.filename().string() + ": " + ec.message());
        }
        // All failures go into one alert, a line for each file with the system's reason.
        if (!failed.empty()) {
            std::string message;
            for (const auto& f : failed) message += (message.empty() ? "" : "\n") + f;
            presentError("Cannot export", message);
        }
    };
    auto chosen = [copyInto](const QString& folder) {
        // Remembered before the copying, so the next export starts here even if some files fail; a
        // cancelled choice leaves the old folder in place.
        if (!folder.isEmpty()) lastExportFolder() = folder;
        copyInto(folder);
    };
    if (chooseFolder) {
        chooseFolder(exportStartFolder(), chosen);
        return;
    }
    auto* dialog = new QFileDialog(window(), "Export", exportStartFolder());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setLabelText(QFileDialog::Accept, "Export");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Emitted only on acceptance, so cancelling the dialog copies nothing and remembers nothing.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString& folder) { chosen(folder); });
    dialog->open();
}

}  // namespace ostrel::recorder
