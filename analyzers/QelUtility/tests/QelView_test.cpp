#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "QelView.h"

using Attr = QelLayoutAttribute;
using Rel = QelLayoutRelation;

namespace {

// Counts the platform's calls that change the hidden flag.
class CountingView : public QelView {
public:
    int setHiddenCalls = 0;
    void setHidden(bool hidden) override {
        ++setHiddenCalls;
        QelView::setHidden(hidden);
    }
};

// A superview with one child: the child is the view under test.
struct Family {
    explicit Family(std::unique_ptr<QelView> parent = std::make_unique<QelView>())
        : superview(std::move(parent)), view(superview->addSubview(std::make_unique<QelView>())),
          other(superview->addSubview(std::make_unique<QelView>())) {}
    std::unique_ptr<QelView> superview;
    QelView& view;
    QelView& other;
};

// Where the layer puts a point of the view's bounds on screen: the anchor sits at the layer's
// position and the transform turns the view about it.
QPointF onScreen(const QelView& v, QPointF p) {
    const QPointF anchor(v.bounds.width() * v.layer.anchorPoint.x(),
                         v.bounds.height() * v.layer.anchorPoint.y());
    const QTransform linear(v.transform.m11(), v.transform.m12(), v.transform.m21(), v.transform.m22(), 0, 0);
    return v.layer.position + linear.map(p - anchor);
}

}  // namespace

TEST(QelView, AllSubViewsIsDepthFirstPreOrderWithoutTheViewItself) {
    QelView root;
    QelView& a = root.addSubview(std::make_unique<QelView>());
    QelView& a1 = a.addSubview(std::make_unique<QelView>());
    QelView& b = root.addSubview(std::make_unique<QelView>());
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
    a.removeLayerAnimationsRecursively();
    EXPECT_EQ(root.layer.animationKeys.size(), 2u);  // only downwards
    EXPECT_TRUE(a.layer.animationKeys.empty());
    EXPECT_TRUE(a1.layer.animationKeys.empty());
}

TEST(QelView, SetAnchorPointKeepsTheViewInPlaceUnderATransform) {
    QelView v;
    v.bounds = QRectF(0, 0, 100, 40);
    v.layer.position = QPointF(200, 120);
    v.transform = QTransform().rotate(30).scale(2, 0.5);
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
    v.layer.masksToBounds = true;
    v.setShadowWithCornerRadius(12);
    EXPECT_EQ(v.layer.cornerRadius, 12);
    EXPECT_FALSE(v.layer.masksToBounds);
    EXPECT_EQ(v.layer.shadowColor, QColor(Qt::lightGray));
    EXPECT_EQ(v.layer.shadowOffset, QSizeF(1, 3));
    EXPECT_FLOAT_EQ(v.layer.shadowOpacity, 0.5f);
    ASSERT_TRUE(v.layer.shadowPath.has_value());
    EXPECT_EQ(*v.layer.shadowPath, QRectF(0, 0, 80, 30));  // a plain rectangle, fixed at the call
    v.bounds = QRectF(0, 0, 10, 10);
    EXPECT_EQ(*v.layer.shadowPath, QRectF(0, 0, 80, 30));
}

TEST(QelViewLayout, EachFunctionMakesOneActiveConstraintWithItsSign) {
    enum Target { guide, superview, other, none };
    struct Case {
        const char* name;
        std::function<QelLayoutConstraintRef(QelView&, QelView&)> call;
        Attr first;
        Rel relation;
        Target target;
        Attr second;
        double constant;
    };
    const double p = 10;
    const Case cases[] = {
        {"top safe", [=](QelView& v, QelView&) { return v.util_align_top_anchor(p, true); }, Attr::top, Rel::equal, guide, Attr::top, +p},
        {"top plain", [=](QelView& v, QelView&) { return v.util_align_top_anchor(p, false); }, Attr::top, Rel::equal, superview, Attr::top, +p},
        {"left safe", [=](QelView& v, QelView&) { return v.util_align_left_anchor(p, true); }, Attr::left, Rel::equal, guide, Attr::left, +p},
        {"left plain", [=](QelView& v, QelView&) { return v.util_align_left_anchor(p, false); }, Attr::left, Rel::equal, superview, Attr::left, +p},
        {"bottom safe", [=](QelView& v, QelView&) { return v.util_align_bottom_anchor(p, true); }, Attr::bottom, Rel::equal, guide, Attr::bottom, -p},
        {"bottom plain", [=](QelView& v, QelView&) { return v.util_align_bottom_anchor(p, false); }, Attr::bottom, Rel::equal, superview, Attr::bottom, -p},
        {"right safe", [=](QelView& v, QelView&) { return v.util_align_right_anchor(p, true); }, Attr::right, Rel::equal, guide, Attr::right, -p},
        {"right plain", [=](QelView& v, QelView&) { return v.util_align_right_anchor(p, false); }, Attr::right, Rel::equal, superview, Attr::right, -p},
        {"centre x", [=](QelView& v, QelView&) { return v.util_align_center_x_anchor(p); }, Attr::centerX, Rel::equal, guide, Attr::centerX, +p},
        {"centre y", [=](QelView& v, QelView&) { return v.util_align_center_y_anchor(p); }, Attr::centerY, Rel::equal, guide, Attr::centerY, +p},
        {"fill width", [](QelView& v, QelView&) { return v.util_fill_width_anchor(); }, Attr::width, Rel::equal, guide, Attr::width, 0},
        {"fill width plain", [](QelView& v, QelView&) { return v.util_fill_width_anchor(false); }, Attr::width, Rel::equal, superview, Attr::width, 0},
        {"fill height safe", [](QelView& v, QelView&) { return v.util_fill_height_anchor(true); }, Attr::height, Rel::equal, guide, Attr::height, 0},
        {"height", [=](QelView& v, QelView&) { return v.util_height_anchor(p); }, Attr::height, Rel::equal, none, Attr::height, p},
        {"height <=", [=](QelView& v, QelView&) { return v.util_height_anchor_less_than(p); }, Attr::height, Rel::lessThanOrEqual, none, Attr::height, p},
        {"width", [=](QelView& v, QelView&) { return v.util_width_anchor(p); }, Attr::width, Rel::equal, none, Attr::width, p},
        {"width <=", [=](QelView& v, QelView&) { return v.util_width_anchor_less_than(p); }, Attr::width, Rel::lessThanOrEqual, none, Attr::width, p},
        {"width >=", [=](QelView& v, QelView&) { return v.util_width_anchor_greater_than(p); }, Attr::width, Rel::greaterThanOrEqual, none, Attr::width, p},
        {"top to bottom of", [=](QelView& v, QelView& o) { return v.util_align_top_anchor_to_bottom_of_view(o, p); }, Attr::top, Rel::equal, other, Attr::bottom, +p},
        {"top to top of", [=](QelView& v, QelView& o) { return v.util_align_top_anchor_to_top_of_view(o, p); }, Attr::top, Rel::equal, other, Attr::top, +p},
        {"bottom to top of", [=](QelView& v, QelView& o) { return v.util_align_bottom_anchor_to_top_of_view(o, p); }, Attr::bottom, Rel::equal, other, Attr::top, +p},
        {"bottom to bottom of", [=](QelView& v, QelView& o) { return v.util_align_bottom_anchor_to_bottom_of_view(o, p); }, Attr::bottom, Rel::equal, other, Attr::bottom, -p},
        {"left to right of", [=](QelView& v, QelView& o) { return v.util_align_left_anchor_to_right_of_view(o, p); }, Attr::left, Rel::equal, other, Attr::right, +p},
        {"left to left of", [=](QelView& v, QelView& o) { return v.util_align_left_anchor_to_left_of_view(o, p); }, Attr::left, Rel::equal, other, Attr::left, +p},
        {"right to right of", [=](QelView& v, QelView& o) { return v.util_align_right_anchor_to_right_of_view(o, p); }, Attr::right, Rel::equal, other, Attr::right, +p},
        {"right to left of", [=](QelView& v, QelView& o) { return v.util_align_right_anchor_to_left_of_view(o, p); }, Attr::right, Rel::equal, other, Attr::left, -p},
        {"centre x of", [=](QelView& v, QelView& o) { return v.util_align_center_x_anchor_to_center_x_of_view(o, p); }, Attr::centerX, Rel::equal, other, Attr::centerX, +p},
        {"centre y of", [=](QelView& v, QelView& o) { return v.util_align_center_y_anchor_to_center_y_of_view(o, p); }, Attr::centerY, Rel::equal, other, Attr::centerY, +p},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Family f;
        const QelLayoutConstraintRef made = c.call(f.view, f.other);
        ASSERT_TRUE(made);
        EXPECT_TRUE(made->active);
        ASSERT_EQ(f.view.constraints().size(), 1u);
        EXPECT_EQ(f.view.constraints()[0], made);
        EXPECT_EQ(made->firstItem, &f.view);
        EXPECT_EQ(made->firstAttribute, c.first);
        EXPECT_EQ(made->relation, c.relation);
        const QelLayoutItem* want = nullptr;
        if (c.target == guide) want = &f.superview->safeAreaLayoutGuide();
        if (c.target == superview) want = f.superview.get();
        if (c.target == other) want = &f.other;
        EXPECT_EQ(made->secondItem, want);
        if (want) {
            EXPECT_EQ(made->secondAttribute, c.second);
        }
        EXPECT_EQ(made->constant, c.constant);
        EXPECT_FALSE(f.view.translatesAutoresizingMaskIntoConstraints);
        EXPECT_TRUE(f.other.translatesAutoresizingMaskIntoConstraints);  // never the other view
    }
}

TEST(QelViewLayout, WithoutASuperviewTheBoundFunctionsMakeAndChangeNothing) {
    QelView v;
    EXPECT_FALSE(v.util_align_top_anchor(10, true));
    EXPECT_FALSE(v.util_align_bottom_anchor(10, false));
    EXPECT_FALSE(v.util_align_center_x_anchor(10));
    EXPECT_FALSE(v.util_fill_width_anchor());
    EXPECT_FALSE(v.util_fill_height_anchor(true));
    v.util_fill_superview();
    EXPECT_EQ(v.safe_layout(), nullptr);
    EXPECT_TRUE(v.constraints().empty());
    EXPECT_TRUE(v.translatesAutoresizingMaskIntoConstraints);

    // util_align switches translation off anyway and keeps the size constraints it could make.
    const auto made = v.util_align(5.0, {}, {}, {}, 40.0, 0.0);
    EXPECT_FALSE(v.translatesAutoresizingMaskIntoConstraints);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->firstAttribute, Attr::width);
    EXPECT_EQ(made[0]->constant, 40);
    EXPECT_EQ(made[1]->firstAttribute, Attr::height);
    EXPECT_EQ(made[1]->constant, 0);  // a distance of 0 is present
}

TEST(QelViewLayout, FillSuperviewMakesFourConstraintsToTheReferenceGuide) {
    Family f;
    f.view.util_fill_superview();
    const auto& c = f.view.constraints();
    ASSERT_EQ(c.size(), 4u);
    const Attr want[] = {Attr::width, Attr::height, Attr::centerX, Attr::centerY};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c[i]->firstAttribute, want[i]);
        EXPECT_EQ(c[i]->secondAttribute, want[i]);
        EXPECT_EQ(c[i]->secondItem, &f.superview->safeAreaLayoutGuide());
        EXPECT_EQ(c[i]->constant, 0);
        EXPECT_TRUE(c[i]->active);
    }
    EXPECT_EQ(f.view.safe_layout(), &f.superview->safeAreaLayoutGuide());
}

TEST(QelViewLayout, InAScrollViewTheContentLayoutGuideIsTheReference) {
    Family f(std::make_unique<QelScrollView>());
    const auto made = f.view.util_align(8.0, 8.0);
    ASSERT_EQ(made.size(), 2u);
    const QelLayoutGuide* content = f.superview->contentLayoutGuide();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->kind(), QelLayoutGuide::Kind::content);
    EXPECT_EQ(made[0]->firstAttribute, Attr::top);
    EXPECT_EQ(made[0]->secondItem, content);
    EXPECT_EQ(made[0]->constant, 8);
    EXPECT_EQ(made[1]->firstAttribute, Attr::bottom);
    EXPECT_EQ(made[1]->secondItem, content);
    EXPECT_EQ(made[1]->constant, -8);
    EXPECT_EQ(f.view.safe_layout(), content);
}

TEST(QelViewLayout, UtilAlignGoesInArgumentOrderThroughTheOverridableFunctions) {
    // A subclass that pins its top elsewhere changes what util_align does.
    class Pinned : public QelView {
    public:
        QelLayoutConstraintRef util_align_top_anchor(double pixel, bool safe_area) override {
            return util_height_anchor(pixel * 100);
        }
    };
    auto parent = std::make_unique<QelView>();
    auto& v = static_cast<Pinned&>(parent->addSubview(std::make_unique<Pinned>()));
    const auto made = v.util_align(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0);
    ASSERT_EQ(made.size(), 8u);
    EXPECT_EQ(made[0]->firstAttribute, Attr::height);  // the override's
    EXPECT_EQ(made[0]->constant, 100);
    const Attr order[] = {Attr::bottom, Attr::left, Attr::right, Attr::width, Attr::height, Attr::centerX, Attr::centerY};
    const double constants[] = {-2, 3, -4, 5, 6, 7, 8};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(made[i + 1]->firstAttribute, order[i]) << i;
        EXPECT_EQ(made[i + 1]->constant, constants[i]) << i;
    }
    EXPECT_EQ(v.constraints().size(), 8u);

    QelView bare;
    EXPECT_TRUE(bare.util_align().empty());
    EXPECT_FALSE(bare.translatesAutoresizingMaskIntoConstraints);
}
