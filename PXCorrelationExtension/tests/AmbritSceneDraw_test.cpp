// The scene's frame through the recording back end (bands, banner, frequency labels, values,
// overall meter, readout, pills) and its tick against a unit stepped by hand.
#include <gtest/gtest.h>

#include <algorithm>

#include "AmbritSceneTestSupport.h"
#include "NvgRecorder.h"
#include "QelNanoFrameLoop.h"

namespace {

using namespace ambrit_test;
using ostrel::testing::NvgDrawRecord;

const std::string kEnDash = "\xE2\x80\x93";

struct Draw : ::testing::Test {
    ostrel::platform::ManualHostClock clock;
    ostrel::testing::NvgRecorder rec;
    AmbritScene scene;
    QelNanoUI ui;
    QelNanoFrame frame = frameOf(720, 420);

    void SetUp() override {
        clock.install();
        QelNanoFrameLoop::meterColumnWidth = 40;
        scene.params.values = AmbritParams::defaults();
        scene.contextCreated(rec.context());
        ASSERT_GE(scene.font, 0);
        ASSERT_GE(scene.fontBold, 0);
        ASSERT_GE(scene.fontValue, 0);
    }
    void take(const AmbritSnapshot& s, float warnBelow = 0) {
        scene.model.apply(s, scene.currentView(), warnBelow);
    }
    // One frame as the view draws it: hot and consumed reset before, the edges consumed after.
    void draw() {
        rec.clear();
        ostrel::testing::drawFrame(rec.context(), scene, ui, frame);
    }
    bool hasText(const std::string& t) const { return rec.findText(t) != nullptr; }
    std::string textStartingWith(const std::string& prefix) const {
        for (const std::string& t : rec.texts())
            if (t.rfind(prefix, 0) == 0) return t;
        return {};
    }
    // Plain fills (no gradient, no image) of exactly that colour.
    std::vector<NvgDrawRecord> fillsOf(NVGcolor c) const {
        std::vector<NvgDrawRecord> out;
        for (const auto& d : rec.draws())
            if (d.kind == NvgDrawRecord::Fill && d.image == 0 &&
                std::fabs(d.innerColor.r - c.r) < 1e-3 && std::fabs(d.innerColor.g - c.g) < 1e-3 &&
                std::fabs(d.innerColor.b - c.b) < 1e-3 && std::fabs(d.innerColor.a - c.a) < 1e-3)
                out.push_back(d);
        return out;
    }
    // The bars' fills of exactly that colour: plain, or over the segment lines' column image.
    std::vector<NvgDrawRecord> barFillsOf(NVGcolor c) const {
        std::vector<NvgDrawRecord> out;
        auto same = [](const NVGcolor& a, const NVGcolor& b) {
            return std::fabs(a.r - b.r) < 1e-3 && std::fabs(a.g - b.g) < 1e-3 &&
                   std::fabs(a.b - b.b) < 1e-3 && std::fabs(a.a - b.a) < 1e-3;
        };
        for (const auto& d : rec.draws())
            if (d.kind == NvgDrawRecord::Fill && same(d.innerColor, c) && same(d.outerColor, c))
                out.push_back(d);
        return out;
    }
    void click(const QelRect& r) {
        ui.mx = r.midX();
        ui.my = r.midY();
        ui.down = ui.pressed = true;
        draw();
        ui.down = false;
        ui.released = true;
        draw();
    }
};

// Sixteen active bands; those in `opposite` carry opposite sides.
AmbritSnapshot bandsWith(std::initializer_list<int> opposite, int n = 16) {
    std::vector<Powers> p(size_t(n), Powers{0.1, 0.1, 0.05});
    for (int i : opposite) p[size_t(i)] = {0.1, 0.1, -0.09};
    return snapshotOf(p, 1, 600, 2, 1, {0.1, 0.1, 0.03});  // broadband correlation 0.3
}

TEST_F(Draw, WithoutBandsItWaitsForAudio) {
    draw();
    EXPECT_TRUE(hasText("Waiting for audio"));
    EXPECT_TRUE(textStartingWith("Mono risk").empty());
    EXPECT_FALSE(hasText("100"));          // no frequency labels
    EXPECT_TRUE(hasText("\xE2\x80\x94"));  // the overall value
    EXPECT_TRUE(hasText("ALL"));
    EXPECT_TRUE(hasText("1.00"));  // the scale is there
}

TEST_F(Draw, BannerNamesEachRunOfFlaggedBands) {
    take(bandsWith({1, 2, 4}));
    draw();
    EXPECT_EQ(textStartingWith("Mono risk"),
              "Mono risk 200" + kEnDash + "400 \xC2\xB7 500" + kEnDash + "600");
    EXPECT_FALSE(hasText("REF"));
    EXPECT_FALSE(hasText("FROZEN"));

    // Five runs: four are named, then an ellipsis.
    take(bandsWith({0, 2, 4, 6, 15}));
    draw();
    EXPECT_EQ(textStartingWith("Mono risk"), "Mono risk 100" + kEnDash + "200 \xC2\xB7 300" +
                                                 kEnDash + "400 \xC2\xB7 500" + kEnDash +
                                                 "600 \xC2\xB7 700" + kEnDash + "800 \xE2\x80\xA6");
    // The run that reaches the last band ends there.
    take(bandsWith({14, 15}));
    draw();
    EXPECT_EQ(textStartingWith("Mono risk"), "Mono risk 1.5k" + kEnDash + "1.7k");
}

TEST_F(Draw, ReferenceAndFrozenFollowTheRiskWords) {
    take(bandsWith({3}));
    scene.model.captureReference(AmbritView::correlation);
    scene.frozen = true;
    draw();
    const std::string risk = textStartingWith("Mono risk");
    const NvgDrawRecord* ref = rec.findText("REF");
    const NvgDrawRecord* frozen = rec.findText("FROZEN");
    ASSERT_FALSE(risk.empty());
    ASSERT_NE(ref, nullptr);
    ASSERT_NE(frozen, nullptr);
    const QelFont bannerFont = QelAvenir::font(QelFontWeight::semibold, false, 10.45, 11);
    const float right = float(scene.g.title.maxX());
    EXPECT_FLOAT_EQ(ref->textX,
                    right - float(std::ceil(QelNanoText::measure(bannerFont, risk)) + 14));
    EXPECT_FLOAT_EQ(frozen->textX, ref->textX - 40);
    // A reference of another layout is not shown.
    take(snapshotOf({{0.1, 0.1, 0.05}}, 2));
    draw();
    EXPECT_FALSE(hasText("REF"));
    // Without the bold font no word is drawn.
    scene.fontBold = -1;
    draw();
    EXPECT_FALSE(hasText("FROZEN"));
}

TEST_F(Draw, FrequencyLabelsAtTheEdgesWithoutCrowding) {
    AmbritSnapshot s = snapshotOf({{0.1, 0.1, 0.1}, {0.1, 0.1, 0.1}});
    s.edges[0] = 40;
    s.edges[1] = 1000;
    s.edges[2] = 20000;
    take(s);
    draw();
    for (const char* t : {"40", "1k", "20k"}) EXPECT_TRUE(hasText(t)) << t;
    const NvgDrawRecord* first = rec.findText("40");
    const NvgDrawRecord* last = rec.findText("20k");
    EXPECT_FLOAT_EQ(first->textX, float(scene.g.hz.x));  // starts at its edge
    EXPECT_LT(last->textX, float(scene.g.hz.maxX()));    // ends at its edge
    // 128 bands: most labels would crowd their neighbours and are left out.
    take(snapshotOf(std::vector<Powers>(128, Powers{0.1, 0.1, 0.1})));
    draw();
    const auto texts = rec.texts();
    const size_t labels =
        size_t(std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
            return !t.empty() && std::isdigit(static_cast<unsigned char>(t[0])) &&
                   t.find('.') == std::string::npos;
        }));
    EXPECT_GT(labels, 5u);
    EXPECT_LT(labels, 40u);
}

TEST_F(Draw, ValuesOnlyInWideEnoughColumnsAndWhenAskedFor) {
    take(bandsWith({5}));
    draw();  // 552 / 16 = 34.5 points a band
    EXPECT_TRUE(
        hasText("\xE2\x88\x92"
                "0.90"));
    EXPECT_TRUE(hasText("+0.50"));
    scene.params.values[kParamShowValues] = 0;
    draw();
    EXPECT_FALSE(hasText("+0.50"));
    scene.params.values[kParamShowValues] = 1;
    take(bandsWith({5}, 32));  // 17 points a band
    draw();
    EXPECT_FALSE(hasText("+0.50"));
}

TEST_F(Draw, StaleDataAndInactiveBandsAreDimmed) {
    scene.params.values[kParamView] = 1;  // width: bars of one colour per step
    auto s = bandsWith({});
    s.ll[0] = s.rr[0] = s.lr[0] = 0;  // band 0 silent
    take(s);
    draw();
    // Band 0 alone is dim; the others (correlation 0.5) full.
    const NVGcolor full = AmbritScene::gradient(0.5f, 1), dim = AmbritScene::gradient(0, 0.35f);
    EXPECT_EQ(barFillsOf(full).size(), 1u);
    EXPECT_EQ(barFillsOf(dim).size(), 1u);
    clock.advanceSeconds(0.6);  // no snapshot for longer than half a second
    draw();
    EXPECT_TRUE(barFillsOf(full).empty());
    EXPECT_EQ(barFillsOf(AmbritScene::gradient(0.5f, 0.35f)).size(), 1u);
}

// The dark segment lines are one fill drawn before every bar, so that a bar that moves leaves
// them unchanged; the bars darken the lines' rows themselves, through their column image.
TEST_F(Draw, SegmentLinesLieUnderTheBars) {
    for (const int view : {0, 1}) {  // correlation: the scale's colours; width: one per step
        SCOPED_TRACE(view);
        scene.params.values[kParamView] = float(view);
        scene.tick();
        take(bandsWith({5}));
        draw();
        auto isLines = [](const NvgDrawRecord& d) {
            return d.kind == NvgDrawRecord::Fill && d.image == 0 && d.pathCount > 20 &&
                   std::fabs(d.innerColor.a - 0.42f) < 1e-3 && d.innerColor.r == 0;
        };
        const auto& draws = rec.draws();
        const auto lines = std::find_if(draws.begin(), draws.end(), isLines);
        ASSERT_NE(lines, draws.end());
        EXPECT_EQ(std::count_if(draws.begin(), draws.end(), isLines), 1);
        // Every fill with a column image (the bars) comes after the lines.
        int bars = 0;
        for (auto d = draws.begin(); d != draws.end(); ++d) {
            if (d->kind != NvgDrawRecord::Fill || d->image == 0 ||
                !scene.g.bars.contains(d->bounds.x + 1, d->bounds.y + 1))
                continue;
            ++bars;
            EXPECT_GT(d - lines, 0);
        }
        EXPECT_GE(bars, 2);
        // Without the images the lines are drawn over the bars, as the plain form.
        scene.bakedSegments = false;
        draw();
        const auto& plain = rec.draws();
        const auto plainLines = std::find_if(plain.begin(), plain.end(), isLines);
        ASSERT_NE(plainLines, plain.end());
        EXPECT_TRUE(std::none_of(plainLines, plain.end(), [&](const NvgDrawRecord& d) {
            return d.kind == NvgDrawRecord::Fill && d.image != 0 &&
                   scene.g.bars.contains(d.bounds.x + 1, d.bounds.y + 1);
        }));
        scene.bakedSegments = true;
    }
}

TEST_F(Draw, OverallMeterShowsTheBroadbandValueAndResetsHolds) {
    take(bandsWith({}));
    scene.model.overallMinHold = -0.2f;
    draw();
    EXPECT_TRUE(hasText("+0.30"));
    EXPECT_EQ(fillsOf(nvgRGBAf(1, 1, 1, 0.95f)).size(), 1u);  // the minimum hold
    click(scene.g.overall);
    EXPECT_FLOAT_EQ(scene.model.overallMinHold, 0.3f);
    // While the options panel is open the meter takes no click.
    scene.model.overallMinHold = -0.2f;
    scene.panel.isOpen = true;
    click(scene.g.overall);
    EXPECT_FLOAT_EQ(scene.model.overallMinHold, -0.2f);
}

TEST_F(Draw, ReadoutOfTheBandUnderThePointer) {
    auto s = bandsWith({15});
    s.ll[3] = s.rr[3] = s.lr[3] = 0;
    take(s);
    const QelRect& bars = scene.g.bars;
    draw();                      // lays the frame out
    ui.mx = bars.maxX() - 0.25;  // the rightmost pixel
    ui.my = bars.midY();
    draw();
    EXPECT_TRUE(scene.readoutShown);
    EXPECT_TRUE(hasText("1.6k " + kEnDash + " 1.7k Hz"));
    EXPECT_TRUE(
        hasText("Correlation \xE2\x88\x92"
                "0.90"));
    EXPECT_TRUE(hasText("Width 95%   Balance C"));
    EXPECT_TRUE(hasText("Cancels in mono"));
    // A silent band.
    ui.mx = bars.x + 3.5 * bars.width / 16;
    draw();
    EXPECT_TRUE(hasText("no signal"));
    EXPECT_FALSE(hasText("Cancels in mono"));
    // Four seconds without a move hide it; a move brings it back.
    clock.advanceSeconds(4);
    draw();
    EXPECT_FALSE(scene.readoutShown);
    EXPECT_FALSE(hasText("no signal"));
    ui.mx += 1;
    draw();
    EXPECT_TRUE(hasText("no signal"));
    // Outside the bars there is none.
    ui.my = bars.maxY() + 4;
    draw();
    EXPECT_FALSE(scene.readoutShown);
}

TEST_F(Draw, PillsInTheirTwoForms) {
    rec.clear();
    rec.beginFrame(720, 420, 1);
    scene.drawPill(rec.context(), QelRect{}, "Preset", frame, true);
    rec.endFrame();
    EXPECT_TRUE(rec.draws().empty());

    rec.clear();
    rec.beginFrame(720, 420, 1);
    scene.drawPill(rec.context(), {10, 10, 60, 26}, "A long preset name", frame, true);
    rec.endFrame();
    const NvgDrawRecord* label = rec.findText("A long preset name");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->scissor.active);
    EXPECT_NEAR(label->scissor.halfWidth, (60 - 20) / 2.0, 1e-3);  // cut 20 points early
    const auto strokes = rec.ofKind(NvgDrawRecord::Stroke);
    ASSERT_EQ(strokes.size(), 2u);  // capsule and chevron; the chevron is not clipped
    EXPECT_FALSE(strokes[1].scissor.active);

    rec.clear();
    rec.beginFrame(720, 420, 1);
    scene.drawPill(rec.context(), {10, 10, 40, 26}, "", frame, false);
    rec.endFrame();
    EXPECT_TRUE(rec.texts().empty());
    EXPECT_EQ(fillsOf(QelNanoStyle::text()).size(), 1u);  // the three dots, one fill
    EXPECT_EQ(fillsOf(QelNanoStyle::text())[0].pathCount, 3);
}

// --- Ticks against a unit ---------------------------------------------------------------------

TEST(AmbritSceneTick, NoUnitNoFrames) {
    AmbritScene scene;
    EXPECT_FALSE(scene.tick());
}

struct Ticks : ::testing::Test {
    SteppedUnit host;
    AmbritScene scene;
    void SetUp() override {
        scene.bind(host.unit);
        host.mainQueue.drain();
    }
    // One display frame: a frame's audio, then the tick; and a frame drawn when it asks for one.
    bool step() {
        host.render();
        const bool needs = scene.tick();
        if (needs) {
            ostrel::testing::NvgRecorder rec;
            QelNanoUI ui;
            ostrel::testing::drawFrame(rec.context(), scene, ui, frameOf(720, 420));
        }
        return needs;
    }
    // One display frame while the host renders nothing.
    bool idle() {
        host.clock.advanceSeconds(1.0 / 60);
        const bool needs = scene.tick();
        if (needs) {
            ostrel::testing::NvgRecorder rec;
            QelNanoUI ui;
            ostrel::testing::drawFrame(rec.context(), scene, ui, frameOf(720, 420));
        }
        return needs;
    }
};

TEST_F(Ticks, FramesWhileTheInputMovesNoneOnceSilenceHasSettled) {
    // Without the history strip, which scrolls as long as it shows a curve.
    scene.params.set(kParamShowHistory, 0);
    host.signal = inPhaseLowAntiPhaseHigh();
    int frames = 0;
    for (int i = 0; i < 120; ++i) frames += step();
    EXPECT_GT(frames, 100);
    EXPECT_TRUE(scene.model.bands[3].active);
    EXPECT_TRUE(scene.model.bands[12].warn);

    // The host goes on rendering, now silence: every sum decays at the same rate, so once the
    // holds and the meter column have settled nothing visible changes, until bands fall below
    // -100 dB one by one and dim (their holds falling to them).
    host.signal = silence();
    std::vector<int> quiet(40);  // frames per second of silence
    for (int i = 0; i < 60 * 40; ++i) quiet[size_t(i / 60)] += step();
    EXPECT_GT(quiet[0], 30);
    for (int second = 8; second < 16; ++second) EXPECT_EQ(quiet[size_t(second)], 0) << second;
    for (int second = 36; second < 40; ++second) EXPECT_EQ(quiet[size_t(second)], 0) << second;
    for (int k = 0; k < 16; ++k) EXPECT_FALSE(scene.model.bands[size_t(k)].active) << k;

    // The input comes back: frames again.
    host.signal = inPhaseLowAntiPhaseHigh(90, 4400, 0.6f);
    int again = 0;
    for (int i = 0; i < 30; ++i) again += step();
    EXPECT_GT(again, 20);
}

TEST_F(Ticks, TheHistoryStripScrollsUntilItsLastValueHasLeftIt) {
    host.signal = inPhaseLowAntiPhaseHigh();
    for (int i = 0; i < 120; ++i) step();
    // The host stops: no snapshots, the columns become gaps, and the curve scrolls out in the
    // strip's 10 seconds (and half a second more).
    std::vector<int> frames(14);
    for (int i = 0; i < 60 * 14; ++i) frames[size_t(i / 60)] += idle();
    EXPECT_GT(frames[9], 50);
    for (int second = 11; second < 14; ++second) EXPECT_EQ(frames[size_t(second)], 0) << second;

    // Frozen, time passes without columns: nothing scrolls.
    host.signal = inPhaseLowAntiPhaseHigh();
    for (int i = 0; i < 60; ++i) step();
    scene.frozen = true;
    scene.params.set(kParamShowValues, 0);
    int frozenFrames = 0;
    for (int i = 0; i < 60 * 6; ++i) {
        const bool needs = idle();
        if (i >= 300) frozenFrames += needs;
    }
    EXPECT_EQ(frozenFrames, 0);  // the meter column has fallen, the bars dimmed: no scrolling
}

TEST_F(Ticks, ViewChangesAndFreezing) {
    host.signal = inPhaseLowAntiPhaseHigh();
    for (int i = 0; i < 120; ++i) step();
    const float corr = scene.model.bands[12].value;
    EXPECT_LT(corr, -0.9f);

    scene.params.values[kParamView] = 3;  // mono loss
    host.render();
    EXPECT_TRUE(scene.tick());
    EXPECT_EQ(scene.viewShown, AmbritView::monoLoss);
    EXPECT_LT(scene.model.bands[12].value, -20);

    // Frozen: the bands keep their picture while the engine keeps running.
    scene.frozen = true;
    host.signal = silence();
    const uint64_t hops = scene.model.snap.hops;
    for (int i = 0; i < 90; ++i) step();
    EXPECT_EQ(scene.model.snap.hops, hops);
    EXPECT_FALSE(host.unit->kernel().engine.paused());
    scene.frozen = false;
    host.render();
    scene.tick();
    EXPECT_GT(scene.model.snap.hops, hops);
}

}  // namespace
