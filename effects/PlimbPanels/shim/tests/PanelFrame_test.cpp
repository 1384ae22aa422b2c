// The panel frame: its scale table, the pointer between body and dock, the menu choice of the
// next draw, the long press, title and header, and the design state it sets.
#include "PanelFrame.h"

#include <gtest/gtest.h>

#include <cmath>

#include "PanelHarness.h"

using namespace ostrel::app::panels;
using kit_test::Harness;
using kit_test::knob;
using ostrel::testing::NvgDrawRecord;

namespace {

// The tests draw a panel frame by frame through the harness, with a body lambda that copies values
// out of the context or registers widgets, dock knobs and menu anchors. Checks then read what the
// body captured, what the panel and its dock hold after the draw, and the calls kept by the
// recorder. The held widget, a swallowed press and a pending menu choice live in the panel between
// draws, so the order of frames within a test matters. The theme values are globals that a draw
// sets again, with or without host callbacks.
TEST(PanelFrameScale, HeldBetween118And22) {
    // The expected scale is the smaller of w/designW and h/designH, held to 1.18..2.2. For 1700 x
    // 840 over 720 x 420 the ratios are 2.36 and 2.0, so the height decides.
    struct Case {
        float designW, designH, w, h, scale;
    } cases[] = {
        {640, 400, 640, 400, 1.18f},    // the limiter at its design size
        {640, 400, 320, 200, 1.18f},    // never below 1.18
        {720, 420, 1440, 840, 2.0f},    // twice the design size
        {720, 420, 2160, 1260, 2.2f},   // three times: still 2.2
        {720, 420, 1700, 840, 2.0f},    // the tighter axis decides
        {0, 420, 800, 600, 1.18f},      // no design size: no division by zero
        {720, -1, 800, 600, 1.18f},
    };
    for (const Case& c : cases) {
        Harness h(c.w, c.h);
        h.panel.designWidth = c.designW;
        h.panel.designHeight = c.designH;
        h.panel.body = [](PanelContext&) {};
        // The layout size and the theme's ratio are results of a draw, so a frame must run before
        // they are read; scaleFor takes the view size as arguments.
        h.frame();
        EXPECT_FLOAT_EQ(h.panel.scaleFor(c.w, c.h), c.scale) << c.w << "x" << c.h;
        // The body lays out in view size divided by scale: the 320 x 200 view gives about 271 x
        // 169 units, not the 640 x 400 of the design.
        EXPECT_NEAR(h.panel.layoutWidth, c.w / c.scale, 1e-3f);
        EXPECT_NEAR(h.panel.layoutHeight, c.h / c.scale, 1e-3f);
        EXPECT_NEAR(theme::gDesignPerPt, 1 / c.scale, 1e-6f);
    }
}

// recordBodySize is a plain function without captures, so it can hand the size to the test only
// through globals.
float gBodyW = 0, gBodyH = 0;
void recordBodySize(float w, float h) {
    gBodyW = w;
    gBodyH = h;
}

TEST(PanelFrameContext, TheBodySeesItsLayoutPointerAndHost) {
    Harness h(640, 400);
    h.panel.designWidth = 640;
    h.panel.designHeight = 400;
    h.panel.headerOffset = 36;
    h.panel.setBodySize = &recordBodySize;
    // Keeps the values past the end of the draw, when the body's context is no longer at hand; the
    // second frame below overwrites them.
    PanelContext seen;
    h.panel.body = [&](PanelContext& ctx) {
        seen.width = ctx.width;
        seen.bottom = ctx.bottom;
        seen.scale = ctx.scale;
        seen.pointerX = ctx.pointerX;
        seen.pointerY = ctx.pointerY;
        seen.hover = ctx.hover;
        seen.live = ctx.live;
        seen.sampleRate = ctx.sampleRate;
        seen.pixelRatio = ctx.pixelRatio;
        seen.splitView = ctx.splitView;
        seen.headerHeight = ctx.headerHeight;
        seen.callbacks = ctx.callbacks;
        seen.dockPaged = ctx.dockPaged;
        seen.time = ctx.time;
    };
    ostrel::platform::ManualHostClock clock;
    clock.install();
    // The body must see this as 5.0 seconds, so the host clock counts nanoseconds.
    clock.set(5'000'000'000ull);
    h.cb.splitView = 1;
    // Zero for the sample rate or the pixel ratio means the host gave none; the body then gets
    // 48000 and 2 and need not guard against zero.
    h.cb.sampleRate = 0;
    h.cb.pixelRatio = 0;
    h.frame(kit_test::hover(118, 59));
    EXPECT_NEAR(gBodyW, 640 / 1.18f, 1e-3f);  // about 542 x 339
    EXPECT_NEAR(gBodyH, 400 / 1.18f, 1e-3f);
    EXPECT_NEAR(seen.width, 542.37f, 0.01f);
    // The bottom is measured from the same origin as the pointer, so it includes the header
    // offset: 36 + 400 / 1.18 = 374.98.
    EXPECT_NEAR(seen.bottom, 36 + 338.98f, 0.01f);
    // View points become layout units by division: 118 / 1.18 = 100 and 59 / 1.18 = 50. The header
    // offset is then added to y alone, giving 86.
    EXPECT_NEAR(seen.pointerX, 100, 1e-4f);
    EXPECT_NEAR(seen.pointerY, 50 + 36, 1e-4f);
    EXPECT_TRUE(seen.hover && seen.live && seen.splitView && seen.dockPaged);
    EXPECT_EQ(seen.sampleRate, 48000);
    EXPECT_EQ(seen.pixelRatio, 2);
    EXPECT_NEAR(seen.headerHeight, 48 / 1.18f, 1e-3f);  // no title: 48 points
    EXPECT_DOUBLE_EQ(seen.time, 5.0);
    // The pointer lies left of the view and the callbacks are null in the same draw. The body must
    // cope with a null callbacks pointer, while the header height still comes out as for an empty
    // title.
    h.frame(kit_test::hover(-1, 10), false);
    EXPECT_FALSE(seen.hover);
    EXPECT_EQ(seen.callbacks, nullptr);
    EXPECT_NEAR(seen.headerHeight, 48 / 1.18f, 1e-3f);
}

TEST(PanelFrameContext, HeaderHeightByViewSize) {
    // The sizes sit on both sides of the limits: one point less width than 420 drops the header
    // from 122 to 76, and one less height than 120 drops it to 48. An empty title takes 48 even at
    // 800 x 600.
    struct Case {
        const char* title;
        float w, h, header;
    } cases[] = {
        {"T", 420, 240, 122}, {"T", 419, 240, 76}, {"T", 300, 120, 76}, {"T", 300, 119, 48}, {"", 800, 600, 48},
    };
    for (const Case& c : cases) {
        Harness h(c.w, c.h);
        float header = 0;
        // The context gives the header in layout units; multiplying by the scale returns it to
        // view points, the unit of the table.
        h.panel.body = [&](PanelContext& ctx) { header = ctx.headerHeight * ctx.scale; };
        h.cb.title = c.title;
        h.frame();
        EXPECT_NEAR(header, c.header, 1e-3f) << c.w << "x" << c.h;
    }
}

TEST(PanelFrameDrawing, BackgroundBodyTitleTagline) {
    Harness h(720, 420);
    h.cb.title = "OSTREL";
    h.cb.tagline = "tagline";
    h.panel.body = [](PanelContext& ctx) {
        nvgBeginPath(ctx.vg);
        nvgRect(ctx.vg, 10, 10, 100, 100);
        nvgFillColor(ctx.vg, nvgRGBA(255, 0, 0, 255));
        nvgFill(ctx.vg);
    };
    h.frame();
    const auto fills = h.rec.ofKind(NvgDrawRecord::Fill);
    ASSERT_GE(fills.size(), 2u);
    EXPECT_FLOAT_EQ(fills[0].bounds.w, 720);  // background first, the whole view
    // The harness passes 10, 20, 30 as the background colour, so a blue of 30/255 identifies this
    // fill.
    EXPECT_NEAR(fills[0].innerColor.b, 30 / 255.f, 1e-6f);
    EXPECT_FLOAT_EQ(fills[1].innerColor.r, 1);  // the body, scaled and clipped
    EXPECT_TRUE(fills[1].scissor.active);
    // The view equals the design size, yet the lower limit of the scale still applies, so 100
    // units become 118 points.
    EXPECT_NEAR(fills[1].bounds.w, 100 * 1.18f, 0.5f);
    const NvgDrawRecord* title = h.rec.findText("OSTREL");
    ASSERT_NE(title, nullptr);
    EXPECT_FLOAT_EQ(title->textX, 20);
    EXPECT_FLOAT_EQ(title->textY, 14);
    EXPECT_NEAR(title->innerColor.a, 0.3f, 1e-6f);
    const NvgDrawRecord* tagline = h.rec.findText("tagline");
    ASSERT_NE(tagline, nullptr);
    EXPECT_FLOAT_EQ(tagline->textX, 22);
    EXPECT_FLOAT_EQ(tagline->textY, 60);
    EXPECT_FLOAT_EQ(h.panel.dock.titleBottom, 84);

    // At this size the title moves in to x = 10, the tagline is left out, and the dock is told of
    // a title that ends at 38 instead of 84.
    Harness small(300, 150);
    small.cb.title = "OSTREL";
    small.cb.tagline = "tagline";
    small.panel.body = [](PanelContext&) {};
    small.frame();
    ASSERT_NE(small.rec.findText("OSTREL"), nullptr);
    EXPECT_FLOAT_EQ(small.rec.findText("OSTREL")->textX, 10);
    EXPECT_EQ(small.rec.findText("tagline"), nullptr);
    EXPECT_FLOAT_EQ(small.panel.dock.titleBottom, 38);
}

// The body's view of the pointer, frame by frame.
struct PointerLog {
    // The input as the body gets it, after the frame has decided whether the dock or the body owns
    // the pointer.
    std::vector<KMPanelInput> frames;
    // Filled once per draw together with frames, so the same index means the same draw in both.
    std::vector<PanelContext::Interaction> button;
};

struct PointerFixture : ::testing::Test {
    Harness h{700, 500};
    PointerLog log;
    void SetUp() override {
        h.panel.body = [this](PanelContext& ctx) {
            log.frames.push_back(ctx.input);
            // A button over the whole body, so a drag from it may end over the dock.
            log.button.push_back(ctx.interact("body", {0, 0, ctx.width, ctx.bottom}));
            for (int i = 0; i < 3; ++i) ctx.dockItem(knob(ctx, "k" + std::to_string(i), "K", uint32_t(i)));
        };
        // h.cx and h.cy look cards up in dock.placed and give 0 for an unknown one, so the knobs
        // must have been drawn before a test asks where they are.
        h.frame();
        h.frame();
        // Drops the warm-up draws, so that index 0 is the first frame of the test itself.
        log = {};
    }
};

TEST_F(PointerFixture, APressOnTheDockNeverReachesTheBody) {
    const float x = h.cx("k1"), y = h.cy("k1");
    // The third argument marks a double tap, so the loop below also proves that this flag is kept
    // from the body.
    h.frame(kit_test::press(x, y, true));
    h.frame(kit_test::held(x, y - 30));
    h.frame(kit_test::release(x, y - 30));
    for (const KMPanelInput& in : log.frames) {
        EXPECT_FALSE(in.pressed || in.down || in.doubleTap || in.longPress);
        EXPECT_FALSE(in.released);  // no widget of the body held the pointer
    }
    for (const auto& b : log.button) EXPECT_FALSE(b.pressed || b.active);
    EXPECT_FALSE(h.host.edits.empty());  // the dock's knob took the drag
}

TEST_F(PointerFixture, AReleaseAfterABodyDragReachesItOverTheDock) {
    const float x = 200, y = 100;
    h.frame(kit_test::press(x, y));
    EXPECT_TRUE(log.button.back().pressed);
    EXPECT_TRUE(h.frame(kit_test::held(x, h.cy("k1"))));  // a widget holds the pointer: more frames
    // Ownership follows the press, not the position: the release lands on the middle of a knob,
    // but the body's button gets it and the dock makes no edit.
    h.frame(kit_test::release(h.cx("k1"), h.cy("k1")));
    EXPECT_TRUE(log.button.back().released);
    EXPECT_TRUE(h.panel.activeId.empty());
    EXPECT_TRUE(h.host.edits.empty());
}

TEST_F(PointerFixture, ALongPressSwallowsItsReleaseAndAFreshPressWorks) {
    h.frame(kit_test::press(200, 100));
    // A long press arrives as a flag on a held frame. It ends the widget's hold at once and sets
    // swallowPress, which lasts until the finger lifts.
    KMPanelInput longPress = kit_test::held(200, 100);
    longPress.longPress = 1;
    h.frame(longPress);
    EXPECT_TRUE(h.panel.activeId.empty());
    EXPECT_TRUE(h.panel.swallowPress);
    h.frame(kit_test::held(200, 100));
    h.frame(kit_test::release(200, 100));
    EXPECT_FALSE(h.panel.swallowPress);
    // Index 0 is the ordinary press, which the body may see. From the long press on it must see
    // neither down nor released, or the button would report a click.
    for (size_t i = 1; i < log.frames.size(); ++i) EXPECT_FALSE(log.frames[i].down || log.frames[i].released);
    for (const auto& b : log.button) EXPECT_FALSE(b.clicked);
    log = {};
    h.tap(200, 100);
    EXPECT_TRUE(log.button.back().clicked);
}

TEST(PanelFrameMenus, AChoiceIsDeliveredInTheNextDrawOnlyToItsAnchor) {
    Harness h(700, 500);
    h.panel.headerOffset = 34;
    std::vector<std::pair<std::string, int>> chosen;
    h.panel.body = [&](PanelContext& ctx) {
        ctx.menuAnchor("body.menu", {100, 50, 40, 20}, {"a", "b", "c"}, 0,
                       [&](PanelContext&, int32_t i) { chosen.push_back({"body", i}); });
        // An anchor with a null action is still listed to the host, so a choice for it can arrive
        // and must be dropped without a call.
        ctx.menuAnchor("no.action", {0, 40, 10, 10}, {"x"}, -1, nullptr);
    };
    h.frame();
    ASSERT_EQ(KMPanelMenuAnchorCount(&h.panel), 2);
    float x, y, w, hh;
    int32_t current, count;
    ASSERT_STREQ(KMPanelMenuAnchorInfo(&h.panel, 0, &x, &y, &w, &hh, &current, &count), "body.menu");
    // 700 x 500 is narrower than the design, so the scale is 1.18: x is 118 and y is 16 * 1.18 =
    // 18.88.
    const float s = h.panel.scaleFor(700, 500);
    EXPECT_FLOAT_EQ(x, 100 * s);
    EXPECT_FLOAT_EQ(y, (50 - 34) * s);  // header offset taken out
    EXPECT_FLOAT_EQ(w, 40 * s);
    EXPECT_FLOAT_EQ(hh, 20 * s);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(count, 3);

    // The action needs a PanelContext, which exists only during a draw, so the call just stores
    // the choice and the next frame delivers it.
    KMPanelMenuChoose(&h.panel, "body.menu", 2);
    EXPECT_TRUE(chosen.empty());
    h.frame();
    EXPECT_EQ(chosen, (std::vector<std::pair<std::string, int>>{{"body", 2}}));
    h.frame();
    EXPECT_EQ(chosen.size(), 1u);  // once

    KMPanelMenuChoose(&h.panel, "gone", 0);  // no anchor of that id: dropped
    h.frame();
    KMPanelMenuChoose(&h.panel, "body.menu", 3);  // not that many items
    h.frame();
    KMPanelMenuChoose(&h.panel, "no.action", 0);
    h.frame();
    EXPECT_EQ(chosen.size(), 1u);
    // -1 means that nothing is pending. A choice that could not be delivered is cleared as well,
    // so it cannot fire later when a matching anchor appears.
    EXPECT_EQ(h.panel.pendingChoiceIndex, -1);
    KMPanelMenuChoose(nullptr, "body.menu", 0);
    KMPanelMenuChoose(&h.panel, nullptr, 0);
    EXPECT_EQ(h.panel.pendingChoiceIndex, -1);
    EXPECT_EQ(KMPanelMenuAnchorCount(nullptr), 0);
    EXPECT_EQ(KMPanelMenuAnchorInfo(nullptr, 0, &x, &y, &w, &hh, &current, &count), nullptr);
}

TEST(PanelFrameDesignState, FoldsAndTheMeterColumn) {
    Harness h(700, 500);
    float meterColumn = -1;
    // Reads the global from inside the body, which proves that draw sets it before the body runs.
    h.panel.body = [&](PanelContext&) { meterColumn = theme::gMeterColumnPt; };
    h.frame();
    EXPECT_FLOAT_EQ(meterColumn, 44);  // the host reports none
    h.cb.meterColumnWidth = 40;
    h.cb.foldTop = 200;
    h.cb.foldBottom = 220;
    h.cb.foldLeft = 300;
    h.cb.foldRight = 330;
    // Calls draw directly, because h.frame leaves no room for a transform between beginFrame and
    // draw.
    h.rec.clear();
    h.rec.beginFrame(800, 600);
    nvgTranslate(h.rec.context(), 50, 10);  // the host places the panel at (50, 10)
    h.panel.draw(h.rec.context(), 700, 500, nullptr, &h.cb, nullptr, h.panel.body,
                 nvgRGBA(0, 0, 0, 255), nvgRGBA(0, 0, 0, 255));
    h.rec.endFrame();
    EXPECT_FLOAT_EQ(meterColumn, 40);
    // The theme's folds are in the coordinates of the whole surface: 200 + 10 = 210 from the top,
    // 300 + 50 = 350 from the left.
    EXPECT_FLOAT_EQ(theme::gFoldTop, 210);
    EXPECT_FLOAT_EQ(theme::gFoldBottom, 230);
    EXPECT_FLOAT_EQ(theme::gFoldLeft, 350);
    EXPECT_FLOAT_EQ(theme::gFoldRight, 380);
    EXPECT_TRUE(h.panel.dock.hasFoldX);
    EXPECT_FLOAT_EQ(h.panel.dock.foldLeft, 300);  // the dock keeps the raw band
    // Without callbacks the folds and the meter column must return to their defaults; otherwise
    // the globals would keep the last host's values.
    h.frame(kit_test::hover(0, 0), false);
    EXPECT_FLOAT_EQ(theme::gFoldTop, 0);
    EXPECT_FLOAT_EQ(theme::gFoldRight, 0);
    EXPECT_FALSE(h.panel.dock.hasFoldX);
    EXPECT_FLOAT_EQ(meterColumn, 44);
}

TEST(PanelFrameResult, AnotherFrameWhileTheBodyAsksOrAWidgetHolds) {
    Harness h(700, 500);
    bool ask = false;
    h.panel.body = [&](PanelContext& ctx) {
        // Assigned in both directions on each draw, so a request for another frame must be renewed
        // by the body.
        ctx.needsRedraw = ask;
        ctx.interact("w", {0, 0, 50, 50});
    };
    EXPECT_FALSE(h.frame());
    ask = true;
    EXPECT_TRUE(h.frame());
    ask = false;
    EXPECT_TRUE(h.frame(kit_test::press(10, 10)));
    EXPECT_TRUE(h.frame(kit_test::held(12, 12)));
    // The release clears the hold during this same draw, so no extra frame is requested.
    EXPECT_FALSE(h.frame(kit_test::release(12, 12)));
    EXPECT_TRUE(h.panel.activeId.empty());
}

}  // namespace
