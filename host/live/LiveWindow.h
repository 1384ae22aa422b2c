#pragma once
// The live host's window: the plug-in's view when its extension offers one, else a plain window
// with the plug-in's name. It drives the view controller's appearance notices as a platform
// container would (see AUViewController). Main thread.
#include <QWidget>
#include <string>

#include "AUExtension.h"

namespace ostrel::host {

class LiveWindow final : public QWidget {
public:
    // `controller` may be null; when given it must outlive the window's visible life and be
    // destroyed before the window (it owns the view placed here).
    LiveWindow(const std::string& pluginName, au::AUViewController* controller);

    bool showsPluginView() const { return view_ != nullptr; }

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void didAppear();

    au::AUViewController* controller_;
    QWidget* view_ = nullptr;
    enum class Phase { hidden, appearing, shown, disappearing } phase_ = Phase::hidden;
};

}  // namespace ostrel::host
