/*
 * Ties the recorder's panel scene, its plug-in host and the audio unit to a Qt widget. The scene
 * and host exist from construction, the widget is built on the first call of `view()`, and the
 * unit may arrive before or after it, so the preset button waits for both. Pointer events for the
 * vector view go through a filter that keeps the take menu, dragging out and the wheel, and lets
 * the panel have the rest. The appearance calls start and stop the view's display link. On
 * destruction the callbacks and the scene's links are cut before the widget is deleted.
 */
#include "AudioUnitViewController.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>
#include <cmath>

#include "Log.h"
#include "PanelMenuOverlay.h"
#include "PresetMenuButton.h"
#include "QelNanoTraitObserver.h"
#include "QelNanoVGView.h"
#include "QtMenus.h"
#include "QtRecorderPresenter.h"
#include "RecorderAudioUnit.h"
#include "RecorderPanelScene.h"
#include "RecorderPluginHost.h"

namespace ostrel::recorder {
namespace {

constexpr double kFirstFrameWatchdog = 0.5;

// The plug-in logs under the recorder application's subsystem.
const log::Logger& controllerLog() {
    static const log::Logger logger("org.ostrel.recorder", "AudioUnitViewController");
    return logger;
}

}  // namespace

// The new unit is only returned, not attached to this controller; that takes `setAudioUnit`. On
// failure the caller gets null and nothing is logged.
std::shared_ptr<au::AUAudioUnit> AudioUnitViewController::createAudioUnit(
    const au::AudioComponentDescription& description, au::AUError* error) {
    auto unit = au::unitFactory<RecorderAudioUnit>()->createAudioUnit(description, error);
    if (unit) controllerLog().info("createAudioUnit");
    return unit;
}

// The controller's view: the vector view over its whole area, and the pointer gestures the
// panel does not handle itself (take menu, dragging a take out, the wheel).
class AudioUnitViewController::View final : public QWidget {
public:
    explicit View(AudioUnitViewController& owner) : nano(new QelNanoVGView(this)), owner_(owner) {
        // The filter sees the vector view's events before the view does. Mouse tracking delivers
        // moves with no button held as well.
        nano->installEventFilter(this);
        nano->setMouseTracking(true);
    }
    QelNanoVGView* nano;
    // A child of `nano`; becomes null by itself if the button is deleted.
    QPointer<app::panels::PresetMenuButton> preset;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        nano->setGeometry(rect());
    }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AudioUnitViewController& owner_;
    // The press point in `nano`'s coordinates. `pressOnTake_` holds from a left press on a take
    // until a release, a vertical move or a drag attempt.
    QPoint pressAt_;
    bool pressOnTake_ = false;
};

// Returning true keeps an event from the vector view; returning false passes it on.
bool AudioUnitViewController::View::eventFilter(QObject* watched, QEvent* event) {
    if (watched != nano) return QWidget::eventFilter(watched, event);
    RecorderPanelScene& scene = *owner_.scene_;
    switch (event->type()) {
        case QEvent::ContextMenu: {
            auto* e = static_cast<QContextMenuEvent*>(event);
            const ControlRect bounds{0, 0, double(nano->width()), double(nano->height())};
            if (auto menu = scene.contextMenu({double(e->pos().x()), double(e->pos().y())}, bounds)) {
                // `popup` returns at once, so the filter is not held up while the menu is open.
                popupMenu(*menu, this)->popup(e->globalPos());
            }
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::RightButton) return true;  // the take menu's
            // The press is noted but still passed on, so the panel reacts to it as usual until a
            // drag begins.
            if (event->type() == QEvent::MouseButtonPress && e->button() == Qt::LeftButton) {
                pressAt_ = e->position().toPoint();
                pressOnTake_ = scene.take({double(pressAt_.x()), double(pressAt_.y())}).has_value();
            }
            if (event->type() == QEvent::MouseButtonRelease) pressOnTake_ = false;
            return false;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!pressOnTake_ || !(e->buttons() & Qt::LeftButton)) return false;
            const QPoint moved = e->position().toPoint() - pressAt_;
            // Checked before the sideways distance, so a slanted move scrolls. With a start
            // distance of 10, a move of (25, 5) starts a drag, while (25, 9) gives the press up to
            // scrolling.
            if (std::abs(moved.y()) > 8) {  // a vertical move scrolls the list
                pressOnTake_ = false;
                return false;
            }
            if (std::abs(moved.x()) < QApplication::startDragDistance() * 2) return false;
            // Cleared before the files are looked up, so one press makes at most one attempt, even
            // when there is nothing to drag.
            pressOnTake_ = false;
            const auto files = scene.dragItems({double(pressAt_.x()), double(pressAt_.y())});
            if (files.empty()) return false;
            // The panel has already seen the press. Its touch is cancelled before the drag takes
            // over the pointer, or it could be left holding a press.
            nano->loop().touchCancelled();
            dragFilesOut(nano, files);
            return true;
        }
        case QEvent::Wheel: {
            auto* e = static_cast<QWheelEvent*>(event);
            scene.scrollWheel({e->position().x(), e->position().y()}, wheelPoints(*e));
            return true;
        }
        default:
            return false;
    }
}

// The menu overlay and the preset button, placed by the scene after every frame.
class AudioUnitViewController::Chrome final : public RecorderSceneChrome {
public:
    explicit Chrome(View* view) : view_(view) {}
    ~Chrome() override { menus_.clear(); }
    void updateMenus(KMPanel* panel, QelPoint origin) override {
        if (view_) menus_.update(panel, view_->nano, float(origin.x), float(origin.y));
    }
    void placePresetButton(std::optional<QelRect> frame) override {
        if (view_) recorder::placeOverPanel(view_->preset, frame);
    }

private:
    // Null once the view is deleted. The scene shares this object, so both calls check the pointer
    // first.
    QPointer<View> view_;
    app::panels::PanelMenuOverlay menus_;
};

AudioUnitViewController::AudioUnitViewController()
    : scene_(std::make_shared<RecorderPanelScene>()), host_(std::make_shared<RecorderPluginHost>()) {
    host_->setScene(scene_);
    // The preset button needs both the view and the unit; whichever comes second installs it.
    host_->onUnit = [this] { installPresetButton(); };
    // The host selected a view configuration: the view's drawing size may change, warm it up.
    host_->onViewConfiguration = [this] {
        // Before the widget exists there is nothing to warm up, so only the scene is marked for a
        // new frame.
        if (view_)
            view_->nano->setNeedsWarmup();
        else
            scene_->setNeedsFrame();
    };
}

AudioUnitViewController::~AudioUnitViewController() {
    // The host and scene are shared and may outlive the controller. These callbacks capture
    // `this`, so they go first.
    host_->onUnit = {};
    host_->onViewConfiguration = {};
    scene_->setChrome({});
    scene_->setHost({});
    // Null if a parent widget has already deleted the view. Otherwise the display link stops
    // before the delete, which also takes the child widgets.
    if (view_) {
        view_->nano->setWantsDisplayLink(false);
        view_->nano->updateDisplayLink("stop");
        delete view_.data();
    }
    chrome_.reset();
}

QWidget* AudioUnitViewController::view() {
    // Also builds a new view if the earlier one was deleted from outside.
    if (!view_) viewDidLoad();
    return view_;
}

QelNanoVGView* AudioUnitViewController::nanoView() const { return view_ ? view_->nano : nullptr; }

app::panels::PresetMenuButton* AudioUnitViewController::presetButton() const {
    return view_ ? view_->preset.data() : nullptr;
}

void AudioUnitViewController::viewDidLoad() {
    view_ = new View(*this);
    view_->resize(int(preferredContentSize().width), int(preferredContentSize().height));
    const auto [top, bottom] = RecorderPanelScene::background();
    view_->setAutoFillBackground(true);
    QPalette p = view_->palette();
    p.setColor(QPalette::Window, QColor::fromRgbF(bottom[0], bottom[1], bottom[2]));
    view_->setPalette(p);
    // Qt holds back the resize event of a widget that is not shown yet, so the first geometry is
    // set by hand.
    view_->nano->setGeometry(view_->rect());
    presenter_ = std::make_shared<QtRecorderPresenter>(view_);
    chrome_ = std::make_shared<Chrome>(view_);
    // The scene gets its host, chrome and presenter before the vector view gets the scene, so they
    // are in place when drawing starts.
    scene_->setHost(host_);
    scene_->setChrome(chrome_);
    scene_->setPresenter(presenter_);
    view_->nano->setScene(scene_);
    // A change of display scale, palette, style or theme warms the view up.
    new QelNanoTraitObserver(view_, view_->nano);
    installPresetButton();
}

void AudioUnitViewController::installPresetButton() {
    // Does nothing until both view and unit exist, nor once there is a button, so repeated calls
    // add no second one.
    if (!view_ || view_->preset || !host_->audioUnit()) return;
    auto* button = new app::panels::PresetMenuButton(host_->audioUnit(), true, view_->nano);
    // The button's callback holds a guarded pointer, which yields null after the view is gone.
    QPointer<View> view = view_;
    button->presenter = [view]() -> QWidget* { return view; };
    button->hide();  // the scene shows it at the panel's preset field
    view_->preset = button;
    // The button starts hidden and is placed after a frame, so one is requested.
    scene_->setNeedsFrame();
}

// Needs the view to exist; its callers check that. One showing may run it several times.
void AudioUnitViewController::appear() {
    view_->nano->setWantsDisplayLink(true);
    view_->nano->updateVisibility("start");
    view_->nano->setNeedsWarmup();
}

void AudioUnitViewController::viewWillAppear() {
    if (view_) appear();
}

void AudioUnitViewController::viewDidAppear() {
    if (!view_) return;
    appear();
    view_->nano->armFirstFrameWatchdog(kFirstFrameWatchdog);
    if (host_->audioUnit()) host_->library().reload();
}

void AudioUnitViewController::viewDidLayoutSubviews() {
    if (!view_) return;
    // A layout pass on a visible view in a window restarts display fully; otherwise a frame
    // request is enough.
    if (view_->window() && view_->isVisible()) {
        appear();
        return;
    }
    scene_->setNeedsFrame();
}

// Only the display link stops. The view and scene stay, and `appear` starts it again.
void AudioUnitViewController::viewDidDisappear() {
    if (!view_) return;
    view_->nano->setWantsDisplayLink(false);
    view_->nano->updateDisplayLink("stop");
}

// The controller keeps no reference of its own and asks the host whenever it needs the unit.
void AudioUnitViewController::setAudioUnit(std::shared_ptr<au::AUAudioUnit> unit) {
    host_->setAudioUnit(std::move(unit));
}

}  // namespace ostrel::recorder
