/*
 * Checks the view tree and its layers on plain objects, without creating an application. Trees are
 * built with addSubview, which takes over the child and returns a reference that stays usable for
 * as long as the tree does. Two helpers carry the harder checks: a subclass that counts
 * hidden-flag calls, and a function that works out where a point of the view lands on screen, so
 * that an anchor change can be compared before and after.
 */
#include "QelView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Counts the platform's calls that change the hidden flag.
class CountingView : public QelView {
public:
    int setHiddenCalls = 0;
    // The visibility functions arrive here by virtual dispatch. The call is counted before it is
    // passed on, so one that changes nothing counts too, and passing it on keeps isHidden() true
    // to the last request.
    void setHidden(bool hidden) override {
        ++setHiddenCalls;
        QelView::setHidden(hidden);
    }
};

// Where the layer puts a point of the view's bounds on screen: the anchor sits at the layer's
// position and the transform turns the view about it.
QPointF onScreen(const QelView& v, QPointF p) {
    // The anchor is a fraction of the size: (0, 1) in bounds of 100 by 40 is the point (0, 40).
    // The bounds' origin is not added, so this holds only for bounds starting at (0, 0).
    const QPointF anchor(v.bounds.width() * v.layer.anchorPoint.x(),
                         v.bounds.height() * v.layer.anchorPoint.y());
    // The translation is dropped, leaving only rotation and scale about the anchor.
    const QTransform linear(v.transform.m11(), v.transform.m12(), v.transform.m21(),
                            v.transform.m22(), 0, 0);
    return v.layer.position + linear.map(p - anchor);
}

}  // namespace

TEST(QelView, AllSubViewsIsDepthFirstPreOrderWithoutTheViewItself) {
    QelView root;
    QelView& a = root.addSubview(std::make_unique<QelView>());
    QelView& a1 = a.addSubview(std::make_unique<QelView>());
    QelView& b = root.addSubview(std::make_unique<QelView>());
    // Breadth-first order would give a, b, a1 instead.
    EXPECT_EQ(root.all_sub_views(), (std::vector<QelView*>{&a, &a1, &b}));
    EXPECT_EQ(a.all_sub_views(), (std::vector<QelView*>{&a1}));
    EXPECT_TRUE(b.all_sub_views().empty());
    EXPECT_EQ(a1.superview(), &a);
}

TEST(QelView, VisibilityFunctionsCallThePlatformOnlyForAChange) {
    struct Case {
        const char* name;
        bool hiddenBefore;
        std::function<void(QelView&)> call;
        int calls;
        bool hiddenAfter;
    };
    // The expected count is 1 exactly where the flag differs before and after; hide(false) shows
    // and show(false) hides.
    const Case cases[] = {
        {"hide_view on shown", false, [](QelView& v) { v.hide_view(); }, 1, true},
        {"hide_view on hidden", true, [](QelView& v) { v.hide_view(); }, 0, true},
        {"show_view on hidden", true, [](QelView& v) { v.show_view(); }, 1, false},
        {"show_view on shown", false, [](QelView& v) { v.show_view(); }, 0, false},
        {"hide(true) on hidden", true, [](QelView& v) { v.hide(true); }, 0, true},
        {"hide(true) on shown", false, [](QelView& v) { v.hide(true); }, 1, true},
        {"hide(false) on hidden", true, [](QelView& v) { v.hide(false); }, 1, false},
        {"show(true) on shown", false, [](QelView& v) { v.show(true); }, 0, false},
        {"show(true) on hidden", true, [](QelView& v) { v.show(true); }, 1, false},
        {"show(false) on shown", false, [](QelView& v) { v.show(false); }, 1, true},
        {"show(false) on hidden", true, [](QelView& v) { v.show(false); }, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingView v;
        // The qualified call bypasses the counting override, so the setup does not add to the
        // count.
        v.QelView::setHidden(c.hiddenBefore);
        c.call(v);
        EXPECT_EQ(v.setHiddenCalls, c.calls);
        EXPECT_EQ(v.isHidden(), c.hiddenAfter);
    }
}

TEST(QelView, RemovesLayerAnimationsOfTheWholeTree) {
    QelView root;
    QelView& a = root.addSubview(std::make_unique<QelView>());
    QelView& a1 = a.addSubview(std::make_unique<QelView>());
    for (QelView* v : {&root, &a, &a1}) v->layer.animationKeys = {"position", "opacity"};
    // Called on the middle view, so that the root shows whether the walk also went upwards.
    a.removeLayerAnimationsRecursively();
    EXPECT_EQ(root.layer.animationKeys.size(), 2u);  // only downwards
    EXPECT_TRUE(a.layer.animationKeys.empty());
    EXPECT_TRUE(a1.layer.animationKeys.empty());
}

TEST(QelView, SetAnchorPointKeepsTheViewInPlaceUnderATransform) {
    QelView v;
    v.bounds = QRectF(0, 0, 100, 40);
    v.layer.position = QPointF(200, 120);
    // Rotation with unequal scales means the position must move by the transformed anchor
    // distance; adding the plain distance would shift the view.
    v.transform = QTransform().rotate(30).scale(2, 0.5);
    // The mapping is affine, so if the corners stay put, every point between them does as well.
    const QPointF corners[] = {{0, 0}, {100, 0}, {0, 40}, {100, 40}};
    std::vector<QPointF> before;
    for (QPointF p : corners) before.push_back(onScreen(v, p));

    v.setAnchorPoint(QPointF(0, 1));
    EXPECT_EQ(v.layer.anchorPoint, QPointF(0, 1));
    for (size_t i = 0; i < 4; ++i) {
        const QPointF after = onScreen(v, corners[i]);
        EXPECT_NEAR(after.x(), before[i].x(), 1e-9);
        EXPECT_NEAR(after.y(), before[i].y(), 1e-9);
    }
}

TEST(QelView, ShadowWithCornerRadius) {
    QelView v;
    v.bounds = QRectF(5, 5, 80, 30);
    // Set beforehand so the check below proves it gets cleared; a layer clipped to its bounds
    // would cut off the shadow outside them.
    v.layer.masksToBounds = true;
    v.setShadowWithCornerRadius(12);
    EXPECT_EQ(v.layer.cornerRadius, 12);
    EXPECT_FALSE(v.layer.masksToBounds);
    EXPECT_EQ(v.layer.shadowColor, QColor(Qt::lightGray));
    EXPECT_EQ(v.layer.shadowOffset, QSizeF(1, 3));
    EXPECT_FLOAT_EQ(v.layer.shadowOpacity, 0.5f);
    ASSERT_TRUE(v.layer.shadowPath.has_value());
    // The path takes only the size, so the bounds' origin of (5, 5) becomes (0, 0).
    EXPECT_EQ(*v.layer.shadowPath, QRectF(0, 0, 80, 30));  // a plain rectangle, fixed at the call
    // A later change of size does not update the path; a caller that resizes the view has to set
    // the shadow again.
    v.bounds = QRectF(0, 0, 10, 10);
    EXPECT_EQ(*v.layer.shadowPath, QRectF(0, 0, 80, 30));
}
