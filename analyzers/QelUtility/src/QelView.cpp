/*
 * Keeps a tree of view models in which a parent owns its children and each child points back to
 * it. The four show and hide functions call the virtual setHidden only on a real change, so they
 * do not hand an override a repeated value. The layer functions only write stored values.
 */
#include "QelView.h"

QelView::QelView() = default;
QelView::~QelView() = default;

QelView& QelView::addSubview(std::unique_ptr<QelView> view) {
    view->superview_ = this;
    subviews_.push_back(std::move(view));
    return *subviews_.back();
}

// --- Visibility

void QelView::hide_view() {
    if (!isHidden()) setHidden(true);
}

void QelView::show_view() {
    if (isHidden()) setHidden(false);
}

void QelView::hide(bool flag) {
    if (isHidden() != flag) setHidden(flag);
}

void QelView::show(bool flag) {
    if (!isHidden() != flag) setHidden(!flag);
}

std::vector<QelView*> QelView::all_sub_views() {
    std::vector<QelView*> all;
    for (const auto& child : subviews_) {
        all.push_back(child.get());
        const std::vector<QelView*> below = child->all_sub_views();
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

// --- Layer

void QelView::removeLayerAnimationsRecursively() {
    layer.animationKeys.clear();
    for (const auto& child : subviews_) child->removeLayerAnimationsRecursively();
}

// Shifts position by the distance between the old and new anchor after the transform. With bounds
// 100 x 50 and no transform, going from (0.5, 0.5) to (0, 0) maps (50, 25) to (0, 0), so position
// drops by (50, 25).
void QelView::setAnchorPoint(QPointF anchorPoint) {
    const QSizeF size = bounds.size();
    QPointF newPoint(size.width() * anchorPoint.x(), size.height() * anchorPoint.y());
    QPointF oldPoint(size.width() * layer.anchorPoint.x(), size.height() * layer.anchorPoint.y());
    newPoint = transform.map(newPoint);
    oldPoint = transform.map(oldPoint);
    layer.position = layer.position - oldPoint + newPoint;
    layer.anchorPoint = anchorPoint;
}

void QelView::setShadowWithCornerRadius(double corners) {
    layer.cornerRadius = corners;
    layer.masksToBounds = false;
    layer.shadowColor = QColor(Qt::lightGray);
    layer.shadowOffset = QSizeF(1, 3);
    layer.shadowOpacity = 0.5f;
    layer.shadowPath = QRectF(QPointF(0, 0), bounds.size());
}
