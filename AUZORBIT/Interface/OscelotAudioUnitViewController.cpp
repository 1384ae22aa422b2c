/*
 * Builds the scope's widgets on first request and connects them to the audio unit in whichever
 * order the two become available. Loading the view and receiving a unit both end in attach_tap,
 * which does nothing until a scope view exists and after that either sets the tap and parameters
 * or clears them. The widgets are held through pointers that turn null when a widget is deleted
 * elsewhere, so they are tested before use.
 */
#include "OscelotAudioUnitViewController.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "MainQueue.h"
#include "OscelotExtensionAudioUnit.h"
#include "OscelotView.h"

namespace ostrel::scope {

struct OscelotAudioUnitViewController::Views {
    QPointer<QWidget> view;
    QPointer<OscelotView> scopeView;
};

OscelotAudioUnitViewController::OscelotAudioUnitViewController()
    : views_(std::make_unique<Views>()) {}

OscelotAudioUnitViewController::~OscelotAudioUnitViewController() {
    // The view goes with the controller (a host that placed it in a window destroys the
    // controller while the window still exists).
    delete views_->view.data();
}

bool OscelotAudioUnitViewController::isViewLoaded() const { return !views_->view.isNull(); }

OscelotView* OscelotAudioUnitViewController::scopeView() const { return views_->scopeView.data(); }

QWidget* OscelotAudioUnitViewController::view() {
    if (!views_->view) {
        // The pointer is set before viewDidLoad runs, because that method takes its root from it
        // and attach_tap tests it through isViewLoaded. After a deletion elsewhere the pointer is
        // null, and the next request builds a new view.
        views_->view = new QWidget;
        viewDidLoad();
    }
    return views_->view;
}

void OscelotAudioUnitViewController::viewDidLoad() {
    QWidget* root = views_->view;
    auto* scope = new OscelotView;
    scope->setGeometry(root ? root->rect() : QRect());
    views_->scopeView = scope;
    // The width may have been set before the view existed, so the stored value is applied here.
    scope->setReservedBottomTrailing(reservedBottomTrailing_);
    if (root) {
        // Flexible width and height: the scope fills the controller's view.
        auto* layout = new QVBoxLayout(root);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scope);
    }
    attach_tap();
}

void OscelotAudioUnitViewController::viewDidAppear() {
    if (OscelotView* s = scopeView()) s->startDrawing();
}

void OscelotAudioUnitViewController::viewWillDisappear() {
    if (OscelotView* s = scopeView()) s->stopDrawing();
}

void OscelotAudioUnitViewController::setReservedBottomTrailing(double width) {
    reservedBottomTrailing_ = width;
    if (OscelotView* s = scopeView()) s->setReservedBottomTrailing(width);
}

void OscelotAudioUnitViewController::load_audio_unit(std::shared_ptr<au::AUAudioUnit> unit, bool) {
    auto& queue = ostrel::platform::mainQueue();
    if (queue.isMainThread()) {
        auAudioUnit_ = std::move(unit);
        attach_tap();
        return;
    }
    // The task may run after the controller is gone. The token expires with the alive_ member, so
    // the task returns before it touches this. That holds because destruction also belongs to the
    // main thread and cannot fall between the test and the use.
    std::weak_ptr<int> alive = alive_;
    queue.async([this, alive, unit = std::move(unit)]() mutable {
        if (alive.expired()) return;
        auAudioUnit_ = std::move(unit);
        attach_tap();
    });
}

void OscelotAudioUnitViewController::attach_tap() {
    OscelotView* scope = scopeView();
    if (!isViewLoaded() || !scope) return;
    // A missing unit and a unit of another class both give null, so either one removes the wiring
    // of an earlier unit.
    auto* unit = dynamic_cast<OscelotExtensionAudioUnit*>(auAudioUnit_.get());
    if (!unit) {
        scope->setTap(nullptr);
        scope->setSplitParameter(nullptr);
        scope->setGridParameter(nullptr);
        return;
    }
    // The Grid Source parameter stays with the unit.
    auto tree = unit->parameterTree();
    scope->setTap(unit->tap());
    scope->setSplitParameter(tree ? tree->parameterWithAddress(OscelotExtensionAudioUnit::kSplit)
                                  : nullptr);
    scope->setGridParameter(tree ? tree->parameterWithAddress(OscelotExtensionAudioUnit::kGrid)
                                 : nullptr);
}

}  // namespace ostrel::scope
