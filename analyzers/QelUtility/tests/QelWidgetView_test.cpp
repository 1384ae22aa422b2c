// The view functions on real widgets (Qt's offscreen platform): visibility that calls the toolkit
// only for a change, the descendants' order, the shadow, and the layout constraints: what each
// binds, where it puts the widget, and that the widget follows its references' resizes.
#include "QelWidgetView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

#include "QtTestApp.h"

namespace {

// Qt needs a QApplication before the first QWidget is made, so each test calls this first, either
// directly or by way of Family.
QApplication& app() { return ostrel::testing::qtTestApp<QApplication>(); }

// Counts the toolkit's visibility calls.
struct CountingWidget : QWidget {
    using QWidget::QWidget;
    int calls = 0;
    // QWidget's show(), hide() and setHidden() all go through this virtual function, so counting
    // here catches each of those routes.
    void setVisible(bool visible) override {
        ++calls;
        QWidget::setVisible(visible);
    }
};

TEST(QelWidgetView, VisibilityCallsTheToolkitOnlyForAChange) {
    app();
    QWidget parent;
    auto* v = new CountingWidget(&parent);
    v->setHidden(true);
    // The line above went through the counted function itself, so the count starts again from
    // zero.
    v->calls = 0;
    qel::hide(*v, true);
    qel::hide_view(*v);
    EXPECT_EQ(v->calls, 0) << "hiding a hidden widget";
    qel::show_view(*v);
    EXPECT_EQ(v->calls, 1);
    // isHidden() reads the widget's own flag. isVisible() would still be false here, because the
    // parent is never shown.
    EXPECT_FALSE(v->isHidden());
    qel::show(*v, true);
    qel::show_view(*v);
    EXPECT_EQ(v->calls, 1) << "showing a shown widget";
    qel::show(*v, false);
    EXPECT_TRUE(v->isHidden());
    EXPECT_EQ(v->calls, 2);
}

TEST(QelWidgetView, DescendantsAreDepthFirstInChildOrder) {
    app();
    QWidget root;
    auto* a = new QWidget(&root);
    auto* a1 = new QWidget(a);
    auto* b = new QWidget(&root);
    // Siblings come in the order they were created, and a child's whole subtree comes before the
    // next sibling.
    EXPECT_EQ(qel::all_sub_views(root), (std::vector<QWidget*>{a, a1, b}));
    EXPECT_TRUE(qel::all_sub_views(*b).empty());
}

TEST(QelWidgetView, FillSuperviewFollowsTheParentsContentsRectangle) {
    app();
    QWidget lone;
    qel::util_fill_superview(lone);  // no parent: nothing happens
    EXPECT_EQ(lone.parentWidget(), nullptr);

    QWidget parent;
    parent.resize(300, 200);
    parent.setContentsMargins(10, 20, 10, 0);
    parent.show();  // the toolkit holds a hidden widget's resize events until it is shown
    auto* v = new QWidget(&parent);
    v->setGeometry(0, 0, 5, 5);
    qel::util_fill_superview(*v);
    // The parent's 300 by 200 less its margins: 300 - 10 - 10 = 280 wide and 200 - 20 - 0 = 180
    // high, starting at (10, 20).
    EXPECT_EQ(v->geometry(), QRect(10, 20, 280, 180));
    parent.resize(500, 400);
    EXPECT_EQ(v->geometry(), QRect(10, 20, 480, 380)) << "after the parent's resize";
    parent.setContentsMargins(0, 0, 0, 0);
    EXPECT_EQ(v->geometry(), QRect(0, 0, 500, 400)) << "after a change of the margins";
    qel::util_fill_superview(*v);  // again: still one binding
    // The binding is an object owned by the widget as its child, so the number of children shows
    // that a repeated call does not pile up a second one.
    EXPECT_EQ(v->children().size(), 1u);
}

TEST(QelWidgetView, TheShadowIsLightGreyOffsetOneThreeAtHalfOpacity) {
    app();
    QWidget v;
    v.resize(100, 60);
    qel::setShadowWithCornerRadius(v, 12);
    // The cast gives null both when there is no effect and when it is of another class, so the
    // assertion has to come before the effect is used.
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(v.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->offset(), QPointF(1, 3));
    // rgb() leaves the opacity out, so the colour is compared here and the alpha separately on the
    // next line.
    EXPECT_EQ(shadow->color().rgb(), QColor(Qt::lightGray).rgb());
    EXPECT_NEAR(shadow->color().alphaF(), 0.5, 0.01);
    EXPECT_FALSE(v.mask().isEmpty());
    // With radius 12 the corner circle is centred on (12, 12). The middle of the first pixel,
    // (0.5, 0.5), is about 16.3 away from it and so falls outside.
    EXPECT_FALSE(v.mask().contains(QPoint(0, 0))) << "the corner is rounded off";
    EXPECT_TRUE(v.mask().contains(QPoint(50, 30)));
}

using Attr = qel::LayoutAttribute;
using Rel = qel::LayoutRelation;
using Kind = qel::LayoutGuide::Kind;

// A shown parent whose safe area (inside its margins) differs from its whole rectangle, with the
// widget under test and a sibling to bind it to.
struct Family {
    Family() {
        parent.resize(300, 200);
        // The safe area is 300 - 10 - 30 = 260 wide and 200 - 20 - 40 = 140 high. The unequal
        // margins make a mix-up of sides, or of safe area and whole rectangle, show in the
        // results.
        parent.setContentsMargins(10, 20, 30, 40);  // safe area (10, 20) to (270, 160)
        parent.show();  // the toolkit holds a hidden widget's resize events until it is shown
        view = new QWidget(&parent);
        view->setGeometry(5, 5, 20, 16);
        other = new QWidget(&parent);
        // Right and bottom are counted as origin plus size, 50 + 40 and 60 + 30. QRect::right()
        // and QRect::bottom() would give 89, one less, and must not be mixed into these sums.
        other->setGeometry(50, 60, 40, 30);  // right and bottom 90, centre (70, 75)
        // Shown, as on screen: the toolkit holds a hidden widget's move and resize events, and
        // the widgets bound to it would wait for them.
        view->show();
        other->show();
    }
    // Members are initialised in the order they are declared, so this one has to stay above
    // parent.
    QApplication& application = app();  // before the first widget
    QWidget parent;
    // Plain pointers, because the parent deletes its child widgets when the Family goes.
    QWidget* view;
    QWidget* other;
};

TEST(QelWidgetLayout, EachFunctionBindsOneEdgeWithItsSignAndPlacesTheWidget) {
    // What the constraint refers to: the parent's safe area, the parent's whole rectangle, the
    // other widget, or nothing for a fixed size.
    enum Target { guide, superview, sibling, none };
    struct Case {
        const char* name;
        // Receives the widget under test and its sibling; rows that bind to the parent or to a
        // fixed size ignore the second one.
        std::function<qel::LayoutConstraint(QWidget&, QWidget&)> call;
        Attr first;
        Rel relation;
        Target target;
        // Only compared when there is a second item; for a fixed size it is a filler.
        Attr second;
        // The distance passed in, with the sign the constraint stores. Bottom and right edges
        // bound to the parent turn 10 into -10, which moves the widget inwards. Against a sibling
        // the sign depends on the function: "bottom to bottom of" and "right to left of" negate
        // it, while "bottom to top of" and "right to right of" keep it positive.
        double constant;
        // A position constraint moves the widget and keeps its size; a size constraint keeps its
        // top left corner.
        QRect geometry;  // from (5, 5, 20, 16)
    };
    using C = qel::LayoutConstraint;
    using W = QWidget;
    // Worked from the safe area (10, 20) to (270, 160): "bottom safe" puts the bottom at 160 - 10
    // = 150, so y is 150 - 16 = 134. "centre x" puts the centre at 140 + 10 = 150, so x is 150 -
    // 10 = 140. "bottom to top of" puts the bottom at 60 + 10 = 70, so y is 54 and the widget
    // reaches below the sibling's top. An inequality acts only when it is broken: at most 10 cuts
    // the height of 16, at most 30 leaves it.
    const Case cases[] = {
        {"top safe",
         [](W& v, W&) { return qel::util_align_top_anchor(v, 10, true); },
         Attr::top,
         Rel::equal,
         guide,
         Attr::top,
         10,
         {5, 30, 20, 16}},
        {"top plain",
         [](W& v, W&) { return qel::util_align_top_anchor(v, 10, false); },
         Attr::top,
         Rel::equal,
         superview,
         Attr::top,
         10,
         {5, 10, 20, 16}},
        {"left safe",
         [](W& v, W&) { return qel::util_align_left_anchor(v, 10, true); },
         Attr::left,
         Rel::equal,
         guide,
         Attr::left,
         10,
         {20, 5, 20, 16}},
        {"left plain",
         [](W& v, W&) { return qel::util_align_left_anchor(v, 10, false); },
         Attr::left,
         Rel::equal,
         superview,
         Attr::left,
         10,
         {10, 5, 20, 16}},
        {"bottom safe",
         [](W& v, W&) { return qel::util_align_bottom_anchor(v, 10, true); },
         Attr::bottom,
         Rel::equal,
         guide,
         Attr::bottom,
         -10,
         {5, 134, 20, 16}},
        {"bottom plain",
         [](W& v, W&) { return qel::util_align_bottom_anchor(v, 10, false); },
         Attr::bottom,
         Rel::equal,
         superview,
         Attr::bottom,
         -10,
         {5, 174, 20, 16}},
        {"right safe",
         [](W& v, W&) { return qel::util_align_right_anchor(v, 10, true); },
         Attr::right,
         Rel::equal,
         guide,
         Attr::right,
         -10,
         {240, 5, 20, 16}},
        {"right plain",
         [](W& v, W&) { return qel::util_align_right_anchor(v, 10, false); },
         Attr::right,
         Rel::equal,
         superview,
         Attr::right,
         -10,
         {270, 5, 20, 16}},
        {"centre x",
         [](W& v, W&) { return qel::util_align_center_x_anchor(v, 10); },
         Attr::centerX,
         Rel::equal,
         guide,
         Attr::centerX,
         10,
         {140, 5, 20, 16}},
        {"centre y",
         [](W& v, W&) { return qel::util_align_center_y_anchor(v, 10); },
         Attr::centerY,
         Rel::equal,
         guide,
         Attr::centerY,
         10,
         {5, 92, 20, 16}},
        {"fill width",
         [](W& v, W&) { return qel::util_fill_width_anchor(v); },
         Attr::width,
         Rel::equal,
         guide,
         Attr::width,
         0,
         {5, 5, 260, 16}},
        {"fill width plain",
         [](W& v, W&) { return qel::util_fill_width_anchor(v, false); },
         Attr::width,
         Rel::equal,
         superview,
         Attr::width,
         0,
         {5, 5, 300, 16}},
        {"fill height safe",
         [](W& v, W&) { return qel::util_fill_height_anchor(v, true); },
         Attr::height,
         Rel::equal,
         guide,
         Attr::height,
         0,
         {5, 5, 20, 140}},
        {"height",
         [](W& v, W&) { return qel::util_height_anchor(v, 10); },
         Attr::height,
         Rel::equal,
         none,
         Attr::height,
         10,
         {5, 5, 20, 10}},
        {"height <=",
         [](W& v, W&) { return qel::util_height_anchor_less_than(v, 10); },
         Attr::height,
         Rel::lessThanOrEqual,
         none,
         Attr::height,
         10,
         {5, 5, 20, 10}},
        {"height <= larger",
         [](W& v, W&) { return qel::util_height_anchor_less_than(v, 30); },
         Attr::height,
         Rel::lessThanOrEqual,
         none,
         Attr::height,
         30,
         {5, 5, 20, 16}},
        {"width",
         [](W& v, W&) { return qel::util_width_anchor(v, 10); },
         Attr::width,
         Rel::equal,
         none,
         Attr::width,
         10,
         {5, 5, 10, 16}},
        {"width <=",
         [](W& v, W&) { return qel::util_width_anchor_less_than(v, 10); },
         Attr::width,
         Rel::lessThanOrEqual,
         none,
         Attr::width,
         10,
         {5, 5, 10, 16}},
        {"width >=",
         [](W& v, W&) { return qel::util_width_anchor_greater_than(v, 40); },
         Attr::width,
         Rel::greaterThanOrEqual,
         none,
         Attr::width,
         40,
         {5, 5, 40, 16}},
        {"top to bottom of",
         [](W& v, W& o) { return qel::util_align_top_anchor_to_bottom_of_view(v, o, 10); },
         Attr::top,
         Rel::equal,
         sibling,
         Attr::bottom,
         10,
         {5, 100, 20, 16}},
        {"top to top of",
         [](W& v, W& o) { return qel::util_align_top_anchor_to_top_of_view(v, o, 10); },
         Attr::top,
         Rel::equal,
         sibling,
         Attr::top,
         10,
         {5, 70, 20, 16}},
        {"bottom to top of",
         [](W& v, W& o) { return qel::util_align_bottom_anchor_to_top_of_view(v, o, 10); },
         Attr::bottom,
         Rel::equal,
         sibling,
         Attr::top,
         10,
         {5, 54, 20, 16}},
        {"bottom to bottom of",
         [](W& v, W& o) { return qel::util_align_bottom_anchor_to_bottom_of_view(v, o, 10); },
         Attr::bottom,
         Rel::equal,
         sibling,
         Attr::bottom,
         -10,
         {5, 64, 20, 16}},
        {"left to right of",
         [](W& v, W& o) { return qel::util_align_left_anchor_to_right_of_view(v, o, 10); },
         Attr::left,
         Rel::equal,
         sibling,
         Attr::right,
         10,
         {100, 5, 20, 16}},
        {"left to left of",
         [](W& v, W& o) { return qel::util_align_left_anchor_to_left_of_view(v, o, 10); },
         Attr::left,
         Rel::equal,
         sibling,
         Attr::left,
         10,
         {60, 5, 20, 16}},
        {"right to right of",
         [](W& v, W& o) { return qel::util_align_right_anchor_to_right_of_view(v, o, 10); },
         Attr::right,
         Rel::equal,
         sibling,
         Attr::right,
         10,
         {80, 5, 20, 16}},
        {"right to left of",
         [](W& v, W& o) { return qel::util_align_right_anchor_to_left_of_view(v, o, 10); },
         Attr::right,
         Rel::equal,
         sibling,
         Attr::left,
         -10,
         {20, 5, 20, 16}},
        {"centre x of",
         [](W& v, W& o) { return qel::util_align_center_x_anchor_to_center_x_of_view(v, o, 10); },
         Attr::centerX,
         Rel::equal,
         sibling,
         Attr::centerX,
         10,
         {70, 5, 20, 16}},
        {"centre y of",
         [](W& v, W& o) { return qel::util_align_center_y_anchor_to_center_y_of_view(v, o, 10); },
         Attr::centerY,
         Rel::equal,
         sibling,
         Attr::centerY,
         10,
         {5, 77, 20, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new family for each row, because every expected rectangle starts from the widget at
        // (5, 5, 20, 16) with no earlier constraint on it.
        Family f;
        const C made = c.call(*f.view, *f.other);
        ASSERT_TRUE(made);
        EXPECT_TRUE(made.isActive());
        EXPECT_EQ(made.firstItem(), f.view);
        EXPECT_EQ(made.firstAttribute(), c.first);
        EXPECT_EQ(made.relation(), c.relation);
        // The guide and the whole rectangle both report the parent as second item; only
        // secondGuide() below tells the two apart.
        QWidget* want = c.target == sibling ? f.other : c.target == none ? nullptr : &f.parent;
        EXPECT_EQ(made.secondItem(), want);
        EXPECT_EQ(made.secondGuide(),
                  c.target == guide ? std::optional(Kind::safeArea) : std::nullopt);
        if (want) {
            EXPECT_EQ(made.secondAttribute(), c.second);
        }
        EXPECT_EQ(made.constant(), c.constant);
        // Read straight after the call with no event loop in between, so the constraint must place
        // the widget at once.
        EXPECT_EQ(f.view->geometry(), c.geometry);
        EXPECT_FALSE(qel::translatesAutoresizingMaskIntoConstraints(*f.view));
        EXPECT_TRUE(qel::translatesAutoresizingMaskIntoConstraints(*f.other))
            << "never the other widget";
        // The sibling serves only as a reference and must not be moved or resized.
        EXPECT_EQ(f.other->geometry(), QRect(50, 60, 40, 30));
    }
}

TEST(QelWidgetLayout, WithoutAParentTheBoundFunctionsMakeAndChangeNothing) {
    app();
    QWidget v;
    v.setGeometry(1, 2, 30, 40);
    // Without a parent the returned constraint tests false, so a caller can check the result
    // before using it.
    EXPECT_FALSE(qel::util_align_top_anchor(v, 10, true));
    EXPECT_FALSE(qel::util_align_bottom_anchor(v, 10, false));
    EXPECT_FALSE(qel::util_align_center_x_anchor(v, 10));
    EXPECT_FALSE(qel::util_fill_width_anchor(v));
    EXPECT_FALSE(qel::util_fill_height_anchor(v, true));
    qel::util_fill_superview(v);
    EXPECT_FALSE(qel::safe_layout(v).has_value());
    EXPECT_TRUE(v.children().isEmpty()) << "no constraint kept";
    EXPECT_EQ(v.geometry(), QRect(1, 2, 30, 40));
    EXPECT_TRUE(qel::translatesAutoresizingMaskIntoConstraints(v));

    // util_align marks the widget anyway and keeps the size constraints it could make.
    const auto made = qel::util_align(v, 5.0, {}, {}, {}, 50.0, 0.0);
    EXPECT_FALSE(qel::translatesAutoresizingMaskIntoConstraints(v));
    // The top distance of 5 needs a parent and is dropped, which leaves only width and height. The
    // result can thus be shorter than the number of distances passed, and an index into it does
    // not stand for a fixed argument.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].firstAttribute(), Attr::width);
    EXPECT_EQ(made[0].constant(), 50);
    EXPECT_EQ(made[1].firstAttribute(), Attr::height);
    EXPECT_EQ(made[1].constant(), 0) << "a distance of 0 is present";
    EXPECT_EQ(v.size(), QSize(50, 0));

    QWidget bare;
    // With no distances at all the widget is not marked either, unlike the call above.
    EXPECT_TRUE(qel::util_align(bare).empty());
    EXPECT_FALSE(qel::translatesAutoresizingMaskIntoConstraints(bare));
}

TEST(QelWidgetLayout, UtilAlignMakesItsConstraintsInArgumentOrder) {
    Family f;
    // Eight different values, so that any two swapped arguments would show.
    const auto made = qel::util_align(*f.view, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0);
    ASSERT_EQ(made.size(), 8u);
    const Attr order[] = {Attr::top,   Attr::bottom, Attr::left,    Attr::right,
                          Attr::width, Attr::height, Attr::centerX, Attr::centerY};
    // Only bottom and right, the second and fourth, are negated.
    const double constants[] = {1, -2, 3, -4, 5, 6, 7, 8};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(made[i].firstAttribute(), order[i]) << i;
        EXPECT_EQ(made[i].constant(), constants[i]) << i;
        // All are active although they cannot all be met: left at 10 + 3 = 13 and right at 270 - 4
        // = 266 need a width of 253, not 5. For that reason the geometry is not checked here.
        EXPECT_TRUE(made[i].isActive()) << i;
    }
}

TEST(QelWidgetLayout, InAScrollAreaTheScrolledContentIsTheReference) {
    app();
    QScrollArea area;
    area.resize(200, 150);
    // Made without a parent, since setWidget() takes ownership and places it inside the scroll
    // area.
    auto* content = new QWidget;
    // QScrollArea keeps this size, larger than its own, because its widgetResizable property is
    // off by default.
    content->resize(300, 1000);
    content->setContentsMargins(7, 7, 7, 7);  // the content guide is the whole content
    area.setWidget(content);
    area.show();
    auto* v = new QWidget(content);
    v->setGeometry(0, 0, 50, 50);

    const auto made = qel::util_align(*v, 8.0, 8.0);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].secondItem(), content);
    EXPECT_EQ(made[0].secondGuide(), Kind::content);
    EXPECT_EQ(made[0].constant(), 8);
    EXPECT_EQ(made[1].secondItem(), content);
    EXPECT_EQ(made[1].constant(), -8);
    // Top and bottom together stretch the widget from 8 to 1000 - 8 = 992, a height of 984.
    // Margins of 7 play no part, and the unbound x and width stay as they were.
    EXPECT_EQ(v->geometry(), QRect(0, 8, 50, 984));
    content->resize(300, 500);
    EXPECT_EQ(v->geometry(), QRect(0, 8, 50, 484)) << "after the content's resize";

    const auto guide = qel::safe_layout(*v);
    ASSERT_TRUE(guide.has_value());
    EXPECT_EQ(guide->owner, content);
    EXPECT_EQ(guide->kind, Kind::content);
    // The guide was asked for after the resize, so it gives the new height of 500, again without
    // the margins.
    EXPECT_EQ(guide->rect(), QRect(0, 0, 300, 500));
}

TEST(QelWidgetLayout, TheWidgetFollowsItsParentAndSiblingUntilDeactivated) {
    Family f;
    auto* layout = new QVBoxLayout(&f.parent);
    layout->addWidget(f.view);
    const auto edges = qel::util_align(*f.view, 10.0, 10.0, 10.0, 10.0);
    // Were the widget still in the layout, the layout would set its geometry again and override
    // the constraints.
    EXPECT_EQ(layout->indexOf(f.view), -1) << "the parent's layout no longer places it";
    const auto below = qel::util_align_top_anchor_to_bottom_of_view(*f.other, *f.view, 0);
    // The safe area pulled in by 10 on each side: (20, 30) to (260, 150). The sibling's top then
    // sits on that bottom edge, at 150.
    EXPECT_EQ(f.view->geometry(), QRect(20, 30, 240, 120));
    EXPECT_EQ(f.other->y(), 150);

    f.parent.resize(400, 300);
    EXPECT_EQ(f.view->geometry(), QRect(20, 30, 340, 220)) << "after the parent's resize";
    // The change travels along a chain: the parent's resize resizes the view, and that in turn
    // moves the sibling to the view's new bottom, 30 + 220 = 250.
    EXPECT_EQ(f.other->y(), 250) << "after the sibling's resize";
    f.parent.setContentsMargins(0, 0, 0, 0);
    EXPECT_EQ(f.view->geometry(), QRect(10, 10, 380, 280)) << "after a change of the safe area";

    // Each c is a copy, yet deactivating it also ends the constraint that edges refers to, as the
    // next check shows.
    for (auto c : edges) c.deactivate();
    EXPECT_FALSE(edges[0].isActive());
    f.parent.resize(500, 400);
    // Deactivating leaves the widget where it was last placed; it does not bring back an earlier
    // geometry.
    EXPECT_EQ(f.view->geometry(), QRect(10, 10, 380, 280)) << "no longer bound";
}

TEST(QelWidgetLayout, TwoWidgetsBoundToEachOtherSettleWithoutRecursing) {
    Family f;
    qel::util_align_top_anchor_to_bottom_of_view(*f.other, *f.view, 4);
    // With heights of 16 and 30, the first asks for other 20 below the view's top and the second
    // for the view 34 below other's top. Together they would need 54 to equal 0, so each placement
    // breaks the other constraint and could trigger it again without end.
    qel::util_align_top_anchor_to_bottom_of_view(*f.view, *f.other, 4);  // cannot all hold
    f.parent.resize(310, 210);  // both are applied again; returning at all is the point
    const bool otherHolds = f.other->y() == f.view->y() + f.view->height() + 4;
    const bool viewHolds = f.view->y() == f.other->y() + f.other->height() + 4;
    // Which of the two holds depends on the one applied last, so the test accepts either.
    EXPECT_TRUE(otherHolds || viewHolds) << "one of the two holds";
}

}  // namespace
