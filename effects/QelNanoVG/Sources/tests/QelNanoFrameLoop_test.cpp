#include "QelNanoFrameLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeViewPlatform.h"
#include "HostTime.h"
#include "LogCapture.h"
#include "QelNanoLog.h"

namespace {

using qeltest::FakePlatform;

// A scene that records what each drawn frame saw and asks for frames when told to.
struct RecordingScene : QelNanoScene {
    struct Seen {
        bool down, pressed, released;
        int active;
        double meterColumnWidth;
        QelNanoFrame frame;
        bool clicked;
    };
    bool wantsFrames = false;
    int ticks = 0, attaches = 0, layouts = 0, created = 0, destroyed = 0;
    std::vector<Seen> frames;
    QelRect buttonRect{10, 10, 50, 30};

    void attach(QelNanoFrameLoop&) override { ++attaches; }
    void contextCreated(NVGcontext*, QelNanoFrameLoop&) override { ++created; }
    void contextWillBeDestroyed(NVGcontext*) override { ++destroyed; }
    void layout(QelNanoFrameLoop&, const QelNanoFrame&) override { ++layouts; }
    bool tick(QelNanoFrameLoop&) override {
        ++ticks;
        return wantsFrames;
    }
    std::vector<QelRect> damage;  // what frameDamage answers
    int frameDamage(const QelNanoFrame&, QelRect* rects, int capacity) override {
        const int n = std::min(int(damage.size()), capacity);
        for (int i = 0; i < n; ++i) rects[i] = damage[size_t(i)];
        return n;
    }
    std::vector<QelPoint> origins;  // the transform's offset each draw began with (points)
    void draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) override {
        QelNanoUI::WidgetState state;
        const bool clicked = ui.button(7, buttonRect, state);
        frames.push_back({ui.down, ui.pressed, ui.released, ui.active,
                          QelNanoFrameLoop::meterColumnWidth, frame, clicked});
        float xform[6];
        nvgCurrentTransform(vg, xform);
        origins.push_back({xform[4], xform[5]});
    }
};

struct FrameLoopTest : ::testing::Test {
    ostrel::platform::ManualHostClock clock{5'000'000'000ull};
    FakePlatform platform{clock};
    std::shared_ptr<RecordingScene> scene = std::make_shared<RecordingScene>();
    std::unique_ptr<QelNanoFrameLoop> view;

    void SetUp() override {
        clock.install();
        view = std::make_unique<QelNanoFrameLoop>(platform);
        view->setScene(scene);
    }
    void TearDown() override { view.reset(); }

    // Puts the view into a window the way a toolkit does: move, then layout.
    void showInWindow() {
        platform.window = true;
        view->didMoveToWindow();
        view->layoutSubviews();
    }
    // Shows the view and runs the clock through the 60 warm-up frames.
    void showAndWarmUp() {
        showInWindow();
        platform.ticks(60);
        ASSERT_EQ(view->warmupFrames(), 0);
    }
};

TEST(FrameRateRange, NormalAndIdleRanges) {
    struct Case {
        float rate;
        QelFrameRateRange normal, idle;
    } cases[] = {
        {120, {60, 120, 120}, {10, 30, 30}}, {60, {60, 60, 60}, {10, 30, 30}},
        {20, {20, 20, 20}, {10, 20, 20}},    {5, {5, 5, 5}, {5, 5, 5}},
        {0, {1, 1, 1}, {1, 1, 1}},           {-3, {1, 1, 1}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(QelNanoFrameLoop::frameRateRange(c.rate, false), c.normal);
        EXPECT_EQ(QelNanoFrameLoop::frameRateRange(c.rate, true), c.idle);
    }
}

TEST(FrameRateRange, TheLinkTicksAtThePreferredRateNoFasterThanTheScreen) {
    struct Case {
        const char* what;
        float rate;  // the view option's choice
        bool idle;
        int screenFps;
        double fps;  // of the link's ticks
    } cases[] = {
        {"120 on a 60 Hz screen", 120, false, 60, 60},
        {"120 on a 144 Hz screen", 120, false, 144, 120},
        {"60 on a 144 Hz screen", 60, false, 144, 60},
        {"120 on a 50 Hz screen", 120, false, 50, 50},
        {"60 on a 30 Hz screen", 60, false, 30, 30},
        {"idle on a 60 Hz screen", 120, true, 60, 30},
        {"idle on a 24 Hz screen", 120, true, 24, 24},
        {"screen rate unknown", 120, false, 0, 120},
        {"no rate", 0, false, 60, 1},
    };
    for (const auto& c : cases) {
        const double interval = QelNanoFrameLoop::linkInterval(
            QelNanoFrameLoop::frameRateRange(c.rate, c.idle), c.screenFps);
        EXPECT_NEAR(1 / interval, c.fps, 1e-9) << c.what;
    }
}

TEST_F(FrameLoopTest, AFrameRepaintsOnlyTheScenesDamageWhereTheSurfaceKeepsTheLastFrame) {
    showAndWarmUp();  // 200 x 100 points at scale 2
    scene->wantsFrames = true;
    // The first frame after showing repaints everything, whatever the scene says.
    scene->damage = {{10.25, 20, 30, 10}, {150, 0, 50, 100}};
    EXPECT_EQ(view->partialFrames(), 0);
    // Once the surface holds a frame: one pass per rectangle, outward to whole device pixels,
    // each drawn with the view's origin moved to the rectangle's corner.
    scene->frames.clear();
    scene->origins.clear();
    platform.tick();
    EXPECT_EQ(view->partialFrames(), 1);
    ASSERT_EQ(platform.regions.size(), 2u);
    EXPECT_EQ(platform.regions[0], (QelRect{20, 40, 61, 20}));
    EXPECT_EQ(platform.regions[1], (QelRect{300, 0, 100, 200}));
    // A scene's own damage has no kept image to cover it: each rectangle is cleared.
    EXPECT_EQ(platform.coveredRegions, (std::vector<bool>{false, false}));
    ASSERT_EQ(scene->frames.size(), 2u);
    EXPECT_EQ(scene->frames[0].frame.pass, 0);
    EXPECT_EQ(scene->frames[1].frame.pass, 1);
    EXPECT_EQ(scene->frames[1].frame.bounds, scene->frames[0].frame.bounds);  // the same frame
    // Each pass knows its rectangle, in points.
    EXPECT_EQ(scene->frames[0].frame.region, (QelRect{10, 20, 30.5, 10}));
    EXPECT_EQ(scene->frames[1].frame.region, (QelRect{150, 0, 50, 100}));
    ASSERT_EQ(scene->origins.size(), 2u);
    EXPECT_NEAR(scene->origins[0].x, -10, 1e-4);  // points: 10 left, 20 up
    EXPECT_NEAR(scene->origins[0].y, -20, 1e-4);
    EXPECT_NEAR(scene->origins[1].x, -150, 1e-4);

    // A press is seen by the first pass alone; the frame after input repaints everything.
    view->touchBegan({15, 25});
    scene->frames.clear();
    platform.tick();
    ASSERT_FALSE(scene->frames.empty());
    EXPECT_TRUE(scene->frames[0].pressed);
    EXPECT_EQ(scene->frames.size(), 1u) << "after input: one whole frame";
    scene->frames.clear();
    platform.tick();
    ASSERT_EQ(scene->frames.size(), 2u);
    EXPECT_FALSE(scene->frames[0].pressed);
    view->touchEnded({15, 25});
    scene->frames.clear();
    platform.tick();  // whole
    scene->frames.clear();
    platform.tick();
    ASSERT_EQ(scene->frames.size(), 2u);
    EXPECT_FALSE(scene->frames[1].released);

    // No damage, a layout, or a surface that cannot keep frames: whole frames.
    const int partial = view->partialFrames();
    scene->damage.clear();
    platform.tick();
    EXPECT_EQ(view->partialFrames(), partial);
    scene->damage = {{0, 0, 10, 10}};
    view->layoutSubviews();
    platform.tick();
    EXPECT_EQ(view->partialFrames(), partial);
    platform.keepsFrames = false;
    platform.tick();
    platform.tick();
    EXPECT_EQ(view->partialFrames(), partial);
    const int frames = view->framesRendered();
    platform.tick();
    EXPECT_EQ(view->framesRendered(), frames + 1);
    platform.keepsFrames = true;
    platform.tick();
    EXPECT_EQ(view->partialFrames(), partial + 1);
    // Rectangles outside the view are left out.
    scene->damage = {{-50, -50, 10, 10}, {0, 0, 5, 5}};
    scene->frames.clear();
    platform.tick();
    ASSERT_EQ(platform.regions.size(), 1u);
    EXPECT_EQ(scene->frames.size(), 1u);
    EXPECT_EQ(scene->frames[0].frame.pass, 0);
}

// A scene that lets the view compare frames: a background and a bar whose width it sets.
struct ComparedScene : RecordingScene {
    float bar = 20;
    bool comparesFrames() const override { return true; }
    void draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) override {
        RecordingScene::draw(vg, ui, frame);
        nvgBeginPath(vg);
        nvgRect(vg, 0, 0, float(frame.bounds.width), float(frame.bounds.height));
        nvgFillColor(vg, nvgRGBA(20, 20, 30, 255));
        nvgFill(vg);
        nvgBeginPath(vg);
        nvgRect(vg, 10, 60, bar, 10);
        nvgFillColor(vg, nvgRGBA(200, 90, 40, 255));
        nvgFill(vg);
    }
};

TEST_F(FrameLoopTest, AComparedFrameRepaintsWhatChangedOnceAndNothingWhenNothingDid) {
    auto compared = std::make_shared<ComparedScene>();
    scene = compared;
    view->setScene(scene);
    showAndWarmUp();  // 200 x 100 points at scale 2
    compared->wantsFrames = true;
    platform.tick();
    // Nothing changed: drawn once, nothing repainted, no pass shown.
    const int partial = view->partialFrames(), unchanged = view->unchangedFrames();
    compared->frames.clear();
    platform.tick();
    EXPECT_EQ(compared->frames.size(), 1u);
    EXPECT_EQ(view->unchangedFrames(), unchanged + 1);
    EXPECT_TRUE(platform.regions.empty());
    // The bar grows: one pass, the scene drawn once, round the bar's tiles alone.
    compared->bar = 60;
    compared->frames.clear();
    platform.tick();
    EXPECT_EQ(compared->frames.size(), 1u);
    EXPECT_EQ(view->partialFrames(), partial + 1);
    ASSERT_EQ(platform.regions.size(), 1u);
    const QelRect r = platform.regions[0];
    EXPECT_LE(r.minX(), 2 * 30.0);  // device pixels: where the bar's end was and is
    EXPECT_GE(r.maxX(), 2 * 70.0);
    EXPECT_LE(r.minY(), 2 * 60.0);
    EXPECT_GE(r.maxY(), 2 * 70.0);
    EXPECT_LT(r.width * r.height, 0.2 * 400 * 200);
    // Hovering changes nothing drawn: still nothing repainted.
    view->hover({100, 50});
    platform.tick();
    EXPECT_EQ(view->unchangedFrames(), unchanged + 2);
    // A layout repaints all of it.
    view->layoutSubviews();
    platform.tick();
    EXPECT_EQ(view->partialFrames(), partial + 1);
    EXPECT_EQ(view->framesRendered() > 0, true);
}

TEST_F(FrameLoopTest, WithoutAWindowNothingIsDrawnOrCreated) {
    view->setNeedsFrame();
    view->setNeedsWarmup();
    view->touchBegan({5, 5});
    view->layoutSubviews();
    EXPECT_EQ(view->framesRendered(), 0);
    EXPECT_EQ(platform.contextsCreated, 0);
    EXPECT_EQ(platform.linksCreated, 0);
    EXPECT_FALSE(view->hasVisibilityPoll());
    EXPECT_EQ(view->vg(), nullptr);
}

TEST_F(FrameLoopTest, MovingIntoAWindowStartsTheClockAndDrawsTheFirstFrame) {
    ostrel::log::LogCapture log;
    EXPECT_EQ(scene->attaches, 1);
    showInWindow();
    ASSERT_NE(platform.link, nullptr);
    EXPECT_EQ(platform.link->range, (QelFrameRateRange{60, 120, 120}));
    EXPECT_TRUE(view->isVisibleOnScreen());
    EXPECT_EQ(view->stats().screenMaximumFPS, 120);
    // The clock runs, so layout leaves the drawing to the next tick.
    EXPECT_EQ(view->framesRendered(), 0);
    platform.tick();
    EXPECT_EQ(view->framesRendered(), 1);
    EXPECT_EQ(scene->created, 1);
    EXPECT_TRUE(log.contains("first frame: 200x100 pt, display link true"));
    EXPECT_TRUE(log.contains("NanoVG context created (drawable 400x200)"));
    EXPECT_TRUE(log.contains("clock started (window): starts 1, stops 0, ticks so far 0"));
    ASSERT_EQ(scene->frames.size(), 1u);
    EXPECT_EQ(scene->frames[0].meterColumnWidth, 44);
    EXPECT_DOUBLE_EQ(scene->frames[0].frame.pixelRatio, 2);
    EXPECT_FALSE(scene->frames[0].frame.hasHinge);
    EXPECT_TRUE(scene->frames[0].frame.hingeRect.isNull());
}

TEST_F(FrameLoopTest, WarmUpForcesSixtyFramesThenAnIdleSceneDrawsNothing) {
    showInWindow();
    platform.ticks(60);
    EXPECT_EQ(view->framesRendered(), 60);
    platform.ticks(100);
    EXPECT_EQ(view->framesRendered(), 60);
}

TEST_F(FrameLoopTest, IdleSlowingStartsAtTheSixtiethIdleTickAndActivityEndsIt) {
    showAndWarmUp();
    platform.ticks(59);
    EXPECT_EQ(view->idleTicks(), 59);
    EXPECT_FALSE(view->idleSlowed());
    EXPECT_EQ(platform.link->range, (QelFrameRateRange{60, 120, 120}));
    platform.tick();  // the 60th idle tick is the first slowed one
    EXPECT_TRUE(view->idleSlowed());
    EXPECT_EQ(platform.link->range, (QelFrameRateRange{10, 30, 30}));

    // A frame pending at tick time restores the full range at once.
    scene->wantsFrames = true;
    const int before = view->framesRendered();
    platform.tick();
    EXPECT_FALSE(view->idleSlowed());
    EXPECT_EQ(view->framesRendered(), before + 1);
    EXPECT_EQ(platform.link->range, (QelFrameRateRange{60, 120, 120}));

    // So does input, even hover-free touches, without waiting for a tick.
    scene->wantsFrames = false;
    platform.ticks(60);
    ASSERT_TRUE(view->idleSlowed());
    view->touchBegan({1, 1});
    EXPECT_FALSE(view->idleSlowed());
    EXPECT_EQ(platform.link->range, (QelFrameRateRange{60, 120, 120}));
}

TEST_F(FrameLoopTest, HoverMarksAFrameButLeavesIdleSlowing) {
    showAndWarmUp();
    platform.ticks(60);
    ASSERT_TRUE(view->idleSlowed());
    view->hover({20, 20});
    EXPECT_TRUE(view->idleSlowed());
    EXPECT_TRUE(view->needsFrame());
    EXPECT_EQ(view->ui().mx, 20);
    platform.tick();  // the pending frame is drawn, which ends idle slowing
    EXPECT_FALSE(view->idleSlowed());
}

TEST_F(FrameLoopTest, PreferredFrameRateSetterAppliesTheRangeForTheIdleState) {
    // Without a link only the value is stored; the link gets it when it is created.
    view->setPreferredFrameRate(60);
    showInWindow();
    ASSERT_NE(platform.link, nullptr);
    EXPECT_EQ(platform.link->range, (QelFrameRateRange{60, 60, 60}));
    const int sets = platform.link->rangeSets;
    view->setPreferredFrameRate(60);  // the same rate leaves the link alone
    EXPECT_EQ(platform.link->rangeSets, sets);
    view->setPreferredFrameRate(0);
    EXPECT_EQ(platform.link->range, (QelFrameRateRange{1, 1, 1}));
    view->setPreferredFrameRate(120);
    EXPECT_EQ(platform.link->range, (QelFrameRateRange{60, 120, 120}));

    platform.ticks(60 + 60);
    ASSERT_TRUE(view->idleSlowed());
    view->setPreferredFrameRate(60);
    EXPECT_EQ(platform.link->range, (QelFrameRateRange{10, 30, 30}));
    view->setNeedsFrame();  // leaving idle slowing restores the normal range of the new rate
    EXPECT_EQ(platform.link->range, (QelFrameRateRange{60, 60, 60}));
}

TEST_F(FrameLoopTest, ASlowFlushSkipsExactlyOneTick) {
    showAndWarmUp();
    scene->wantsFrames = true;
    platform.flushSeconds = 0.6 / 60;  // more than half the 1/60 s refresh interval
    platform.tick();
    const int afterSlow = view->framesRendered();
    EXPECT_EQ(view->drainTicks(), 1);
    platform.flushSeconds = 0;
    platform.tick();
    EXPECT_EQ(view->framesRendered(), afterSlow);  // the drain tick draws nothing
    platform.tick();
    EXPECT_EQ(view->framesRendered(), afterSlow + 1);
    // A flush of less than half an interval drains nothing.
    platform.flushSeconds = 0.4 / 60;
    platform.tick();
    platform.tick();
    EXPECT_EQ(view->framesRendered(), afterSlow + 3);
}

TEST_F(FrameLoopTest, APressAndItsReleaseBetweenTicksAreSeenByTwoFrames) {
    showAndWarmUp();
    scene->frames.clear();
    view->touchBegan({20, 20});
    view->touchEnded({20, 20});
    EXPECT_TRUE(view->pendingRelease());
    EXPECT_TRUE(view->ui().down);
    platform.tick();
    platform.tick();
    platform.tick();
    ASSERT_EQ(scene->frames.size(), 2u);
    EXPECT_TRUE(scene->frames[0].pressed);
    EXPECT_TRUE(scene->frames[0].down);
    EXPECT_FALSE(scene->frames[0].released);
    EXPECT_EQ(scene->frames[0].active, 7);
    EXPECT_FALSE(scene->frames[1].pressed);
    EXPECT_FALSE(scene->frames[1].down);
    EXPECT_TRUE(scene->frames[1].released);
    EXPECT_TRUE(scene->frames[1].clicked);
    EXPECT_EQ(view->ui().active, 0);
    EXPECT_FALSE(view->ui().pressed || view->ui().released);
}

TEST_F(FrameLoopTest, WithoutAClockAPressAndItsReleaseAreDrawnAtOnce) {
    view->setStartsDisplayLinkWithWindow(false);
    showInWindow();
    ASSERT_EQ(platform.link, nullptr);
    scene->frames.clear();
    view->touchBegan({20, 20});  // drawn at once: the press frame
    ASSERT_EQ(scene->frames.size(), 1u);
    EXPECT_TRUE(scene->frames[0].pressed);
    view->touchEnded({20, 20});  // the press was seen, so this is a plain release
    ASSERT_EQ(scene->frames.size(), 2u);
    EXPECT_TRUE(scene->frames[1].released);
    EXPECT_TRUE(scene->frames[1].clicked);
}

TEST_F(FrameLoopTest, ReleaseDeferredWhileTheSurfaceCannotDraw) {
    view->setStartsDisplayLinkWithWindow(false);
    showInWindow();
    scene->frames.clear();
    platform.canRender = false;
    view->touchBegan({20, 20});
    view->touchEnded({20, 20});
    EXPECT_TRUE(scene->frames.empty());
    platform.canRender = true;
    view->setNeedsFrame();  // press frame, then the deferred release frame at once
    ASSERT_EQ(scene->frames.size(), 2u);
    EXPECT_TRUE(scene->frames[0].pressed && scene->frames[0].down);
    EXPECT_TRUE(scene->frames[1].released && !scene->frames[1].down);
}

TEST_F(FrameLoopTest, RefreshIntervalIsMeasuredSmoothedAndFiltered) {
    showInWindow();
    // Moving into a window and its layout leave the rate alone, so measuring starts at once.
    platform.tick(1.0 / 60, 0.2);     // 0.1 s or more: ignored
    platform.tick(1.0 / 60, 0.0005);  // 0.001 s or less: ignored
    EXPECT_EQ(view->stats().measuredTicks, 0);
    EXPECT_DOUBLE_EQ(view->stats().refreshInterval, 1.0 / 60);
    platform.tick(1.0 / 60, 0.008);  // the first accepted replaces 1/60 unsmoothed
    EXPECT_NEAR(view->stats().refreshInterval, 0.008, 1e-9);
    platform.tick(1.0 / 60, 0.018);
    EXPECT_NEAR(view->stats().refreshInterval, 0.2 * 0.018 + 0.8 * 0.008, 1e-9);
    EXPECT_EQ(view->stats().measuredTicks, 2);
}

TEST_F(FrameLoopTest, ARateChangeSuspendsMeasuringForTwoTicks) {
    showAndWarmUp();
    platform.ticks(60);  // idle-slowed: nothing measured
    ASSERT_TRUE(view->idleSlowed());
    const int measured = view->stats().measuredTicks;
    platform.tick(1.0 / 60, 0.01);
    EXPECT_EQ(view->stats().measuredTicks, measured);
    view->setNeedsFrame();  // back to the normal range: two settle ticks
    platform.tick(1.0 / 60, 0.01);
    platform.tick(1.0 / 60, 0.01);
    EXPECT_EQ(view->stats().measuredTicks, measured);
    platform.tick(1.0 / 60, 0.01);
    EXPECT_EQ(view->stats().measuredTicks, measured + 1);
}

TEST_F(FrameLoopTest, AHiddenAncestorStopsTheClockAndThePollRestartsIt) {
    ostrel::log::LogCapture log;
    showAndWarmUp();
    platform.ancestorsVisible = false;  // no notification reaches the view
    // Ticks within 0.25 s of the last evaluation keep the clock.
    int ticks = 0;
    while (platform.link && ticks < 100) {
        platform.tick();
        ++ticks;
    }
    EXPECT_EQ(platform.link, nullptr);
    EXPECT_LE(ticks, 16);  // 0.25 s at 60 ticks per second
    EXPECT_FALSE(view->isVisibleOnScreen());
    EXPECT_TRUE(log.contains("visibility: not visible (tick), bounds 200x100, window true"));
    EXPECT_TRUE(log.contains("clock stopped (tick): wanted true, window true, visible false"));
    ASSERT_NE(platform.timer, nullptr);
    EXPECT_DOUBLE_EQ(platform.timer->interval, 0.25);

    platform.firePoll();  // still hidden: nothing changes
    EXPECT_EQ(platform.link, nullptr);
    platform.ancestorsVisible = true;
    platform.firePoll();
    EXPECT_NE(platform.link, nullptr);
    EXPECT_EQ(platform.timer, nullptr);
    EXPECT_EQ(view->clockStarts(), 2);
    EXPECT_EQ(view->clockStops(), 1);
}

TEST_F(FrameLoopTest, BackgroundStopsTheClockWithoutPollingAndForegroundWarmsUp) {
    showAndWarmUp();
    int otherScene = 0;
    view->enterBackground(QelBackgroundSource::scene, &otherScene);  // another window's scene
    EXPECT_NE(platform.link, nullptr);
    EXPECT_FALSE(view->inBackground());

    view->enterBackground(QelBackgroundSource::scene, platform.windowScene());
    EXPECT_TRUE(view->inBackground());
    EXPECT_EQ(platform.link, nullptr);
    EXPECT_EQ(platform.timer, nullptr);  // no poll while in the background

    const int frames = view->framesRendered();
    view->enterForeground(QelBackgroundSource::host, nullptr);  // not a scene: applies
    EXPECT_FALSE(view->inBackground());
    EXPECT_NE(platform.link, nullptr);
    EXPECT_EQ(view->framesRendered(), frames + 1);  // drawn at once
    EXPECT_EQ(view->warmupFrames(), 60);
}

TEST_F(FrameLoopTest, LeavingTheWindowStopsTheClock) {
    showAndWarmUp();
    platform.window = false;
    view->didMoveToWindow();
    EXPECT_EQ(platform.link, nullptr);
    EXPECT_EQ(platform.timer, nullptr);
    EXPECT_FALSE(view->isVisibleOnScreen());
}

TEST_F(FrameLoopTest, WatchdogFiresOnlyForTheLatestArmingAndOnlyWithoutFrames) {
    ostrel::log::LogCapture log;
    platform.canRender = false;  // the surface never draws: the case the watchdog is for
    showInWindow();              // arms for 0.5 s
    platform.tick();             // makes the context, but the surface draws nothing
    view->armFirstFrameWatchdog(1.0);
    EXPECT_EQ(view->watchdogGeneration(), 2);
    platform.runDelayed(0.6);  // the first arming is stale
    EXPECT_FALSE(log.contains("watchdog"));
    EXPECT_EQ(scene->destroyed, 0);
    platform.runDelayed(0.5);
    EXPECT_TRUE(log.contains(
        "watchdog: no frame 1.0 s after appearing (bounds 200x100, drawable 400x200, link "
        "true, context true, failed false): renderer re-initialised"));
    EXPECT_EQ(scene->destroyed, 1);
    EXPECT_EQ(platform.contextsDeleted, 1);
    EXPECT_EQ(view->warmupFrames(), 60);
    EXPECT_TRUE(view->wantsDisplayLink());

    // With a frame drawn since the arming it does nothing.
    platform.canRender = true;
    view->armFirstFrameWatchdog(0.5);
    platform.tick();
    ASSERT_GT(view->framesRendered(), 0);
    const int deleted = platform.contextsDeleted;
    platform.runDelayed(0.5);
    EXPECT_EQ(platform.contextsDeleted, deleted);
}

TEST_F(FrameLoopTest, AFailedContextIsNotRetriedUntilTheNextWindow) {
    ostrel::log::LogCapture log;
    platform.contextFails = true;
    showInWindow();
    platform.ticks(5);
    EXPECT_TRUE(view->vgFailed());
    int failures = 0;
    for (const auto& l : log.lines())
        if (l.message == "nvgCreateGL3 returned NULL") ++failures;
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(view->framesRendered(), 0);
    EXPECT_TRUE(view->needsFrame());

    platform.contextFails = false;
    platform.window = false;
    view->didMoveToWindow();
    platform.window = true;
    view->didMoveToWindow();
    EXPECT_FALSE(view->vgFailed());
    platform.tick();
    EXPECT_EQ(view->framesRendered(), 1);
}

TEST_F(FrameLoopTest, RenderScaleIsClampedWhenSizingTheDrawable) {
    struct Case {
        double renderScale;
        QelSize drawable;
        double pixelRatio;
    } cases[] = {
        {0.1, {100, 50}, 0.5}, {0.5, {200, 100}, 1}, {1, {400, 200}, 2}, {3, {400, 200}, 2}};
    platform.window = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderScale);
        view->setRenderScale(c.renderScale);
        view->layoutSubviews();
        EXPECT_EQ(view->drawableSize().width, c.drawable.width);
        EXPECT_EQ(view->drawableSize().height, c.drawable.height);
        EXPECT_DOUBLE_EQ(view->frameInfo().pixelRatio, c.pixelRatio);
    }
}

TEST_F(FrameLoopTest, SettingTheSceneAttachesItAndAsksForLayoutAndAFrame) {
    EXPECT_EQ(scene->attaches, 1);
    EXPECT_EQ(platform.layoutRequests, 1);
    view->setNeedsFrameFlag(false);
    view->setScene(nullptr);  // no scene: still a layout and a frame request
    EXPECT_EQ(platform.layoutRequests, 2);
    EXPECT_TRUE(view->needsFrame());
    EXPECT_EQ(view->scene(), nullptr);
    view->setScene(scene);
    EXPECT_EQ(scene->attaches, 2);
    EXPECT_EQ(view->scene(), scene);
}

TEST_F(FrameLoopTest, SceneGoneMeansNoFramesButTheClockRuns) {
    showAndWarmUp();
    scene.reset();
    view->setNeedsFrame();
    platform.ticks(3);
    EXPECT_NE(platform.link, nullptr);
    EXPECT_EQ(view->framesRendered(), 60);
}

TEST_F(FrameLoopTest, TeardownReleasesTheContextThroughTheScene) {
    showAndWarmUp();
    view->teardown();
    EXPECT_EQ(scene->destroyed, 1);
    EXPECT_EQ(platform.contextsDeleted, 1);
    EXPECT_EQ(platform.link, nullptr);
    view->teardown();
    EXPECT_EQ(platform.contextsDeleted, 1);
}

TEST_F(FrameLoopTest, SignpostsMarkThePhasesOfATickAndItsFrame) {
    showInWindow();
    struct Span {
        std::string name;
        uint64_t begin, end;
    };
    std::vector<Span> spans;
    qel::setSignpostObserver(
        [](void* c, const char* name, uint64_t b, uint64_t e) {
            static_cast<std::vector<Span>*>(c)->push_back({name, b, e});
        },
        &spans);
    platform.flushSeconds = 0.002;
    platform.tick();
    qel::setSignpostObserver(nullptr, nullptr);
    std::vector<std::string> names;
    for (const auto& s : spans) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"tick", "beginFrame", "encode", "flush", "draw"}));
    ASSERT_EQ(spans.size(), 5u);
    EXPECT_EQ(spans[3].end - spans[3].begin, 2'000'000u);  // the flush took 2 ms on the clock
    EXPECT_LE(spans[4].begin, spans[1].begin);             // draw encloses the frame's phases
    EXPECT_GE(spans[4].end, spans[3].end);
    spans.clear();
    platform.tick();  // no observer, tracing off: nothing is recorded
    EXPECT_TRUE(spans.empty());
}

TEST_F(FrameLoopTest, WeakTargetInvalidatesTheLinkOnceTheViewIsGone) {
    showInWindow();
    ASSERT_NE(platform.link, nullptr);
    // Keep a link the loop no longer owns, as a toolkit's run loop might.
    auto tick = platform.link->tick;
    view.reset();
    qeltest::FakeLink orphan(&platform, tick);
    tick(orphan, {0, 1.0 / 60});
    EXPECT_TRUE(orphan.invalidated);
}

}  // namespace
