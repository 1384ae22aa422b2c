#pragma once
// A data-only view model for the functions that need a layer the toolkit's widgets do not have:
// layer animations, the anchor point and the layer's shadow, with the visibility and descendant
// functions over it. The layout constraints act on real widgets (QelWidgetView.h).
//
// The utility functions are virtual, so a subclass that overrides one also changes what
// all_sub_views does with it. The platform's own setter of the hidden flag is virtual too.
// Main thread only, like all interface code.
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QelUtilityExport.h"

// The properties of a view's layer the utility functions touch.
struct QELUTILITY_API QelLayer {
    QPointF position;               // of the anchor point, in the superview's points
    QPointF anchorPoint{0.5, 0.5};  // unit coordinates of the bounds
    std::vector<std::string> animationKeys;
    double cornerRadius = 0;
    bool masksToBounds = false;
    QColor shadowColor{Qt::black};
    QSizeF shadowOffset{0, -3};
    float shadowOpacity = 0;
    std::optional<QRectF> shadowPath;  // none: the shadow follows the layer's content
};

class QELUTILITY_API QelView {
public:
    QelView();
    virtual ~QelView();
    QelView(const QelView&) = delete;
    QelView& operator=(const QelView&) = delete;

    // --- The platform's view state

    QelView* superview() const { return superview_; }
    const std::vector<std::unique_ptr<QelView>>& subviews() const { return subviews_; }
    // Appends the view as the last subview and returns it.
    QelView& addSubview(std::unique_ptr<QelView> view);

    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden) { hidden_ = hidden; }

    QRectF bounds;  // origin and size in the view's own points
    QTransform transform;
    QelLayer layer;

    // --- Visibility

    void hide_view();      // hides a shown view; a hidden one is left alone
    void show_view();      // shows a hidden view; a shown one is left alone
    void hide(bool flag);  // hidden = flag, only when that changes it
    void show(bool flag);  // hidden = !flag, only when that changes it

    // Every descendant, depth first in subview order: a child, its descendants, the next child.
    // The view itself is not in the list.
    virtual std::vector<QelView*> all_sub_views();

    // --- Layer

    // Removes the layer's animations, then each subview's, recursively in subview order.
    void removeLayerAnimationsRecursively();
    // Moves the layer's anchor point (unit coordinates) without moving the view on screen, also
    // under a rotation or scale of its transform.
    void setAnchorPoint(QPointF anchorPoint);
    // Corner radius `corners`, no masking to bounds, a light grey shadow offset (1, 3) at opacity
    // 0.5 whose path is the rectangle of the bounds at the time of the call.
    void setShadowWithCornerRadius(double corners);

private:
    QelView* superview_ = nullptr;
    std::vector<std::unique_ptr<QelView>> subviews_;
    bool hidden_ = false;
};
