#pragma once
// The analyzer interface code's view functions on real widgets: visibility that calls the
// toolkit only when it changes something, the descendants in depth-first order, a drop shadow
// with rounded corners, and util_fill_superview, which keeps a widget over its parent's reference
// rectangle (the parent's contents rectangle: inside its margins, the toolkit's safe area) as the
// parent resizes.
// Main thread only, like all interface code.
#include <vector>

#include "QelUtilityExport.h"

class QWidget;

namespace qel {

QELUTILITY_API void hide_view(QWidget& view);  // hides a shown widget; a hidden one is left alone
QELUTILITY_API void show_view(QWidget& view);  // shows a hidden widget; a shown one is left alone
QELUTILITY_API void hide(QWidget& view, bool flag);  // hidden = flag, only when that changes it
QELUTILITY_API void show(QWidget& view, bool flag);  // hidden = !flag, only when that changes it

// Every descendant widget, depth first in child order: a child, its descendants, the next child.
// The widget itself is not in the list.
QELUTILITY_API std::vector<QWidget*> all_sub_views(QWidget& view);

// Width, height and centre equal to the parent's reference rectangle, now and after every
// resize of the parent; nothing without a parent. Calling it again changes nothing.
QELUTILITY_API void util_fill_superview(QWidget& view);

// Rounded corners of radius `corners` (the widget's mask; it stays unmasked when 0) and a light
// grey drop shadow offset (1, 3) at opacity 0.5.
QELUTILITY_API void setShadowWithCornerRadius(QWidget& view, double corners);

}  // namespace qel
