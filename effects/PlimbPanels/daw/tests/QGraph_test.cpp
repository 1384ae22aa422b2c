// The equalizer's response graph through the recording back end: the maps, the band view and its
// names, the hit test, the curves against the equalizer's own band response, the band points,
// the grids and scale, the piano strip, and no allocation per frame.
#include "QGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "KMQ.h"
#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "PanelTheme.h"

using namespace ostrel::app::panels;
using ostrel::testing::NvgDrawRecord;
using ostrel::testing::NvgRecorder;
using q::BandState;

namespace {

// The top edge is not set here. The tests below count on the layout's own default of 34, which is
// why bottoms are written as 34 + height. Range 2 gives a scale of ±12 dB and range 3 one of ±30
// dB.
q::Layout layoutOf(float width, float bottom, int32_t range = 2) {
    q::Layout l;
    l.width = width;
    l.bottom = bottom;
    l.range = range;
    l.hitRadius = 14;
    l.meterWidth = 58;
    return l;
}

// Placement, gain scale and Q-follows-gain keep their defaults; a test that needs them sets them
// on the result.
BandState band(int32_t type, double hz, double gain, double q, bool on = true, int32_t slope = 0) {
    BandState b;
    b.on = on;
    b.type = type;
    b.freq = hz;
    b.gain = gain;
    b.q = q;
    b.slope = slope;
    return b;
}

// The equalizer's own response of a band, the graph's oracle.
double responseDb(const BandState& b, double rate, double hz) {
    // The band state holds the gain scale as a fraction and the equalizer takes percent, so 0.8 is
    // passed as 80.
    return KMQBandResponseDb(b.type, b.slope, b.qFollowsGain, b.freq, b.gain, b.q,
                             b.gainScale * 100, rate, hz);
}

// The drawn strokes of one width.
std::vector<NvgDrawRecord> strokesOfWidth(const NvgRecorder& rec, float width) {
    // Copies the matching records in drawing order, so callers may index the result by the order
    // of the draw calls. Widths are compared exactly, so this finds only strokes set to the very
    // same number.
    std::vector<NvgDrawRecord> out;
    for (const auto& d : rec.ofKind(NvgDrawRecord::Stroke))
        if (d.strokeWidth == width) out.push_back(d);
    return out;
}

// GoogleTest builds a new fixture for each test, so the recorder, palette and design state start
// fresh every time and the scopes end with the test.
struct GraphFixture : ::testing::Test {
    NvgRecorder rec;
    kit_test::PaletteScope palette{&ostreltheme::greyBrown};
    kit_test::DesignStateScope design;

    void SetUp() override {
        ASSERT_GE(rec.loadTestFont(), 0);
        kit_test::loadBoldFont(rec.context());
    }
    // Clears the recorder before drawing, so the records describe one frame only. A record pointer
    // taken from an earlier frame must not be used after this call. Path recording is switched on
    // before the call and stays on through the clear.
    template <typename F>
    void frame(F draw) {
        rec.clear();
        rec.beginFrame(1200, 700);
        draw(rec.context());
        rec.endFrame();
    }
    // Counts whole strings only: "0" does not match "20" or "500", which the scale and grid tests
    // rely on.
    int textCount(const std::string& t) const {
        int n = 0;
        for (const auto& s : rec.texts()) n += s == t;
        return n;
    }
};

}  // namespace

// The graph is what remains after the fixed parts: 900 - 46 for the scale - 58 for the meters =
// 796 wide, and 460 - 26 for the piano strip = 434 high, starting at y 34.
TEST(QLayout, RectanglesAndMaps) {
    const q::Layout l = layoutOf(900, 34 + 460);
    const float gw = 900 - 46 - 58, gh = 460 - 26;
    EXPECT_FLOAT_EQ(l.graph().w, gw);
    EXPECT_FLOAT_EQ(l.graph().h, gh);
    EXPECT_FLOAT_EQ(l.scale().x, gw);
    EXPECT_FLOAT_EQ(l.meters().x, gw + 46);
    EXPECT_FLOAT_EQ(l.meters().w, 58);
    EXPECT_FLOAT_EQ(l.piano().y, 34 + gh);
    EXPECT_FLOAT_EQ(l.piano().h, 26);

    struct Case {
        double hz;
        float x;
    };
    // The frequency axis is logarithmic from 10 Hz to 30 kHz, so the geometric mean, about 548 Hz,
    // falls in the middle. Frequencies beyond either end are held to the edges.
    const Case cases[] = {{10, 0}, {30000, gw}, {5, 0}, {50000, gw},
                          {std::sqrt(10.0 * 30000), gw / 2}};
    for (const Case& c : cases) EXPECT_NEAR(l.xForFrequency(c.hz), c.x, 1e-3) << c.hz;
    EXPECT_NEAR(l.frequencyForX(gw), 30000, 1e-6);
    // The inverse map is held as well: an x left of the graph gives 10 Hz, not less.
    EXPECT_NEAR(l.frequencyForX(-5), 10, 1e-9);
    EXPECT_NEAR(l.frequencyForX(l.xForFrequency(1234)), 1234, 1e-2);

    EXPECT_FLOAT_EQ(l.yForDb(12), 34);
    EXPECT_FLOAT_EQ(l.yForDb(20), 34);  // held to the range
    EXPECT_FLOAT_EQ(l.yForDb(-12), 34 + gh);
    EXPECT_FLOAT_EQ(l.yForDb(0), 34 + gh / 2);
    // Half a graph height above the top is 12 dB more than the top's 12, hence 24. Unlike yForDb,
    // this direction goes on past the range.
    EXPECT_NEAR(l.dbForY(34 - gh / 2), 24, 1e-4);  // not held
    q::Layout s = l;
    // The spectrum has its own scale over the same rectangle: 0 dB at the top and floorDb at the
    // bottom, whatever the curve range is. Levels under the floor stay on the bottom edge.
    s.floorDb = -90;
    EXPECT_FLOAT_EQ(s.yForSpectrumDb(0), 34);
    EXPECT_FLOAT_EQ(s.yForSpectrumDb(-90), 34 + gh);
    EXPECT_FLOAT_EQ(s.yForSpectrumDb(-200), 34 + gh);
    EXPECT_FLOAT_EQ(s.yForSpectrumDb(-45), 34 + gh / 2);

    // Small panels keep a usable graph.
    const q::Layout tiny = layoutOf(50, 50);
    // The subtraction would give 50 - 46 - 58 = -54 wide and 50 - 34 - 26 = -10 high, so the
    // minimum sizes of 80 and 60 take over.
    EXPECT_FLOAT_EQ(tiny.graph().w, 80);
    EXPECT_FLOAT_EQ(tiny.graph().h, 60);
}

TEST(QBands, NamesAndCapabilities) {
    EXPECT_EQ(q::typeNames().size(), 11u);
    EXPECT_STREQ(q::typeName(9), "Tilt Shelf");
    // There are 11 types, 0 to 10, so 11 is the first index past the end. An index outside the
    // list, on either side, reads as "Bell", while an unknown placement gives an empty tag.
    EXPECT_STREQ(q::typeName(11), "Bell");
    EXPECT_STREQ(q::typeName(-1), "Bell");
    EXPECT_EQ(q::slopeNames().size(), 7u);
    EXPECT_EQ(q::slopeNames()[6], "48 dB/oct");
    EXPECT_EQ(q::placementNames()[3], "Mid");
    EXPECT_STREQ(q::placementTag(0), "");
    EXPECT_STREQ(q::placementTag(4), "S");
    EXPECT_STREQ(q::placementTag(5), "");

    struct Case {
        int32_t type, slope;
        bool gain, q, slopeControl;
    };
    // Whether Q applies can depend on the slope as well as the type: type 9 uses it at slope 2 but
    // not at slope 3, and type 1 at slopes 0 and 2 but not at 4.
    const Case cases[] = {{0, 0, true, true, false},   {1, 0, true, true, true},
                          {1, 2, true, true, true},    {1, 4, true, false, true},
                          {2, 1, true, false, true},   {3, 0, false, false, true},
                          {6, 0, false, false, true},  {7, 0, false, true, false},
                          {8, 0, false, true, false},  {9, 2, true, true, true},
                          {9, 3, true, false, true},   {10, 0, false, true, false}};
    for (const Case& c : cases) {
        // Packs type and slope into one number for the failure message: type 9 with slope 2 shows
        // as 92, type 10 with slope 0 as 100.
        SCOPED_TRACE(c.type * 10 + c.slope);
        const BandState b = band(c.type, 1000, 0, 1, true, c.slope);
        EXPECT_EQ(q::usesGain(b), c.gain);
        EXPECT_EQ(q::usesQ(b), c.q);
        EXPECT_EQ(q::hasSlope(b), c.slopeControl);
    }
}

TEST(QBands, StateIsReadFromTheBandsParameters) {
    kit_test::FakeHost host;
    KMPanelCallbacks cb = host.callbacks();
    PanelContext ctx;
    ctx.callbacks = &cb;
    ctx.publishedHook = [](uint32_t) { return true; };
    // Two values are off on purpose: type 4.4 has to come out as the whole number 4, and placement
    // 9 has to be held to the last one, 4. The gain scale is in percent here and becomes 0.5 in
    // the band state.
    host.values = {{q::bandParam(2, KMQBandEnabled), 1}, {q::bandParam(2, KMQBandType), 4.4f},
                   {q::bandParam(2, KMQBandFreq), 250}, {q::bandParam(2, KMQBandGain), -3},
                   {q::bandParam(2, KMQBandQ), 2},      {q::bandParam(2, KMQBandPlacement), 9},
                   {q::bandParam(2, KMQBandSlope), 5},  {KMQParamGainScale, 50},
                   {KMQParamQFollowsGain, 1}};
    EXPECT_EQ(q::bandParam(2, KMQBandFreq), 118u);
    const BandState b = q::bandState(ctx, 2);
    EXPECT_TRUE(b.on);
    EXPECT_EQ(b.type, 4);
    EXPECT_EQ(b.freq, 250);
    EXPECT_EQ(b.gain, -3);
    EXPECT_EQ(b.q, 2);
    EXPECT_EQ(b.placement, 4);
    EXPECT_EQ(b.slope, 5);
    EXPECT_DOUBLE_EQ(b.gainScale, 0.5);
    EXPECT_TRUE(b.qFollowsGain);
    // The host was given no values for band 3, so it has to read as off.
    EXPECT_FALSE(q::bandState(ctx, 3).on);
}

TEST_F(GraphFixture, CurvesEqualTheEqualizersBandResponseAtEveryDrawnPoint) {
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const q::Layout l = layoutOf(900, 34 + 460, 3);  // ±30 dB: nothing here is held
        BandState bands[8] = {band(ostrel::q::kLowCut24, 40, 0, 0.7),
                              band(ostrel::q::kLowShelf, 120, 4, 0.7, true, 2),
                              band(ostrel::q::kBell, 600, -5, 1.5),
                              band(ostrel::q::kBell, 2500, 6, 2),
                              band(ostrel::q::kNotch, 5000, 0, 6),
                              band(ostrel::q::kHighShelf, 9000, -3, 0.7),
                              band(ostrel::q::kTiltShelf, 1000, 2, 0.7),
                              band(ostrel::q::kBandPass, 300, 0, 1, false)};
        for (auto& b : bands) {
            // Neither setting is at a plain value, so the curves have to pass both into the band
            // design to agree with the equalizer.
            b.gainScale = 0.8;
            b.qFollowsGain = true;
        }
        const float outputGainDb = 1.5f;
        rec.recordPaths(true);
        // Band 3 is the selected one and band 7 the hovered one. Band 7 is off, so it gets a curve
        // of its own but adds nothing to the total.
        frame([&](NVGcontext* vg) { q::drawCurves(vg, l, bands, rate, 3, 7, outputGainDb); });

        const float gw = l.graph().w;
        // One point every 2 units, both ends included: 796 / 2 + 1 = 399 points, the last at x
        // 796.
        const size_t count = size_t(gw / 2) + 1;
        const auto totals = strokesOfWidth(rec, 2);
        ASSERT_EQ(totals.size(), 1u);
        const auto& line = totals[0].points;
        ASSERT_EQ(line.size(), count);
        double worst = 0;
        for (size_t i = 0; i < count; ++i) {
            ASSERT_FLOAT_EQ(line[i].x, std::min(2.f * float(i), gw));
            const double hz = l.frequencyForX(line[i].x);
            // Bands in series multiply their magnitudes, so their decibels add, on top of the
            // output gain.
            double sum = outputGainDb;
            for (const auto& b : bands)
                if (b.on) sum += responseDb(b, rate, hz);
            worst = std::max(worst, std::abs(double(line[i].y) - l.yForDb(sum)));
        }
        EXPECT_LT(worst, 1e-3);  // design units

        // The fill runs from the 0 dB line along the same points and back.
        const auto fills = rec.ofKind(NvgDrawRecord::Fill);
        ASSERT_EQ(fills.size(), 1u);
        ASSERT_EQ(fills[0].points.size(), count + 2);
        EXPECT_FLOAT_EQ(fills[0].points.front().y, l.yForDb(0));
        EXPECT_FLOAT_EQ(fills[0].points.back().y, l.yForDb(0));
        // The fill has one extra point at each end on the 0 dB line, so its point i is the line's
        // point i - 1.
        EXPECT_FLOAT_EQ(fills[0].points[count / 2].y, line[count / 2 - 1].y);

        // The selected band's own curve (on: alpha 180), then the hover band's (off: alpha 90).
        const auto own = strokesOfWidth(rec, 1);
        ASSERT_EQ(own.size(), 2u);
        EXPECT_NEAR(own[0].innerColor.a, 180 / 255.f, 1e-3);
        EXPECT_NEAR(own[1].innerColor.a, 90 / 255.f, 1e-3);
        // Checks every 37th point, 11 of the 399, against the single band's response without the
        // output gain.
        for (size_t i = 0; i < count; i += 37) {
            const double hz = l.frequencyForX(own[0].points[i].x);
            EXPECT_NEAR(own[0].points[i].y, l.yForDb(responseDb(bands[3], rate, hz)), 1e-3);
            EXPECT_NEAR(own[1].points[i].y, l.yForDb(responseDb(bands[7], rate, hz)), 1e-3);
        }
    }
}

TEST_F(GraphFixture, AllBandsOffDrawTheFlatOutputGainAndASelectedBandOnlyOnce) {
    const q::Layout l = layoutOf(700, 34 + 300);
    BandState bands[8];
    rec.recordPaths(true);
    // Band 2 is both selected and hovered, and every band is left at its defaults. The output gain
    // is 0, so the total has to lie on the 0 dB line.
    frame([&](NVGcontext* vg) { q::drawCurves(vg, l, bands, 0, 2, 2, 0); });
    const auto total = strokesOfWidth(rec, 2);
    ASSERT_EQ(total.size(), 1u);
    for (const auto& p : total[0].points) ASSERT_FLOAT_EQ(p.y, l.yForDb(0));
    EXPECT_EQ(strokesOfWidth(rec, 1).size(), 1u);  // selected = hover: one curve
}

TEST_F(GraphFixture, BandPointsSitAtTheirFrequencyAndGainWithNumbersAndTags) {
    const q::Layout l = layoutOf(900, 34 + 460);  // ±12 dB
    BandState bands[8] = {band(ostrel::q::kBell, 100, 6, 1),
                          band(ostrel::q::kNotch, 1000, 9, 4),
                          band(ostrel::q::kLowCut12, 80, 0, 0.7),
                          band(ostrel::q::kHighShelf, 8000, 20, 0.7),
                          band(ostrel::q::kBell, 300, 3, 1, false)};
    bands[0].placement = 3;
    bands[0].gainScale = 0.5;  // the point shows the band's own gain
    const float levels[8] = {-30, -30, -30, -30, -30, -30, -30, -30};
    frame([&](NVGcontext* vg) { q::drawBandPoints(vg, l, bands, 48000, 0, levels, nullptr); });

    // A low cut's point sits on its response at the corner. A second-order filter with a Q of 0.7
    // would have 20 log10(0.7) = -3.10 dB there, outside the tolerance; -3.01 dB is the
    // Butterworth value.
    const double lowCutDb = responseDb(bands[2], 48000, 80);
    EXPECT_NEAR(lowCutDb, -3.01, 0.05);
    struct Want {
        int band;
        double hz, db;
    };
    // Each band shows another rule for the height: the bell sits at its own gain, the notch at 0
    // dB although its gain field says 9, the low cut on its response, and the shelf's +20 dB is
    // held to the range's 12.
    const Want wants[] = {{0, 100, 6}, {1, 1000, 0}, {2, 80, lowCutDb}, {3, 8000, 12}};
    for (const Want& w : wants) {
        SCOPED_TRACE(w.band);
        const float x = l.xForFrequency(w.hz), y = l.yForDb(w.db);
        float px, py;
        q::pointForBand(l, bands[w.band], 48000, px, py);
        EXPECT_NEAR(px, x, 1e-3);
        EXPECT_NEAR(py, y, 1e-3);
        const auto* number = rec.findText(std::to_string(w.band + 1));
        ASSERT_NE(number, nullptr);
        EXPECT_NEAR(number->textX, x, 1e-3);
        EXPECT_NEAR(number->textY, y + 0.5f, 1e-3);
        // The dot: a filled circle of radius 6 around the point, in the band's colour.
        bool dot = false;
        // The circle is recognised by its bounds: 12 wide, with its left and top edges 6 before
        // the centre.
        for (const auto& d : rec.ofKind(NvgDrawRecord::Fill))
            if (std::abs(d.bounds.w - 12) < 0.01f && std::abs(d.bounds.x + 6 - x) < 0.01f &&
                std::abs(d.bounds.y + 6 - y) < 0.01f) {
                const NVGcolor c = q::pal::band(w.band, 255);
                EXPECT_FLOAT_EQ(d.innerColor.r, c.r);
                dot = true;
            }
        EXPECT_TRUE(dot);
    }
    EXPECT_NEAR(l.yForDb(12), 34, 1e-4);  // +20 dB lands on the top edge
    EXPECT_EQ(rec.findText("5"), nullptr);  // off: no point
    EXPECT_EQ(textCount("M"), 1);
    EXPECT_NEAR(rec.findText("M")->textX, l.xForFrequency(100) + 8, 1e-3);
    // A ring only round the selected band; every point is clipped to the graph.
    int rings = 0;
    // The ring is told from other strokes by its alpha of 150.
    for (const auto& d : rec.ofKind(NvgDrawRecord::Stroke)) {
        rings += std::abs(d.innerColor.a - 150 / 255.f) < 1e-3f;
        EXPECT_TRUE(d.scissor.active);
    }
    EXPECT_EQ(rings, 1);
    // Level read-outs: a black track and the band-coloured level (-30 dB = half of 18).
    int levelBars = 0;
    for (const auto& d : rec.ofKind(NvgDrawRecord::Fill))
        levelBars += std::abs(d.bounds.w - 3) < 0.01f && std::abs(d.bounds.h - 9) < 0.01f;
    // One bar for each of the four bands that are on.
    EXPECT_EQ(levelBars, 4);
}

TEST_F(GraphFixture, HitTestFindsTheNearestBandThatIsOnAndTheLaterOnATie) {
    const q::Layout l = layoutOf(900, 34 + 460);
    BandState bands[8] = {band(ostrel::q::kBell, 1000, 3, 1), band(ostrel::q::kBell, 1000, 3, 1),
                          band(ostrel::q::kBell, 4000, 0, 1, false),
                          band(ostrel::q::kBell, 200, -6, 1)};
    float x, y;
    q::pointForBand(l, bands[0], 48000, x, y);
    // Bands 0 and 1 share one point, so the distances are equal and the later index wins.
    EXPECT_EQ(q::bandAt(l, bands, 48000, x + 3, y), 1);
    q::pointForBand(l, bands[2], 48000, x, y);
    // The band at this point is off, and the nearest one that is on lies two octaves away, about
    // 138 units, far outside the hit radius.
    EXPECT_EQ(q::bandAt(l, bands, 48000, x, y), -1);
    q::pointForBand(l, bands[3], 48000, x, y);
    // Moving only in y makes the offset the whole distance, so 13.9 and 14.1 fall on either side
    // of the radius of 14.
    EXPECT_EQ(q::bandAt(l, bands, 48000, x, y + 13.9f), 3);
    EXPECT_EQ(q::bandAt(l, bands, 48000, x, y + 14.1f), -1);
}

TEST_F(GraphFixture, GridsAreOnePathEachAndTheScaleLeavesOutItsEdges) {
    const q::Layout l = layoutOf(900, 34 + 460);  // gh 434 > 64
    rec.recordPaths(true);
    frame([&](NVGcontext* vg) {
        q::drawFrequencyGrid(vg, l);
        q::drawDbGrid(vg, l);
        q::drawDbScale(vg, l);
    });
    const auto strokes = rec.ofKind(NvgDrawRecord::Stroke);
    ASSERT_EQ(strokes.size(), 4u);  // minor, major, dB lines, 0 dB line
    // A grid line is a move and a line, two points, so a path with all its lines holds twice as
    // many points as lines.
    EXPECT_EQ(strokes[0].points.size(), 2 * std::size(q::kMinor));
    EXPECT_EQ(strokes[1].points.size(), 2 * std::size(q::kMajor));
    EXPECT_EQ(strokes[2].points.size(), 2u * 8);  // ±3, ±6, ±9, ±12
    // The half unit puts a one-unit line on the centre of a pixel column at scale 1, so it is not
    // smeared over two.
    EXPECT_FLOAT_EQ(strokes[1].points[0].x, std::round(l.xForFrequency(20)) + 0.5f);
    EXPECT_NEAR(strokes[3].innerColor.a, 0.25f, 1e-3);
    for (const char* t : {"20", "500", "1k", "2k", "20k"}) EXPECT_EQ(textCount(t), 1) << t;
    EXPECT_NEAR(rec.findText("1k")->textX, l.xForFrequency(1000), 1e-3);
    for (const char* t : {"+9", "+6", "+3", "0", "-3", "-6", "-9"}) EXPECT_EQ(textCount(t), 1) << t;
    EXPECT_EQ(textCount("+12"), 0);
    EXPECT_EQ(textCount("-12"), 0);
    EXPECT_NEAR(rec.findText("0")->innerColor.a, ostreltheme::greyBrown.scaleAlpha, 1e-3);
    EXPECT_NEAR(rec.findText("+3")->innerColor.a, 0.4f, 1e-3);
}

TEST_F(GraphFixture, PianoKeysSpanTheirNotesQuarterTonesAndTheCsAreNamedWhenWide) {
    // A semitone is gw ln 2 / (12 ln 3000) wide: 12.2 units at gw 1696, 15.1 at gw 2096.
    for (float width : {1800.f, 2200.f}) {
        SCOPED_TRACE(width);
        const q::Layout l = layoutOf(width, 34 + 460);
        frame([&](NVGcontext* vg) { q::drawPianoStrip(vg, l); });
        const auto p = l.piano();
        // Half a semitone as a frequency ratio. A key reaches from its note divided by this to its
        // note times this, so neighbouring keys meet without overlapping.
        const double quarter = std::pow(2.0, 1.0 / 24);
        // Finds a key by geometry alone. Note 57 is A4 at 440 Hz, so note 0 is C0 and each C is a
        // multiple of 12. The key is inset by half a unit on both sides, which leaves a gap of one
        // unit between neighbours. The result points into the recorder's list and is good until
        // the next frame.
        auto keyAt = [&](int note, float height) -> const NvgDrawRecord* {
            const double f = 440 * std::pow(2.0, (note - 57) / 12.0);
            const float left = l.xForFrequency(f / quarter), right = l.xForFrequency(f * quarter);
            for (const auto& d : rec.draws())
                if (d.kind == NvgDrawRecord::Fill &&
                    std::abs(d.bounds.x - (left + 0.5f)) < 1e-3f &&
                    std::abs(d.bounds.w - (right - left - 1)) < 1e-3f &&
                    std::abs(d.bounds.h - height) < 1e-3f &&
                    std::abs(d.bounds.y - (p.y + 1)) < 1e-3f)
                    return &d;
            return nullptr;
        };
        // A4, C4, C0 and C8 white; C#4 and A#2 black, in palette colour 2.
        for (int note : {57, 48, 0, 96}) EXPECT_NE(keyAt(note, 24), nullptr) << note;
        for (int note : {49, 34}) {
            const auto* k = keyAt(note, 16.12f);
            ASSERT_NE(k, nullptr) << note;
            // The palette array counts from 0, so colour 2 is at index 1.
            EXPECT_NEAR(k->innerColor.r, ostreltheme::greyBrown.colors[1].r / 255.f, 1e-3);
        }
        // Every note from C0 (16.4 Hz) to C10 (16.7 kHz) lies inside 10 Hz .. 30 kHz.
        int keys = 0;
        for (const auto& d : rec.ofKind(NvgDrawRecord::Fill))
            keys += std::abs(d.bounds.h - 24) < 1e-3f || std::abs(d.bounds.h - 16.12f) < 1e-3f;
        // Ten octaves of 12 keys plus the closing C10.
        EXPECT_EQ(keys, 121);
        // The white keys come first, then the black ones over them.
        const auto* white = keyAt(57, 24);
        const auto* black = keyAt(34, 16.12f);
        // Both pointers lead into the same list of draws, so the lower address is the earlier
        // draw.
        EXPECT_LT(white, black);

        const auto* c4 = rec.findText("C4");
        if (width < 2000) {
            EXPECT_EQ(c4, nullptr);
            // At 12.2 units a semitone is too narrow for names, so the checks on their positions
            // apply to the wider strip only.
            continue;
        }
        ASSERT_NE(c4, nullptr);
        const double c4Hz = 440 * std::pow(2.0, -9 / 12.0);
        EXPECT_NEAR(c4->textX,
                    (l.xForFrequency(c4Hz / quarter) + l.xForFrequency(c4Hz * quarter)) / 2, 1e-3);
        EXPECT_NEAR(c4->textY, p.y + 24, 1e-3);
        EXPECT_EQ(textCount("C0") + textCount("C10"), 2);
    }
}

TEST_F(GraphFixture, NoAllocationPerFrameOnceTheGraphHasItsWidth) {
    BandState bands[8] = {band(ostrel::q::kBell, 100, 6, 1), band(ostrel::q::kHighCut24, 9000, 0, 1)};
    const float levels[8] = {-10, -20, -30, -40, -50, -60, -70, -80};
    float width = 900;
    auto oneFrame = [&] {
        const q::Layout l = layoutOf(width, 34 + 460);
        // Counting starts after the layout is built and ends before the caller's expectation runs.
        // The recorder's own work inside the frame is counted too, so path recording stays off in
        // this test.
        ostrel::testing::ScopedAllocationCount count;
        frame([&](NVGcontext* vg) {
            q::drawGraphBackground(vg, l);
            q::drawFrequencyGrid(vg, l);
            q::drawDbGrid(vg, l);
            q::drawCurves(vg, l, bands, 48000, 0, 1, 0);
            q::drawBandPoints(vg, l, bands, 48000, 0, levels, levels);
            q::drawDbScale(vg, l);
            q::drawPianoStrip(vg, l);
        });
        return count.count();
    };
    // The width grows and then shrinks, so buffers have to be reused in both directions.
    for (float w : {900.f, 1400.f, 700.f}) {
        width = w;
        // Two uncounted frames let the buffers reach their size for this width.
        oneFrame();
        oneFrame();
        for (int i = 0; i < 4; ++i) {
            // A new gain for each frame changes the curve, so a zero count also covers frames in
            // which the response has changed.
            bands[0].gain = -6 + i;
            EXPECT_EQ(oneFrame(), 0u) << w;
        }
    }
}
