// The view controller and its render view on a real (headless) X server: the renderer's
// rectangles in the view's framebuffer, continuous frames, and frames only on request.
#include "QelRenderViewController.h"
#include "QtTestApp.h"
#include "QtWaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <functional>
#include <memory>

namespace {

QApplication& app() { return ostrel::testing::qtTestApp<QApplication>(); }

using ostrel::testing::qtWaitFor;

QelRendererObjRef rect(double x, double y, double w, double h, QColor color) {
    auto o = std::make_shared<QelRendererObj>();
    o->frame = QRectF(x, y, w, h);
    o->bg_color = color;
    return o;
}

struct ViewControllerTest : ::testing::Test {
    std::unique_ptr<QelRenderViewController> controller;

    void SetUp() override {
        app();
        controller = std::make_unique<QelRenderViewController>();
        controller->resize(240, 120);
    }
    void TearDown() override { controller.reset(); }

    void show() {
        controller->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.get()));
        ASSERT_TRUE(qtWaitFor([&] { return controller->render_view()->drawCount() > 0; }, 5000));
    }
};

}  // namespace

TEST_F(ViewControllerTest, TheViewFillsTheControllerAndShowsTheRenderersRectangles) {
    controller->qel_renderer().add_object(rect(20, 10, 100, 50, QColor(Qt::red)));
    controller->qel_renderer().add_object(rect(130, 60, 90, 40, QColor(Qt::green)));
    show();
    QelRenderView* view = controller->render_view();
    EXPECT_EQ(view->geometry(), controller->rect());
    EXPECT_EQ(view->delegate(), controller.get());
    EXPECT_EQ(controller->qel_renderer().render_view(), view);
    // The size callback gave the renderer the view's size.
    EXPECT_FLOAT_EQ(controller->qel_renderer().resolution_buffer()[0], 240);
    EXPECT_FLOAT_EQ(controller->qel_renderer().resolution_buffer()[1], 120);

    const QImage image = view->grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(image.size(), QSize(240, 120) * view->devicePixelRatioF());
    EXPECT_EQ(image.pixelColor(60, 30), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(170, 80), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(200, 20), QColor(Qt::black));  // the default clear
    image.save("qelgui_view.png");
}

// The controller pins its view with QelUtility's util_fill_superview (no layout of its own):
// the view follows the controller's resizes.
TEST_F(ViewControllerTest, TheViewFollowsTheControllersResizesThroughFillSuperview) {
    show();
    EXPECT_EQ(controller->layout(), nullptr);
    controller->resize(320, 180);
    EXPECT_TRUE(qtWaitFor(
        [&] { return controller->render_view()->geometry() == controller->rect(); }, 2000))
        << "the view did not follow the resize";
    EXPECT_EQ(controller->render_view()->geometry(), QRect(0, 0, 320, 180));
}

TEST_F(ViewControllerTest, AContinuousViewKeepsDrawing) {
    show();
    QelRenderView* view = controller->render_view();
    EXPECT_FALSE(view->enableSetNeedsDisplay());
    const long before = view->drawCount();
    EXPECT_TRUE(qtWaitFor([&] { return view->drawCount() >= before + 5; }, 3000));
}

TEST_F(ViewControllerTest, AnOnRequestViewDrawsOnlyWhenAsked) {
    controller->setRenderer(std::make_unique<QelOnRequestRenderer>());
    QelRenderView* view = controller->render_view();
    EXPECT_TRUE(view->enableSetNeedsDisplay());
    show();
    // Let the repaints of showing the window settle: no frame for 200 ms.
    long settled = -1;
    for (int i = 0; i < 20 && settled != view->drawCount(); ++i) {
        settled = view->drawCount();
        QTest::qWait(200);
    }
    ASSERT_EQ(view->drawCount(), settled);
    QTest::qWait(300);
    EXPECT_EQ(view->drawCount(), settled);  // no frame unless asked

    controller->qel_renderer().add_object(rect(0, 0, 240, 120, QColor(Qt::blue)));
    view->setNeedsDisplay();
    ASSERT_TRUE(qtWaitFor([&] { return view->drawCount() > settled; }, 3000));
    EXPECT_EQ(view->grabFramebuffer().pixelColor(100, 50), QColor(Qt::blue));

    // A resize goes through updated_size, which asks for a frame by itself.
    const long beforeResize = view->drawCount();
    controller->resize(200, 100);
    ASSERT_TRUE(qtWaitFor([&] { return view->drawCount() > beforeResize; }, 3000));
    EXPECT_FLOAT_EQ(controller->qel_renderer().resolution_buffer()[0], 200);
}

TEST_F(ViewControllerTest, ATransparentViewClearsToNothing) {
    controller->qel_renderer().make_trasparent();
    QelRenderView* view = controller->render_view();
    EXPECT_FALSE(view->isOpaque());
    EXPECT_EQ(view->clearColor().alpha(), 0);
    show();
    const QImage image = view->grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
    EXPECT_EQ(image.pixelColor(10, 10).alpha(), 0);
}
