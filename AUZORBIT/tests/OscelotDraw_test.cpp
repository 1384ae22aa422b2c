// The scope's frame through the recording back end: the sweep's layers, the control row and its
// input, titles, the split layout and the beat grid.
#include <gtest/gtest.h>

#include <algorithm>

#include "NvgRecorder.h"
#include "QelNanoFrameLoop.h"
#include "ScopeTestSupport.h"

namespace {

using namespace scope_test;
using ostrel::testing::NvgDrawRecord;

bool sameColor(const NVGcolor& a, const NVGcolor& b) {
    return std::fabs(a.r - b.r) < 1e-3 && std::fabs(a.g - b.g) < 1e-3 &&
           std::fabs(a.b - b.b) < 1e-3 && std::fabs(a.a - b.a) < 1e-3;
}

struct Draw : ::testing::Test {
    ostrel::platform::ManualHostClock clock;
    ostrel::testing::NvgRecorder rec;
    OscelotScene scene;
    QelNanoUI ui;
    QelNanoFrame frame = frameOf(480, 270);

    void SetUp() override { clock.install(); }
    void layout() { scene.layout(*static_cast<QelNanoFrameLoop*>(nullptr), frame); }
    // One frame as the view draws it: hot and consumed reset before, the edges consumed after.
    void draw() {
        rec.clear();
        ostrel::testing::drawFrame(rec.context(), scene, ui, frame);
    }
    void gridOnly(const QelRect& pane) {
        rec.clear();
        rec.beginFrame(float(frame.bounds.width), float(frame.bounds.height),
                       float(frame.pixelRatio));
        scene.drawBeatGrid(rec.context(), frame, pane, pane.maxX());
        rec.endFrame();
    }
    std::vector<NvgDrawRecord> fillsOf(NVGcolor c) const {
        std::vector<NvgDrawRecord> out;
        for (const auto& d : rec.draws())
            if (d.kind == NvgDrawRecord::Fill && d.image == 0 && sameColor(d.innerColor, c))
                out.push_back(d);
        return out;
    }
    // The lines drawn in colour c: rectangles of one fill, or hairlines (each filled twice).
    int linesOf(NVGcolor c) const {
        int n = 0;
        const NvgDrawRecord* last = nullptr;
        for (const auto& d : rec.draws()) {
            if (d.kind != NvgDrawRecord::Fill || d.image != 0 || !sameColor(d.innerColor, c))
                continue;
            const bool again = last && last->pathCount == 1 && d.pathCount == 1 &&
                               last->bounds.x == d.bounds.x && last->bounds.y == d.bounds.y &&
                               last->bounds.w == d.bounds.w && last->bounds.h == d.bounds.h;
            if (!again) n += d.pathCount;
            last = again ? nullptr : &d;
        }
        return n;
    }
    std::vector<NvgDrawRecord> strokes() const { return rec.ofKind(NvgDrawRecord::Stroke); }
    // The control outlines: every stroke after the four meter outlines, drawn first.
    std::vector<NvgDrawRecord> controls() const {
        auto s = strokes();
        return {s.begin() + std::min<size_t>(4, s.size()), s.end()};
    }
    // The fill of a text's cached image for `s`, when it was drawn in the last frame.
    const NvgDrawRecord* textFill(QelNanoText& text, const std::string& s) {
        const QelNanoText::Entry* e = text.entry(rec.context(), s, frame.pixelRatio);
        if (!e) return nullptr;
        for (const auto& d : rec.draws())
            if (d.kind == NvgDrawRecord::Fill && d.image == e->image) return &d;
        return nullptr;
    }
    void click(const QelRect& r, bool releaseInside = true) {
        ui.mx = r.midX();
        ui.my = r.midY();
        ui.down = ui.pressed = true;
        draw();
        if (!releaseInside) ui.mx = r.maxX() + 50;
        ui.down = false;
        ui.released = true;
        draw();
    }
};

const NVGcolor kCurrentEnvelope = nvgRGBAf(1, 0.9f, 0, 0.35f);
const NVGcolor kCurrentRms = nvgRGBAf(1, 0.9f, 0, 0.8f);
const NVGcolor kPreviousEnvelope = nvgRGBAf(0.2f, 0.2f, 0.2f, 0.2f);
const NVGcolor kCentreLine = nvgRGBAf(1, 1, 1, 0.3f);
const NVGcolor kGuide = nvgRGBAf(1, 1, 1, 0.1f);
const NVGcolor kBar = nvgRGBAf(1, 0.975f, 0.75f, 0.38f);
const NVGcolor kBeat = nvgRGBAf(1, 0.975f, 0.75f, 0.16f);
const NVGcolor kSub = nvgRGBAf(1, 0.975f, 0.75f, 0.07f);
const NVGcolor kBackdrop = nvgRGBAf(0.18f, 0.2f, 0.2f, 1);

TEST_F(Draw, BeforeAnyAudio) {
    layout();
    draw();
    EXPECT_TRUE(fillsOf(kCurrentEnvelope).empty());
    EXPECT_TRUE(fillsOf(kCurrentRms).empty());
    ASSERT_EQ(fillsOf(kCentreLine).size(), 1u);
    EXPECT_EQ(linesOf(kGuide), 6);
    EXPECT_TRUE(fillsOf(kBar).empty());  // no grid before bins arrive
    // The write head ends at the pane's left edge.
    int heads = 0;
    for (const auto& d : rec.draws())
        if (d.kind == NvgDrawRecord::Fill && (sameColor(d.outerColor, nvgRGBAf(0, 1, 1, 0)) ||
                                              sameColor(d.innerColor, nvgRGBAf(0, 1, 1, 0)))) {
            ++heads;
            EXPECT_LE(d.bounds.x + d.bounds.w, 1.5f);
        }
    EXPECT_EQ(heads, 2);
}

TEST_F(Draw, EachLayerFillsItsLitStretchesAndNothingBetween) {
    layout();
    // Two stretches of sound with silence between, one bar of 4/4 across 480 columns: columns
    // 0-119 and 180-239 lit.
    for (double b = 0; b < 1; b += 1.0 / 120) scene.consume(bin(b));
    for (double b = 1; b < 1.5; b += 1.0 / 120) scene.consume(bin(b, true, 4, 0));
    for (double b = 1.5; b < 2; b += 1.0 / 120) scene.consume(bin(b));
    draw();
    for (const NVGcolor& c : {kCurrentEnvelope, kCurrentRms}) {
        const auto fills = fillsOf(c);
        ASSERT_FALSE(fills.empty());
        // A piece alone in its fill inside one stretch, a fill of several inside both; together
        // they reach across both.
        double reach[2][2] = {{1e9, -1e9}, {1e9, -1e9}};
        for (const auto& f : fills) {
            const double x0 = f.bounds.x, x1 = f.bounds.x + f.bounds.w;
            EXPECT_GE(x0, -0.01);
            EXPECT_LE(x1, 240.01);
            if (f.pathCount == 1) {
                EXPECT_TRUE(x1 <= 120.01 || x0 >= 179.99) << x0 << " " << x1;
            }
            for (int s = 0; s < 2; ++s) {
                const double lo = s == 0 ? 0 : 180, hi = s == 0 ? 120 : 240;
                if (x1 <= lo || x0 >= hi) continue;
                reach[s][0] = std::min(reach[s][0], std::max(x0, lo));
                reach[s][1] = std::max(reach[s][1], std::min(x1, hi));
            }
        }
        EXPECT_NEAR(reach[0][0], 0, 0.01);
        EXPECT_NEAR(reach[0][1], 120, 0.01);
        EXPECT_NEAR(reach[1][0], 180, 0.01);
        EXPECT_NEAR(reach[1][1], 240, 0.01);
    }
    EXPECT_TRUE(fillsOf(kPreviousEnvelope).empty());
    // After a wrap the previous sweep is drawn too, under the current one.
    for (double b = 2; b < 4.5; b += 1.0 / 120) scene.consume(bin(b));
    draw();
    EXPECT_FALSE(fillsOf(kPreviousEnvelope).empty());
    EXPECT_FALSE(fillsOf(kCurrentEnvelope).empty());
}

TEST_F(Draw, ControlRowAtItsWidthThresholds) {
    struct Case {
        double width;
        double reserved;
        double side, left;
        bool big;
    };
    const Case cases[] = {
        {340, 0, 40, 25, true},
        {300, 0, 35, 10, false},
        {200, 0, 28, 10, false},
        {340, 40, 35, 10, false},
    };
    for (const Case& c : cases) {
        frame = frameOf(c.width, 300);
        scene.reservedBottomTrailing = c.reserved;
        layout();
        draw();
        const auto s = controls();
        ASSERT_GE(s.size(), 5u) << c.width;
        // The first stroke is span button 0, inset by half a pixel.
        EXPECT_NEAR(s[0].bounds.x, c.left + 0.5, 1.5) << c.width;
        EXPECT_NEAR(s[0].bounds.w, c.side - 1, 2) << c.width;
        EXPECT_NEAR(s[1].bounds.x - s[0].bounds.x, 1.25 * c.side, 0.01) << c.width;
        const double bottom = 300 - (c.big ? 20 : 8);
        EXPECT_NEAR(s[0].bounds.y + s[0].bounds.h, bottom - 0.5, 1.5) << c.width;
        // The label "Bar" uses the large button text only in the big row.
        EXPECT_EQ(textFill(scene.buttonText, "Bar") != nullptr, c.big) << c.width;
        EXPECT_EQ(textFill(scene.buttonSmallText, "Bar") != nullptr, !c.big) << c.width;
    }
}

TEST_F(Draw, SpanButtonsSelectOnAReleaseOverThem) {
    layout();
    for (double b = 0; b < 2; b += 0.05) scene.consume(bin(b));
    ASSERT_GT(scene.currentEnd, 0);
    const double c = 40;  // 480 wide: the big row
    const QelRect span4{25 + 4 * 1.25 * c, 270 - 20 - c, c, c};
    click(span4, false);
    EXPECT_EQ(scene.spanIndex, 2);
    EXPECT_GT(scene.currentEnd, 0);
    click(span4);
    EXPECT_EQ(scene.spanIndex, 4);
    EXPECT_EQ(scene.currentEnd, 0);  // cleared at once
    // The new span shows selected in the same frame: span 4's fill is there, span 2's is not.
    const NVGcolor fill = nvgRGBAf(0.667f, 0.667f, 0.667f, 0.5f);
    const auto fills = fillsOf(fill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_NEAR(fills[0].bounds.x, span4.x + 0.5, 1.5);
    // Clicking the selected span again keeps the sweep.
    for (double b = 0; b < 2; b += 0.05) scene.consume(bin(b));
    const int end = scene.currentEnd;
    click(span4);
    EXPECT_EQ(scene.currentEnd, end);
}

TEST_F(Draw, SplitToggleAndTheSplitLayout) {
    layout();
    // No split parameter: no toggle.
    draw();
    EXPECT_EQ(strokes().size(), 5u + 4);  // five buttons and four meter outlines
    auto tree =
        ostrel::au::AUParameterTree::createTree({ostrel::au::AUParameterTree::createParameter(
            "split", "Split L / R", 0, 0, 1, ostrel::au::kAudioUnitParameterUnit_Boolean, "", 0)});
    scene.setSplitParameter(tree->parameterWithAddress(0));
    draw();
    EXPECT_EQ(strokes().size(), 6u + 4);
    EXPECT_FALSE(textFill(scene.tagText, "L"));
    const double c = 40;
    click({25 + 6.5 * c, 270 - 20 - c, 1.5 * c, c});
    EXPECT_TRUE(scene.split);
    EXPECT_EQ(tree->parameterWithAddress(0)->value(), 1);
    draw();
    EXPECT_TRUE(textFill(scene.tagText, "L"));
    EXPECT_TRUE(textFill(scene.tagText, "R"));
    EXPECT_TRUE(textFill(scene.splitOnText, "L | R"));
    EXPECT_EQ(fillsOf(kCentreLine).size(), 2u);  // two panes
    EXPECT_FALSE(fillsOf(kBackdrop).empty());
    // Mono input never splits and never shows the toggle, whatever split holds.
    scene.consume(bin(0.1, true, 4, 0.5f, 1));
    draw();
    EXPECT_EQ(fillsOf(kCentreLine).size(), 1u);
    EXPECT_EQ(strokes().size(), 5u + 4);
}

TEST_F(Draw, TitlesBySize) {
    struct Case {
        double w, h;
        bool big, small;
    };
    const Case cases[] = {
        {420, 240, true, false}, {419, 240, false, true}, {480, 119, false, false}};
    for (const Case& c : cases) {
        frame = frameOf(c.w, c.h);
        layout();
        draw();
        EXPECT_EQ(textFill(scene.titleText, "Oscelot") != nullptr, c.big) << c.w << "x" << c.h;
        EXPECT_EQ(textFill(scene.subtitleText, scene.subtitle) != nullptr, c.big)
            << c.w << "x" << c.h;
        EXPECT_EQ(textFill(scene.titleSmallText, "Oscelot") != nullptr, c.small)
            << c.w << "x" << c.h;
    }
    frame = frameOf(480, 0);
    draw();
    EXPECT_TRUE(rec.draws().empty());  // a zero-sized safe area draws nothing
}

TEST_F(Draw, HingeBandPutsTheRowBelowIt) {
    frame = frameOf(480, 400);
    frame.hingeRect = {0, 190, 480, 20};
    frame.hasHinge = true;
    layout();
    draw();
    const auto s = controls();
    ASSERT_GE(s.size(), 5u);
    // n = min(floor(460 / 8), 64) = 57: a row 456 wide, centred, below the band.
    EXPECT_NEAR(s[0].bounds.x, 12 + 0.5, 1.5);
    EXPECT_NEAR(s[0].bounds.y, 210 + (190 - 57) * 0.5 + 0.5, 1.5);
    // The pane lies above the band.
    const auto centre = fillsOf(kCentreLine);
    ASSERT_EQ(centre.size(), 1u);
    EXPECT_NEAR(centre[0].bounds.y, 95, 1.5);
}

TEST_F(Draw, HingeBandWithoutActiveHingeSplitsAroundIt) {
    frame = frameOf(480, 300);
    frame.hingeRect = {0, 140, 480, 20};
    frame.hasHinge = false;
    layout();
    auto tree =
        ostrel::au::AUParameterTree::createTree({ostrel::au::AUParameterTree::createParameter(
            "split", "Split L / R", 0, 0, 1, ostrel::au::kAudioUnitParameterUnit_Boolean, "", 0)});
    tree->parameterWithAddress(0)->setValue(1);
    scene.setSplitParameter(tree->parameterWithAddress(0));
    draw();
    const auto centre = fillsOf(kCentreLine);
    ASSERT_EQ(centre.size(), 2u);
    EXPECT_NEAR(centre[0].bounds.y, 70, 1.5);   // the upper pane: 0 ... 140
    EXPECT_NEAR(centre[1].bounds.y, 230, 1.5);  // the lower pane: 160 ... 300
}

TEST_F(Draw, TextOverlappingTheHingeMovesJustOffIt) {
    frame = frameOf(480, 300);
    frame.hingeRect = {0, 100, 480, 20};
    rec.clear();
    rec.beginFrame(480, 300, 1);
    scene.placeText(rec.context(), frame, scene.tagText, "L", 10, 104, OscelotScene::Align::left);
    scene.placeText(rec.context(), frame, scene.tagText, "R", 10, 118, OscelotScene::Align::left);
    rec.endFrame();
    const NvgDrawRecord* above = textFill(scene.tagText, "L");
    const NvgDrawRecord* below = textFill(scene.tagText, "R");
    ASSERT_TRUE(above && below);
    EXPECT_NEAR(above->bounds.y + above->bounds.h, 100, 1.01);  // its image ends at the hinge top
    EXPECT_NEAR(below->bounds.y, 120, 1.01);                    // or starts at its bottom
}

// --- Beat grid -------------------------------------------------------------------------------

struct Grid : Draw {
    void set(double windowBeats, double lastBeat, int mode, double bpb = 4) {
        scene.hostTimed = true;
        scene.windowBeats = windowBeats;
        scene.lastBinBeat = lastBeat;
        scene.gridMode = mode;
        scene.gridBeatsPerBar = bpb;
    }
};

TEST_F(Grid, OneBarAcross400Points) {
    const QelRect pane{0, 0, 400, 200};
    // Beats: bar lines at both edges, three beat lines between.
    set(4, 37.5, 2);
    gridOnly(pane);
    EXPECT_EQ(linesOf(kBar), 2);
    EXPECT_EQ(linesOf(kBeat), 3);
    EXPECT_TRUE(fillsOf(kSub).empty());
    // Window bars 9 to 10: the left line is numbered 10; the right one, within 16 points of the
    // edge, gets no number.
    const NvgDrawRecord* one = textFill(scene.barText, "1");
    const NvgDrawRecord* zero = textFill(scene.barText, "0");
    ASSERT_TRUE(one && zero);
    EXPECT_LT(one->bounds.x, zero->bounds.x);
    EXPECT_LT(zero->bounds.x, 20);
    EXPECT_GT(one->bounds.y, 180);
    // Auto: three subdivision lines per beat as well (100 points a beat).
    set(4, 37.5, 0);
    gridOnly(pane);
    EXPECT_EQ(linesOf(kSub), 12);
    EXPECT_EQ(linesOf(kBeat), 3);
    // Bars: the bar lines alone.
    set(4, 37.5, 1);
    gridOnly(pane);
    EXPECT_EQ(linesOf(kBar), 2);
    EXPECT_TRUE(fillsOf(kBeat).empty());
}

TEST_F(Grid, StridesNumbersAndWhatIsLeftOut) {
    // Four bars across 60 points: every bar a line, every second bar a number.
    set(16, 5, 0);
    gridOnly({0, 0, 60, 100});
    EXPECT_EQ(linesOf(kBar), 5);
    EXPECT_TRUE(textFill(scene.barText, "1"));
    EXPECT_TRUE(textFill(scene.barText, "3"));
    EXPECT_FALSE(textFill(scene.barText, "2"));
    // Beats mode at 2.5 points a beat: bar lines only.
    set(16, 5, 2);
    gridOnly({0, 0, 40, 100});
    EXPECT_EQ(linesOf(kBar), 5);
    EXPECT_TRUE(fillsOf(kBeat).empty());
    // Beats mode at 3.125 points a beat, 96 beat lines: too many for a fill each, one fill holds
    // them all.
    set(128, 5, 2);
    gridOnly({0, 0, 400, 100});
    EXPECT_EQ(fillsOf(kBeat).size(), 1u);
    EXPECT_EQ(linesOf(kBeat), 96);
    // Seconds, or Off: nothing at all.
    set(16, 5, 3);
    gridOnly({0, 0, 400, 100});
    EXPECT_TRUE(rec.draws().empty());
    set(16, 5, 0);
    scene.hostTimed = false;
    gridOnly({0, 0, 400, 100});
    EXPECT_TRUE(rec.draws().empty());
}

TEST_F(Grid, RightOfTheWriteHeadShowsThePreviousWindowsNumbers) {
    auto withHead = [&](double head) {
        rec.clear();
        rec.beginFrame(400, 200, 1);
        scene.drawBeatGrid(rec.context(), frame, {0, 0, 400, 200}, head);
        rec.endFrame();
    };
    // Window bars 4 to 8, four bars over 400 points, the head at 150: left of it bars 5 and 6;
    // the labels at 200 and 300 still belong to the previous sweep: 7 − 4 and 8 − 4.
    set(16, 25, 1);
    withHead(150);
    for (const char* d : {"5", "6", "3", "4"}) EXPECT_TRUE(textFill(scene.barText, d)) << d;
    for (const char* d : {"7", "8", "9"}) EXPECT_FALSE(textFill(scene.barText, d)) << d;
    const NvgDrawRecord* three = textFill(scene.barText, "3");
    ASSERT_TRUE(three);
    EXPECT_NEAR(three->bounds.x, 203, 4);
    // In the first window the previous numbers would be 0 or less: not shown.
    set(16, 9, 1);
    withHead(150);
    for (const char* d : {"1", "2"}) EXPECT_TRUE(textFill(scene.barText, d)) << d;
    for (const char* d : {"3", "4", "0"}) EXPECT_FALSE(textFill(scene.barText, d)) << d;
    // Negative positions: lines but no numbers.
    set(4, -2, 1);
    gridOnly({0, 0, 400, 200});
    EXPECT_EQ(linesOf(kBar), 2);
    for (const char* d : {"0", "1", "-"}) EXPECT_FALSE(textFill(scene.barText, d)) << d;
}

}  // namespace
