/*
 * Shows a plug-in's view, or a label with its name, and turns Qt's show, resize, close and hide
 * events into the view controller's appearance calls. The handlers share one phase, which goes
 * from hidden through appearing and shown to disappearing and back to hidden. Each handler tests
 * it first, so an event that comes twice or early does not repeat or misplace a notice.
 */
#include "LiveWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "Log.h"

namespace ostrel::host {

namespace {
const log::Logger& windowLog() {
    static const log::Logger log("ostrel-host", "LiveWindow");
    return log;
}
constexpr int kPlainWidth = 360, kPlainHeight = 120;  // a window that only names the plug-in
constexpr int kViewWidth = 720, kViewHeight = 420;    // a view without a preferred size
}  // namespace

LiveWindow::LiveWindow(const std::string& pluginName, au::AUViewController* controller)
    : controller_(controller) {
    setWindowTitle(QString::fromStdString(pluginName));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (controller_) view_ = controller_->view();
    if (view_) {
        layout->addWidget(view_);
        const au::AUViewSize want = controller_->preferredContentSize();
        resize(want.width > 0 ? int(want.width) : kViewWidth,
               want.height > 0 ? int(want.height) : kViewHeight);
    } else {
        auto* label = new QLabel(QString::fromStdString(pluginName), this);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        resize(kPlainWidth, kPlainHeight);
    }
}

void LiveWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A window restored from minimised is still in its earlier phase, so the controller hears
    // nothing new.
    if (phase_ != Phase::hidden) return;
    phase_ = Phase::appearing;
    if (controller_) controller_->viewWillAppear();
    // "Did appear" once the show has gone through the event loop, as a platform container tells
    // it after the transition.
    QTimer::singleShot(0, this, [this] { didAppear(); });
}

void LiveWindow::didAppear() {
    // After a quick hide and second show two timers are pending; the first moves the phase on and
    // the other ends here.
    if (phase_ != Phase::appearing) return;  // closed before it got here
    phase_ = Phase::shown;
    windowLog().info("window open: %dx%d, %s", width(), height(),
                     view_ ? "the plug-in's view" : "no view (the plug-in has none)");
    if (controller_) {
        controller_->viewDidAppear();
        controller_->viewDidLayoutSubviews();
    }
}

void LiveWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Resizes before the window counts as shown are dropped, since didAppear() sends the first
    // layout notice itself.
    if (phase_ == Phase::shown && controller_) controller_->viewDidLayoutSubviews();
}

void LiveWindow::closeEvent(QCloseEvent* e) {
    if ((phase_ == Phase::appearing || phase_ == Phase::shown) && controller_)
        controller_->viewWillDisappear();
    // Tells hideEvent() that viewWillDisappear() has been sent; a plain hide() skips this handler,
    // and hideEvent() then sends it.
    if (phase_ != Phase::hidden) phase_ = Phase::disappearing;
    e->accept();
}

void LiveWindow::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (e->spontaneous() || phase_ == Phase::hidden) return;  // minimised: still "appeared"
    if (phase_ != Phase::disappearing && controller_) controller_->viewWillDisappear();
    phase_ = Phase::hidden;
    if (controller_) controller_->viewDidDisappear();
    windowLog().info("window closed");
}

}  // namespace ostrel::host
