/*
 * Joins the shaper's audio unit to its Qt panel: it creates the unit, builds the view on first
 * request and turns the display link on and off as the view appears and disappears. Unit and view
 * can arrive in either order, so both paths bind the scene and try to install the preset button.
 * Callbacks from the unit are queued to the main thread, where they check a liveness token before
 * they touch the controller. The scene exists from construction and is shared with the view.
 */
#include "AudioUnitViewController.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "Log.h"
#include "MainQueue.h"
#include "PanelPalette.h"
#include "PresetMenuButton.h"
#include "QelNanoVGView.h"
#include "QelNanoTraitObserver.h"
#include "ShaperAudioUnit.h"
#include "ShaperPanelScene.h"

namespace ostrel::shaper {

namespace {

const log::Logger& logger() {
    static const log::Logger log("org.ostrel.OstrelShaper", "AudioUnitViewController");
    return log;
}

// Trait changes (display scale, interface style) warm the view up again, and a context-menu
// request over the curve opens the scene's curve menu.
class ViewEvents : public QObject {
public:
    // As a child of the view the filter is deleted with it, so viewDidLoad need not keep the
    // pointer. The weak reference keeps the filter from prolonging the scene's life.
    ViewEvents(QelNanoVGView* nano, std::weak_ptr<ShaperPanelScene> scene)
        : QObject(nano), nano_(nano), scene_(std::move(scene)) {
        nano->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // Returning false lets the view still handle the trait change itself; a context-menu event
        // is consumed only if a menu was shown.
        if (qelIsTraitChange(e->type())) {
            if (nano_) nano_->setNeedsWarmup();
            return false;
        }
        if (e->type() == QEvent::ContextMenu) return showMenu(static_cast<QContextMenuEvent*>(e));
        return false;
    }

private:
    // The local position picks the entries under the pointer, and the global one places the menu.
    // exec blocks until the menu closes, and the locked scene pointer keeps the scene alive while
    // an entry's action runs.
    bool showMenu(QContextMenuEvent* e) {
        auto scene = scene_.lock();
        if (!scene || !nano_) return false;
        auto entries = scene->contextMenu(e->pos().x(), e->pos().y());
        if (entries.empty()) return false;
        QMenu menu(nano_);
        fillCurveMenu(menu, entries);
        menu.exec(e->globalPos());
        return true;
    }

    QPointer<QelNanoVGView> nano_;
    std::weak_ptr<ShaperPanelScene> scene_;
};

}  // namespace

// Turns the scene's entries into Qt actions in their given order. The submenu and the shape group
// are made when their first entry turns up, so a menu without such entries has no empty submenu or
// heading. The menu owns both.
void fillCurveMenu(QMenu& menu, const std::vector<ShaperPanelScene::MenuEntry>& entries) {
    QMenu* curves = nullptr;
    QActionGroup* shapes = nullptr;
    for (const auto& entry : entries) {
        if (entry.kind == ShaperPanelScene::MenuEntry::separator) {
            menu.addSeparator();
            continue;
        }
        QMenu* into = &menu;
        if (entry.group == "Set Curve To") {
            if (!curves) curves = menu.addMenu(QString::fromUtf8("Set Curve To"));
            into = curves;
        }
        // The segment shapes are one single-selection group under its own heading.
        if (entry.group == "Curve Shape" && !shapes) {
            menu.addSection(QString::fromUtf8("Curve Shape"));
            shapes = new QActionGroup(&menu);
            shapes->setExclusive(true);
        }
        QAction* a = into->addAction(QString::fromStdString(entry.title));
        a->setEnabled(entry.enabled);
        if (entry.kind == ShaperPanelScene::MenuEntry::choice) {
            a->setCheckable(true);
            a->setChecked(entry.checked);
            // The group exists here, because the block above creates it at the first entry with
            // this heading.
            if (entry.group == "Curve Shape") shapes->addAction(a);
        }
        // The callback is copied since the action can outlive the entry list. An entry without a
        // callback stays in the menu and does nothing when chosen.
        auto run = entry.run;
        QObject::connect(a, &QAction::triggered, a, [run] {
            if (run) run();
        });
    }
}

// Qt may delete these widgets through their parents; the guarded pointers then turn null, and the
// accessors report that no view is loaded.
struct AudioUnitViewController::Views {
    QPointer<QWidget> view;
    QPointer<QelNanoVGView> nano;
    QPointer<app::panels::PresetMenuButton> presetButton;
};

AudioUnitViewController::AudioUnitViewController()
    : scene_(std::make_shared<ShaperPanelScene>()), views_(std::make_unique<Views>()) {}

// The display link is stopped while the view still exists. The observer and both handlers capture
// this controller and the unit may outlive it, so they are taken off before the members go.
// Deleting the root also deletes its child widgets, and does nothing if Qt has already deleted it.
AudioUnitViewController::~AudioUnitViewController() {
    stop();
    if (audioUnit_ && observation_) audioUnit_->removeChangeObserver(observation_);
    if (auto* unit = dynamic_cast<ShaperAudioUnit*>(audioUnit_.get())) {
        unit->setViewConfigurationSelected(nullptr);
        unit->setCurveChanged(nullptr);
    }
    delete views_->view.data();
}

bool AudioUnitViewController::isViewLoaded() const { return !views_->view.isNull(); }
QelNanoVGView* AudioUnitViewController::nanoView() const { return views_->nano.data(); }
app::panels::PresetMenuButton* AudioUnitViewController::presetButton() const {
    return views_->presetButton.data();
}

// Accepts just the two component descriptions of this extension; for others it fills in the error
// and returns null. The new unit is kept here as well as returned, so both sides share ownership.
std::shared_ptr<au::AUAudioUnit> AudioUnitViewController::createAudioUnit(
    const au::AudioComponentDescription& d, au::AUError* error) {
    if (!au::sameComponent(d, ShaperAudioUnit::kMusicEffectComponent) &&
        !au::sameComponent(d, ShaperAudioUnit::kEffectComponent)) {
        au::setError(error, au::kAudioUnitErr_InvalidPropertyValue,
                     std::string("this extension offers only ") + ShaperAudioUnit::kComponentName);
        return nullptr;
    }
    auto unit = std::make_shared<ShaperAudioUnit>(d);
    unit->setComponentName(ShaperAudioUnit::kComponentName);
    setAudioUnit(unit);
    return unit;
}

// The scene and the widgets are touched only in queued blocks on the main thread, whichever thread
// makes this call.
void AudioUnitViewController::setAudioUnit(std::shared_ptr<au::AUAudioUnit> unit) {
    audioUnit_ = std::move(unit);
    logger().info("createAudioUnit (main thread: %d)", platform::mainQueue().isMainThread() ? 1 : 0);
    // The lambdas hold a bare this, which does not keep the controller alive. The token expires
    // with the controller, so each queued block must test it before using a member.
    std::weak_ptr<int> alive = alive_;
    auto& queue = platform::mainQueue();
    if (auto* shaper = dynamic_cast<ShaperAudioUnit*>(audioUnit_.get())) {
        shaper->setViewConfigurationSelected([this, alive, &queue] {
            queue.async([this, alive] {
                if (alive.expired()) return;
                if (QelNanoVGView* nano = nanoView()) nano->setNeedsWarmup();
            });
        });
    }
    if (audioUnit_)
        observation_ = audioUnit_->addChangeObserver(au::kAUKeyAllParameterValues, [this, alive, &queue] {
            queue.async([this, alive] {
                if (!alive.expired()) scene_->refreshAllValues();
            });
        });
    queue.async([this, alive] {
        if (alive.expired()) return;
        // viewDidLoad binds the same unit again if the view is built later, so bind has to accept
        // a repeat. The button call returns early while there is no view.
        scene_->bind(audioUnit_);
        installPresetButton();
    });
}

QWidget* AudioUnitViewController::view() {
    if (!views_->view) {
        // The pointer is stored before viewDidLoad, which reads it. If the widget was deleted in
        // the meantime, the next call builds a new one.
        views_->view = new QWidget;
        viewDidLoad();
    }
    return views_->view;
}

void AudioUnitViewController::viewDidLoad() {
    logger().info("viewDidLoad");
    QWidget* root = views_->view;
    const app::panels::PanelBackground b = app::panels::PanelPalette::background();
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(b.bottom[0], b.bottom[1], b.bottom[2], 1));
    root->setPalette(palette);
    root->setAutoFillBackground(true);  // opaque
    auto* nano = new QelNanoVGView(root);
    // Must be set before installPresetButton, which uses this view as the button's parent.
    views_->nano = nano;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(nano);
    new ViewEvents(nano, scene_);
    scene_->setHostView(nano);
    nano->setScene(scene_);
    installPresetButton();
    if (audioUnit_) scene_->bind(audioUnit_);
}

// Called from both the unit path and the view path: the first call that finds a view and a unit
// makes the button, and later ones return. The button goes with its parent view, after which a
// rebuilt view gets a new one.
void AudioUnitViewController::installPresetButton() {
    if (views_->presetButton || !isViewLoaded() || !audioUnit_) return;
    auto* button = new app::panels::PresetMenuButton(audioUnit_, true, views_->nano);
    QPointer<QWidget> root = views_->view;
    button->presenter = [root] { return root.data(); };
    button->show();
    views_->presetButton = button;
    scene_->setPresetButton(button);
}

// Runs several times per appearance, from viewWillAppear, viewDidAppear and visible layouts, so
// its steps must bear repetition. Without a view it does nothing.
void AudioUnitViewController::start(const char* reason) {
    QelNanoVGView* nano = nanoView();
    if (!nano) return;
    nano->setWantsDisplayLink(true);
    nano->updateVisibility(reason);
    nano->setNeedsWarmup();
}

void AudioUnitViewController::stop() {
    QelNanoVGView* nano = nanoView();
    if (!nano) return;
    nano->setWantsDisplayLink(false);
    nano->updateDisplayLink("stop");
}

void AudioUnitViewController::viewWillAppear() { start("start"); }

void AudioUnitViewController::viewDidAppear() {
    if (views_->view)
        logger().info("viewDidAppear: %ldx%ld", long(views_->view->width()), long(views_->view->height()));
    start("start");
    if (QelNanoVGView* nano = nanoView()) nano->armFirstFrameWatchdog(0.5);
}

// A layout of a visible view goes through the full start; a hidden one just asks for a frame and
// leaves the display link as it is.
void AudioUnitViewController::viewDidLayoutSubviews() {
    QelNanoVGView* nano = nanoView();
    if (!nano) return;
    if (views_->view->window() && views_->view->isVisible()) {
        start("start");
        return;
    }
    nano->setNeedsFrame();
}

// The display link keeps running until viewDidDisappear, so the panel can still draw while it is
// going away.
void AudioUnitViewController::viewWillDisappear() { logger().info("viewWillDisappear"); }

void AudioUnitViewController::viewDidDisappear() {
    logger().info("viewDidDisappear");
    stop();
}

}  // namespace ostrel::shaper
