#pragma once
// The model's alerts and hand-overs as Qt dialogs over a window: error alerts, the track-names
// and other alerts as window-modal dialogs that never block the event loop; sharing hands the
// files to the desktop (one file is opened with the desktop's program for it; several are shown
// selected in the file manager, else their folder is opened), and says so when nothing on the
// desktop takes them; exporting asks for a folder (starting in the last one used, else the user's
// Music or Documents folder) and copies the files into it.
//
// Threads: the main (GUI) thread.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "DesktopFiles.h"
#include "RecorderModel.h"

class QDialog;

namespace ostrel::recorder {

class QtRecorderPresenter final : public RecorderPresenter {
public:
    explicit QtRecorderPresenter(QWidget* over) : over_(over) {}

    void presentError(const std::string& title, const std::string& message) override;
    void presentTrackNames(std::vector<TrackNameField> fields,
                           std::function<void(std::vector<std::string>)> save) override;
    void presentAlert(Alert alert) override;
    void presentShare(std::vector<std::filesystem::path> files, std::optional<ControlRect> rect) override;
    void presentExport(std::vector<std::filesystem::path> files) override;

    // The dialog shown last, while it is open (tests press its buttons).
    QDialog* current() const { return current_; }
    // Opens a URL with the desktop; openWithDesktop by default (tests record instead).
    UrlOpener openUrl;
    // Asks for the export folder, starting in the given one; a folder dialog by default (tests
    // answer it).
    std::function<void(const QString& start, std::function<void(const QString&)>)> chooseFolder;
    // Shows files selected in the file manager; showInFileManager by default (tests record).
    std::function<void(std::vector<std::filesystem::path>, std::function<void(DesktopShown)>)>
        showItems;

    // Where the export folder chooser starts: the folder chosen last in this process, else the
    // user's Music folder, else the Documents folder, else home.
    static QString exportStartFolder();

    // The folder that holds every file, or the first file's folder when they differ.
    static std::filesystem::path commonFolder(const std::vector<std::filesystem::path>& files);

private:
    QWidget* window() const;
    void show(QDialog* dialog);

    QPointer<QWidget> over_;
    QPointer<QDialog> current_;
};

}  // namespace ostrel::recorder
