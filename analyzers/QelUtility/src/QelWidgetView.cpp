/*
 * Places widgets by constraints on top of the toolkit's geometry calls, and adds visibility,
 * descendant and shadow helpers. The util_ functions reduce to make(), which marks the widget,
 * fills a Data record and activates it. Activation puts the record in the widget's Constraints
 * list, which watches the parent and the reference through an event filter. Every change there
 * runs apply(): it turns the list into one Axis per direction, solves both and sets the geometry
 * once. The order of activation matters, because the last two equalities on an axis decide it.
 */
#include "QelWidgetView.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLayout>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScrollArea>
#include <QWidget>
#include <algorithm>
#include <array>
#include <limits>

namespace qel {

namespace {

// Pushes a child before descending into it, which gives the depth-first order. Children that are
// not widgets, such as layouts and effects, are skipped together with whatever hangs below them.
void collect(QWidget& view, std::vector<QWidget*>& out) {
    for (QObject* child : view.children())
        if (auto* w = qobject_cast<QWidget*>(child)) {
            out.push_back(w);
            collect(*w, out);
        }
}

}  // namespace

// Tests the widget's own hidden flag, not whether it is on screen: a child that was not itself
// hidden but sits in a hidden parent counts as shown here, and is still hidden explicitly.
void hide_view(QWidget& view) {
    if (!view.isHidden()) view.setHidden(true);
}

void show_view(QWidget& view) {
    if (view.isHidden()) view.setHidden(false);
}

void hide(QWidget& view, bool flag) {
    if (view.isHidden() != flag) view.setHidden(flag);
}

void show(QWidget& view, bool flag) {
    // The hidden flag has to end up as !flag, so it needs changing exactly when it equals flag.
    if (view.isHidden() == flag) view.setHidden(!flag);
}

std::vector<QWidget*> all_sub_views(QWidget& view) {
    std::vector<QWidget*> out;
    collect(view, out);
    return out;
}

void setShadowWithCornerRadius(QWidget& view, double corners) {
    // A radius of zero or below removes a mask left by an earlier call.
    if (corners > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(view.rect()), corners, corners);
        // The mask is cut from the widget's size at the time of this call, in whole pixels.
        view.setMask(QRegion(path.toFillPolygon().toPolygon()));
    } else {
        view.clearMask();
    }
    auto* shadow = new QGraphicsDropShadowEffect(&view);
    QColor grey(Qt::lightGray);
    grey.setAlphaF(0.5);
    shadow->setColor(grey);
    shadow->setOffset(1, 3);
    shadow->setBlurRadius(3);
    view.setGraphicsEffect(shadow);  // the widget owns it and deletes the one before
}

// --- Layout

using Attr = LayoutAttribute;
using Rel = LayoutRelation;

// The record behind a constraint, shared by its handles and, while active, the widget's list. It
// does not own the widgets: both pointers turn null when their widget is deleted. hasItem
// remembers that there was a reference, so a deleted one is not mistaken for a plain size
// constraint, whose value would be the constant alone.
struct LayoutConstraint::Data {
    QPointer<QWidget> view;
    Attr first = Attr::top;
    Rel relation = Rel::equal;
    bool hasItem = false;
    QPointer<QWidget> item;  // the reference's widget; gone means the constraint binds nothing
    std::optional<LayoutGuide::Kind> guide;
    Attr second = Attr::top;
    double constant = 0;
    bool active = false;
};

QRect LayoutGuide::rect() const {
    // A guide without an owner gives an empty rectangle at the origin.
    if (!owner) return {};
    return kind == Kind::safeArea ? owner->contentsRect() : owner->rect();
}

namespace {

// Dynamic property on the widget; while it has not been set, the widget counts as placed by hand
// or by a layout.
constexpr const char* kTranslates = "qelTranslatesAutoresizingMaskIntoConstraints";

void placeByConstraints(QWidget& view) {
    // Set even when the widget has no parent, so a lone size constraint marks it as well.
    view.setProperty(kTranslates, false);
    // A layout of the parent would move the widget back on its next pass.
    if (QWidget* parent = view.parentWidget())
        if (QLayout* layout = parent->layout(); layout && layout->indexOf(&view) >= 0)
            layout->removeWidget(&view);
}

// The scroll area whose viewport or content widget `w` is, if any.
QScrollArea* scrollAreaOf(QWidget& w) {
    // A scroll area passed in itself is accepted too, so children placed directly in one also bind
    // to its content.
    if (auto* area = qobject_cast<QScrollArea*>(&w)) return area;
    QWidget* up = w.parentWidget();
    // The viewport is a direct child of the area; comparing it with w rules out the area's other
    // children, such as scroll bars.
    if (auto* area = up ? qobject_cast<QScrollArea*>(up) : nullptr; area && area->viewport() == &w)
        return area;
    // The content widget is a child of the viewport, so its area is two steps up.
    QWidget* upUp = up ? up->parentWidget() : nullptr;
    if (auto* area = upUp ? qobject_cast<QScrollArea*>(upUp) : nullptr;
        area && area->widget() == &w)
        return area;
    return nullptr;
}

// The parent's reference guide: a scroll area's content, else the parent's safe area.
std::optional<LayoutGuide> referenceGuide(QWidget& view) {
    QWidget* parent = view.parentWidget();
    // This is the one case without a guide; callers that have checked the parent may dereference
    // the result.
    if (!parent) return std::nullopt;
    if (QScrollArea* area = scrollAreaOf(*parent)) {
        // Null while the area has no content widget; the viewport then stands in for it.
        QWidget* content = area->widget();
        // The content widget itself is bound to what it scrolls in, not to itself.
        if (!content || content == &view) content = area->viewport();
        return LayoutGuide{content, LayoutGuide::Kind::content};
    }
    return LayoutGuide{parent, LayoutGuide::Kind::safeArea};
}

// The reference's rectangle in the coordinates the constrained widget's geometry is in.
QRectF referenceRect(const LayoutConstraint::Data& c) {
    // The reference must still exist here, and so must the constrained widget; apply() checks both
    // before calling.
    QWidget& item = *c.item;
    const QRectF local =
        c.guide ? QRectF(LayoutGuide{&item, *c.guide}.rect()) : QRectF(item.rect());
    QWidget* parent = c.view->parentWidget();
    // The parent's own rectangle already is in the coordinates its children's geometry uses.
    if (&item == parent) return local;
    // A sibling only needs its position added: one at (30, 40) of size 100 x 20 has its bottom at
    // 60, so a top bound to it with +8 lands at 68. Two windows without a parent do not take this
    // path, since pos() of a window includes its frame.
    if (item.parentWidget() == parent && parent) return local.translated(item.pos());
    // Other references go through global coordinates, which are also what the geometry of a widget
    // without a parent is in.
    const QPointF origin = item.mapToGlobal(QPointF(0, 0));
    return local.translated(parent ? parent->mapFromGlobal(origin) : origin);
}

// Works on QRectF because its right() and bottom() are position plus size. QRect's are one less,
// which would leave edges a pixel short.
double valueOf(const QRectF& r, Attr a) {
    switch (a) {
        case Attr::top:
            return r.top();
        case Attr::bottom:
            return r.bottom();
        case Attr::left:
            return r.left();
        case Attr::right:
            return r.right();
        case Attr::width:
            return r.width();
        case Attr::height:
            return r.height();
        case Attr::centerX:
            return r.center().x();
        case Attr::centerY:
            return r.center().y();
    }
    return 0;
}

// One axis of a widget's geometry as its equalities and bounds on the size give it.
struct Axis {
    // Horizontal and vertical constraints share these four roles, so one solver serves both
    // directions. The values index the arrays below.
    enum Role { low, high, mid, size };  // left/top, right/bottom, centre, width/height
    std::array<double, 4> value{};
    std::array<int, 4> order{-1, -1, -1, -1};  // when each was set; -1 never
    // The bounds limit the solved size and do not count among the two deciding roles.
    double minSize = 0;
    double maxSize = std::numeric_limits<double>::infinity();

    // Setting a role again replaces its value and makes it the most recent, so of two left edges
    // the later one counts.
    void set(Role r, double v, int when) {
        value[r] = v;
        order[r] = when;
    }
    // Position and size; the two roles set last decide, the rest of the current geometry stays.
    std::pair<double, double> solve(double pos, double len) const {
        // Ranks the roles from latest to earliest and uses at most two that were set. In a parent
        // 200 wide, left 10 and right 190 give a size of 180 at 10. If a width of 50 follows,
        // right and width are the latest two, left drops out, and the widget is 50 wide at 140.
        std::array<int, 4> roles{low, high, mid, size};
        std::sort(roles.begin(), roles.end(), [&](int a, int b) { return order[a] > order[b]; });
        std::array<bool, 4> use{};
        for (int i = 0; i < 2; ++i)
            if (order[roles[i]] >= 0) use[roles[i]] = true;
        // An explicit size wins; otherwise two positions imply it. With one position alone the
        // current size is kept, so a right edge of 190 moves a widget 40 wide to 150 without
        // stretching it.
        if (use[size])
            len = value[size];
        else if (use[low] && use[high])
            len = value[high] - value[low];
        else if (use[low] && use[mid])
            len = 2 * (value[mid] - value[low]);
        else if (use[high] && use[mid])
            len = 2 * (value[high] - value[mid]);
        // The lower bound is applied last, so it beats the upper one: at most 30 and at least 50
        // gives 50. Crossed edges end at 0, not at a negative size.
        len = std::max({0.0, minSize, std::min(len, maxSize)});
        // Placed after the clamp, so a limited size still keeps its anchored edge or centre. With
        // both edges in use the left or top one is kept: 10 to 190 limited to 100 gives 10 to 110.
        if (use[low])
            pos = value[low];
        else if (use[high])
            pos = value[high] - len;
        else if (use[mid])
            pos = value[mid] - len / 2;
        return {pos, len};
    }
};

// Decides which of the two axes a constraint goes to; attributes not listed here are vertical.
bool horizontal(Attr a) {
    return a == Attr::left || a == Attr::right || a == Attr::width || a == Attr::centerX;
}

Axis::Role roleOf(Attr a) {
    switch (a) {
        case Attr::top:
        case Attr::left:
            return Axis::low;
        case Attr::bottom:
        case Attr::right:
            return Axis::high;
        case Attr::centerX:
        case Attr::centerY:
            return Axis::mid;
        case Attr::width:
        case Attr::height:
            return Axis::size;
    }
    return Axis::low;
}

// A widget's active constraints, applied now and whenever a reference or its parent changes.
class Constraints final : public QObject {
public:
    static Constraints& of(QWidget& view) {
        if (auto* existing = view.findChild<Constraints*>(QString(), Qt::FindDirectChildrenOnly))
            return *existing;
        return *new Constraints(view);
    }

    void add(std::shared_ptr<LayoutConstraint::Data> c) {
        // Both may change the result: the parent by its size or margins, the reference by its size
        // or position. A size constraint has no reference, and watch() ignores null.
        watch(view_->parentWidget());
        watch(c->item);
        list_.push_back(std::move(c));
        apply();
    }
    // Does not apply the rest, so the widget keeps its geometry until the next change of a watched
    // widget or the next constraint added.
    void remove(const LayoutConstraint::Data* c) {
        list_.erase(
            std::remove_if(list_.begin(), list_.end(), [c](const auto& d) { return d.get() == c; }),
            list_.end());
    }

    void apply() {
        if (applying_ || !view_) return;  // two widgets bound to each other must not recurse
        applying_ = true;
        // Both axes are rebuilt from the whole list on each run, so nothing of a removed
        // constraint or an old reference size is carried over.
        Axis h, v;
        int when = 0;
        for (const auto& c : list_) {
            // The reference has been deleted; treating the constant as a value of its own would
            // throw the widget to that coordinate.
            if (c->hasItem && !c->item) continue;
            const double value =
                c->constant + (c->hasItem ? valueOf(referenceRect(*c), c->second) : 0);
            Axis& axis = horizontal(c->first) ? h : v;
            // Only equalities take a place in the order. Inequalities become size bounds whatever
            // their attribute; the functions here make them for width and height only. A later
            // bound in the same direction replaces the earlier one.
            if (c->relation == Rel::equal)
                axis.set(roleOf(c->first), value, when++);
            else if (c->relation == Rel::lessThanOrEqual)
                axis.maxSize = value;
            else
                axis.minSize = value;
        }
        const QRect g = view_->geometry();
        const auto [x, width] = h.solve(g.x(), g.width());
        const auto [y, height] = v.solve(g.y(), g.height());
        // Position and size are rounded separately: a widget 25 wide centred in 100 solves to 37.5
        // and is placed at 38, still 25 wide.
        const QRect next(qRound(x), qRound(y), qRound(width), qRound(height));
        // Leaving an unchanged geometry alone sends no further move or resize events, so chains of
        // bound widgets come to rest.
        if (next != g) view_->setGeometry(next);
        applying_ = false;
    }

protected:
    // Reacts to changes of the parent and the references. Returning false lets the event go on to
    // the widget it was meant for.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != view_ && (e->type() == QEvent::Resize || e->type() == QEvent::Move ||
                                 e->type() == QEvent::ContentsRectChange))
            apply();
        return false;
    }

private:
    // The widget becomes the QObject parent, so the list and its records are released with it.
    explicit Constraints(QWidget& view) : QObject(&view), view_(&view) {}
    void watch(QWidget* w) {
        if (w && w != view_) w->installEventFilter(this);  // installing again keeps one filter
    }

    QPointer<QWidget> view_;
    // In activation order, which decides precedence in Axis. Sharing ownership keeps a constraint
    // working after the caller drops its handle.
    std::vector<std::shared_ptr<LayoutConstraint::Data>> list_;
    bool applying_ = false;
};

// The one place where constraints are made. A null item means a size constraint; view is changed,
// item is only referred to.
LayoutConstraint make(QWidget& view, Attr first, Rel relation, QWidget* item,
                      std::optional<LayoutGuide::Kind> guide, Attr second, double constant) {
    placeByConstraints(view);
    auto d = std::make_shared<LayoutConstraint::Data>();
    d->view = &view;
    d->first = first;
    d->relation = relation;
    d->hasItem = item != nullptr;
    d->item = item;
    d->guide = guide;
    d->second = second;
    d->constant = constant;
    LayoutConstraint c(std::move(d));
    // Last, because activation computes the geometry at once from the fields filled in above.
    c.activate();
    return c;
}

// The second attribute repeats the first and has no effect on the result, since there is no
// reference to read it from.
LayoutConstraint size(QWidget& view, Attr a, Rel relation, double pixel) {
    return make(view, a, relation, nullptr, std::nullopt, a, pixel);
}

LayoutConstraint toOther(QWidget& view, Attr first, QWidget& other, Attr second, double constant) {
    return make(view, first, Rel::equal, &other, std::nullopt, second, constant);
}

// Bound to the reference guide, or to the parent itself when safe_area is false.
LayoutConstraint toParent(QWidget& view, Attr a, double constant, bool safe_area) {
    QWidget* parent = view.parentWidget();
    // Returns before make(), so a widget without a parent is not marked as placed by constraints.
    if (!parent) return {};
    if (!safe_area) return make(view, a, Rel::equal, parent, std::nullopt, a, constant);
    // The parent check above guarantees a guide here.
    const LayoutGuide guide = *referenceGuide(view);
    return make(view, a, Rel::equal, guide.owner, guide.kind, a, constant);
}

}  // namespace

bool LayoutConstraint::isActive() const { return d_ && d_->active; }

void LayoutConstraint::activate() {
    // A second activation is ignored, which keeps a record from being listed twice. After
    // deactivate() the record is appended anew, so it then takes precedence over constraints
    // activated in between.
    if (!d_ || d_->active || !d_->view) return;
    d_->active = true;
    Constraints::of(*d_->view).add(d_);
}

void LayoutConstraint::deactivate() {
    if (!d_ || !d_->active) return;
    d_->active = false;
    if (d_->view) Constraints::of(*d_->view).remove(d_.get());
}

// For a null handle the readers give defaults: no widget, top, equal, no guide and 0. The two
// widget readers also give null once their widget has been deleted.
QWidget* LayoutConstraint::firstItem() const { return d_ ? d_->view.data() : nullptr; }
LayoutAttribute LayoutConstraint::firstAttribute() const { return d_ ? d_->first : Attr::top; }
LayoutRelation LayoutConstraint::relation() const { return d_ ? d_->relation : Rel::equal; }
QWidget* LayoutConstraint::secondItem() const { return d_ ? d_->item.data() : nullptr; }
std::optional<LayoutGuide::Kind> LayoutConstraint::secondGuide() const {
    return d_ ? d_->guide : std::nullopt;
}
LayoutAttribute LayoutConstraint::secondAttribute() const { return d_ ? d_->second : Attr::top; }
double LayoutConstraint::constant() const { return d_ ? d_->constant : 0; }

bool translatesAutoresizingMaskIntoConstraints(const QWidget& view) {
    const QVariant v = view.property(kTranslates);
    // An unset property reads as true; placeByConstraints() stores the false.
    return !v.isValid() || v.toBool();
}

std::optional<LayoutGuide> safe_layout(QWidget& view) {
    // Checked before marking, so a widget without a parent is left unchanged.
    if (!view.parentWidget()) return std::nullopt;
    placeByConstraints(view);
    return referenceGuide(view);
}

LayoutConstraint util_align_top_anchor(QWidget& view, double pixel, bool safe_area) {
    return toParent(view, Attr::top, pixel, safe_area);
}
LayoutConstraint util_align_left_anchor(QWidget& view, double pixel, bool safe_area) {
    return toParent(view, Attr::left, pixel, safe_area);
}
LayoutConstraint util_align_bottom_anchor(QWidget& view, double pixel, bool safe_area) {
    // Negated so that a positive pixel moves the edge up: 10 in a parent 100 high puts the bottom
    // at 90.
    return toParent(view, Attr::bottom, -pixel, safe_area);
}
LayoutConstraint util_align_right_anchor(QWidget& view, double pixel, bool safe_area) {
    return toParent(view, Attr::right, -pixel, safe_area);
}
LayoutConstraint util_align_center_x_anchor(QWidget& view, double pixel) {
    return toParent(view, Attr::centerX, pixel, true);
}
LayoutConstraint util_align_center_y_anchor(QWidget& view, double pixel) {
    return toParent(view, Attr::centerY, pixel, true);
}
LayoutConstraint util_fill_width_anchor(QWidget& view) {
    return toParent(view, Attr::width, 0, true);
}
LayoutConstraint util_fill_width_anchor(QWidget& view, bool safe_area) {
    return toParent(view, Attr::width, 0, safe_area);
}
LayoutConstraint util_fill_height_anchor(QWidget& view, bool safe_area) {
    return toParent(view, Attr::height, 0, safe_area);
}

void util_fill_superview(QWidget& view) {
    if (!view.parentWidget()) return;
    // Size comes before centre, and the two decide each axis together. With margins of 10 in a
    // parent 200 wide, the width is 180 and the centre 100, so the left edge is at 10. The handles
    // are dropped here; the widget's list keeps the constraints.
    for (Attr a : {Attr::width, Attr::height, Attr::centerX, Attr::centerY})
        toParent(view, a, 0, true);
}

LayoutConstraint util_height_anchor(QWidget& view, double pixel) {
    return size(view, Attr::height, Rel::equal, pixel);
}
LayoutConstraint util_height_anchor_less_than(QWidget& view, double pixel) {
    return size(view, Attr::height, Rel::lessThanOrEqual, pixel);
}
LayoutConstraint util_width_anchor(QWidget& view, double pixel) {
    return size(view, Attr::width, Rel::equal, pixel);
}
LayoutConstraint util_width_anchor_less_than(QWidget& view, double pixel) {
    return size(view, Attr::width, Rel::lessThanOrEqual, pixel);
}
LayoutConstraint util_width_anchor_greater_than(QWidget& view, double pixel) {
    return size(view, Attr::width, Rel::greaterThanOrEqual, pixel);
}

LayoutConstraint util_align_top_anchor_to_bottom_of_view(QWidget& view, QWidget& other,
                                                         double pixel) {
    return toOther(view, Attr::top, other, Attr::bottom, pixel);
}
LayoutConstraint util_align_top_anchor_to_top_of_view(QWidget& view, QWidget& other, double pixel) {
    return toOther(view, Attr::top, other, Attr::top, pixel);
}
LayoutConstraint util_align_bottom_anchor_to_top_of_view(QWidget& view, QWidget& other,
                                                         double pixel) {
    // Not negated, unlike the next function: a positive pixel moves the bottom below the other
    // widget's top, and a gap between them takes a negative one.
    return toOther(view, Attr::bottom, other, Attr::top, pixel);
}
LayoutConstraint util_align_bottom_anchor_to_bottom_of_view(QWidget& view, QWidget& other,
                                                            double pixel) {
    return toOther(view, Attr::bottom, other, Attr::bottom, -pixel);
}
LayoutConstraint util_align_left_anchor_to_right_of_view(QWidget& view, QWidget& other,
                                                         double pixel) {
    return toOther(view, Attr::left, other, Attr::right, pixel);
}
LayoutConstraint util_align_left_anchor_to_left_of_view(QWidget& view, QWidget& other,
                                                        double pixel) {
    return toOther(view, Attr::left, other, Attr::left, pixel);
}
LayoutConstraint util_align_right_anchor_to_right_of_view(QWidget& view, QWidget& other,
                                                          double pixel) {
    return toOther(view, Attr::right, other, Attr::right, pixel);
}
LayoutConstraint util_align_right_anchor_to_left_of_view(QWidget& view, QWidget& other,
                                                         double pixel) {
    // Negated, so a positive pixel leaves a gap: with the other's left at 80 and a pixel of 10,
    // the right edge is at 70.
    return toOther(view, Attr::right, other, Attr::left, -pixel);
}
LayoutConstraint util_align_center_x_anchor_to_center_x_of_view(QWidget& view, QWidget& other,
                                                                double pixel) {
    return toOther(view, Attr::centerX, other, Attr::centerX, pixel);
}
LayoutConstraint util_align_center_y_anchor_to_center_y_of_view(QWidget& view, QWidget& other,
                                                                double pixel) {
    return toOther(view, Attr::centerY, other, Attr::centerY, pixel);
}

std::vector<LayoutConstraint> util_align(QWidget& view, std::optional<double> top,
                                         std::optional<double> bottom, std::optional<double> left,
                                         std::optional<double> right, std::optional<double> width,
                                         std::optional<double> height,
                                         std::optional<double> center_x,
                                         std::optional<double> center_y) {
    // Done here as well as in make(), so the widget is marked even when no distance is given or it
    // has no parent.
    placeByConstraints(view);
    std::vector<LayoutConstraint> made;
    // Drops the null constraints that a missing parent causes; width and height need no parent and
    // are kept.
    auto keep = [&made](LayoutConstraint c) {
        if (c) made.push_back(std::move(c));
    };
    if (top) keep(util_align_top_anchor(view, *top, true));
    if (bottom) keep(util_align_bottom_anchor(view, *bottom, true));
    if (left) keep(util_align_left_anchor(view, *left, true));
    if (right) keep(util_align_right_anchor(view, *right, true));
    // Comes after the edges and so outranks the earliest of them: with left, right and width
    // given, right and width decide. A centre given below outranks the edges in turn, leaving
    // width and centre.
    if (width) keep(util_width_anchor(view, *width));
    if (height) keep(util_height_anchor(view, *height));
    if (center_x) keep(util_align_center_x_anchor(view, *center_x));
    if (center_y) keep(util_align_center_y_anchor(view, *center_y));
    return made;
}

}  // namespace qel
