#pragma once
// The user driver of the application: the outcome of a check in a dialog over the window the
// user works in (window-modal, so a quit ends it like any other sheet). A newer version shows its
// notes as plain text and a button that opens its download page in the browser; nothing is
// downloaded here.
//
// Threads: the main (GUI) thread; needs a QApplication.
#include <QPointer>
#include <string>

#include "UpdaterController.h"

class QDialog;
class QWidget;

namespace ostrel::platform {
class UrlLauncher;
}

namespace ostrel::update {

class UpdateDialogs final : public UpdateUserDriver {
public:
    // `appName` names the program in the texts; `launcher` opens the download page (the desktop's
    // when none) and must outlive this.
    explicit UpdateDialogs(std::string appName, platform::UrlLauncher* launcher = nullptr);
    ~UpdateDialogs() override;

    void showUpToDate(const UpdateCheckResult& result) override;
    void showUpdateFound(const UpdateCheckResult& result) override;
    void showError(const UpdateCheckResult& result) override;

    // The dialog open now (the last one shown), for tests; null when none is.
    QDialog* dialog() const { return dialog_; }

private:
    void present(QDialog* dialog);

    std::string appName_;
    platform::UrlLauncher* launcher_;
    std::unique_ptr<platform::UrlLauncher> ownLauncher_;
    QPointer<QDialog> dialog_;
};

}  // namespace ostrel::update
