#include "QelView.h"

using Attr = QelLayoutAttribute;
using Rel = QelLayoutRelation;

QelLayoutItem::~QelLayoutItem() = default;

QelView::QelView() = default;
QelView::~QelView() = default;

QelView& QelView::addSubview(std::unique_ptr<QelView> view) {
    view->superview_ = this;
    subviews_.push_back(std::move(view));
    return *subviews_.back();
}

void QelView::activate(const QelLayoutConstraintRef& constraint) {
    constraint->active = true;
    const QelLayoutItem* first = constraint->firstItem;
    QelView* owner = nullptr;
    if (auto* guide = dynamic_cast<const QelLayoutGuide*>(first))
        owner = &guide->owningView();
    else
        owner = const_cast<QelView*>(dynamic_cast<const QelView*>(first));
    if (owner) owner->constraints_.push_back(constraint);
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

// --- Layout

const QelLayoutGuide* QelView::referenceGuide() const {
    if (!superview_) return nullptr;
    if (const QelLayoutGuide* content = superview_->contentLayoutGuide()) return content;
    return &superview_->safeAreaLayoutGuide();
}

const QelLayoutGuide* QelView::safe_layout() {
    if (!superview_) return nullptr;
    translatesAutoresizingMaskIntoConstraints = false;
    return referenceGuide();
}

QelLayoutConstraintRef QelView::make(Attr attribute, Rel relation, const QelLayoutItem* second,
                                     Attr secondAttribute, double constant) {
    translatesAutoresizingMaskIntoConstraints = false;
    auto c = std::make_shared<QelLayoutConstraint>();
    c->firstItem = this;
    c->firstAttribute = attribute;
    c->relation = relation;
    c->secondItem = second;
    c->secondAttribute = secondAttribute;
    c->constant = constant;
    activate(c);
    return c;
}

QelLayoutConstraintRef QelView::toSuperview(Attr attribute, double constant, bool safe_area) {
    if (!superview_) return nullptr;
    const QelLayoutItem* reference = safe_area ? static_cast<const QelLayoutItem*>(referenceGuide())
                                               : static_cast<const QelLayoutItem*>(superview_);
    return make(attribute, Rel::equal, reference, attribute, constant);
}

QelLayoutConstraintRef QelView::toGuide(Attr attribute, double constant) {
    return toSuperview(attribute, constant, true);
}

QelLayoutConstraintRef QelView::util_align_top_anchor(double pixel, bool safe_area) {
    return toSuperview(Attr::top, pixel, safe_area);
}
QelLayoutConstraintRef QelView::util_align_left_anchor(double pixel, bool safe_area) {
    return toSuperview(Attr::left, pixel, safe_area);
}
QelLayoutConstraintRef QelView::util_align_bottom_anchor(double pixel, bool safe_area) {
    return toSuperview(Attr::bottom, -pixel, safe_area);
}
QelLayoutConstraintRef QelView::util_align_right_anchor(double pixel, bool safe_area) {
    return toSuperview(Attr::right, -pixel, safe_area);
}
QelLayoutConstraintRef QelView::util_align_center_x_anchor(double pixel) {
    return toGuide(Attr::centerX, pixel);
}
QelLayoutConstraintRef QelView::util_align_center_y_anchor(double pixel) {
    return toGuide(Attr::centerY, pixel);
}
QelLayoutConstraintRef QelView::util_fill_width_anchor() { return toGuide(Attr::width, 0); }
QelLayoutConstraintRef QelView::util_fill_width_anchor(bool safe_area) {
    return toSuperview(Attr::width, 0, safe_area);
}
QelLayoutConstraintRef QelView::util_fill_height_anchor(bool safe_area) {
    return toSuperview(Attr::height, 0, safe_area);
}

void QelView::util_fill_superview() {
    if (!superview_) return;
    for (Attr a : {Attr::width, Attr::height, Attr::centerX, Attr::centerY}) toGuide(a, 0);
}

QelLayoutConstraintRef QelView::util_height_anchor(double pixel) {
    return make(Attr::height, Rel::equal, nullptr, Attr::height, pixel);
}
QelLayoutConstraintRef QelView::util_height_anchor_less_than(double pixel) {
    return make(Attr::height, Rel::lessThanOrEqual, nullptr, Attr::height, pixel);
}
QelLayoutConstraintRef QelView::util_width_anchor(double pixel) {
    return make(Attr::width, Rel::equal, nullptr, Attr::width, pixel);
}
QelLayoutConstraintRef QelView::util_width_anchor_less_than(double pixel) {
    return make(Attr::width, Rel::lessThanOrEqual, nullptr, Attr::width, pixel);
}
QelLayoutConstraintRef QelView::util_width_anchor_greater_than(double pixel) {
    return make(Attr::width, Rel::greaterThanOrEqual, nullptr, Attr::width, pixel);
}

QelLayoutConstraintRef QelView::util_align_top_anchor_to_bottom_of_view(const QelView& view, double pixel) {
    return make(Attr::top, Rel::equal, &view, Attr::bottom, pixel);
}
QelLayoutConstraintRef QelView::util_align_top_anchor_to_top_of_view(const QelView& view, double pixel) {
    return make(Attr::top, Rel::equal, &view, Attr::top, pixel);
}
QelLayoutConstraintRef QelView::util_align_bottom_anchor_to_top_of_view(const QelView& view, double pixel) {
    return make(Attr::bottom, Rel::equal, &view, Attr::top, pixel);
}
QelLayoutConstraintRef QelView::util_align_bottom_anchor_to_bottom_of_view(const QelView& view, double pixel) {
    return make(Attr::bottom, Rel::equal, &view, Attr::bottom, -pixel);
}
QelLayoutConstraintRef QelView::util_align_left_anchor_to_right_of_view(const QelView& view, double pixel) {
    return make(Attr::left, Rel::equal, &view, Attr::right, pixel);
}
QelLayoutConstraintRef QelView::util_align_left_anchor_to_left_of_view(const QelView& view, double pixel) {
    return make(Attr::left, Rel::equal, &view, Attr::left, pixel);
}
QelLayoutConstraintRef QelView::util_align_right_anchor_to_right_of_view(const QelView& view, double pixel) {
    return make(Attr::right, Rel::equal, &view, Attr::right, pixel);
}
QelLayoutConstraintRef QelView::util_align_right_anchor_to_left_of_view(const QelView& view, double pixel) {
    return make(Attr::right, Rel::equal, &view, Attr::left, -pixel);
}
QelLayoutConstraintRef QelView::util_align_center_x_anchor_to_center_x_of_view(const QelView& view, double pixel) {
    return make(Attr::centerX, Rel::equal, &view, Attr::centerX, pixel);
}
QelLayoutConstraintRef QelView::util_align_center_y_anchor_to_center_y_of_view(const QelView& view, double pixel) {
    return make(Attr::centerY, Rel::equal, &view, Attr::centerY, pixel);
}

std::vector<QelLayoutConstraintRef> QelView::util_align(std::optional<double> top,
                                                        std::optional<double> bottom,
                                                        std::optional<double> left,
                                                        std::optional<double> right,
                                                        std::optional<double> width,
                                                        std::optional<double> height,
                                                        std::optional<double> center_x,
                                                        std::optional<double> center_y) {
    translatesAutoresizingMaskIntoConstraints = false;
    std::vector<QelLayoutConstraintRef> made;
    auto keep = [&made](QelLayoutConstraintRef c) {
        if (c) made.push_back(std::move(c));
    };
    if (top) keep(util_align_top_anchor(*top, true));
    if (bottom) keep(util_align_bottom_anchor(*bottom, true));
    if (left) keep(util_align_left_anchor(*left, true));
    if (right) keep(util_align_right_anchor(*right, true));
    if (width) keep(util_width_anchor(*width));
    if (height) keep(util_height_anchor(*height));
    if (center_x) keep(util_align_center_x_anchor(*center_x));
    if (center_y) keep(util_align_center_y_anchor(*center_y));
    return made;
}
