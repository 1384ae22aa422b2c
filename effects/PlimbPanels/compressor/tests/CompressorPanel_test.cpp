// The compressor panel through its flat interface on the recording back end: the host's hooks,
// the transfer curve against the kernel's static curve, the knee handle's gestures, the dock's
// cards and menus, and a PNG of the panel (EGL) probed.
#include "CompressorPanel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GlOffscreen.h"
#include "KMCompressor.h"
#include "KMCompressorPanel.h"
#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"
#include "QelNanoComparedProbe.h"
#include "SharedMeters.h"

namespace {

using namespace ostrel::app::panels;
using kit_test::FakeHost;
using Edit = FakeHost::Edit;

// Body units times 1.25 are view points, so the 760 by 476 body is drawn into a 950 by 595 view. A
// test that mixes up the two spaces misses its target.
constexpr float kScale = 1.25f;
constexpr float kViewW = 760 * kScale, kViewH = 476 * kScale;

// The two scopes are declared before the panel, so they are set up before KMCompressorPanelCreate
// runs and undone only after the destructor body has destroyed the panel. Keep that order:
// creating a panel touches the shared palette.
struct CompressorPanelFixture : ::testing::Test {
    kit_test::DesignStateScope design;
    kit_test::PaletteScope palette{ostreltheme::currentPalette};
    ostrel::testing::NvgRecorder rec;
    KMPanel* panel = KMCompressorPanelCreate();
    FakeHost host;
    ~CompressorPanelFixture() override { KMCompressorPanelDestroy(panel); }
    // Leaves a panel that has drawn with default values and a host with an empty edit list, so
    // what a test finds in host.edits comes from its own input.
    void SetUp() override {
        rec.loadTestFont();
        // The loop runs over table rows, not addresses. Addresses have gaps, so the value is
        // stored under the address the row names.
        for (int i = 0; i < KMCompressorParamCountGet(); ++i)
            host.values[KMCompressorParamInfoAt(uint32_t(i))->address] =
                KMCompressorParamInfoAt(uint32_t(i))->defaultValue;
        for (int i = 0; i < 3; ++i) draw(kit_test::hover(-100, -100));  // the dock settles
        host.edits.clear();
    }
    // Draws one frame and returns the panel's own result, nonzero when it asks for another frame.
    // The recorder is cleared first, so a test finds only the draws of the latest frame.
    int draw(const KMPanelInput& in, const KMPanelMeter* meter = nullptr) {
        const KMPanelCallbacks cb = host.callbacks();
        rec.clear();
        rec.beginFrame(kViewW, kViewH);
        const int more =
            KMCompressorPanelDraw(panel, rec.context(), &in, &cb, meter, kViewW, kViewH);
        rec.endFrame();
        return more;
    }
    // The host's values in the form the comp geometry functions take. An address without a stored
    // value, such as 16, reads as 0, and the lookup by find leaves the host's map unchanged.
    comp::Values values() const {
        comp::Values v;
        for (uint32_t a = 0; a < 18; ++a) {
            const auto it = host.values.find(a);
            v.v[a] = it == host.values.end() ? 0.f : it->second;
        }
        return v;
    }
    // View points of a body point.
    static KMPanelInput at(KMPanelInput in, float bx, float by) {
        // Only the position is scaled; the buttons and flags of the input pass through. A body
        // point (100, 40) becomes view point (125, 50).
        in.x = bx * kScale;
        in.y = by * kScale;
        return in;
    }
    // The rectangle follows the host's present values, so a call after an edit aims at the
    // handle's new place.
    KMPanelInput handle(KMPanelInput in) const {
        const ui::Rect h = comp::kneeHandleRect(values());
        return at(in, h.x + h.w / 2, h.y + h.h / 2);
    }
    // A drag from the knee handle's centre by (dx, dy) body units in four steps.
    void dragHandle(float dx, float dy, bool fine = false) {
        // The centre is taken once, before the press. The handle moves with the values during the
        // drag, so reading it again in each step would add its own movement to the travel.
        const ui::Rect h = comp::kneeHandleRect(values());
        const float x = h.x + h.w / 2, y = h.y + h.h / 2;
        draw(at(kit_test::press(0, 0), x, y));
        for (int i = 1; i <= 4; ++i) {
            // Step i lies at i/4 of the way from the start. With dx = W/4 the pointer stands at
            // W/16, W/8, 3W/16 and W/4.
            KMPanelInput in =
                at(kit_test::held(0, 0), x + dx * float(i) / 4, y + dy * float(i) / 4);
            in.fine = fine ? 1 : 0;
            draw(in);
        }
        // The release comes at the last held position, so it adds no travel. It carries the fine
        // flag too, as its position also counts towards the drag.
        KMPanelInput up = at(kit_test::release(0, 0), x + dx, y + dy);
        up.fine = fine ? 1 : 0;
        draw(up);
    }
    // The distinct addresses in the order of their first edit, so a comparison checks both which
    // parameters were touched and which came first.
    std::vector<uint32_t> editedAddresses() const {
        std::vector<uint32_t> a;
        for (const Edit& e : host.edits)
            if (std::find(a.begin(), a.end(), e.address) == a.end()) a.push_back(e.address);
        return a;
    }
    // Counts the edits of one address in one phase. In the edit lists here a gesture is phase 0
    // with the value before it, phase 1 for changes and phase 2 at its end, so one 0 and one 2
    // mean one gesture.
    int phases(uint32_t address, int32_t phase) const {
        int n = 0;
        for (const Edit& e : host.edits) n += e.address == address && e.phase == phase;
        return n;
    }
};

TEST(CompressorPanelHost, NullPanelOrContextDrawsNothing) {
    // No fixture here: these calls need only a live context and a live panel, and each draw call
    // below leaves out one of the two. Input, callbacks and meter are null as well.
    ostrel::testing::NvgRecorder rec;
    KMPanel* panel = KMCompressorPanelCreate();
    EXPECT_EQ(KMCompressorPanelDraw(nullptr, rec.context(), nullptr, nullptr, nullptr, 760, 476),
              0);
    EXPECT_EQ(KMCompressorPanelDraw(panel, nullptr, nullptr, nullptr, nullptr, 760, 476), 0);
    KMCompressorPanelDestroy(panel);
    // Destroying null has to be harmless, so that a host can tear down after a failed creation.
    KMCompressorPanelDestroy(nullptr);
}

TEST(CompressorPanelHost, FrameHooksAndPalette) {
    KMPanel* panel = KMCompressorPanelCreate();
    const PanelFrame* f = PanelFrame::from(panel);
    // No frame has been drawn yet, so creating the panel is enough to make the ostrel palette
    // current.
    EXPECT_EQ(ostreltheme::currentPalette, &ostreltheme::paletteFor(ostreltheme::Accent::ostrel));
    EXPECT_EQ(f->designWidth, 760);
    EXPECT_EQ(f->designHeight, 476);
    EXPECT_EQ(f->headerOffset, 36);
    EXPECT_EQ(KMCompressorPanelDesignWidth(), 760);
    EXPECT_EQ(KMCompressorPanelDesignHeight(), 476);
    EXPECT_TRUE(f->publishedHook(KMCompressorParamDetection));
    EXPECT_FALSE(f->publishedHook(16)) << "16..19 have no rows";
    EXPECT_FALSE(f->publishedHook(27));
    EXPECT_EQ(f->defaultHook(KMCompressorParamRatio), 2);
    EXPECT_EQ(f->defaultHook(KMCompressorParamDetectorLowPassFreq), 8000);
    ASSERT_NE(f->setBodySize, nullptr);
    // The hook changes the namespace-wide sizes in comp, not a field of this panel. The total
    // height comes out 20 above the visible height: 400 gives 420.
    f->setBodySize(800, 400);
    EXPECT_EQ(comp::kW, 800);
    EXPECT_EQ(comp::kVisibleH, 400);
    EXPECT_EQ(comp::kH, 420);
    KMCompressorPanelDestroy(panel);
}

// Every style and knee: the drawn curve line (181 points) lies where the kernel's static curve
// (style-adjusted ratio and knee, range, effective makeup) puts it.
TEST_F(CompressorPanelFixture, TheDrawnCurveIsTheKernelsStaticCurve) {
    // The checks below read the points of the recorded strokes, so paths have to be recorded along
    // with the draws.
    rec.recordPaths(true);
    for (int style = 0; style < 8; ++style) {
        // The knees run from a hard corner at 0 to 72 dB, where the handle's drag also stops. With
        // eight styles and auto gain off and on that makes 64 frames.
        for (float knee : {0.f, 6.f, 18.f, 72.f}) {
            for (bool autoGain : {false, true}) {
                host.values[KMCompressorParamStyle] = float(style);
                host.values[KMCompressorParamKnee] = knee;
                host.values[KMCompressorParamThreshold] = -27;
                host.values[KMCompressorParamRatio] = 3;
                host.values[KMCompressorParamRange] = 20;
                host.values[KMCompressorParamMakeup] = 2;
                host.values[KMCompressorParamAutoGain] = autoGain ? 1.f : 0.f;
                draw(kit_test::hover(-100, -100));
                const float W = comp::displayWidth(), P = comp::plotHeight();
                // A collapsed plot would squeeze the expected heights together and let wrong
                // points pass within the tolerance.
                ASSERT_GT(P, 100);
                // The curve is told from the other strokes by its 181 points: 60 dB of input in
                // steps of a third of a dB, both ends included.
                const ostrel::testing::NvgDrawRecord* line = nullptr;
                for (const auto& d : rec.draws())
                    if (d.kind == d.Stroke && d.points.size() == 181) line = &d;
                ASSERT_NE(line, nullptr);
                EXPECT_NEAR(line->innerColor.a, 0.96f, 1e-3);
                float ratio, k;
                // The style turns the set ratio 3 and knee into the ones the kernel works with.
                // Makeup and gain below must use these results, or the styles would not match the
                // drawing.
                KMCompressorStyleCurve(style, 3, knee, &ratio, &k);
                // Auto gain replaces the stored 2 dB and is not added to it.
                const float makeup = autoGain ? KMCompressorAutoGainDb(-27, ratio, k, 20) : 2.f;
                // Each third point falls on a whole dB: j = 0 is -60, j = 3 is -59 and j = 180 is
                // 0.
                for (int j = 0; j <= 180; j += 3) {
                    const float in = -60 + float(j) / 3;
                    const float out = in + KMCompressorGainDb(in, -27, ratio, k, 20) + makeup;
                    // The height is a share of the 60 dB display and stops at both edges. An
                    // output of -15 dB gives n = 0.75, so y = P/4; an output above 0 dB stays on
                    // the top edge.
                    const float n = out < -60 ? 0 : (std::min(out, 0.f) + 60) / 60;
                    const auto& p = line->points[size_t(j)];
                    // A fatal check, so a shifted curve stops at its first wrong point instead of
                    // reporting thousands.
                    ASSERT_NEAR(p.x, (in + 60) / 60 * W, 1e-3) << style << " " << knee << " " << j;
                    ASSERT_NEAR(p.y, P * (1 - n), 1e-3)
                        << "style " << style << ", knee " << knee << ", auto gain " << autoGain
                        << ", in " << in;
                }
            }
        }
    }
}

TEST_F(CompressorPanelFixture, KneeDragMovesThresholdAndKneeInOneGesture) {
    host.values[KMCompressorParamThreshold] = -30;
    host.values[KMCompressorParamKnee] = 6;
    // This frame lets the panel see the new values before the press, so the handle it drew and the
    // one the test aims at agree.
    draw(kit_test::hover(-100, -100));
    const float W = comp::displayWidth(), P = comp::plotHeight();
    // The display's width stands for 60 dB of threshold and its height for 72 dB of knee. A
    // quarter right adds 15 (-30 to -15), and a quarter up adds 18 (6 to 24).
    dragHandle(W / 4, -P / 4);
    EXPECT_NEAR(host.values[KMCompressorParamThreshold], -15, 1e-3);
    EXPECT_NEAR(host.values[KMCompressorParamKnee], 24, 1e-3);
    EXPECT_EQ(editedAddresses(), (std::vector<uint32_t>{0, 4})) << "only threshold and knee";
    for (uint32_t a : {0u, 4u}) {
        EXPECT_EQ(phases(a, 0), 1) << a;
        EXPECT_EQ(phases(a, 2), 1) << a;
    }
    // The indexed checks below would read past the end of a shorter list.
    ASSERT_GE(host.edits.size(), 4u);
    // Both gestures open before a change is sent, threshold first, and carry the values from
    // before the drag. The knee's end is the last edit, so the host sees the two as one
    // overlapping pair.
    EXPECT_EQ(host.edits[0], (Edit{0, -30, 0}));
    EXPECT_EQ(host.edits[1], (Edit{4, 6, 0}));
    EXPECT_EQ(host.edits.back().phase, 2);
    EXPECT_EQ(host.edits.back().address, 4u);
}

TEST_F(CompressorPanelFixture, KneeDragLimitsAndFineSpeed) {
    struct Case {
        // Travel as fractions of the display's width and height. Positive dy points down, which
        // lowers the knee.
        float dxOfW, dyOfP;
        bool fine;
        float threshold, knee;
    };
    // Worked from threshold -20 and knee 12. The fine row moves 30 dB and 36 dB worth of travel,
    // and a fifth of that is 6 and 7.2, giving -14 and 19.2. The last row would reach -80 and 156
    // and stops at -60 and 72.
    const Case cases[] = {
        {1.0f, 0, false, 0, 12},          // the display width adds 60 dB, stopped at 0
        {0, 1.0f, false, -20, 0},         // down by the plot height: knee stops at 0
        {0.5f, -0.5f, true, -14, 19.2f},  // fine: a fifth of the travel
        {-1.0f, -2.0f, false, -60, 72},
    };
    for (const Case& c : cases) {
        // The previous case moved both values, so they are set back before the handle is located
        // again.
        host.values[KMCompressorParamThreshold] = -20;
        host.values[KMCompressorParamKnee] = 12;
        draw(kit_test::hover(-100, -100));
        const float W = comp::displayWidth(), P = comp::plotHeight();
        host.edits.clear();
        dragHandle(c.dxOfW * W, c.dyOfP * P, c.fine);
        EXPECT_NEAR(host.values[KMCompressorParamThreshold], c.threshold, 1e-3) << c.dxOfW;
        EXPECT_NEAR(host.values[KMCompressorParamKnee], c.knee, 1e-3) << c.dyOfP;
        // Holds for the first two rows as well, where the pointer moves along one axis only: the
        // gesture opens both parameters whichever way it goes.
        EXPECT_EQ(editedAddresses(), (std::vector<uint32_t>{0, 4}));
    }
}

TEST_F(CompressorPanelFixture, AReleaseThatComesWithTheLastMoveStopsWhereThePointerWasLetGo) {
    host.values[KMCompressorParamThreshold] = -30;
    host.values[KMCompressorParamKnee] = 6;
    draw(kit_test::hover(-100, -100));
    const float W = comp::displayWidth();
    // The rectangle is kept for the whole gesture, so the three positions are measured from the
    // same start.
    const ui::Rect h = comp::kneeHandleRect(values());
    const float x = h.x + h.w / 2, y = h.y + h.h / 2;
    draw(at(kit_test::press(0, 0), x, y));
    // W/12 is 5 dB, so the threshold stands at -25 after this frame. If the release's own position
    // were ignored, it would stay there instead of reaching -20.
    draw(at(kit_test::held(0, 0), x + W / 12, y));
    draw(at(kit_test::release(0, 0), x + W / 6, y));  // moved and let go in one frame
    EXPECT_NEAR(host.values[KMCompressorParamThreshold], -20, 1e-3);
    // The pointer never moved vertically, so the knee closes its gesture at the 6 it started with.
    EXPECT_EQ(host.edits.back(), (Edit{4, 6, 2}));
    EXPECT_EQ(phases(0, 2), 1);
}

TEST_F(CompressorPanelFixture, ADoublePressOnTheHandleResetsThresholdAndKnee) {
    host.values[KMCompressorParamThreshold] = -30;
    // Both values differ from their defaults of 0 and 6, so the reset shows in both.
    host.values[KMCompressorParamKnee] = 20;
    draw(kit_test::hover(-100, -100));
    draw(handle(kit_test::press(0, 0, true)));
    // The handle is located again after the reset, so the pointer has jumped to its new place by
    // the release. That jump must not add an edit to the six expected.
    draw(handle(kit_test::release(0, 0)));
    // Threshold's gesture is finished before the knee's begins, unlike the drag, where the two
    // overlap. Each opens with the old value and then sets the default and closes on it.
    const std::vector<Edit> expected = {{0, -30, 0}, {0, 0, 1}, {0, 0, 2},
                                        {4, 20, 0},  {4, 6, 1}, {4, 6, 2}};
    EXPECT_EQ(host.edits, expected);
}

TEST_F(CompressorPanelFixture, APressInTheMeterColumnNeverStartsADrag) {
    // Threshold 0 puts the knee handle at the display's right edge, next to the meters.
    host.values[KMCompressorParamThreshold] = -1;
    draw(kit_test::hover(-100, -100));
    const float P = comp::plotHeight();
    const ui::Rect h = comp::kneeHandleRect(values());
    // The left edge of the meters, counted from the body's right side, 4 units of margin included.
    const float meterLeft = comp::kW - 4 - comp::kMeterArea;
    // Without this overlap the press below would not be a contest between handle and meters, and
    // the test would pass for nothing.
    ASSERT_GT(h.right(), meterLeft) << "the handle reaches into the meter column";
    draw(at(kit_test::press(0, 0), meterLeft + 4, std::max(20.f, h.y + h.h / 2)));
    // The pointer moves well into the display, where a drag begun by mistake would change the
    // threshold and leave edits behind.
    draw(at(kit_test::held(0, 0), comp::kW - 150, P / 2));
    draw(at(kit_test::release(0, 0), comp::kW - 150, P / 2));
    EXPECT_TRUE(host.edits.empty());
}

TEST_F(CompressorPanelFixture, DraggingTheThresholdKnobEditsOnlyTheThresholdInOneGesture) {
    host.values[KMCompressorParamThreshold] = -30;
    draw(kit_test::hover(-100, -100));
    // Placement comes from the last drawn frame. The rectangle is copied out of the list before
    // the drag draws further frames, which may place the cards again.
    const auto& dock = PanelFrame::from(panel)->dock;
    ui::Rect knob;
    for (const auto& p : dock.placed)
        if (p.id == "comp.THRESHOLD") knob = p.rect;
    ASSERT_GT(knob.w, 0);
    // The placed rectangles are already in view points, so the centre goes to the input without
    // the kScale step that handle positions need.
    const float x = knob.x + knob.w / 2, y = knob.y + knob.h / 2;
    draw(kit_test::press(x, y));
    for (int i = 1; i <= 4; ++i) draw(kit_test::held(x, y - 22.f * float(i)));  // 88 points up
    draw(kit_test::release(x, y - 88));
    EXPECT_EQ(editedAddresses(), (std::vector<uint32_t>{0}));
    EXPECT_EQ(phases(0, 0), 1);
    EXPECT_EQ(phases(0, 2), 1);
    // Only the direction is checked: how many dB the 88 points are worth is the dock's matter.
    EXPECT_GT(host.values[KMCompressorParamThreshold], -30) << "dragged up";
}

// The dock's cards of one frame, from dockItems over a context of the panel's hooks.
struct Cards {
    std::vector<DockItem> items;
    // Finds a card by id. An unknown id marks the test as failed but still returns an empty card,
    // because a fatal assertion cannot be used in a function that returns a value.
    const DockItem& operator[](const std::string& id) const {
        for (const DockItem& it : items)
            if (it.id == id) return it;
        // Static, so that the returned reference stays valid after the call.
        static DockItem none;
        ADD_FAILURE() << "no card " << id;
        return none;
    }
};

Cards cardsOf(KMPanel* panel, FakeHost& host) {
    // Collects the cards without drawing a frame. They hold the host's values at the time of the
    // call, so tests call this again after changing a value.
    const PanelFrame* f = PanelFrame::from(panel);
    const KMPanelCallbacks cb = host.callbacks();
    PanelContext ctx;
    ctx.callbacks = &cb;
    ctx.publishedHook = f->publishedHook;
    ctx.defaultHook = f->defaultHook;
    Cards cards;
    // The context only borrows the list, and both it and the callbacks live no longer than this
    // function. Card actions need a context of their own later.
    ctx.dockItems = &cards.items;
    comp::dockItems(ctx);
    return cards;
}

TEST_F(CompressorPanelFixture, DockCardsInOrderWithTheirGroupsAndPages) {
    const Cards cards = cardsOf(panel, host);
    // The position in this list is part of the check: 0 to 5 are DYNAMICS, 6 to 9 SHAPE, 10 to 15
    // OUTPUT and 16 to 22 the DETECTOR page.
    const char* order[] = {"comp.THRESHOLD",  "comp.RATIO",       "comp.style",   "comp.ATTACK",
                           "comp.RELEASE",    "comp.autoRelease", "comp.KNEE",    "comp.RANGE",
                           "comp.LOOKAHEAD",  "comp.HOLD",        "comp.IN",      "comp.MAKEUP",
                           "comp.autoGain",   "comp.OUT",         "comp.MIX",     "comp.DRY",
                           "comp.det.hp",     "comp.det.hpFreq",  "comp.det.lp",  "comp.det.lpFreq",
                           "comp.det.listen", "comp.det.link",    "comp.det.mode"};
    // Fatal, because the loop indexes the cards by this list's length.
    ASSERT_EQ(cards.items.size(), std::size(order));
    for (size_t i = 0; i < std::size(order); ++i) {
        const DockItem& it = cards.items[i];
        EXPECT_EQ(it.id, order[i]);
        if (i < 16) {
            EXPECT_EQ(it.group, i < 6 ? "DYNAMICS" : i < 10 ? "SHAPE" : "OUTPUT") << it.id;
            EXPECT_EQ(it.key, i < 6 ? 0 : i < 10 ? 1 : 2) << it.id;
            EXPECT_EQ(it.alignRight, i >= 10) << it.id;
            EXPECT_TRUE(it.page.empty());
        } else {
            EXPECT_EQ(it.page, "DETECTOR") << it.id;
            EXPECT_EQ(it.key, 3) << it.id;
        }
        // Knobs open their own address's gesture; toggles and menus are complete edits.
        if (it.kind == DockItem::knob)
            EXPECT_EQ(it.addresses.size(), 1u) << it.id;
        else
            EXPECT_TRUE(it.addresses.empty()) << it.id;
    }
    // These texts come from the default values. Toggle cards show a fixed word, so AUTO appears
    // here although it says nothing about the switch being on.
    EXPECT_EQ(cards["comp.THRESHOLD"].valueText, "0.0 dB");
    EXPECT_EQ(cards["comp.RATIO"].valueText, "2.0:1");
    EXPECT_EQ(cards["comp.DRY"].valueText, "OFF");
    EXPECT_EQ(cards["comp.autoGain"].valueText, "AUTO");
    EXPECT_EQ(cards["comp.det.listen"].valueText, "LISTEN");
    EXPECT_EQ(cards["comp.det.lpFreq"].valueText, "8.0 kHz");
    EXPECT_EQ(cards["comp.det.hpFreq"].valueText, "100 Hz");
    EXPECT_EQ(cards["comp.det.link"].valueText, "100 %");
    EXPECT_EQ(cards["comp.det.mode"].valueText, "Stereo");
    EXPECT_EQ(cards["comp.det.mode"].items.size(), 5u);
    // The ratio knob is logarithmic from 1 to 100, so its default of 2 sits at log 2 / log 100,
    // about 0.15 of the travel.
    EXPECT_NEAR(cards["comp.RATIO"].reference, std::log(2.f) / std::log(100.f), 1e-6);

    // Values a host could send but the lists do not hold: a fraction, and 9 for a menu of five.
    // The selection has to stay a valid index, 7 of eight styles and 4 of five modes.
    host.values[KMCompressorParamStyle] = 7.6f;
    host.values[KMCompressorParamDetectorLowPassFreq] = 900;
    host.values[KMCompressorParamDetection] = 9;
    const Cards later = cardsOf(panel, host);
    EXPECT_EQ(later["comp.style"].selected, 7);
    EXPECT_EQ(later["comp.style"].valueText, "Pump");
    // Below 1000 the text is in whole Hz; the default 8000 above read as kHz with one decimal.
    EXPECT_EQ(later["comp.det.lpFreq"].valueText, "900 Hz");
    EXPECT_EQ(later["comp.det.mode"].selected, 4) << "held to the list";
}

TEST_F(CompressorPanelFixture, WithAutoGainTheMakeupKnobFollowsAndIsDisabled) {
    host.values[KMCompressorParamMakeup] = 3;
    EXPECT_TRUE(cardsOf(panel, host)["comp.MAKEUP"].enabled);
    // The knob covers -24 to +24 dB, so 3 dB sits at (3 + 24) / 48.
    EXPECT_NEAR(cardsOf(panel, host)["comp.MAKEUP"].value, 27.f / 48, 1e-6);
    host.values[KMCompressorParamAutoGain] = 1;
    host.values[KMCompressorParamThreshold] = -24;
    host.values[KMCompressorParamRatio] = 4;
    host.values[KMCompressorParamKnee] = 0;
    // Copied, as the card list is a temporary that is gone after this statement.
    const DockItem makeup = cardsOf(panel, host)["comp.MAKEUP"];
    EXPECT_FALSE(makeup.enabled);
    // At 0 dB input the curve takes off 24 * (1 - 1/4) = 18 dB, which auto gain gives back. The
    // knob shows it at (18 + 24) / 48.
    EXPECT_EQ(makeup.valueText, "+18.0 dB");
    EXPECT_NEAR(makeup.value, 42.f / 48, 1e-6);
    host.values[KMCompressorParamAutoGain] = 0;
    // The knob only displayed the automatic value. The stored 3 dB was not overwritten and returns
    // when auto gain goes off.
    EXPECT_EQ(cardsOf(panel, host)["comp.MAKEUP"].valueText, "+3.0 dB") << "the stored value again";
}

TEST_F(CompressorPanelFixture, CardActionsReachTheirAddresses) {
    Cards cards = cardsOf(panel, host);
    const KMPanelCallbacks cb = host.callbacks();
    const PanelFrame* f = PanelFrame::from(panel);
    // Actions get this context when they are called, so it carries the host's callbacks and hooks.
    // It needs no card list, since nothing is collected here.
    PanelContext ctx;
    ctx.callbacks = &cb;
    ctx.publishedHook = f->publishedHook;
    ctx.defaultHook = f->defaultHook;
    cards["comp.RATIO"].onChange(ctx, 0.5f);
    // The middle of a logarithmic 1 to 100 travel is 100^0.5 = 10.
    EXPECT_NEAR(host.values[KMCompressorParamRatio], 10, 1e-3);
    cards["comp.det.hpFreq"].onChange(ctx, 0.5f);
    // From 20 Hz over a factor of 1000, the middle is 20 * 31.6, about 632 Hz.
    EXPECT_NEAR(host.values[KMCompressorParamDetectorHighPassFreq], 20 * std::sqrt(1000.f), 1e-2);
    cards["comp.det.link"].onChange(ctx, 0.25f);
    // The link is linear in percent: a quarter of the travel is 25.
    EXPECT_NEAR(host.values[KMCompressorParamStereoLink], 25, 1e-4);
    cards["comp.autoRelease"].onTap(ctx);
    EXPECT_EQ(host.values[KMCompressorParamAutoRelease], 1);
    cards["comp.style"].onChoose(ctx, 5);
    EXPECT_EQ(host.values[KMCompressorParamStyle], 5);
    cards["comp.det.mode"].onChoose(ctx, 3);
    EXPECT_EQ(host.values[KMCompressorParamDetection], 3);
}

TEST_F(CompressorPanelFixture, StyleAndDetectionBecomeMenuAnchors) {
    draw(kit_test::hover(-100, -100));
    std::map<std::string, int32_t> anchors;
    // The anchors come from the frame just drawn, so a frame must precede this loop.
    for (int32_t i = 0; i < KMPanelMenuAnchorCount(panel); ++i) {
        int32_t current = -2, count = 0;
        const char* id =
            KMPanelMenuAnchorInfo(panel, i, nullptr, nullptr, nullptr, nullptr, &current, &count);
        anchors[id] = count;
    }
    // Asked with count first, since the indexing in the next check would insert a missing id with
    // the value 0.
    EXPECT_EQ(anchors.count("comp.style"), 1u);
    ASSERT_EQ(anchors["comp.style"], 8);
    KMPanelMenuChoose(panel, "comp.style", 6);
    // The value is read after one more frame, so the test does not depend on whether the choice is
    // applied at once or at the next draw.
    draw(kit_test::hover(-100, -100));
    EXPECT_EQ(host.values[KMCompressorParamStyle], 6);
}

TEST_F(CompressorPanelFixture, MetersAndLoudnessFromTheRecord) {
    KMPanelMeter meter{};
    meter.valid = 1;
    meter.inPeak[0] = meter.inPeak[1] = 0.9f;
    meter.outPeak[0] = meter.outPeak[1] = 0.3f;
    meter.inRms[0] = meter.inRms[1] = 0.5f;
    meter.outRms[0] = meter.outRms[1] = 0.2f;
    meter.gainReductionDb = -9;
    // Chosen to show the rounding to one decimal: -14.26 reads -14.3 and -15.04 reads -15.0.
    meter.loudness = {1, -14.26f, -15.04f, -200, 0, -200, -200, 0};
    EXPECT_EQ(draw(kit_test::hover(-100, -100), &meter), 1) << "a valid record asks for a frame";
    EXPECT_NE(rec.findText("-14.3 LUFS"), nullptr);
    EXPECT_NE(rec.findText("-15.0"), nullptr);
    auto& locals = PanelFrame::from(panel)->locals;
    // The frame keeps panel state by name behind an untyped pointer. The cast is not checked, so
    // the type here has to match what the panel stored under that name.
    const auto* meters = static_cast<const SharedMeters*>(locals.at("comp.meters").second.get());
    // The record gives the reduction as a negative gain, -9; the column holds it as a positive
    // amount.
    EXPECT_GT(meters->grDb, 0.f) << "gain reduction reached the meter column";
    const auto* model = static_cast<const comp::MeterModel*>(locals.at("comp.meter").second.get());
    // A linear peak of 0.3 is about -10.5 dB.
    EXPECT_NEAR(model->outputLevel, 20 * std::log10(0.3f), 1e-3);

    // A reading of -70 is shown as no measurement, with dashes in place of the number.
    meter.loudness.momentary = -70;
    draw(kit_test::hover(-100, -100), &meter);
    EXPECT_NE(rec.findText("-- LUFS"), nullptr);
}

// The history of a 20 s window (view option 901 = 3) over a full ring: 2392 columns across the
// display in blocks of several columns, at most one point per two units.
TEST_F(CompressorPanelFixture, ATwentySecondWindowShowsItsColumnsInBlocks) {
    rec.recordPaths(true);
    KMPanelCallbacks cb = host.callbacks();
    // The fixture's draw builds its own callbacks and would lose this option, so both frames here
    // call the panel directly.
    cb.viewOptions[1] = 3;
    KMPanelMeter meter{};
    meter.valid = 1;
    meter.inPeak[0] = meter.inPeak[1] = 0.5f;
    meter.outPeak[0] = meter.outPeak[1] = 0.25f;
    rec.clear();
    rec.beginFrame(kViewW, kViewH);
    KMCompressorPanelDraw(panel, rec.context(), nullptr, &cb, &meter, kViewW, kViewH);
    rec.endFrame();
    auto& locals = PanelFrame::from(panel)->locals;
    // The first frame made the model and gave it its window; the test then overwrites its history
    // in place and draws again.
    auto* model = static_cast<comp::MeterModel*>(locals.at("comp.meter").second.get());
    EXPECT_EQ(model->window, 20);
    model->columnCount = 5000;  // more than the ring holds
    // Columns per block, so that points stand at least two units apart. For a display 578 wide it
    // is 2392 / 289 = 8.3, rounded up to 9.
    const int64_t s = int64_t(std::ceil(2392.0 / (comp::displayWidth() / 2)));
    // Neighbouring blocks must differ, because equal ones would be joined into one segment and the
    // point count would no longer be the block count.
    for (int64_t k = 0; k < model->columnCount; ++k)  // a level that changes from block to block
        model->history[0][k % comp::kHistoryColumns] = (k / s) % 2 ? -10.f : -20.f;
    rec.clear();
    rec.beginFrame(kViewW, kViewH);
    KMCompressorPanelDraw(panel, rec.context(), nullptr, &cb, &meter, kViewW, kViewH);
    rec.endFrame();
    const float P = comp::plotHeight();
    // With single columns the test would say nothing about blocks.
    ASSERT_GT(s, 1);
    const ostrel::testing::NvgDrawRecord* area = nullptr;
    // The input's filled area is recognised by its fill alpha of 0.09.
    for (const auto& d : rec.draws())
        if (d.kind == d.Fill && std::fabs(d.innerColor.a - 0.09f) < 1e-3 && !d.points.empty())
            area = &d;
    ASSERT_NE(area, nullptr);
    // The right edge twice, the blocks over the display, the line's end just left of it, and
    // the foot.
    const size_t blocks = area->points.size() - 4;
    // The slack covers a partly filled block at the newest end and a few blocks beyond the left
    // edge. With 9 columns per block, 264 to 268 points pass.
    EXPECT_GE(blocks, size_t(2392 / s - 1));
    EXPECT_LE(blocks, size_t(2392 / s + 3));
    float left = 1e9f;
    for (const auto& p : area->points) left = std::min(left, p.x);
    EXPECT_LE(left, 0) << "the columns fill the width";
    EXPECT_EQ(area->points.back().y, P);
}

TEST_F(CompressorPanelFixture, SplitViewDrawsEachChannelsLines) {
    rec.recordPaths(true);
    KMPanelCallbacks cb = host.callbacks();
    KMPanelMeter meter{};
    meter.valid = 1;
    // Left and right get clearly different levels, so their lines do not fall on each other.
    meter.inPeak[0] = 0.5f;
    meter.inPeak[1] = 0.1f;
    meter.outPeak[0] = 0.25f;
    meter.outPeak[1] = 0.05f;
    // Draws one frame with split view on or off and returns the number of history lines. It
    // changes the shared cb, so the setting lasts until the next call.
    auto frame = [&](bool split) {
        cb.splitView = split ? 1 : 0;
        rec.clear();
        rec.beginFrame(kViewW, kViewH);
        KMCompressorPanelDraw(panel, rec.context(), nullptr, &cb, &meter, kViewW, kViewH);
        rec.endFrame();
        int lines = 0;
        // A history line starts exactly at the display's right edge, where the newest point is
        // pinned, so the float comparison is meant to be exact. The transfer curve is left out by
        // its 181 points.
        for (const auto& d : rec.draws())
            lines += d.kind == d.Stroke && d.points.size() >= 2 && d.points.size() != 181 &&
                     d.points.front().x == comp::displayWidth();
        return lines;
    };
    frame(false);
    EXPECT_EQ(frame(false), 2) << "input and output";
    EXPECT_EQ(rec.findText("L"), nullptr);
    EXPECT_EQ(frame(true), 4) << "input and output, left and right";
    EXPECT_NE(rec.findText("L"), nullptr);
    EXPECT_NE(rec.findText("R"), nullptr);
}

TEST_F(CompressorPanelFixture, ThePanelRendersInItsPalette) {
    ostrel::testing::GlOffscreen gl{int(kViewW), int(kViewH)};
    // Fatal: without a GL context there is nothing to draw on or to read.
    ASSERT_TRUE(gl.ok());
    kit_test::loadFonts(gl.context());
    host.values[KMCompressorParamThreshold] = -24;
    host.values[KMCompressorParamRatio] = 4;
    host.values[KMCompressorParamKnee] = 12;
    KMPanelCallbacks cb = host.callbacks();
    cb.title = "Compressor";
    cb.tagline = "Dynamics with the knee in your hand";
    KMPanelMeter meter{};
    meter.valid = 1;
    KMPanelInput in = kit_test::hover(-100, -100);
    // The peak climbs from 0.05 to 0.83 over the 40 frames, and the pauses of 8 ms let real time
    // pass between them.
    for (int i = 0; i < 40; ++i) {  // a third of a second of history of a swelling signal
        const float peak = 0.05f + 0.02f * float(i);
        meter.inPeak[0] = meter.inPeak[1] = peak;
        meter.outPeak[0] = meter.outPeak[1] = peak * 0.6f;
        meter.inRms[0] = meter.inRms[1] = peak * 0.7f;
        meter.outRms[0] = meter.outRms[1] = peak * 0.4f;
        meter.gainReductionDb = -4;
        meter.loudness = {1, -16.4f, -17.2f, -200, 0, -200, -200, 0};
        gl.beginFrame();
        KMCompressorPanelDraw(panel, gl.context(), &in, &cb, &meter, kViewW, kViewH);
        gl.endFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    const auto image = gl.read();
    EXPECT_TRUE(image.writePng("compressor_panel.png"));
    // The geometry functions below take the same values the panel was drawn with, so the probes
    // follow the layout instead of fixed pixel positions.
    const comp::Values v = values();
    // Body background at the top left: the ostrel palette's dark blue.
    const auto corner = image.at(4, 4);
    EXPECT_GT(corner.b, corner.r);
    EXPECT_LT(corner.r + corner.g + corner.b, 200);
    // The curve line, bright white, at an input of -48 dB (below the threshold: on the unity line).
    float x, y;
    // With threshold -24 and knee 12 the bend begins at -30, so at -48 the output equals the
    // input. The point is in body units and is scaled to pixels below.
    comp::curvePoint(v, -48, x, y);
    int brightest = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        // Looks two pixels up and down, as rounding and antialiasing can move the line's brightest
        // row. The smallest channel is taken because only a near white pixel has all three high.
        const auto p = image.at(int(std::lround(x * kScale)), int(std::lround(y * kScale)) + dy);
        brightest = std::max(brightest, int(std::min({p.r, p.g, p.b})));
    }
    EXPECT_GT(brightest, 200) << "curve line at " << x << "," << y;
    // The knee handle's accent border (212, 178, 118): warm, red above blue.
    const ui::Rect h = comp::kneeHandleRect(v);
    int warm = 0;
    for (int dx = -2; dx <= 2; ++dx) {
        // Walks across the left border at half the handle's height. The full accent colour has red
        // 94 above blue, so a limit of 50 leaves room for blending.
        const auto p = image.at(int(std::lround(h.x * kScale)) + dx,
                                int(std::lround((h.y + h.h / 2) * kScale)));
        warm = std::max(warm, p.r - p.b);
    }
    EXPECT_GT(warm, 50) << "the knee handle's border";
}

// The history through its fewest points (level runs as one segment, the line cut just left of
// the display) against the line through every block as the display drew it before: the same
// pixels, for a history of level runs, a swelling and falling signal, and the floor.
struct HistoryCase {
    // Names the case in failure messages and in the picture files.
    const char* name;
    // Window in seconds, and pixels per display unit.
    float window, pixelRatio;
    bool split;
};

// Every block's point, newest to oldest, straight from the display's geometry.
std::vector<comp::HistoryPoint> everyBlock(const comp::MeterModel& m, float W, float P, float r,
                                           int h) {
    // The history has 120 columns per second: 5 s are 600 columns, and 20 s would be 2400 but are
    // held to 2392.
    const int64_t N = std::clamp<int64_t>(int64_t(std::trunc(double(m.window) * 120)), 2, 2392);
    const float q = W / float(N);
    // Columns per block, at most one block per two units. At W = 578 a 2 s window gives 1, 5 s
    // gives 3 and 20 s gives 9.
    const int64_t s =
        std::max<int64_t>(1, int64_t(std::ceil(double(N) / std::max(1.0, double(W) / 2))));
    const int64_t c = m.columnCount - 1;
    // The scroll position in columns, with the part of the next column that has already passed. It
    // is rounded to whole device pixels, so the history moves by pixels and does not shimmer
    // between them.
    double p = double(c) + m.columnFraction;
    const double rq = double(r) * q;
    if (rq > 0) p = std::round(p * rq) / rq;
    // Blocks are counted from column 0, not from the newest column, so a column stays in its block
    // while the history scrolls.
    const int64_t newest = c / s;
    // The latest of three limits: the first block ever, the first block the ring still holds in
    // full, and two blocks beyond the window's left edge.
    const int64_t oldest =
        std::max({int64_t(0), (m.columnCount - comp::kHistoryColumns) / s + 1, c / s - N / s - 2});
    // A block shows its loudest column. Columns not yet written or already overwritten are
    // skipped, and a block with none left lies on the floor: -60 gives P, and -12 gives a fifth of
    // P.
    auto y = [&](int64_t b) {
        float v = -60;
        for (int64_t k = b * s; k < b * s + s; ++k)
            if (k >= 0 && k <= c && c - k <= comp::kHistoryColumns - 1)
                v = std::max(v, m.history[h][k % comp::kHistoryColumns]);
        return P * -std::min(std::max(v, -60.f), 0.f) / 60;
    };
    // The line begins on the right edge at the newest block's level, so that block appears twice:
    // here and at its own centre.
    std::vector<comp::HistoryPoint> out{{W, y(newest)}};
    for (int64_t b = newest; b >= oldest; --b)
        out.push_back(
            {std::min(W, float(W - (p - (double(s - 1) / 2 + double(s * b))) * q)), y(b)});
    return out;
}

void drawHistory(NVGcontext* vg, const std::vector<comp::HistoryPoint>& in,
                 const std::vector<comp::HistoryPoint>& out, float W, float P, float r) {
    // Leaves 20 pixels around the display, so drawing that spills over its edges would show in the
    // picture. The scaling is done by the transform, with a device ratio of 1.
    nvgBeginFrame(vg, W * r + 40, P * r + 40, 1);
    nvgTranslate(vg, 20, 20);
    nvgScale(vg, r, r);
    // Both versions run past the left edge by different amounts; the clip hides that, as only what
    // lies inside the display is compared.
    nvgIntersectScissor(vg, 0, 0, W, P);
    nvgBeginPath(vg);
    // The area starts at the foot of the right edge, follows the input line to its oldest point
    // and drops to the foot there.
    nvgMoveTo(vg, W, P);
    for (const auto& q : in) nvgLineTo(vg, q.x, q.y);
    nvgLineTo(vg, in.back().x, P);
    nvgClosePath(vg);
    nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.09f));
    nvgFill(vg);
    int k = 0;
    // Input first, thin and faint, then output over it, wider and in the accent colour. The order
    // matters where the lines cross.
    for (const auto* line : {&in, &out}) {
        nvgBeginPath(vg);
        nvgMoveTo(vg, (*line)[0].x, (*line)[0].y);
        for (size_t i = 1; i < line->size(); ++i) nvgLineTo(vg, (*line)[i].x, (*line)[i].y);
        nvgLineJoin(vg, NVG_ROUND);
        nvgStrokeWidth(vg, k == 0 ? 1.f : 1.6f);
        nvgStrokeColor(vg, k == 0 ? nvgRGBAf(1, 1, 1, 0.28f) : nvgRGBA(212, 178, 118, 220));
        nvgStroke(vg);
        ++k;
    }
    nvgEndFrame(vg);
}

TEST(CompressorHistoryLook, TheFewestPointsDrawWhatEveryBlockDrew) {
    const float W = 578, P = 287;
    // The three windows give blocks of 3, 9 and 1 columns, at three pixel ratios.
    const HistoryCase cases[] = {
        {"5s_1x", 5, 1, false}, {"20s_1.25x", 20, 1.25f, false}, {"2s_2x_split", 2, 2, true}};
    for (const HistoryCase& hc : cases) {
        SCOPED_TRACE(hc.name);
        // On the heap, as the model carries six rings of history.
        auto model = std::make_unique<comp::MeterModel>();
        model->window = hc.window;
        model->live = true;
        model->columnCount = 5000;  // the ring has wrapped
        model->columnFraction = 0.37;
        for (int64_t k = 0; k < model->columnCount; ++k) {
            // Later columns overwrite earlier ones in the ring, so what remains is the newest
            // stretch, described below by its age.
            const int at = int(k % comp::kHistoryColumns);
            const int64_t age = model->columnCount - 1 - k;
            // Newest first: a steady level, a swell and fall, a quieter steady level, the floor.
            const float v = age < 180    ? -12.f
                            : age < 600  ? -30 + 18 * float(std::sin(double(age) / 23))
                            : age < 900  ? -24.f
                            : age < 1300 ? -70.f
                                         : -6 - 0.25f * float(age % 7);
            // Odd histories lie 2.5 dB lower. Both pairs used below, 0 with 1 and 2 with 5, join
            // an even and an odd one, so the two lines stay apart.
            for (int h = 0; h < 6; ++h) model->history[h][at] = v - 2.5f * float(h % 2);
        }
        const int a = hc.split ? 2 : 0, b = hc.split ? 5 : 1;
        std::vector<comp::HistoryPoint> in, out;
        comp::historyPoints(*model, W, P, hc.pixelRatio, a, in);
        comp::historyPoints(*model, W, P, hc.pixelRatio, b, out);
        const auto inAll = everyBlock(*model, W, P, hc.pixelRatio, a);
        const auto outAll = everyBlock(*model, W, P, hc.pixelRatio, b);
        // Only runs of equal level can save this many points. In the 5 s case the steady 180
        // columns alone are 60 blocks that shrink to one segment.
        EXPECT_LT(in.size() + 40, inAll.size()) << "the level runs are single segments";
        EXPECT_GE(in.back().x, -4.f);

        const int w = int(W * hc.pixelRatio) + 40, h = int(P * hc.pixelRatio) + 40;
        ostrel::testing::GlOffscreen gl{w, h};
        ASSERT_TRUE(gl.ok());
        // drawHistory opens and ends the NanoVG frame itself, so no endFrame follows. glFinish
        // waits for the drawing before the pixels are read.
        gl.beginFrame(0.1f, 0.12f, 0.2f, 1);
        drawHistory(gl.context(), inAll, outAll, W, P, hc.pixelRatio);
        glFinish();
        const auto before = gl.read();
        gl.beginFrame(0.1f, 0.12f, 0.2f, 1);
        drawHistory(gl.context(), in, out, W, P, hc.pixelRatio);
        glFinish();
        const auto after = gl.read();
        const std::string name = std::string("compressor_history_") + hc.name;
        EXPECT_TRUE(before.writePng(name + "_every_block.png"));
        EXPECT_TRUE(after.writePng(name + "_fewest.png"));
        const int differing = ostrel::testing::ComparedProbe::differingPixels(before, after);
        const int largest = ostrel::testing::ComparedProbe::largestDifference(before, after);
        std::printf("%s: %d of %d pixels differ, by at most %d\n", hc.name, differing, w * h,
                    largest);
        // Only the display's last pixel column may differ: a line through every block began
        // with a segment shorter than a pixel there, whose end drew that pixel a little brighter.
        int inside = 0;
        // The last pixel column of the display, counted with the 20 pixel margin: 20 + 578 - 1 =
        // 597 at ratio 1.
        const int lastColumn = 20 + int(std::ceil(W * hc.pixelRatio)) - 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto p = before.at(x, y), q = after.at(x, y);
                const int d =
                    std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
                // A channel may be off by 2 levels through blending. Anything larger left of the
                // last column counts as a real difference.
                if (d > 2 && x < lastColumn) ++inside;
            }
        EXPECT_EQ(inside, 0);
        // Bounds the whole picture, the last column included, which the count above leaves out.
        EXPECT_LE(differing, 12);
    }
}

// A level run scrolling by a column (and the blocks beyond the left edge with it) leaves every
// point of the line where it was: the frame comparer finds nothing to repaint there.
TEST(CompressorHistoryLook, ALevelRunScrollsWithoutMovingAPoint) {
    auto model = std::make_unique<comp::MeterModel>();
    model->window = 5;
    model->live = true;
    model->columnCount = 3000;
    // Filled below the floor of -60, so the line runs along the bottom of the display.
    for (auto& h : model->history) std::fill(std::begin(h), std::end(h), -70.f);
    std::vector<comp::HistoryPoint> first, later;
    comp::historyPoints(*model, 578, 287, 1, 1, first);
    // Seven new columns cross more than two block borders at 3 columns per block, and the fraction
    // changes too. Neither may show in the points.
    for (int k = 0; k < 7; ++k) {
        // columnCount is the index of the next column, so the level is written before the count
        // goes up.
        model->history[1][model->columnCount % comp::kHistoryColumns] = -70;
        ++model->columnCount;
        model->columnFraction = 0.1 * k;
        comp::historyPoints(*model, 578, 287, 1, 1, later);
        ASSERT_EQ(later.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i) {
            // Compared exactly: a shift too small to see would still make the frame comparer
            // repaint.
            EXPECT_EQ(later[i].x, first[i].x);
            EXPECT_EQ(later[i].y, first[i].y);
        }
    }
    EXPECT_EQ(first.size(), 2u) << "the floor is one segment";
    // A step scrolls with its point; the run left of it and the cut end stay.
    for (int k = 0; k < 60; ++k) {
        // Sixty columns at 578 / 600 units each fill about the right 58 units of the display with
        // a higher level.
        model->history[1][model->columnCount % comp::kHistoryColumns] = -20;
        ++model->columnCount;
    }
    comp::historyPoints(*model, 578, 287, 1, 1, later);
    // The line ends 4 units left of the display, still on the floor, while its front has risen to
    // 20/60 of the height.
    EXPECT_EQ(later.back().x, -4.f);
    EXPECT_EQ(later.back().y, 287.f);
    EXPECT_EQ(later.front().y, 287.f * 20 / 60);
}

// The panel as the view shows it while audio plays: each frame repaints what changed over what the
// surface kept, its unchanging part from the layers' images. The last frame looks as the same
// frame drawn straight.
TEST_F(CompressorPanelFixture, ThePanelLooksTheSameWhenFramesRepaintOnlyWhatChanged) {
    ostrel::testing::GlOffscreen gl{int(kViewW), int(kViewH)};
    ASSERT_TRUE(gl.ok());
    kit_test::loadFonts(gl.context());
    host.values[KMCompressorParamThreshold] = -24;
    host.values[KMCompressorParamRatio] = 4;
    KMPanelCallbacks cb = host.callbacks();
    cb.title = "Compressor";
    cb.tagline = "Dynamics with the knee in your hand";
    KMPanelMeter meter{};
    meter.valid = 1;
    KMPanelInput in = kit_test::hover(-100, -100);
    // Draws on the offscreen surface and keeps its content from frame to frame, so an area wrongly
    // left unpainted stays visible in the kept picture.
    ostrel::testing::ComparedProbe probe(gl, nvgRGBAf(0, 0, 0, 1));
    ostrel::testing::RgbaImage kept, straight;
    for (int i = 0; i < 40; ++i) {
        // The level drops back to 0.05 at frame 20, so meters and history must also be cleared
        // where they shrink, not only painted where they grow.
        const float peak = 0.05f + 0.02f * float(i % 20);
        meter.inPeak[0] = meter.inPeak[1] = peak;
        meter.outPeak[0] = meter.outPeak[1] = peak * 0.6f;
        meter.inRms[0] = meter.inRms[1] = peak * 0.7f;
        meter.outRms[0] = meter.outRms[1] = peak * 0.4f;
        meter.gainReductionDb = -4;
        meter.loudness = {1, -16.4f, -17.2f, -200, 0, -200, -200, 0};
        // The pictures are taken from the last frame only, after 39 partial repaints have had the
        // chance to leave traces.
        const bool last = i == 39;
        probe.frame(
            [&](NVGcontext* vg) {
                KMCompressorPanelDraw(panel, vg, &in, &cb, &meter, kViewW, kViewH);
            },
            last ? &kept : nullptr, last ? &straight : nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    EXPECT_TRUE(kept.writePng("compressor_panel_compared.png"));
    EXPECT_TRUE(straight.writePng("compressor_panel_straight.png"));
    // Compares for the same look, with the probe's own measure, rather than for equal bytes.
    EXPECT_TRUE(ostrel::testing::ComparedProbe::looksTheSame(kept, straight));
    // The pictures would also match if no part of the panel came from a kept image, so these two
    // checks make sure that an underlay was in use and held more than 20 calls.
    EXPECT_TRUE(probe.damage().hasUnderlay());
    EXPECT_GT(probe.damage().underlayCalls(), 20);
    std::printf("compressor: %.1f %% repainted per frame, %d of %d calls in the underlay\n",
                100 * probe.repaintedShare(), probe.damage().underlayCalls(),
                probe.damage().callCount());
}

}  // namespace
