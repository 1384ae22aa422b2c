#include "AudioUnitSpectrumViewController.h"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "AmbritScene.h"
#include "MainQueue.h"
#include "QelNanoVGView.h"

namespace ostrel::ambrit {

namespace {

// Answers the view's trait changes (display scale, interface style) with a warm-up.
class TraitObserver : public QObject {
public:
    TraitObserver(QWidget* watched, QelNanoVGView* nano) : QObject(watched), nano_(nano) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::ScreenChangeInternal:
            case QEvent::PaletteChange:
            case QEvent::StyleChange:
            case QEvent::ThemeChange:
                if (nano_) nano_->setNeedsWarmup();
                break;
            default:
                break;
        }
        return false;
    }

private:
    QPointer<QelNanoVGView> nano_;
};

}  // namespace

struct AudioUnitSpectrumViewController::Views {
    QPointer<QWidget> view;
    QPointer<QelNanoVGView> nano;
};

AudioUnitSpectrumViewController::AudioUnitSpectrumViewController()
    : nano_scene_(std::make_shared<AmbritScene>()), views_(std::make_unique<Views>()) {}

AudioUnitSpectrumViewController::~AudioUnitSpectrumViewController() {
    stop();
    delete views_->view.data();
}

bool AudioUnitSpectrumViewController::isViewLoaded() const { return !views_->view.isNull(); }

QelNanoVGView* AudioUnitSpectrumViewController::nanoView() const { return views_->nano.data(); }

QWidget* AudioUnitSpectrumViewController::view() {
    if (!views_->view) {
        views_->view = new QWidget;
        viewDidLoad();
    }
    return views_->view;
}

void AudioUnitSpectrumViewController::setAudioUnit(std::shared_ptr<au::AUAudioUnit> unit) {
    audioUnit_ = std::move(unit);
    std::weak_ptr<int> alive = alive_;
    platform::mainQueue().async([this, alive] {
        if (alive.expired() || !isViewLoaded()) return;
        nano_scene_->bind(audioUnit_);
    });
}

void AudioUnitSpectrumViewController::viewDidLoad() {
    QWidget* root = views_->view;
    const NVGcolor b = AmbritScene::background1();
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(b.r, b.g, b.b, b.a));
    root->setPalette(palette);
    root->setAutoFillBackground(true);  // opaque
    auto* nano = new QelNanoVGView(root);
    views_->nano = nano;
    auto* layout = new QVBoxLayout(root);  // the vector view fills the view
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(nano);
    nano->setScene(nano_scene_);  // the view attaches the scene and asks for layout and a frame
    registerTraitObservers();
    if (audioUnit_) nano_scene_->bind(audioUnit_);
}

void AudioUnitSpectrumViewController::registerTraitObservers() {
    if (views_->view) new TraitObserver(views_->view, views_->nano);
}

void AudioUnitSpectrumViewController::start() {
    QelNanoVGView* nano = nanoView();
    if (!nano) return;
    nano->setWantsDisplayLink(true);
    nano->updateVisibility("start");
    nano->setNeedsWarmup();
}

void AudioUnitSpectrumViewController::stop() {
    QelNanoVGView* nano = nanoView();
    if (!nano) return;
    nano->setWantsDisplayLink(false);
    nano->updateDisplayLink("stop");
}

void AudioUnitSpectrumViewController::viewWillAppear() { start(); }

void AudioUnitSpectrumViewController::viewDidAppear() {
    start();
    if (QelNanoVGView* nano = nanoView()) nano->armFirstFrameWatchdog(0.5);
}

void AudioUnitSpectrumViewController::viewDidLayoutSubviews() {
    QelNanoVGView* nano = nanoView();
    if (!nano) return;
    if (views_->view->isVisible()) {
        start();
        return;
    }
    // Not in a window: a frame all the same, drawn at once when the view counts as visible.
    nano->setNeedsFrame();
}

void AudioUnitSpectrumViewController::viewDidDisappear() { stop(); }

}  // namespace ostrel::ambrit
