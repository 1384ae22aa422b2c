#pragma once
// The model's alerts and hand-overs as Qt dialogs over a window: error alerts, the track-names
// and other alerts as window-modal dialogs that never block the event loop; sharing opens the
// files with the desktop (one file itself, several their folder); exporting asks for a folder
// and copies the files into it.
//
// Threads: the main (GUI) thread.
#include <QPointer>
#include <QWidget>
#include <functional>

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
    // Opens a URL with the desktop; QDesktopServices by default (tests record instead).
    std::function<bool(const QUrl&)> openUrl;
    // Asks for the export folder; a folder dialog by default (tests answer it).
    std::function<void(std::function<void(const QString&)>)> chooseFolder;

    // The folder that holds every file, or the first file's folder when they differ.
    static std::filesystem::path commonFolder(const std::vector<std::filesystem::path>& files);

private:
    QWidget* window() const;
    void show(QDialog* dialog);

    QPointer<QWidget> over_;
    QPointer<QDialog> current_;
};

}  // namespace ostrel::recorder
