/*
 * Hosts a drawing widget and the scene it shows, and passes settings from the controller on to
 * that scene. The scene holds the state: getters read it there, and setters change it there and
 * then ask for a frame so that the change is drawn. Only the wish to run the display link goes to
 * the drawing widget itself.
 */
#include "OscelotView.h"

#include <QResizeEvent>

#include "OscelotScene.h"
#include "QelNanoVGView.h"

namespace ostrel::scope {

// The drawing widget is a child of this one, so Qt deletes it together with the view.
OscelotView::OscelotView(QWidget* parent)
    : QWidget(parent), nano_(new QelNanoVGView(this)), scene_(std::make_shared<OscelotScene>()) {
    const NVGcolor e = OscelotScene::edgeColor();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(e.r, e.g, e.b, e.a));
    setPalette(pal);
    setAutoFillBackground(true);
    nano_->setGeometry(rect());
    // The host view attaches itself to the scene, takes its edge colour, asks for layout and a
    // frame.
    nano_->setScene(scene_);
}

OscelotView::~OscelotView() = default;

void OscelotView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    nano_->setGeometry(rect());  // the vector view follows the view's size
}

std::shared_ptr<OscelotTap> OscelotView::tap() const { return scene_->tap(); }

void OscelotView::setTap(std::shared_ptr<OscelotTap> tap) {
    // Compared before the move, since afterwards the scene already holds the new tap. Setting the
    // same tap again keeps the passes drawn so far.
    const bool changed = tap != scene_->tap();
    scene_->setTap(std::move(tap));
    if (changed) {
        // Bin numbers of the old ring mean nothing in the new one, so the reading position has to
        // be found afresh.
        scene_->synced = false;
        scene_->clearPasses();
    }
    nano_->setNeedsFrame();
}

std::shared_ptr<au::AUParameter> OscelotView::splitParameter() const {
    return scene_->splitParameter();
}

void OscelotView::setSplitParameter(std::shared_ptr<au::AUParameter> p) {
    scene_->setSplitParameter(std::move(p));
    nano_->setNeedsFrame();
}

std::shared_ptr<au::AUParameter> OscelotView::gridParameter() const {
    return scene_->gridParameter();
}

void OscelotView::setGridParameter(std::shared_ptr<au::AUParameter> p) {
    scene_->setGridParameter(std::move(p));  // the mode itself is read by the next tick
    nano_->setNeedsFrame();
}

double OscelotView::reservedBottomTrailing() const { return scene_->reservedBottomTrailing; }

void OscelotView::setReservedBottomTrailing(double width) {
    scene_->reservedBottomTrailing = width;
    scene_->requestFrame();
}

void OscelotView::startDrawing() {
    nano_->setWantsDisplayLink(true);
    nano_->updateVisibility("start");
}

void OscelotView::stopDrawing() {
    nano_->setWantsDisplayLink(false);
    nano_->updateDisplayLink("stop");
}

}  // namespace ostrel::scope
