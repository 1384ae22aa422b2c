// The panel context: parameter gestures through a logging fake host, interaction by id, view
// options, sinks, locals, and the hit, pixel and drag utilities.
#include "PanelContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KitTestSupport.h"
#include "NvgRecorder.h"

using namespace ostrel::app::panels;
using Edit = kit_test::FakeHost::Edit;

namespace {

// The tests use 1, 2 and 3 as live addresses and 500 as the rejected one. Since defaults() gives
// 0.25 for 500 and 0 elsewhere, a read of 0.25 shows that the default hook answered.
bool publishedBelow100(uint32_t a) { return a < 100; }
float defaults(uint32_t a) { return a == 500 ? 0.25f : 0.f; }

// The context holds pointers to the members declared above it, so a test changes a callback or
// inspects a sink directly, and setting one of those pointers to null takes that service away.
struct ContextFixture : ::testing::Test {
    kit_test::FakeHost host;
    KMPanelCallbacks cb = host.callbacks();
    std::string active;
    PanelLocals locals;
    std::vector<PanelContext::MenuAnchor> anchors;
    std::vector<DockItem> items;
    ParamMetaMap metas;
    PanelContext ctx;

    void SetUp() override {
        ctx.callbacks = &cb;
        ctx.publishedHook = &publishedBelow100;
        ctx.defaultHook = &defaults;
        ctx.activeId = &active;
        ctx.locals = &locals;
        ctx.anchors = &anchors;
        ctx.dockItems = &items;
        // One design unit is two points here, so limits given in points halve in design units: the
        // 44 point hit size becomes 22 units.
        ctx.scale = 2;
        host.values = {{1, 0.5f}, {2, 10}};
    }
    // Rebuilds the whole input, so flags such as doubleTap and fine are lost at each call and must
    // be set after it. A press also counts as down.
    void pointer(float x, float y, bool pressed = false, bool released = false, bool down = false) {
        ctx.pointerX = x;
        ctx.pointerY = y;
        ctx.input = KMPanelInput{};
        ctx.input.pressed = pressed;
        ctx.input.released = released;
        ctx.input.down = down || pressed;
    }
};

// An edit reads address, value, phase, with phase 0 for begin, 1 for change and 2 for end. The
// begin carries the host's 0.5, and the end carries 0.8 because the fake host has followed the
// last nudge.
TEST_F(ContextFixture, GesturesCarryThePhasesAndTheReadBackValue) {
    ctx.beginGesture(1);
    ctx.nudge(1, 0.7f);
    ctx.nudge(1, 0.8f);
    ctx.endGesture(1);
    EXPECT_EQ(host.edits, (std::vector<Edit>{{1, 0.5f, 0}, {1, 0.7f, 1}, {1, 0.8f, 1}, {1, 0.8f, 2}}));

    // set: one complete edit whose closing phase reads the value back from the host, which may
    // hold something else than what was asked.
    host.edits.clear();
    // With followEdits off the host stays at 3 although 12 is asked for, so an end phase that
    // merely echoed the request would show 12 and fail.
    host.followEdits = false;
    host.values[2] = 3;
    ctx.set(2, 12);
    EXPECT_EQ(host.edits, (std::vector<Edit>{{2, 3, 0}, {2, 12, 1}, {2, 3, 2}}));

    host.edits.clear();
    host.followEdits = true;
    // Closes both addresses in list order without a begin in this step. Each end carries that
    // address's current host value, 0.8 left from the first gesture and 3 from the line above.
    ctx.endGestures({1, 2}, "label");
    EXPECT_EQ(host.edits, (std::vector<Edit>{{1, 0.8f, 2}, {2, 3, 2}}));
}

TEST_F(ContextFixture, RejectedAddressesNeverReachTheHost) {
    ctx.set(500, 1);
    ctx.beginGesture(500);
    ctx.nudge(500, 1);
    ctx.endGesture(500);
    ctx.nudgeNormalized(500, 1);
    EXPECT_TRUE(host.edits.empty());
    EXPECT_FLOAT_EQ(ctx.value(500), 0.25f);  // from the default hook
    EXPECT_FLOAT_EQ(ctx.value(1), 0.5f);     // from the host

    // The missing hook also blocks address 1, which was live a moment ago: its edit is dropped and
    // its value comes from the default hook, which gives 0 for it.
    ctx.publishedHook = nullptr;  // no hook: nothing is live
    ctx.set(1, 1);
    EXPECT_TRUE(host.edits.empty());
    EXPECT_FLOAT_EQ(ctx.value(1), 0);
    ctx.defaultHook = nullptr;
    EXPECT_FLOAT_EQ(ctx.value(500), 0);

    ctx.publishedHook = &publishedBelow100;
    // The address is live again, but the default hook is still null from the step above, so with
    // no value callback either the read ends at 0.
    cb.value = nullptr;
    EXPECT_FLOAT_EQ(ctx.value(1), 0);  // no value callback
    ctx.callbacks = nullptr;
    ctx.set(1, 1);
    EXPECT_TRUE(host.edits.empty());
}

TEST_F(ContextFixture, NormalizedValuesThroughTheMetadata) {
    // The range 20 to 20000 spans a factor of 1000, and 632.455 is 20 times the square root of
    // 1000, so it must normalise to 0.5. A linear mapping would give about 0.03.
    KMParamInfo row{2, "freq", "Freq", KMParamUnitHertz, 20, 20000, 1000, 0, nullptr, 1, 1};
    metas[2] = ParamMeta::from(row);
    ctx.metaMap = &metas;
    host.values[2] = 632.455f;  // the geometric middle
    EXPECT_NEAR(ctx.normalized(2), 0.5f, 1e-4f);
    // A normalised nudge is a bare change: one phase 1 edit with the mapped value, here the top of
    // the range, and no begin or end around it.
    ctx.nudgeNormalized(2, 1);
    ASSERT_EQ(host.edits.size(), 1u);
    EXPECT_EQ(host.edits[0].phase, 1);
    EXPECT_FLOAT_EQ(host.edits[0].value, 20000);
    EXPECT_FALSE(ctx.meta(3).present);
    ctx.metaMap = nullptr;
    // Without a map the result is the shared none() object itself, compared by address, so the
    // returned reference stays valid.
    EXPECT_EQ(&ctx.meta(2), &ParamMeta::none());
}

// The capture is the id held in `active`, which outlives a single call. While it names one widget,
// others under the pointer may hover but cannot press, so the order of calls decides between
// overlapping rectangles.
TEST_F(ContextFixture, InteractCapturesThePointerForTheFirstId) {
    const ui::Rect a{0, 0, 10, 10}, b{20, 0, 10, 10};
    pointer(5, 5, true);
    ctx.input.doubleTap = 1;
    auto ra = ctx.interact("a", a);
    EXPECT_TRUE(ra.hovered && ra.pressed && ra.active && ra.doubleTap);
    EXPECT_EQ(active, "a");
    // Another widget under the same press while "a" holds it: hovered, not captured.
    auto rb = ctx.interact("b", {0, 0, 10, 10});
    EXPECT_TRUE(rb.hovered);
    EXPECT_FALSE(rb.pressed || rb.active);

    // The pointer has left a, yet a stays active because the capture goes by id and not by
    // position, and b gets no press from a pointer that arrives already down.
    pointer(25, 5, false, false, true);  // dragged onto b
    EXPECT_TRUE(ctx.interact("a", a).active);
    EXPECT_FALSE(ctx.interact("b", b).pressed);
    pointer(25, 5, false, true);  // released outside a
    ra = ctx.interact("a", a);
    // The release goes to the widget holding the capture wherever the pointer is, while a click
    // also needs the pointer to be inside at that moment.
    EXPECT_TRUE(ra.released);
    EXPECT_FALSE(ra.clicked);

    // Empties the capture by hand so that the next press starts from a known state.
    active.clear();
    pointer(5, 5, true);
    ctx.interact("a", a);
    pointer(5, 5, false, true);
    EXPECT_TRUE(ctx.click("a", a).clicked);
    EXPECT_FALSE(ctx.interact("a", a, false).hovered);  // disabled: all false

    // Edges: x <= px < x + w.
    active.clear();
    pointer(10, 5, true);
    EXPECT_FALSE(ctx.interact("a", a).hovered);
    pointer(0, 0, true);
    EXPECT_TRUE(ctx.interact("a", a).pressed);
}

// The minimum is 44 / 2 = 22 units and the growth is even on both sides, so the centre stays at
// 12.5 and the left edge moves from 10 to 1.5.
TEST_F(ContextFixture, HitRectsGrowTo44Points) {
    const ui::Rect r = ctx.hitRect({10, 10, 5, 5});  // 10 x 10 points at scale 2
    EXPECT_FLOAT_EQ(r.w, 22);
    EXPECT_FLOAT_EQ(r.h, 22);
    EXPECT_FLOAT_EQ(r.x + r.w / 2, 12.5f);
    EXPECT_FLOAT_EQ(r.y + r.h / 2, 12.5f);
    // Width and height are treated apart: 100 units are 200 points and stay, while 4 units are 8
    // points and grow.
    const ui::Rect big = ctx.hitRect({0, 0, 100, 4});
    EXPECT_FLOAT_EQ(big.w, 100);
    EXPECT_FLOAT_EQ(big.h, 22);
}

TEST_F(ContextFixture, ViewOptionsAndTaps) {
    cb.viewOptions[5] = -1;
    cb.viewOptions[0] = 1;
    cb.viewOptions[12] = 2;
    cb.viewOptions[3] = std::numeric_limits<float>::quiet_NaN();
    // Address 900 + i reads slot i, for slots 0 to 12. A slot of -1 or NaN counts as unset, and
    // 899 and 913 lie outside the range; all of these return the caller's fallback, here 7.
    const std::pair<int, float> cases[] = {{905, 7}, {900, 1}, {912, 2}, {903, 7}, {899, 7}, {913, 7}};
    for (const auto& [address, expected] : cases) EXPECT_FLOAT_EQ(ctx.viewOption(address, 7), expected) << address;
    EXPECT_FLOAT_EQ(ctx.viewOption(905, 1), 1);

    float l[8], r[8];
    // The return value is the number of frames delivered, 4 although there is room for 8, so a
    // caller must not read past it. The log shows the wave tap as 0 and the output tap as 1.
    EXPECT_EQ(ctx.waveTap(l, r, 8), 4);
    EXPECT_FLOAT_EQ(l[0], 1);
    EXPECT_EQ(ctx.outputTap(l, r, 8), 4);
    EXPECT_FLOAT_EQ(r[0], -2);
    EXPECT_EQ(host.taps, (std::vector<int32_t>{0, 1}));
    cb.tap = nullptr;
    EXPECT_EQ(ctx.waveTap(l, r, 8), 0);
    ctx.callbacks = nullptr;
    EXPECT_FLOAT_EQ(ctx.viewOption(900, 3), 3);
    EXPECT_EQ(ctx.outputTap(l, r, 8), 0);
}

// A group is settled in this order: the item's own name, the context's current group, the name
// filed under its key, and last an empty one.
TEST_F(ContextFixture, DockItemsTakeTheirGroupAndAnchorsAreCopied) {
    ctx.groupByKey = {{1, "FROM KEY"}};
    DockItem own;
    own.group = "OWN";
    own.key = 1;
    ctx.dockItem(own);
    DockItem keyed;
    keyed.key = 1;
    ctx.dockItem(keyed);
    // The same keyed item as before now takes CURRENT, which shows that the current group goes
    // before the name by key.
    ctx.currentGroup = "CURRENT";
    ctx.dockItem(keyed);
    ctx.currentGroup.clear();
    DockItem none;
    none.key = 2;
    ctx.dockItem(none);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].group, "OWN");
    EXPECT_EQ(items[1].group, "FROM KEY");
    EXPECT_EQ(items[2].group, "CURRENT");
    EXPECT_EQ(items[3].group, "");

    std::vector<std::string> choices{"A", "B"};
    int chosen = -1;
    ctx.menuAnchor("m", {1, 2, 3, 4}, choices, 1, [&](PanelContext&, int32_t i) { chosen = i; });
    // Clearing the caller's list proves that the anchor owns its strings. It has to, as the
    // anchors are read after the code that filed them has returned.
    choices.clear();
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0].items.size(), 2u);
    EXPECT_EQ(anchors[0].current, 1);
    anchors[0].onChoose(ctx, 1);
    EXPECT_EQ(chosen, 1);
    ctx.anchors = nullptr;
    ctx.menuAnchor("n", {}, {}, -1, nullptr);  // no list: nothing
    EXPECT_EQ(anchors.size(), 1u);
}

// Locals are found by key and type together and live in the panel's store, so a reference such as
// m stays good across contexts that share the store.
TEST_F(ContextFixture, LocalsLiveWithThePanel) {
    struct Model {
        int frames;
        float level;
    };
    Model& m = ctx.local<Model>("model");
    EXPECT_EQ(m.frames, 0);  // value-initialised
    EXPECT_EQ(m.level, 0);
    m.frames = 3;
    PanelContext next;  // the next frame's context over the same panel
    next.locals = &locals;
    EXPECT_EQ(next.local<Model>("model").frames, 3);
    EXPECT_EQ(&next.local<Model>("model"), &m);
    EXPECT_EQ(next.local<int>("model"), 0);  // another type under the key: a new object
    PanelContext bare;
    bare.local<int>("x") = 5;  // a context without a panel keeps its own
    EXPECT_EQ(bare.local<int>("x"), 5);
}

// A target must first be in reach, judged by its grown area, and then the smallest distance to its
// true shape wins. Rectangle 1 grows to x 43 to 87 and so reaches 50, but its true edge at 60 is
// 10 away.
TEST_F(ContextFixture, HitPickerTakesTheNearestTarget) {
    ctx.scale = 1;
    HitPicker pick(ctx, 50, 50);
    pick.rect(1, {60, 40, 10, 20}, 0);  // grown to 44 wide about x 65: reaches 43; distance 10
    pick.rect(2, {45, 45, 10, 10}, 0);  // inside: 0
    EXPECT_EQ(pick.best, 2);
    EXPECT_FLOAT_EQ(pick.bestDistance, 0);
    HitPicker circles(ctx, 50, 50);
    circles.circle(1, 60, 50, 5);   // 10 away, reach 22: distance 5
    circles.circle(2, 50, 75, 2);   // 25 away: out of reach
    circles.circle(3, 50, 57, 4);   // distance 3
    EXPECT_EQ(circles.best, 3);
    EXPECT_FLOAT_EQ(circles.bestDistance, 3);
    HitPicker none(ctx, 500, 500);
    // The distance passed in is a perfect 0, yet the pointer is outside the rectangle, so the
    // target is refused and best keeps its initial -1.
    none.consider(1, {0, 0, 10, 10}, 0);
    EXPECT_EQ(none.best, -1);
    ctx.scale = 0.5f;  // 22 points are 44 design units
    HitPicker wide(ctx, 0, 0);
    wide.circle(7, 40, 0, 1);
    EXPECT_EQ(wide.best, 7);
}

TEST_F(ContextFixture, PixelGridSnapsHairlines) {
    // Position 3.3 is 6.6 device pixels. An odd line width needs a pixel centre, 6.5, which is
    // 3.25 units; an even one needs a pixel edge, 7, which is 3.5 units.
    EXPECT_FLOAT_EQ(PixelGrid::snap(3.3f, 0.5f, 2, 0), 3.25f);  // one device pixel: its centre
    EXPECT_FLOAT_EQ(PixelGrid::snap(3.3f, 1, 2, 0), 3.5f);      // two pixels: an edge
    // A scale of zero leaves the value as it is, since there is no pixel size to divide by.
    EXPECT_FLOAT_EQ(PixelGrid::snap(3.3f, 1, 0, 0), 3.3f);
    ostrel::testing::NvgRecorder rec;
    rec.beginFrame(100, 100);
    nvgTranslate(rec.context(), 10, 0);
    nvgScale(rec.context(), 1.5f, 2);
    const PixelGrid grid(rec.context(), 0);  // ratio 2
    // The current transform is multiplied by the pixel ratio: 1.5 * 2 = 3 across and 2 * 2 = 4
    // down. The translation came before the scale, so it is 10 * 2 = 20, without the 1.5.
    EXPECT_FLOAT_EQ(grid.sx, 3);
    EXPECT_FLOAT_EQ(grid.sy, 4);
    EXPECT_FLOAT_EQ(grid.tx, 20);
    EXPECT_FLOAT_EQ(grid.y(1.1f, 0.25f), 1.125f);  // device 4.4 -> 4.5
    rec.endFrame();
}

TEST_F(ContextFixture, ValueDragFollowsTheAxisItStartsOn) {
    ctx.scale = 2;
    pointer(10, 100);
    ValueDrag drag;
    drag.begin(ctx, 0.5f);
    pointer(11, 99);  // under 4 points: undecided
    EXPECT_FLOAT_EQ(drag.update(ctx, 0), 0.5f);
    EXPECT_EQ(drag.mode, 0);
    pointer(13, 97);  // diagonal, no width: vertical
    // The move that settles the axis does not change the value; it becomes the new starting point.
    // The next 44 points therefore count in full, 44 / 220 = 0.2.
    EXPECT_FLOAT_EQ(drag.update(ctx, 0), 0.5f);
    EXPECT_EQ(drag.mode, 1);
    pointer(13, 97 - 22);  // 44 points up: a fifth of the range
    EXPECT_NEAR(drag.update(ctx, 0), 0.7f, 1e-5f);
    // Moves are added step by step at the rate valid at the time, so turning fine leaves the 0.7
    // already reached alone and adds 0.2 * 44 / 220 = 0.04.
    pointer(13 + 30, 97 - 22 - 22);  // 60 points aside: fine, a fifth of that
    EXPECT_NEAR(drag.update(ctx, 0), 0.74f, 1e-5f);
    ctx.input.fine = 1;
    pointer(13, 97 - 22 - 22 - 110);
    // Set after pointer(), which clears the flag. The pointer is back at its old x, so the flag
    // alone makes the drag fine: 220 points are the full range, a fifth of it is 0.2, and 0.74
    // becomes 0.94.
    ctx.input.fine = 1;
    EXPECT_NEAR(drag.update(ctx, 0), 0.94f, 1e-5f);
    pointer(13, -1000);
    EXPECT_FLOAT_EQ(drag.update(ctx, 0), 1);  // clamped

    pointer(0, 0);
    // A NaN start value would spread through every later sum, so the drag begins at 0 instead.
    drag.begin(ctx, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(drag.value, 0);
    pointer(10, 1);  // sideways with a width: horizontal
    drag.update(ctx, 100);
    EXPECT_EQ(drag.mode, 2);
    // In horizontal mode the value follows the width passed in: 25 units from the deciding point
    // at 10, over 100, make 0.25.
    pointer(35, 1);
    EXPECT_NEAR(drag.update(ctx, 100), 0.25f, 1e-5f);
}

// The smaller ratio decides, 500 / 400 = 1.25 against 1000 / 400. The panel is then 500 wide,
// which leaves 250 on either side and nothing above.
TEST(PlacePanel, FitsAndCentresAndSurvivesAnEmptyDesign) {
    const PanelPlacement p = placePanel(1000, 500, 400, 400);
    EXPECT_FLOAT_EQ(p.scale, 1.25f);
    EXPECT_FLOAT_EQ(p.x, 250);
    EXPECT_FLOAT_EQ(p.y, 0);
    // The plain ratio would be 1 / 400 = 0.0025, so this shows the lower limit of the scale.
    EXPECT_FLOAT_EQ(placePanel(1, 1, 400, 400).scale, 0.05f);
    // A zero or negative design size cannot be divided by; the scale falls back to 1 and the
    // offsets stay finite.
    for (const auto& [w, h] : {std::pair{0.f, 400.f}, {400.f, 0.f}, {-10.f, 400.f}, {400.f, -1.f}}) {
        const PanelPlacement e = placePanel(800, 600, w, h);
        EXPECT_TRUE(std::isfinite(e.scale) && std::isfinite(e.x) && std::isfinite(e.y));
        EXPECT_FLOAT_EQ(e.scale, 1);
    }
}

TEST(InsertMeter, CopiedFieldByField) {
    KMPanelMeter m{};
    m.valid = 1;
    m.inPeak[1] = 0.5f;
    m.outRms[0] = 0.25f;
    m.gainReductionDb = -3;
    m.loudness.integrated = -14;
    // Flags come over as truth values, so 2 has to read as true.
    m.hasMidSide = 2;
    m.outMidSideRms[1] = 0.1f;
    const auto c = PluginInstance::InsertMeter::from(&m);
    EXPECT_TRUE(c.valid);
    EXPECT_FLOAT_EQ(c.inPeak[1], 0.5f);
    EXPECT_FLOAT_EQ(c.outRms[0], 0.25f);
    EXPECT_FLOAT_EQ(c.gainReductionDb, -3);
    EXPECT_FLOAT_EQ(c.loudness.integrated, -14);
    EXPECT_TRUE(c.hasMidSide);
    EXPECT_FLOAT_EQ(c.outMidSideRms[1], 0.1f);
    // A null meter gives a zeroed copy marked invalid, so callers can read its fields without a
    // check of their own.
    const auto none = PluginInstance::InsertMeter::from(nullptr);
    EXPECT_FALSE(none.valid);
    EXPECT_FLOAT_EQ(none.inPeak[0], 0);
}

}  // namespace
