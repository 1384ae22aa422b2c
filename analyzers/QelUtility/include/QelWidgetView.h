#pragma once
// The analyzer interface code's view functions on real widgets: visibility that calls the
// toolkit only when it changes something, the descendants in depth-first order, a drop shadow
// with rounded corners, and layout constraints that keep a widget's edges, centre or size bound
// to a reference as the reference and the widget's parent resize.
//
// References, all in the parent's coordinates: the parent itself (its whole rectangle); the
// parent's reference guide, which is the content of a scroll area when the parent is a scroll
// area's viewport or content widget (the whole scrolled content) and otherwise the parent's
// contents rectangle (inside its margins, the toolkit's safe area); or another widget.
//
// Every layout function marks the widget as placed by constraints (taking it out of a layout of
// its parent that would place it otherwise), makes one constraint, activates it and returns it.
// Top and left insets are +pixel and bottom and right insets -pixel, so a positive pixel always
// moves an edge inwards. The functions bound to the parent make nothing, change nothing and
// return a null constraint when the widget has no parent. Constraints of one widget are applied
// in the order they were activated; where they over-determine an axis the later ones win.
// Main thread only, like all interface code.
#include <memory>
#include <optional>
#include <vector>

#include "QelUtilityExport.h"

class QRect;
class QWidget;

namespace qel {

QELUTILITY_API void hide_view(QWidget& view);  // hides a shown widget; a hidden one is left alone
QELUTILITY_API void show_view(QWidget& view);  // shows a hidden widget; a shown one is left alone
QELUTILITY_API void hide(QWidget& view, bool flag);  // hidden = flag, only when that changes it
QELUTILITY_API void show(QWidget& view, bool flag);  // hidden = !flag, only when that changes it

// Every descendant widget, depth first in child order: a child, its descendants, the next child.
// The widget itself is not in the list.
QELUTILITY_API std::vector<QWidget*> all_sub_views(QWidget& view);

// Rounded corners of radius `corners` (the widget's mask; it stays unmasked when 0) and a light
// grey drop shadow offset (1, 3) at opacity 0.5.
QELUTILITY_API void setShadowWithCornerRadius(QWidget& view, double corners);

// --- Layout

enum class LayoutAttribute { top, bottom, left, right, width, height, centerX, centerY };
enum class LayoutRelation { equal, lessThanOrEqual, greaterThanOrEqual };

// A rectangle a widget can be bound to: a scroll area's content or a widget's safe area.
struct QELUTILITY_API LayoutGuide {
    enum class Kind { safeArea, content };
    QWidget* owner = nullptr;  // the widget whose rectangle it is
    Kind kind = Kind::safeArea;
    QRect rect() const;  // in the owner's coordinates
};

// view.first <relation> reference.second + constant, or, without a reference, view.first
// <relation> constant. A handle: copies share one constraint, which the widget keeps while it is
// active. A null handle is the "nothing" of a function that could make no constraint.
class QELUTILITY_API LayoutConstraint {
public:
    struct Data;
    LayoutConstraint() = default;
    explicit LayoutConstraint(std::shared_ptr<Data> data) : d_(std::move(data)) {}

    explicit operator bool() const { return d_ != nullptr; }
    bool isActive() const;
    void activate();    // applies it at once and after every resize of its reference or parent
    void deactivate();  // the widget stays where it is

    QWidget* firstItem() const;
    LayoutAttribute firstAttribute() const;
    LayoutRelation relation() const;
    // The widget whose rectangle is the reference (for a guide, its owner); null for a size.
    QWidget* secondItem() const;
    std::optional<LayoutGuide::Kind> secondGuide() const;  // set when the reference is a guide
    LayoutAttribute secondAttribute() const;
    double constant() const;

private:
    std::shared_ptr<Data> d_;
};

// Whether the widget is still placed by hand or a layout rather than by constraints.
QELUTILITY_API bool translatesAutoresizingMaskIntoConstraints(const QWidget& view);

// The parent's reference guide (marking the widget as placed by constraints), or none without a
// parent.
QELUTILITY_API std::optional<LayoutGuide> safe_layout(QWidget& view);

// Bound to the parent: the reference guide when safe_area is true, the parent itself otherwise.
QELUTILITY_API LayoutConstraint util_align_top_anchor(QWidget& view, double pixel,
                                                      bool safe_area);  // +pixel
QELUTILITY_API LayoutConstraint util_align_left_anchor(QWidget& view, double pixel,
                                                       bool safe_area);  // +pixel
QELUTILITY_API LayoutConstraint util_align_bottom_anchor(QWidget& view, double pixel,
                                                         bool safe_area);  // -pixel
QELUTILITY_API LayoutConstraint util_align_right_anchor(QWidget& view, double pixel,
                                                        bool safe_area);  // -pixel
QELUTILITY_API LayoutConstraint util_align_center_x_anchor(QWidget& view,
                                                           double pixel);  // guide, +pixel
QELUTILITY_API LayoutConstraint util_align_center_y_anchor(QWidget& view,
                                                           double pixel);  // guide, +pixel
QELUTILITY_API LayoutConstraint util_fill_width_anchor(QWidget& view);     // guide width
QELUTILITY_API LayoutConstraint util_fill_width_anchor(QWidget& view, bool safe_area);
QELUTILITY_API LayoutConstraint util_fill_height_anchor(QWidget& view, bool safe_area);
// Width, height and centre equal to the reference guide; nothing without a parent.
QELUTILITY_API void util_fill_superview(QWidget& view);

// Sizes; no parent needed, never null.
QELUTILITY_API LayoutConstraint util_height_anchor(QWidget& view, double pixel);  // = pixel
QELUTILITY_API LayoutConstraint util_height_anchor_less_than(QWidget& view,
                                                             double pixel);      // <= pixel
QELUTILITY_API LayoutConstraint util_width_anchor(QWidget& view, double pixel);  // = pixel
QELUTILITY_API LayoutConstraint util_width_anchor_less_than(QWidget& view,
                                                            double pixel);  // <= pixel
QELUTILITY_API LayoutConstraint util_width_anchor_greater_than(QWidget& view,
                                                               double pixel);  // >= pixel

// Relative to another widget (which is left as it is); never null.
QELUTILITY_API LayoutConstraint util_align_top_anchor_to_bottom_of_view(QWidget& view,
                                                                        QWidget& other,
                                                                        double pixel);  // +
QELUTILITY_API LayoutConstraint util_align_top_anchor_to_top_of_view(QWidget& view, QWidget& other,
                                                                     double pixel);  // +
QELUTILITY_API LayoutConstraint util_align_bottom_anchor_to_top_of_view(QWidget& view,
                                                                        QWidget& other,
                                                                        double pixel);  // +
QELUTILITY_API LayoutConstraint util_align_bottom_anchor_to_bottom_of_view(QWidget& view,
                                                                           QWidget& other,
                                                                           double pixel);  // -
QELUTILITY_API LayoutConstraint util_align_left_anchor_to_right_of_view(QWidget& view,
                                                                        QWidget& other,
                                                                        double pixel);  // +
QELUTILITY_API LayoutConstraint util_align_left_anchor_to_left_of_view(QWidget& view,
                                                                       QWidget& other,
                                                                       double pixel);  // +
QELUTILITY_API LayoutConstraint util_align_right_anchor_to_right_of_view(QWidget& view,
                                                                         QWidget& other,
                                                                         double pixel);  // +
QELUTILITY_API LayoutConstraint util_align_right_anchor_to_left_of_view(QWidget& view,
                                                                        QWidget& other,
                                                                        double pixel);  // -
QELUTILITY_API LayoutConstraint util_align_center_x_anchor_to_center_x_of_view(QWidget& view,
                                                                               QWidget& other,
                                                                               double pixel);  // +
QELUTILITY_API LayoutConstraint util_align_center_y_anchor_to_center_y_of_view(QWidget& view,
                                                                               QWidget& other,
                                                                               double pixel);  // +

// Marks the widget as placed by constraints (always), then for each present distance in this
// order calls util_align_top_anchor, util_align_bottom_anchor, util_align_left_anchor,
// util_align_right_anchor (safe_area true), util_width_anchor, util_height_anchor,
// util_align_center_x_anchor, util_align_center_y_anchor, and returns the constraints they made,
// in that order. A distance of 0 is present; only an absent one is skipped.
QELUTILITY_API std::vector<LayoutConstraint> util_align(
    QWidget& view, std::optional<double> top = {}, std::optional<double> bottom = {},
    std::optional<double> left = {}, std::optional<double> right = {},
    std::optional<double> width = {}, std::optional<double> height = {},
    std::optional<double> center_x = {}, std::optional<double> center_y = {});

}  // namespace qel
