// The limiter panel on the recording back end: its host and layout, the dock's cards, the
// gestures of the ceiling knob and the gain strip, the meter column's press, the loudness
// read-outs and the ceiling mark, and a PNG of the panel (EGL) probed.
#include "LimiterPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "GlOffscreen.h"
#include "KMLimiter.h"
#include "KMLimiterPanel.h"
#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"

namespace {

using namespace ostrel::app::panels;
using kit_test::FakeHost;
using Edit = FakeHost::Edit;

constexpr float kScale = 1.18f;  // a 640 x 430 view is drawn at the kit's smallest scale

// Gives the host each parameter's default, going by table index but storing by address, as the two
// need not agree. The fixture and Body both call it before their first frame.
void tableDefaults(FakeHost& host) {
    for (int i = 0; i < KMLimiterParamCountGet(); ++i)
        host.values[KMLimiterParamInfoAt(uint32_t(i))->address] =
            KMLimiterParamInfoAt(uint32_t(i))->defaultValue;
}

// The panel through its flat interface in a 640 x 430 view.
struct LimiterPanelFixture : ::testing::Test {
    kit_test::DesignStateScope design;
    // Has to stand before panel: creating the panel switches currentPalette to red, and this
    // initialiser must read the pointer as it was before that.
    kit_test::PaletteScope palette{ostrel::app::panels::ostreltheme::currentPalette};
    ostrel::testing::NvgRecorder rec;
    KMPanel* panel = KMLimiterPanelCreate();
    FakeHost host;
    KMPanelMeter meter{};
    // While false, draw passes a null meter, so the panel gets no readings.
    bool withMeter = false;

    LimiterPanelFixture() { tableDefaults(host); }
    ~LimiterPanelFixture() override { KMLimiterPanelDestroy(panel); }
    // Draws one whole frame and returns what the panel's draw call returned. The recording is
    // cleared first, so it holds this frame alone. The callbacks are built anew for each call and
    // live only as long as it does.
    int draw(const KMPanelInput& in, float w = 640, float h = 430) {
        const KMPanelCallbacks cb = host.callbacks();
        rec.clear();
        rec.beginFrame(w, h);
        const int more =
            KMLimiterPanelDraw(panel, rec.context(), &in, &cb, withMeter ? &meter : nullptr, w, h);
        rec.endFrame();
        return more;
    }
    PanelFrame& frame() { return *PanelFrame::from(panel); }
    // The panel keeps its model in its locals under this key, without its type, so the cast is
    // unchecked. The entry must exist: call this after a first frame.
    lim::State& state() {
        return *static_cast<lim::State*>(frame().locals.at("lim.state").second.get());
    }
    // Centre of a dock card on the page in front, view points; false when it is not shown.
    bool cardCentre(const std::string& id, float& x, float& y) {
        // Cards of other pages or ones that cannot be hit are passed over, even if their id
        // matches. When nothing matches, x and y keep what the caller put in them.
        for (const Dock::Placed& p : frame().dock.placed)
            if (p.id == id && p.page == frame().dock.selectedTab && p.hittable) {
                x = p.rect.x + p.rect.w / 2;
                y = p.rect.y + p.rect.h / 2;
                return true;
            }
        return false;
    }
};

// One body frame with a context of our own, as the kit builds it (lets a test choose the dock's
// compact flag, which the kit's frame always sets).
struct Body {
    kit_test::DesignStateScope design;
    FakeHost host;
    // locals and active outlive a single run, while the PanelContext is built anew each time. They
    // carry the meter model, a drag in progress and the control being held from one frame to the
    // next.
    PanelLocals locals;
    std::string active;
    std::vector<DockItem> items;
    // Kept as a member so that a test can change splitView or viewOptions between two frames.
    KMPanelCallbacks cb{};
    float width = 542.4f, height = 364.4f, dock = 100;
    bool paged = true;

    Body() {
        tableDefaults(host);
        cb = host.callbacks();
    }
    // Draws one body frame at a time the test chooses, so falls and histories do not depend on how
    // fast the machine runs. A null meter means a frame without a new reading.
    void run(NVGcontext* vg, const KMPanelInput& in, double time,
             const KMPanelMeter* meter = nullptr) {
        theme::gMeterColumnPt = 0;  // the meters' own widths
        theme::gDesignPerPt = 1 / kScale;
        // Comes after the two theme values above, because the width of the meter column is worked
        // out from them as well as from the body size.
        lim::setBodySize(width, height);
        PanelContext ctx;
        ctx.vg = vg;
        ctx.width = width;
        ctx.bottom = lim::kHeaderOffset + height;
        ctx.scale = kScale;
        ctx.time = time;
        ctx.callbacks = &cb;
        ctx.input = in;
        ctx.pointerX = in.x / kScale;
        // The context counts y from above the header while the input counts from the top of the
        // body. A press at view y 118 becomes 118 / 1.18 = 100 plus kHeaderOffset. Tests can thus
        // scale a body rectangle and leave the offset to this line.
        ctx.pointerY = in.y / kScale + lim::kHeaderOffset;
        ctx.live = true;
        ctx.hover = true;
        ctx.dockPaged = paged;
        ctx.splitView = cb.splitView != 0;
        ctx.dockReserve = dock;
        ctx.meter = PluginInstance::InsertMeter::from(meter);
        ctx.locals = &locals;
        ctx.activeId = &active;
        ctx.publishedHook = [](uint32_t a) { return KMLimiterParamInfoForAddress(a) != nullptr; };
        // The panel fills this list during the draw; without the clear, cards of earlier frames
        // would stay in it.
        items.clear();
        ctx.dockItems = &items;
        ctx.headerHeight = 122 / kScale;
        drawPanelLimiter(ctx);
        // Follows the draw, because the release frame still needs the active id to end its
        // gesture. During press and hold the id stays, so that the next frame reaches the same
        // control.
        if (in.released || (!in.pressed && !in.down)) active.clear();
    }
    // Looks cards up by id, as copies that outlast the next run. The dock's order is lost here, so
    // tests of the order read items instead.
    std::map<std::string, DockItem> cards() const {
        std::map<std::string, DockItem> m;
        for (const DockItem& d : items) m[d.id] = d;
        return m;
    }
    lim::State& state() { return *static_cast<lim::State*>(locals.at("lim.state").second.get()); }
};

// Checks what creation sets up, then the null cases: a null panel or a null drawing context
// returns 0, null input, callbacks and meter still let a frame be drawn, and destroying null does
// nothing.
TEST(LimiterPanelHost, CreatesTheRedPanelAndIgnoresNulls) {
    kit_test::PaletteScope keep(ostreltheme::currentPalette);
    ostrel::testing::NvgRecorder rec;
    KMPanel* panel = KMLimiterPanelCreate();
    EXPECT_EQ(ostreltheme::currentPalette, &ostreltheme::red);
    const PanelFrame* f = PanelFrame::from(panel);
    EXPECT_EQ(f->designWidth, 640);
    EXPECT_EQ(f->designHeight, 400);
    EXPECT_EQ(f->headerOffset, 36);
    EXPECT_TRUE(f->publishedHook(KMLimiterParamCeiling));
    EXPECT_TRUE(f->publishedHook(KMLimiterParamMeterScale));
    EXPECT_FALSE(f->publishedHook(7));
    EXPECT_FALSE(f->publishedHook(32));
    EXPECT_FLOAT_EQ(f->defaultHook(KMLimiterParamCeiling), -0.3f);
    EXPECT_EQ(f->defaultHook(10), 0);
    EXPECT_EQ(KMLimiterPanelDraw(nullptr, rec.context(), nullptr, nullptr, nullptr, 640, 430), 0);
    EXPECT_EQ(KMLimiterPanelDraw(panel, nullptr, nullptr, nullptr, nullptr, 640, 430), 0);
    rec.beginFrame(640, 430);
    KMLimiterPanelDraw(panel, rec.context(), nullptr, nullptr, nullptr, 640, 430);  // kit defaults
    rec.endFrame();
    KMLimiterPanelDestroy(panel);
    KMLimiterPanelDestroy(nullptr);
}

// The column takes 0.22 of the body width, held between 81 and 108, as long as no column width in
// points is given. In the third row 491 x 0.22 = 108.02, just past the upper limit. In the last,
// 44 / 1.18 = 37.29 per column makes 74.58 for two, and the total of 117.77 shows that the limit
// of 108 does not bind there.
TEST(LimiterPanelLayout, BodySizeSetsTheMeterColumn) {
    kit_test::DesignStateScope design;
    struct Case {
        float w, h, columnPt, designPerPt, metersW;
    } cases[] = {
        {542.4f, 364.4f, 0, 1, 108},               // 542.4 x 0.22 = 119.3, limited to 108
        {368.0f, 300, 0, 1, 81},                   // below 368.2: 81
        {491.0f, 300, 0, 1, 108},                  //
        {542.4f, 364.4f, 44, 1 / 1.18f, 117.77f},  // two 37.29-unit columns, GR bar and gaps
    };
    // The column width and units per point are globals which setBodySize reads, so each row sets
    // both before the call.
    for (const Case& c : cases) {
        theme::gMeterColumnPt = c.columnPt;
        theme::gDesignPerPt = c.designPerPt;
        lim::setBodySize(c.w, c.h);
        EXPECT_NEAR(lim::kMetersW, c.metersW, 0.01) << c.w << " " << c.columnPt;
        EXPECT_FLOAT_EQ(lim::kW, c.w);
        EXPECT_FLOAT_EQ(lim::kH, c.h + 30);
    }
    theme::gMeterColumnPt = 0;
    lim::setBodySize(542.4f, 364.4f);
    // The reserve comes off the height: 364.4 - 100 = 264.4 is left for the display, and 542.4 -
    // 108 = 434.4 is its width and the left edge of the meters. With 340 reserved only 24.4 would
    // remain, so the minimum of 60 takes over.
    lim::kDockReserve = 100;
    const ui::Rect d = lim::displayRect(), m = lim::meterColumnRect(), g = lim::gainSliderRect();
    EXPECT_NEAR(d.w, 434.4f, 1e-3);
    EXPECT_NEAR(d.h, 264.4f, 1e-3);
    EXPECT_NEAR(m.x, 434.4f, 1e-3);
    EXPECT_NEAR(g.h, 264.4f - 78, 1e-3);
    lim::kDockReserve = 340;
    EXPECT_EQ(lim::displayRect().h, 60) << "the display keeps 60 units";
    // The reserve is a global too, so it is put back to 0 at the end.
    lim::kDockReserve = 0;
}

// Runs one frame with the paged dock and no meter record, then reads the list of cards the panel
// handed over. The second half calls the cards' own handlers and looks at what reaches the host.
TEST(LimiterPanelDock, CardsTextsAndRanges) {
    ostrel::testing::NvgRecorder rec;
    Body body;
    rec.beginFrame(640, 430);
    body.run(rec.context(), {}, 1);
    rec.endFrame();
    std::vector<std::string> ids;
    for (const DockItem& d : body.items) ids.push_back(d.id);
    // Compares ids and order exactly, so adding, removing or moving a card means changing this
    // list.
    EXPECT_EQ(ids, (std::vector<std::string>{"lim.gain", "lim.style", "lim.lookahead", "lim.attack",
                                             "lim.release", "lim.linkTransients", "lim.linkRelease",
                                             "lim.ceiling", "lim.isp", "lim.scale48", "lim.os",
                                             "lim.dither", "lim.shaping", "lim.dc", "lim.unity",
                                             "lim.audition", "lim.outReset"}));
    auto cards = body.cards();
    EXPECT_EQ(cards["lim.gain"].valueText, "+0.0 dB");
    EXPECT_EQ(cards["lim.ceiling"].valueText, "-0.3 dB");
    // The knob's position is a share of -30 .. 0 dB: (-0.3 + 30) / 30 = 0.99.
    EXPECT_NEAR(cards["lim.ceiling"].value, 29.7f / 30, 1e-5);
    EXPECT_TRUE(cards["lim.ceiling"].alignRight && cards["lim.isp"].alignRight &&
                cards["lim.scale48"].alignRight);
    EXPECT_FALSE(cards["lim.os"].alignRight);
    EXPECT_EQ(cards["lim.style"].valueText, "Transparent");
    EXPECT_EQ(cards["lim.style"].page, "ADVANCED");
    EXPECT_EQ(cards["lim.style"].items.size(), 8u);
    EXPECT_EQ(cards["lim.release"].leftText, "10 ms");
    EXPECT_EQ(cards["lim.release"].rightText, "2.5 s");
    EXPECT_EQ(cards["lim.attack"].leftText, "0.1 ms");
    EXPECT_EQ(cards["lim.lookahead"].rightText, "5 ms");
    EXPECT_EQ(cards["lim.linkRelease"].rightText, "100 %");
    // The default of 10 ms lies two decades above 0.1 ms on a scale of three, hence 2/3.
    EXPECT_NEAR(cards["lim.attack"].reference, 2.f / 3, 1e-5) << "logarithmic 0.1 .. 100 ms";
    EXPECT_EQ(cards["lim.attack"].valueText, "10.0 ms");
    EXPECT_EQ(cards["lim.linkTransients"].section, "CHANNEL LINKING");
    EXPECT_EQ(cards["lim.linkTransients"].compactLabel, "LINK TRANS");
    // No meter record was passed in this frame, so there is no held true peak to show.
    EXPECT_EQ(cards["lim.outReset"].valueText, "-inf dBTP");
    EXPECT_EQ(cards["lim.isp"].valueText, "ISP");
    EXPECT_EQ(cards["lim.shaping"].items.size(), 3u);

    // The cards act on their addresses: a log knob maps back on its scale, a menu sets an
    // index, the reset button flips, SCALE flips the panel's own flag only.
    PanelContext ctx;
    // The handlers run outside any frame, with a context that has only the callbacks and the hook.
    ctx.callbacks = &body.cb;
    ctx.publishedHook = [](uint32_t a) { return KMLimiterParamInfoForAddress(a) != nullptr; };
    // The inverse of the scale above: a third of three decades is one, so 0.1 ms becomes 1 ms.
    cards["lim.attack"].onChange(ctx, 1.f / 3);
    EXPECT_NEAR(body.host.values[KMLimiterParamAttack], 1, 1e-4);
    cards["lim.dither"].onChoose(ctx, 2);
    EXPECT_EQ(body.host.values[KMLimiterParamDither], 2);
    body.host.edits.clear();
    // Each press turns the value over, 0 to 1 and back to 0, and each is a begin, a change and an
    // end, which makes the six edits expected below.
    cards["lim.outReset"].onTap(ctx);
    cards["lim.outReset"].onTap(ctx);
    EXPECT_EQ(body.host.values[KMLimiterParamMeterReset], 0)
        << "two presses: back to the first value";
    EXPECT_EQ(body.host.edits.size(), 6u) << "two complete edits";
    body.host.edits.clear();
    cards["lim.scale48"].onTap(ctx);
    EXPECT_TRUE(body.state().scale48);
    EXPECT_TRUE(body.host.edits.empty());

    // Not compact: the gain strip is the gain control and the dock leaves room for it.
    body.paged = false;
    body.run(rec.context(), {}, 2);
    EXPECT_EQ(body.items.front().id, "lim.style");
}

// The kinds of edit of one address in order: 0 begin, 1 change, 2 end.
std::vector<int32_t> phasesOf(const std::vector<Edit>& edits, uint32_t address) {
    std::vector<int32_t> p;
    for (const Edit& e : edits)
        if (e.address == address) p.push_back(e.phase);
    return p;
}

// One begin, changes only, one end, and nothing on any other address.
void expectOneGesture(const std::vector<Edit>& edits, uint32_t address) {
    // A gesture needs at least a begin, one change and an end, so a press without movement fails
    // here. ASSERT_GE leaves this helper only; the calling test goes on.
    ASSERT_GE(edits.size(), 3u);
    for (const Edit& e : edits) EXPECT_EQ(e.address, address) << "phase " << e.phase;
    const std::vector<int32_t> p = phasesOf(edits, address);
    EXPECT_EQ(p.front(), 0);
    EXPECT_EQ(p.back(), 2);
    // Covers the edits between the first and the last, so a second begin or an early end inside
    // the drag is caught.
    for (size_t i = 1; i + 1 < p.size(); ++i) EXPECT_EQ(p[i], 1) << "edit " << i;
}

// Goes through the flat interface with the real dock, unlike the Body tests, so it also shows that
// the card's place on the page and the press agree. Both knobs are dragged by 40 view points in
// ten steps.
TEST_F(LimiterPanelFixture, DraggingTheCeilingKnobIsOneGestureOnTheCeilingOnly) {
    for (int i = 0; i < 3; ++i) draw({});  // the dock settles its plan
    float x = 0, y = 0;
    ASSERT_TRUE(cardCentre("lim.ceiling", x, y)) << "the ceiling card is on the first page";
    // Anything sent while the dock settled is dropped, as the check below accepts only the
    // gesture's own edits.
    host.edits.clear();
    draw(kit_test::press(x, y));
    for (int i = 1; i <= 10; ++i) draw(kit_test::held(x, y + 4.f * i));  // downwards: lower
    draw(kit_test::release(x, y + 40));
    // An idle frame after the release: a late or repeated end would show up in the edits.
    draw({});
    expectOneGesture(host.edits, KMLimiterParamCeiling);
    const float ceiling = host.values[KMLimiterParamCeiling];
    EXPECT_LT(ceiling, -0.5f);
    EXPECT_GE(ceiling, -30);
    // The end edit must carry the value the host holds, not a stale one from an earlier step of
    // the drag.
    EXPECT_EQ(host.edits.back().value, ceiling) << "the end reads the value back";

    // The gain knob is on the same page while the dock is compact: the same for address 0.
    ASSERT_TRUE(cardCentre("lim.gain", x, y));
    host.edits.clear();
    draw(kit_test::press(x, y));
    // View y grows downwards, so moving up raises the gain.
    for (int i = 1; i <= 10; ++i) draw(kit_test::held(x, y - 4.f * i));
    draw(kit_test::release(x, y - 40));
    expectOneGesture(host.edits, KMLimiterParamGain);
    EXPECT_GT(host.values[KMLimiterParamGain], 0.5f);
}

// Drives the strip beside the display with scripted times: a drag, a double press, and then the
// same press with the paged dock, where the gain card takes over and the strip must stay silent.
TEST(LimiterPanelBody, GainStripDragAndDoublePressWhenTheDockIsNotCompact) {
    ostrel::testing::NvgRecorder rec;
    Body body;
    body.paged = false;
    auto frame = [&](const KMPanelInput& in, double t) {
        rec.beginFrame(640, 430);
        body.run(rec.context(), in, t);
        rec.endFrame();
    };
    // A frame has to run before the strip's rectangle is read, since run sets the body size the
    // rectangle depends on.
    frame({}, 1);
    const ui::Rect g = lim::gainSliderRect();
    const float x = (g.x + g.w / 2) * kScale, y = (g.y + g.h / 2) * kScale;
    body.host.edits.clear();
    frame(kit_test::press(x, y), 1.1);
    // Twelve steps of 5 points make 60 points of travel. The dead zone takes 4, and 30 x 56 / 220
    // gives about 7.6 dB.
    for (int i = 1; i <= 12; ++i) frame(kit_test::held(x, y - 5.f * i), 1.1 + 0.016 * i);
    frame(kit_test::release(x, y - 60), 1.4);
    expectOneGesture(body.host.edits, KMLimiterParamGain);
    // 60 points of 220 over 0 .. 30 dB, less the 4-point dead zone.
    EXPECT_NEAR(body.host.values[KMLimiterParamGain], 30 * 56.f / 220, 0.8);
    EXPECT_EQ(body.state().dragKind, 0);

    body.host.edits.clear();
    // Read before the double press, because the begin edit must still carry the old gain; only the
    // change and the end carry 0.
    const float before = body.host.values[0];
    frame(kit_test::press(x, y, true), 2);
    frame(kit_test::release(x, y), 2.02);
    EXPECT_EQ(body.host.edits, (std::vector<Edit>{{0, before, 0}, {0, 0, 1}, {0, 0, 2}}))
        << "a double press sets 0 dB as one complete edit and starts no drag";
    EXPECT_EQ(body.state().dragKind, 0);

    // Compact: the strip is no target.
    body.paged = true;
    body.host.edits.clear();
    frame(kit_test::press(x, y), 3);
    frame(kit_test::held(x, y - 50), 3.05);
    frame(kit_test::release(x, y - 50), 3.1);
    EXPECT_TRUE(body.host.edits.empty());
}

// On the body's own clock: the meters fall with the time between frames, and a loaded machine
// must not decide how far.
TEST(LimiterPanelBody, APressInTheMeterColumnClearsHoldsAndClipMarks) {
    ostrel::testing::NvgRecorder rec;
    kit_test::loadFonts(rec.context());
    Body body;
    KMPanelMeter meter{};
    meter.valid = 1;
    meter.outPeak[0] = meter.outPeak[1] = 1.2f;  // over: clip
    meter.inPeak[0] = meter.inPeak[1] = 1.1f;
    meter.gainReductionDb = -8;
    double t = 1;
    auto frame = [&](const KMPanelInput& in, const KMPanelMeter* m = nullptr) {
        rec.beginFrame(640, 430);
        body.run(rec.context(), in, t, m);
        rec.endFrame();
        t += 1.0 / 60;
    };
    // Only the first frame has a reading. In the five that follow the bars fall while the holds
    // stay, so the two differ; otherwise the test could not tell a cleared hold from one that
    // never rose.
    frame({}, &meter);
    for (int i = 0; i < 5; ++i) frame({});
    // The state lives in the body's locals, so this reference stays good through the later frames.
    lim::State& s = body.state();
    ASSERT_EQ(s.out[0].clip, 1);
    ASSERT_GT(s.out[0].holdDb, s.out[0].peakDb);
    const ui::Rect m = lim::meterColumnRect();
    const float x = (m.x + m.w / 2) * kScale, y = (m.y + 20) * kScale;
    frame(kit_test::press(x, y));
    EXPECT_EQ(s.out[0].clip, 0);
    EXPECT_EQ(s.in[1].clip, 0);
    // The press leaves hold and peak level with each other; 0.01 dB is the tolerance.
    EXPECT_NEAR(s.out[0].holdDb, s.out[0].peakDb, 0.01) << "the holds start again from the peaks";
    EXPECT_NEAR(s.grHold, s.fallingGr, 0.01);
    frame(kit_test::release(x, y));
    EXPECT_EQ(s.out[0].clip, 0) << "no new reading, no new clip mark";
    EXPECT_TRUE(body.host.edits.empty()) << "no parameter changes";
}

TEST(LimiterPanelBody, LoudnessReadoutsAgainstTheTarget) {
    ostrel::testing::NvgRecorder rec;
    // NanoVG draws no text until a valid font is set, so the fonts must be loaded before any label
    // can be found.
    kit_test::loadFonts(rec.context());
    Body body;
    KMPanelMeter m{};
    // The last number is the target: the integrated -16.2 less -14 gives the -2.2 LU in the
    // heading.
    m.loudness = {1, -15.04f, -15.5f, -16.2f, 4.25f, -1.2f, 0.1f, -14};
    rec.beginFrame(640, 430);
    body.run(rec.context(), {}, 1, &m);
    rec.endFrame();
    EXPECT_TRUE(rec.findText("INTEGRATED  -2.2 LU"));
    EXPECT_TRUE(rec.findText("-16.2 LUFS"));
    EXPECT_TRUE(rec.findText("-15.0"));
    EXPECT_TRUE(rec.findText("-15.5"));
    // 4.25 lies exactly between the two, so either way of rounding to one decimal is accepted.
    EXPECT_TRUE(rec.findText("4.2") || rec.findText("4.3"));
    EXPECT_TRUE(rec.findText("0.1 !")) << "the held true peak over the -0.3 dB ceiling";
    EXPECT_EQ(body.cards()["lim.outReset"].valueText, "0.1 dBTP");

    m.loudness = {1, -200, -200, -200, 0, -200, -200, 0};  // custom target 0 LUFS, no audio yet
    // Without the clear, texts of the first frame could still be found and would hide a missing
    // one.
    rec.clear();
    rec.beginFrame(640, 430);
    body.run(rec.context(), {}, 2, &m);
    rec.endFrame();
    EXPECT_TRUE(rec.findText("INTEGRATED"));
    EXPECT_TRUE(rec.findText("-- LUFS"));
    EXPECT_TRUE(rec.findText("0.0")) << "the range always shows";

    // Only the flag changes; the numbers of the record stay as they were.
    m.loudness.valid = 0;
    rec.clear();
    rec.beginFrame(640, 430);
    body.run(rec.context(), {}, 3, &m);
    rec.endFrame();
    EXPECT_FALSE(rec.findText("INTEGRATED")) << "an invalid record hides the read-outs";
}

TEST(LimiterPanelBody, CeilingMarkAndViewOptions) {
    ostrel::testing::NvgRecorder rec;
    // Turned on before the first frame, because markY needs the points of each stroke.
    rec.recordPaths(true);
    Body body;
    body.host.values[KMLimiterParamCeiling] = -0.3f;
    auto frame = [&](double t) {
        rec.clear();
        rec.beginFrame(640, 430);
        body.run(rec.context(), {}, t);
        rec.endFrame();
    };
    // Finds the ceiling mark by its shape, a stroke of two points reaching 3 units past the output
    // meter on both sides, and returns its y, or NAN when no stroke fits. Body draws without a
    // scale transform, so the points compare directly with layout units. A change to the overhang
    // must be made here too.
    auto markY = [&]() -> float {
        const ui::Rect out = lim::outMeterRect();
        for (const auto& d : rec.ofKind(ostrel::testing::NvgDrawRecord::Stroke))
            if (d.strokeWidth > 0 && d.points.size() == 2 &&
                std::fabs(d.points[0].x - (out.x - 3)) < 1e-3 &&
                std::fabs(d.points[1].x - (out.x + out.w + 3)) < 1e-3)
                return d.points[0].y;
        return NAN;
    };
    frame(1);
    const ui::Rect out = lim::outMeterRect();
    // The meter spans 31 dB, from +1 at the top to -30 at the bottom, so -0.3 dB lies 1.3 / 31 of
    // the height down.
    EXPECT_NEAR(markY(), out.y + out.h * 1.3f / 31, 1e-3);
    body.host.values[KMLimiterParamCeiling] = -30;
    frame(2);
    EXPECT_TRUE(std::isnan(markY())) << "at the display's bottom no mark";

    // Seconds per column from the history window: 5 s by default, 20 s for any index above 3.
    body.width = 708;  // a 600-unit display
    frame(3);
    EXPECT_NEAR(body.state().secondsPerColumn, 5.f / 200, 1e-6);
    // Index 7 lies beyond the list and gives the 20 s window. The next two options set a fall of
    // 30 dB per second and, with 0.4, turn the peak hold off.
    body.cb.viewOptions[1] = 7;
    body.cb.viewOptions[2] = 2;
    body.cb.viewOptions[3] = 0.4f;
    frame(4);
    EXPECT_NEAR(body.state().secondsPerColumn, 20.f / 200, 1e-6);
    EXPECT_EQ(body.state().fall, 30);
    EXPECT_FALSE(body.state().peakHold);
    // 45 units would make only 15 columns, but the divisor does not go below 20: index 0 is a
    // window of 2 s, and 2 / 20 = 0.1 s.
    body.width = 126;  // a 45-unit display beside the 81-unit meters: the divisor stays 20
    body.cb.viewOptions[1] = 0;
    frame(5);
    EXPECT_NEAR(lim::displayRect().w, 45, 1e-3);
    EXPECT_NEAR(body.state().secondsPerColumn, 2.f / 20, 1e-6);
}

TEST(LimiterPanelBody, SplitViewDrawsTwoLanesWithoutTheSecondLabel) {
    ostrel::testing::NvgRecorder rec;
    kit_test::loadFonts(rec.context());
    Body body;
    body.cb.splitView = 1;
    rec.beginFrame(640, 430);
    body.run(rec.context(), {}, 1);
    rec.endFrame();
    EXPECT_TRUE(rec.findText("L"));
    EXPECT_TRUE(rec.findText("R"));
    EXPECT_FALSE(rec.findText("-3 dB")) << "lanes lower than 150: only 0, -6, -12, -24";
    EXPECT_TRUE(rec.findText("-6 dB"));
    EXPECT_FALSE(rec.findText("-9 dB"));
}

// Renders real pixels and probes a few of them. The checks compare colour channels with wide
// margins rather than exact values, so that blending and small driver differences do not decide
// the result.
TEST_F(LimiterPanelFixture, ThePanelRendersInItsPalette) {
    ostrel::testing::GlOffscreen gl(720, 420);
    ASSERT_TRUE(gl.ok()) << gl.error();
    kit_test::loadFonts(gl.context());
    withMeter = true;
    host.values[KMLimiterParamCeiling] = -1;
    // The loop runs much faster than the time it stands for. Moving lastColumn back by 0.05 s in
    // each pass makes 90 x 0.05 = 4.5 s, enough to fill most of a 5 s history.
    for (int i = 0; i < 90; ++i) {
        // Swings between 0.1 and 0.9, while the gain reduction swings between 3 and 9 dB, so there
        // is some reduction to see in every frame.
        const float level = 0.5f + 0.4f * float(std::sin(i * 0.2));
        meter = KMPanelMeter{};
        meter.valid = 1;
        meter.inPeak[0] = meter.inPeak[1] = level * 1.6f;
        meter.inRms[0] = meter.inRms[1] = level * 0.8f;
        // 0.89 is just under -1 dB, the ceiling set above, as a limiter's output would be.
        meter.outPeak[0] = meter.outPeak[1] = std::min(level, 0.89f);
        meter.outRms[0] = meter.outRms[1] = std::min(level, 0.89f) * 0.6f;
        meter.gainReductionDb = -6 - 3 * float(std::sin(i * 0.2));
        meter.loudness = {1, -9.8f, -10.2f, -10.6f, 3.1f, -1.1f, -1.0f, -14};
        const KMPanelCallbacks cb = host.callbacks();
        gl.beginFrame();
        KMLimiterPanelDraw(panel, gl.context(), nullptr, &cb, &meter, 720, 420);
        gl.endFrame();
        // Frames 1/60 s apart on the host clock: let the history advance.
        state().lastColumn -= 0.05;
    }
    const auto image = gl.read();
    EXPECT_TRUE(image.writePng("limiter_panel.png"));
    // Rectangles are in design units and the image in pixels, so the probes below go through this
    // factor. The corner probe alone uses plain pixels.
    const float scale = frame().scaleFor(720, 420);
    auto at = [&](float x, float y) { return image.at(int(x * scale), int(y * scale)); };
    // The red palette's dark, slightly purple body at the top left.
    const auto corner = image.at(4, 4);
    EXPECT_LT(corner.r, 90);
    EXPECT_GE(corner.b + 4, corner.g);
    // The gain reduction hangs from the top of the display in the accent (206, 62, 74).
    const ui::Rect d = lim::displayRect();
    // 4 units from the right edge, among the newest columns of the history, and 4 units below the
    // top, where even a small reduction reaches.
    const auto gr = at(d.w - 4, 4);
    EXPECT_GT(gr.r, gr.g + 50) << int(gr.r) << "," << int(gr.g) << "," << int(gr.b);
    // The level area below it in the palette's cool grey.
    const auto level = at(d.w - 4, d.h - 6);
    // 6 units above the bottom edge, where the level area is filled. Red and blue close together
    // tell its grey from the accent.
    EXPECT_GT(level.b, 60);
    EXPECT_LT(std::abs(int(level.r) - int(level.b)), 60);
    // The GR bar is lit in the accent near its top.
    const ui::Rect g = lim::grMeterRect();
    // The bar is lit from the top down, so a point 10 units below its top edge is inside the lit
    // part at the reductions scripted here.
    const auto bar = at(g.x + g.w / 2, g.y + 10);
    EXPECT_GT(bar.r, bar.g + 50);
}

}  // namespace
