// The view on a real (headless) X server: first frame, framebuffer colours, idle cost, clock
// stops and a click through Qt's own mouse events.
#include "QelNanoVGView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "LogCapture.h"
#include "QelNanoEscapeView.h"
#include "QtTestApp.h"
#include "QtWaitFor.h"

namespace {

QApplication& app() { return ostrel::testing::qtTestApp<QApplication>(); }

using ostrel::testing::qtWaitFor;

// Three colour fields and a button over the red one.
struct DemoScene : QelNanoScene {
    bool animate = false;
    int clicks = 0;
    struct Seen {
        bool pressed, released;
    };
    std::vector<Seen> frames;

    bool tick(QelNanoFrameLoop&) override { return animate; }
    void draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) override {
        frames.push_back({ui.pressed, ui.released});
        auto rect = [&](float x, float y, float w, float h, NVGcolor c) {
            nvgBeginPath(vg);
            nvgRect(vg, x, y, w, h);
            nvgFillColor(vg, c);
            nvgFill(vg);
        };
        rect(0, 0, float(frame.bounds.width), float(frame.bounds.height),
             nvgRGBA(30, 90, 160, 255));
        rect(20, 20, 80, 60, nvgRGBA(220, 30, 30, 255));
        rect(200, 100, 80, 60, nvgRGBA(40, 200, 60, 255));
        QelNanoUI::WidgetState state;
        if (ui.button(1, {20, 20, 80, 60}, state)) ++clicks;
    }
};

struct ViewTest : ::testing::Test {
    std::unique_ptr<QWidget> window;
    QWidget* container = nullptr;
    QelNanoVGView* view = nullptr;
    std::shared_ptr<DemoScene> scene = std::make_shared<DemoScene>();

    void SetUp() override {
        app();
        window = std::make_unique<QWidget>();
        window->resize(320, 200);
        container = new QWidget(window.get());
        container->setGeometry(0, 0, 320, 200);
        view = new QelNanoVGView(container);
        view->setGeometry(0, 0, 320, 200);
        view->setScene(scene);
    }
    void TearDown() override { window.reset(); }

    void showAndWaitForFirstFrame() {
        window->show();
        ASSERT_TRUE(qtWaitFor([&] { return view->loop().firstFrameDrawn(); }, 5000));
    }
};

bool near(QRgb p, int r, int g, int b) {
    return std::abs(qRed(p) - r) <= 3 && std::abs(qGreen(p) - g) <= 3 &&
           std::abs(qBlue(p) - b) <= 3;
}

TEST_F(ViewTest, DemoSceneLogsItsFirstFrameAndTheFramebufferShowsItsColours) {
    ostrel::log::LogCapture log;
    showAndWaitForFirstFrame();
    EXPECT_TRUE(log.contains("first frame: 320x200 pt, display link"));
    EXPECT_TRUE(log.contains("NanoVG context created"));
    ASSERT_TRUE(qtWaitFor([&] { return view->loop().hasDisplayLink(); }, 2000));

    const QImage image = view->grabFramebuffer();
    ASSERT_FALSE(image.isNull());
    const double s = image.width() / 320.0;
    auto at = [&](int x, int y) { return image.pixel(int(x * s), int(y * s)); };
    EXPECT_TRUE(near(at(60, 50), 220, 30, 30)) << std::hex << at(60, 50);
    EXPECT_TRUE(near(at(240, 130), 40, 200, 60)) << std::hex << at(240, 130);
    EXPECT_TRUE(near(at(10, 190), 30, 90, 160)) << std::hex << at(10, 190);
    EXPECT_TRUE(near(at(150, 60), 30, 90, 160)) << std::hex << at(150, 60);
}

TEST_F(ViewTest, AnIdleSceneCostsNoFramesAndTheClockRunsAtTheIdleRate) {
    showAndWaitForFirstFrame();
    // 60 warm-up frames, then 60 idle ticks before the clock slows down.
    ASSERT_TRUE(qtWaitFor([&] { return view->idleSlowed(); }, 5000));
    const int frames = view->loop().framesRendered();
    const long paints = view->paintCount();
    const long wakeups = view->linkWakeups();
    QElapsedTimer t;
    t.start();
    QTest::qWait(2000);
    const double seconds = t.elapsed() / 1000.0;
    const double wakeupsPerSecond = (view->linkWakeups() - wakeups) / seconds;
    EXPECT_EQ(view->loop().framesRendered(), frames);
    EXPECT_EQ(view->paintCount(), paints);
    // The idle range prefers 30 per second; the clock keeps running, well below the full rate.
    EXPECT_GT(wakeupsPerSecond, 15);
    EXPECT_LT(wakeupsPerSecond, 34);
    std::printf("idle: %.1f wake-ups/s, %d frames in %.2f s\n", wakeupsPerSecond,
                view->loop().framesRendered() - frames, seconds);

    // Asking for frames restores the full rate at once.
    scene->animate = true;
    view->setNeedsFrame();
    EXPECT_FALSE(view->idleSlowed());
    const int before = view->loop().framesRendered();
    QTest::qWait(500);
    const double fps = (view->loop().framesRendered() - before) / 0.5;
    std::printf("animating: %.1f frames/s\n", fps);
    EXPECT_GT(fps, 31);  // above the idle cap of 30
}

TEST_F(ViewTest, AnAnimatingSceneIsDrawnNoFasterThanTheScreenRefreshes) {
    showAndWaitForFirstFrame();
    ASSERT_TRUE(qtWaitFor([&] { return view->loop().hasDisplayLink(); }, 2000));
    const double screenRate = view->screen()->refreshRate();
    ASSERT_GT(screenRate, 1);
    ASSERT_EQ(view->preferredFrameRate(), 120);  // the view option's higher choice
    scene->animate = true;
    view->setNeedsFrame();
    QTest::qWait(300);
    const long wakeups = view->linkWakeups();
    QElapsedTimer t;
    t.start();
    QTest::qWait(2000);
    const double perSecond = (view->linkWakeups() - wakeups) / (t.elapsed() / 1000.0);
    std::printf("screen %.1f Hz: %.1f ticks/s\n", screenRate, perSecond);
    EXPECT_LT(perSecond, std::min(120.0, screenRate) * 1.1);
}

// A square that moves right a step each frame over a gradient, saying where it was and is. It
// carries a concave chevron and an overlapping zigzag stroke, which nanovg draws through the
// stencil: what one region's drawing leaves in the stencil would show in the next.
struct MovingSquareScene : QelNanoScene {
    int step = 0, drawnStep = -1;
    bool partial = true;
    QelRect square(int at) const { return {10.0 + 7 * at, 30, 40, 40}; }
    bool tick(QelNanoFrameLoop&) override { return false; }
    int frameDamage(const QelNanoFrame&, QelRect* rects, int) override {
        if (!partial || drawnStep < 0) return 0;
        rects[0] = square(drawnStep);
        rects[1] = square(step);
        return 2;
    }
    void draw(NVGcontext* vg, QelNanoUI&, const QelNanoFrame& frame) override {
        nvgBeginPath(vg);
        nvgRect(vg, 0, 0, float(frame.bounds.width), float(frame.bounds.height));
        nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, float(frame.bounds.width), 0,
                                           nvgRGBA(20, 40, 90, 255), nvgRGBA(200, 120, 40, 255)));
        nvgFill(vg);
        const QelRect r = square(step);
        nvgBeginPath(vg);
        nvgRoundedRect(vg, float(r.x), float(r.y), float(r.width), float(r.height), 6);
        nvgFillColor(vg, nvgRGBA(240, 240, 250, 200));
        nvgFill(vg);
        const float x = float(r.x), y = float(r.y);
        nvgBeginPath(vg);  // the chevron, below the centre
        nvgMoveTo(vg, x + 4, y + 26);
        nvgLineTo(vg, x + 20, y + 31);
        nvgLineTo(vg, x + 36, y + 26);
        nvgLineTo(vg, x + 36, y + 37);
        nvgLineTo(vg, x + 20, y + 34);
        nvgLineTo(vg, x + 4, y + 37);
        nvgClosePath(vg);
        nvgFillColor(vg, nvgRGBA(30, 160, 90, 220));
        nvgFill(vg);
        nvgBeginPath(vg);  // the zigzag, above it, crossing itself
        nvgMoveTo(vg, x + 4, y + 4);
        nvgLineTo(vg, x + 30, y + 12);
        nvgLineTo(vg, x + 10, y + 12);
        nvgLineTo(vg, x + 36, y + 4);
        nvgStrokeColor(vg, nvgRGBA(200, 40, 160, 180));
        nvgStrokeWidth(vg, 2.5f);
        nvgLineJoin(vg, NVG_ROUND);  // a mitre at these angles would reach out of the square
        nvgStroke(vg);
        if (frame.pass == 0) drawnStep = step;
    }
};

// Moves the square one step a frame, each frame drawn before the next; false when one is not.
bool moveSquare(QelNanoVGView* view, MovingSquareScene& scene, int steps) {
    for (int k = 1; k <= steps; ++k) {
        scene.step = k;
        view->setNeedsFrame();
        const int frames = view->loop().framesRendered();
        if (!qtWaitFor([&] { return view->loop().framesRendered() > frames; }, 2000)) return false;
    }
    return true;
}

// What the widget's framebuffer holds now, without a repaint (grabFramebuffer would draw a
// fresh frame first).
QImage framebufferNow(QelNanoVGView* view) {
    view->makeCurrent();
    const int w = int(std::lround(view->width() * view->devicePixelRatioF()));
    const int h = int(std::lround(view->height() * view->devicePixelRatioF()));
    QImage image(w, h, QImage::Format_RGBA8888);
    QOpenGLFunctions* gl = view->context()->functions();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebufferObject());
    gl->glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    view->doneCurrent();
    return image.mirrored();
}

TEST_F(ViewTest, FramesThatRepaintOnlyTheirDamageShowWhatWholeFramesShow) {
    auto moving = std::make_shared<MovingSquareScene>();
    view->setScene(moving);
    showAndWaitForFirstFrame();
    ASSERT_TRUE(qtWaitFor([&] { return view->loop().warmupFrames() == 0; }, 5000));
    const int partialBefore = view->loop().partialFrames();
    ASSERT_TRUE(moveSquare(view, *moving, 12));
    EXPECT_GE(view->loop().partialFrames() - partialBefore, 10);
    const QImage kept = framebufferNow(view);
    moving->partial = false;
    view->loop().setNeedsFullFrame();
    view->setNeedsFrame();
    const QImage whole = view->grabFramebuffer();
    ASSERT_EQ(kept.size(), whole.size());
    int differing = 0;
    for (int y = 0; y < kept.height(); ++y)
        for (int x = 0; x < kept.width(); ++x) {
            const QRgb a = kept.pixel(x, y), b = whole.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                std::abs(qBlue(a) - qBlue(b)) > 2)
                ++differing;
        }
    EXPECT_EQ(differing, 0);
    // The square is where it moved to and left no trail.
    const double s = kept.width() / 320.0;
    EXPECT_GT(qRed(kept.pixel(int((10 + 7 * 12 + 20) * s), int(50 * s))), 200);
    EXPECT_LT(qRed(kept.pixel(int(30 * s), int(50 * s))), 150);
}

// The moving square again, for the view to compare frames itself.
struct ComparedSquareScene : MovingSquareScene {
    bool comparesFrames() const override { return true; }
};

// The regions the widget is painted in, as Qt hands them to it.
struct PaintRegions : QObject {
    std::vector<QRegion> seen;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) seen.push_back(static_cast<QPaintEvent*>(e)->region());
        return false;
    }
};

// What the X server shows of the view, as the user sees it, in device pixels.
QImage onScreen(QelNanoVGView* view) {
    QApplication::processEvents();
    QApplication::sync();
    const QPoint at = view->mapTo(view->window(), QPoint(0, 0));
    return view->screen()
        ->grabWindow(view->window()->winId(), at.x(), at.y(), view->width(), view->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

TEST_F(ViewTest, ComparedFramesRepaintWhatChangedAndAreNotShownWhenNothingDid) {
    auto moving = std::make_shared<ComparedSquareScene>();
    view->setScene(moving);
    showAndWaitForFirstFrame();
    ASSERT_TRUE(qtWaitFor([&] { return view->loop().warmupFrames() == 0; }, 5000));
    const int partialBefore = view->loop().partialFrames();
    PaintRegions painted;
    view->installEventFilter(&painted);
    ASSERT_TRUE(moveSquare(view, *moving, 12));
    view->removeEventFilter(&painted);
    EXPECT_GE(view->loop().partialFrames() - partialBefore, 10);
    const QImage kept = framebufferNow(view);
    // Each frame paints the window where the square was and is, not the whole view.
    ASSERT_GE(painted.seen.size(), 10u);
    for (const QRegion& r : painted.seen) {
        const QRect box = r.boundingRect();
        EXPECT_LE(box.width() * box.height(), 320 * 200 / 4) << box.x() << "," << box.y() << " "
                                                             << box.width() << "x"
                                                             << box.height();
    }
    // And the screen shows what the framebuffer holds, pixel for pixel.
    const QImage shown = onScreen(view);
    ASSERT_EQ(shown.size(), kept.size());
    int offScreen = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if ((shown.pixel(x, y) & 0xffffff) != (kept.pixel(x, y) & 0xffffff)) ++offScreen;
    EXPECT_EQ(offScreen, 0);

    // Nothing changed: the frame is drawn and compared, and the window is not painted again.
    const long paints = view->paintCount();
    const int unchanged = view->loop().unchangedFrames();
    const int frames = view->loop().framesRendered();
    view->setNeedsFrame();
    ASSERT_TRUE(qtWaitFor([&] { return view->loop().framesRendered() > frames; }, 2000));
    EXPECT_EQ(view->loop().unchangedFrames(), unchanged + 1);
    EXPECT_EQ(view->paintCount(), paints);

    view->loop().setNeedsFullFrame();
    view->setNeedsFrame();
    ASSERT_TRUE(qtWaitFor([&] { return view->loop().framesRendered() > frames + 1; }, 2000));
    const QImage whole = framebufferNow(view);
    ASSERT_EQ(kept.size(), whole.size());
    int differing = 0;
    for (int y = 0; y < kept.height(); ++y)
        for (int x = 0; x < kept.width(); ++x)
            if (kept.pixel(x, y) != whole.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
    const double s = kept.width() / 320.0;
    EXPECT_GT(qRed(kept.pixel(int((10 + 7 * 12 + 20) * s), int(50 * s))), 200);
    EXPECT_LT(qRed(kept.pixel(int(30 * s), int(50 * s))), 150);
}

TEST_F(ViewTest, HidingTheWindowOrAnAncestorStopsTheClock) {
    ostrel::log::LogCapture log;
    showAndWaitForFirstFrame();
    ASSERT_TRUE(qtWaitFor([&] { return view->loop().hasDisplayLink(); }, 2000));

    window->hide();
    ASSERT_TRUE(qtWaitFor([&] { return !view->loop().hasDisplayLink(); }, 1000));
    const long wakeups = view->linkWakeups();
    QTest::qWait(300);
    EXPECT_EQ(view->linkWakeups(), wakeups);
    window->show();
    ASSERT_TRUE(qtWaitFor([&] { return view->loop().hasDisplayLink(); }, 2000));

    // An ancestor tells the view nothing: the next tick after 0.25 s notices, the poll restarts.
    container->hide();
    ASSERT_TRUE(qtWaitFor([&] { return !view->loop().hasDisplayLink(); }, 1500));
    EXPECT_TRUE(view->loop().hasVisibilityPoll());
    container->show();
    ASSERT_TRUE(qtWaitFor([&] { return view->loop().hasDisplayLink(); }, 1500));
    EXPECT_TRUE(log.contains("clock stopped"));
}

TEST_F(ViewTest, AClickBetweenTwoTicksIsSeenAsAPressFrameAndAReleaseFrame) {
    showAndWaitForFirstFrame();
    ASSERT_TRUE(qtWaitFor([&] { return view->idleSlowed(); }, 5000));
    scene->frames.clear();
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(60, 50));  // press and release at once
    ASSERT_TRUE(qtWaitFor([&] { return scene->clicks == 1; }, 1000));
    ASSERT_GE(scene->frames.size(), 2u);
    EXPECT_TRUE(scene->frames[0].pressed);
    EXPECT_FALSE(scene->frames[0].released);
    EXPECT_TRUE(scene->frames[1].released);
    QTest::qWait(100);
    EXPECT_EQ(scene->clicks, 1);
}

TEST_F(ViewTest, EscapeInTheWindowReachesTheEscapeCallback) {
    int escapes = 0;
    auto* escape = new QelNanoEscapeView(view);
    escape->onEscape = [&] { ++escapes; };
    showAndWaitForFirstFrame();
    window->activateWindow();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
    QTest::keyClick(view, Qt::Key_Escape, Qt::ShiftModifier);  // Escape alone, no modifiers
    EXPECT_EQ(escapes, 1);
}

}  // namespace
