// The view functions on real widgets (Qt's offscreen platform): visibility that calls the toolkit
// only for a change, the descendants' order, a widget kept over its parent's contents rectangle
// through resizes, and the shadow.
#include "QelWidgetView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QWidget>

#include "QtTestApp.h"

namespace {

QApplication& app() { return ostrel::testing::qtTestApp<QApplication>(); }

// Counts the toolkit's visibility calls.
struct CountingWidget : QWidget {
    using QWidget::QWidget;
    int calls = 0;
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
    v->calls = 0;
    qel::hide(*v, true);
    qel::hide_view(*v);
    EXPECT_EQ(v->calls, 0) << "hiding a hidden widget";
    qel::show_view(*v);
    EXPECT_EQ(v->calls, 1);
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
    EXPECT_EQ(v->geometry(), QRect(10, 20, 280, 180));
    parent.resize(500, 400);
    EXPECT_EQ(v->geometry(), QRect(10, 20, 480, 380)) << "after the parent's resize";
    parent.setContentsMargins(0, 0, 0, 0);
    EXPECT_EQ(v->geometry(), QRect(0, 0, 500, 400)) << "after a change of the margins";
    qel::util_fill_superview(*v);  // again: still one binding
    EXPECT_EQ(v->children().size(), 1u);
}

TEST(QelWidgetView, TheShadowIsLightGreyOffsetOneThreeAtHalfOpacity) {
    app();
    QWidget v;
    v.resize(100, 60);
    qel::setShadowWithCornerRadius(v, 12);
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(v.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->offset(), QPointF(1, 3));
    EXPECT_EQ(shadow->color().rgb(), QColor(Qt::lightGray).rgb());
    EXPECT_NEAR(shadow->color().alphaF(), 0.5, 0.01);
    EXPECT_FALSE(v.mask().isEmpty());
    EXPECT_FALSE(v.mask().contains(QPoint(0, 0))) << "the corner is rounded off";
    EXPECT_TRUE(v.mask().contains(QPoint(50, 30)));
}

}  // namespace
