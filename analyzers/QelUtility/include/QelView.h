#pragma once
// A data-only view model with the utility functions of the analyzer interface code: visibility,
// descendants, layer animations, anchor point, shadow, and layout constraints.
//
// The model holds what those functions read and write of a view: its place in the tree, hidden
// flag, bounds, transform and layer, whether its autoresizing mask becomes constraints, its
// layout guides, and the constraints the layout engine holds for it. Constraints are records:
// nothing here solves them (a layout engine over this model is the platform's business).
//
// Every layout function switches the receiving view's translation of autoresizing masks into
// constraints off, makes exactly one constraint, activates it and returns it (util_fill_superview
// makes four, util_align one per present distance). A constant is +pixel or -pixel as each
// function says: top and left insets are positive and bottom and right insets negative, so a
// positive pixel always moves an edge inwards. The functions bound to the superview use its
// reference guide (a scroll view's content layout guide, any other view's safe-area layout
// guide), or, where safe_area is false, the superview itself; without a superview they make
// nothing, change nothing and return null.
//
// The utility functions other than util_align are virtual, so a subclass that overrides one also
// changes what util_align and all_sub_views do with it. The platform's own setter of the hidden
// flag is virtual too. Main thread only, like all interface code.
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

class QelView;

// What a constraint binds: a view or one of its layout guides.
class QELUTILITY_API QelLayoutItem {
public:
    virtual ~QelLayoutItem();
};

class QELUTILITY_API QelLayoutGuide : public QelLayoutItem {
public:
    enum class Kind { safeArea, content };
    QelLayoutGuide(QelView& owner, Kind kind) : owner_(owner), kind_(kind) {}
    QelView& owningView() const { return owner_; }
    Kind kind() const { return kind_; }

private:
    QelView& owner_;
    Kind kind_;
};

enum class QelLayoutAttribute { top, bottom, left, right, width, height, centerX, centerY };
enum class QelLayoutRelation { equal, lessThanOrEqual, greaterThanOrEqual };

// first.firstAttribute <relation> second.secondAttribute + constant (multiplier 1), or, with no
// second item, first.firstAttribute <relation> constant.
struct QELUTILITY_API QelLayoutConstraint {
    const QelLayoutItem* firstItem = nullptr;
    QelLayoutAttribute firstAttribute = QelLayoutAttribute::top;
    QelLayoutRelation relation = QelLayoutRelation::equal;
    const QelLayoutItem* secondItem = nullptr;
    QelLayoutAttribute secondAttribute = QelLayoutAttribute::top;
    double constant = 0;
    bool active = false;
};
using QelLayoutConstraintRef = std::shared_ptr<QelLayoutConstraint>;

// The properties of a view's layer the utility functions touch.
struct QELUTILITY_API QelLayer {
    QPointF position;                 // of the anchor point, in the superview's points
    QPointF anchorPoint{0.5, 0.5};    // unit coordinates of the bounds
    std::vector<std::string> animationKeys;
    double cornerRadius = 0;
    bool masksToBounds = false;
    QColor shadowColor{Qt::black};
    QSizeF shadowOffset{0, -3};
    float shadowOpacity = 0;
    std::optional<QRectF> shadowPath;  // none: the shadow follows the layer's content
};

class QELUTILITY_API QelView : public QelLayoutItem {
public:
    QelView();
    ~QelView() override;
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
    bool translatesAutoresizingMaskIntoConstraints = true;

    const QelLayoutGuide& safeAreaLayoutGuide() const { return safeArea_; }
    // Scroll views have a content layout guide; other views return null.
    virtual const QelLayoutGuide* contentLayoutGuide() const { return nullptr; }

    // Constraints the layout engine holds with this view (or one of its guides) as first item.
    const std::vector<QelLayoutConstraintRef>& constraints() const { return constraints_; }
    // Marks the constraint active and hands it to its first item's view.
    static void activate(const QelLayoutConstraintRef& constraint);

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

    // --- Layout

    // The superview's reference guide (switching autoresizing translation off), or null without
    // a superview.
    const QelLayoutGuide* safe_layout();

    // Bound to the superview; null (nothing changed) without one.
    virtual QelLayoutConstraintRef util_align_top_anchor(double pixel, bool safe_area);     // +pixel
    virtual QelLayoutConstraintRef util_align_left_anchor(double pixel, bool safe_area);    // +pixel
    virtual QelLayoutConstraintRef util_align_bottom_anchor(double pixel, bool safe_area);  // -pixel
    virtual QelLayoutConstraintRef util_align_right_anchor(double pixel, bool safe_area);   // -pixel
    virtual QelLayoutConstraintRef util_align_center_x_anchor(double pixel);  // guide, +pixel
    virtual QelLayoutConstraintRef util_align_center_y_anchor(double pixel);  // guide, +pixel
    virtual QelLayoutConstraintRef util_fill_width_anchor();                  // guide width
    virtual QelLayoutConstraintRef util_fill_width_anchor(bool safe_area);
    virtual QelLayoutConstraintRef util_fill_height_anchor(bool safe_area);
    // Four constraints to the reference guide, constant 0: width, height, centre x, centre y.
    virtual void util_fill_superview();

    // Sizes; no superview needed, never null.
    virtual QelLayoutConstraintRef util_height_anchor(double pixel);               // = pixel
    virtual QelLayoutConstraintRef util_height_anchor_less_than(double pixel);     // <= pixel
    virtual QelLayoutConstraintRef util_width_anchor(double pixel);                // = pixel
    virtual QelLayoutConstraintRef util_width_anchor_less_than(double pixel);      // <= pixel
    virtual QelLayoutConstraintRef util_width_anchor_greater_than(double pixel);   // >= pixel

    // Relative to another view (whose autoresizing translation is left as it is); never null.
    virtual QelLayoutConstraintRef util_align_top_anchor_to_bottom_of_view(const QelView& view, double pixel);      // +
    virtual QelLayoutConstraintRef util_align_top_anchor_to_top_of_view(const QelView& view, double pixel);         // +
    virtual QelLayoutConstraintRef util_align_bottom_anchor_to_top_of_view(const QelView& view, double pixel);      // +
    virtual QelLayoutConstraintRef util_align_bottom_anchor_to_bottom_of_view(const QelView& view, double pixel);   // -
    virtual QelLayoutConstraintRef util_align_left_anchor_to_right_of_view(const QelView& view, double pixel);      // +
    virtual QelLayoutConstraintRef util_align_left_anchor_to_left_of_view(const QelView& view, double pixel);       // +
    virtual QelLayoutConstraintRef util_align_right_anchor_to_right_of_view(const QelView& view, double pixel);     // +
    virtual QelLayoutConstraintRef util_align_right_anchor_to_left_of_view(const QelView& view, double pixel);      // -
    virtual QelLayoutConstraintRef util_align_center_x_anchor_to_center_x_of_view(const QelView& view, double pixel);  // +
    virtual QelLayoutConstraintRef util_align_center_y_anchor_to_center_y_of_view(const QelView& view, double pixel);  // +

    // Switches autoresizing translation off (always), then for each present distance in this
    // order calls util_align_top_anchor, util_align_bottom_anchor, util_align_left_anchor,
    // util_align_right_anchor (safe_area true), util_width_anchor, util_height_anchor,
    // util_align_center_x_anchor, util_align_center_y_anchor, and returns the constraints they
    // made, in that order. A distance of 0 is present; only an absent one is skipped.
    std::vector<QelLayoutConstraintRef> util_align(std::optional<double> top = {},
                                                   std::optional<double> bottom = {},
                                                   std::optional<double> left = {},
                                                   std::optional<double> right = {},
                                                   std::optional<double> width = {},
                                                   std::optional<double> height = {},
                                                   std::optional<double> center_x = {},
                                                   std::optional<double> center_y = {});

private:
    const QelLayoutGuide* referenceGuide() const;
    QelLayoutConstraintRef toSuperview(QelLayoutAttribute attribute, double constant, bool safe_area);
    QelLayoutConstraintRef toGuide(QelLayoutAttribute attribute, double constant);
    QelLayoutConstraintRef make(QelLayoutAttribute attribute, QelLayoutRelation relation,
                                const QelLayoutItem* second, QelLayoutAttribute secondAttribute,
                                double constant);

    QelView* superview_ = nullptr;
    std::vector<std::unique_ptr<QelView>> subviews_;
    bool hidden_ = false;
    QelLayoutGuide safeArea_{*this, QelLayoutGuide::Kind::safeArea};
    std::vector<QelLayoutConstraintRef> constraints_;
};

// A view that scrolls its content; its content layout guide is the reference guide of its
// subviews.
class QELUTILITY_API QelScrollView : public QelView {
public:
    const QelLayoutGuide* contentLayoutGuide() const override { return &content_; }

private:
    QelLayoutGuide content_{*this, QelLayoutGuide::Kind::content};
};
