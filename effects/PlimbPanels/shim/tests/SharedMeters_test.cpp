// The effect panels' input/output meters: ballistics, holds, clip marks and gain reduction of the
// model frame by frame, and what its drawing shows, through the recording back end.
#include "SharedMeters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "PanelTheme.h"

using ostrel::app::panels::PluginInstance;
using ostrel::app::panels::SharedMeters;
using ostrel::testing::NvgDrawRecord;
using ostrel::testing::NvgRecorder;

namespace {

constexpr float kFall = 144;  // the equalizer's fall rate, dB per second

float db(float linear) { return 20 * std::log10(linear); }

PluginInstance::InsertMeter reading(float peak, float rms, float grDb = 0) {
    PluginInstance::InsertMeter m;
    m.valid = true;
    m.inPeak[0] = m.inPeak[1] = m.outPeak[0] = m.outPeak[1] = peak;
    m.inRms[0] = m.inRms[1] = m.outRms[0] = m.outRms[1] = rms;
    m.gainReductionDb = grDb;
    return m;
}

const PluginInstance::InsertMeter kNone{};

}  // namespace

TEST(SharedMeters, FirstUpdateStartsAtTheFloorAndMovesByOneFrame) {
    SharedMeters m{};
    m.update(kNone, 10.0, kFall, true);
    EXPECT_TRUE(m.ready);
    EXPECT_EQ(m.in[0].peakDb, -120);  // not valid: falls, held at -120
    EXPECT_EQ(m.out[1].rmsDb, -120);
    EXPECT_EQ(m.in[0].clip, 0);

    SharedMeters n{};
    n.update(reading(0.5f, 0.25f), 10.0, kFall, true);
    EXPECT_NEAR(n.in[0].peakDb, db(0.5f), 1e-4);
    EXPECT_NEAR(n.out[1].rmsDb, db(0.25f), 1e-4);
    EXPECT_NEAR(n.in[0].holdDb, db(0.5f), 1e-4);
    EXPECT_EQ(n.lastTime, 10.0);
}

TEST(SharedMeters, BarsFallAtTheRateAndHalfOfItForRmsWithSteepStepsCut) {
    SharedMeters m{};
    m.update(reading(1.0f, 0.5f), 1.0, kFall, true);  // 0 dB peak, -6 dB RMS
    m.update(kNone, 1.1, kFall, true);
    EXPECT_NEAR(m.in[0].peakDb, -14.4f, 1e-3);
    EXPECT_NEAR(m.in[0].rmsDb, db(0.5f) - 7.2f, 1e-3);
    // A valid quieter reading: the peak keeps falling while it is above it; the RMS falls no
    // lower than the reading.
    m.update(reading(0.001f, 0.4f), 1.2, kFall, true);
    EXPECT_NEAR(m.in[0].peakDb, -28.8f, 1e-3);
    EXPECT_NEAR(m.in[0].rmsDb, std::max(db(0.5f) - 14.4f, db(0.4f)), 1e-3);
    // A step longer than 0.25 s counts as 0.25 s.
    m.update(kNone, 3.0, kFall, true);
    EXPECT_NEAR(m.in[0].peakDb, -28.8f - 36.f, 1e-3);
    for (double t = 3.25; t < 5.0; t += 0.25) m.update(kNone, t, kFall, true);
    EXPECT_EQ(m.in[0].peakDb, -120);
    EXPECT_EQ(m.in[0].rmsDb, -120);
}

// A steady tone's readings wander by hairs from one frame to the next: the bars stay where they
// are (each move repaints the meters) until a reading is off by more than a twentieth of a dB.
TEST(SharedMeters, ReadingsThatWanderByHairsLeaveTheBarsWhereTheyAre) {
    SharedMeters m{};
    double t = 10;
    m.update(reading(0.25f, 0.177f), t, kFall, true);
    m.update(reading(0.25f, 0.177f), t += 1.0 / 30, kFall, true);
    const float peak = m.in[0].peakDb, rms = m.in[0].rmsDb;
    for (float wander : {1.0005f, 0.9995f, 1.002f, 0.998f}) {
        m.update(reading(0.25f * wander, 0.177f * wander), t += 1.0 / 30, kFall, true);
        EXPECT_EQ(m.in[0].peakDb, peak) << wander;
        EXPECT_EQ(m.out[1].rmsDb, rms) << wander;
    }
    m.update(reading(0.25f * 1.02f, 0.177f / 1.02f), t += 1.0 / 30, kFall, true);  // 0.17 dB
    EXPECT_NEAR(m.in[0].peakDb, db(0.25f * 1.02f), 1e-4);
    EXPECT_NEAR(m.in[0].rmsDb, db(0.177f / 1.02f), 1e-4);
}

TEST(SharedMeters, ClipMarksStayUntilTapped) {
    SharedMeters m{};
    m.update(reading(1.0f, 0.5f), 1.0, kFall, true);
    EXPECT_EQ(m.out[0].clip, 1);
    for (int i = 1; i < 50; ++i) m.update(reading(0.01f, 0.01f), 1.0 + i / 60.0, kFall, true);
    EXPECT_EQ(m.out[0].clip, 1);
    m.tap(0, 0);
    EXPECT_EQ(m.out[0].clip, 0);
    EXPECT_EQ(m.out[0].holdDb, m.out[0].peakDb);
    EXPECT_EQ(m.out[0].holdAge, 0);
}

TEST(SharedMeters, HoldsWaitTwoSecondsThenFallAtAQuarterButNotBelowThePeak) {
    SharedMeters m{};
    const float loud = db(0.5f), quiet = db(0.1f);
    m.update(reading(0.5f, 0.1f), 1.0, kFall, false);
    double t = 1.0;
    for (int i = 0; i < 200; ++i) {  // 2.0 s of 1/100 s frames at the quiet level
        t += 0.01;
        m.update(reading(0.1f, 0.1f), t, kFall, false);
    }
    EXPECT_NEAR(m.in[0].peakDb, quiet, 1e-3);
    EXPECT_NEAR(m.in[0].holdDb, loud, 1e-3);  // age 2.0 s: not yet past the hold time
    t += 0.01;
    m.update(reading(0.1f, 0.1f), t, kFall, false);
    EXPECT_NEAR(m.in[0].holdDb, loud - 0.25f * kFall * 0.01f, 1e-3);
    for (int i = 0; i < 100; ++i) {
        t += 0.01;
        m.update(reading(0.1f, 0.1f), t, kFall, false);
    }
    EXPECT_NEAR(m.in[0].holdDb, quiet, 1e-3);

    SharedMeters forever{};
    forever.update(reading(0.5f, 0.1f), 1.0, kFall, true);
    for (int i = 1; i < 600; ++i) forever.update(reading(0.1f, 0.1f), 1.0 + i / 100.0, kFall, true);
    EXPECT_NEAR(forever.in[0].holdDb, loud, 1e-3);
}

TEST(SharedMeters, GainReductionShowsAtOnceAndFallsAtAQuarterOfTheRate) {
    SharedMeters m{};
    m.update(reading(0.5f, 0.1f, -6), 1.0, kFall, true);
    EXPECT_FLOAT_EQ(m.grDb, 6.0f);
    m.update(reading(0.5f, 0.1f, 0), 1.1, kFall, true);
    EXPECT_NEAR(m.grDb, 6.0f - 0.27f * kFall * 0.1f, 1e-4);
    EXPECT_FLOAT_EQ(m.grHoldDb, 6.0f);  // held until tapped
    m.update(reading(0.5f, 0.1f, NAN), 1.2, kFall, true);
    EXPECT_NEAR(m.grDb, 0.0f, 1e-4);  // 6 - 2 x 3.888, floored by the reading 0
    m.tap(0, 0);
    EXPECT_EQ(m.grHoldDb, m.grDb);

    SharedMeters plain{};
    plain.update(reading(0.5f, 0.1f, -6), 1.0, kFall, false);
    plain.update(reading(0.5f, 0.1f, 0), 1.1, kFall, false);
    EXPECT_EQ(plain.grHoldDb, plain.grDb);
}

TEST(SharedMeters, MidSideRecordsMoveOnlyWithMidSideReadings) {
    SharedMeters m{};
    auto r = reading(0.5f, 0.1f);
    r.hasMidSide = true;
    r.inMidSidePeak[0] = 0.25f;
    r.outMidSidePeak[1] = 0.125f;
    m.update(r, 1.0, kFall, true);
    EXPECT_TRUE(m.hasMidSide);
    EXPECT_NEAR(m.inMidSide[0].peakDb, db(0.25f), 1e-4);
    EXPECT_NEAR(m.outMidSide[1].peakDb, db(0.125f), 1e-4);
    m.update(reading(0.5f, 0.1f), 1.1, kFall, true);
    EXPECT_FALSE(m.hasMidSide);
    EXPECT_NEAR(m.inMidSide[0].peakDb, db(0.25f), 1e-4);  // kept, not fallen
}

TEST(SharedMeters, AnimatesUntilEveryShownBarReachesTheBottom) {
    const QelMeterStyle style = qel_meter_style_standard(0, -60);
    SharedMeters m{};
    m.update(reading(0.5f, 0.25f, -3), 1.0, kFall, true);
    EXPECT_TRUE(m.animating(style));
    double t = 1.0;
    while (t < 3.0 && m.animating(style)) {
        t += 1.0 / 60;
        m.update(kNone, t, kFall, true);
    }
    EXPECT_FALSE(m.animating(style));
    EXPECT_LE(m.in[0].peakDb, -60);
    EXPECT_LE(m.grDb, 0.01f);
    // RMS falls at half the peak's rate: (60 - 12) / 72 s after the peak's (60 - 6) / 144 s.
    EXPECT_NEAR(t - 1.0, 48.0 / 72.0, 2.0 / 60);
}

namespace {

struct SharedMetersDraw : ::testing::Test {
    NvgRecorder rec;
    kit_test::DesignStateScope design;
    const QelMeterStyle style = qel_meter_style_standard(0, -60);
    SharedMeters meters{};

    void SetUp() override {
        ASSERT_GE(rec.loadTestFont(), 0);
        kit_test::loadBoldFont(rec.context());
        ostrel::app::panels::theme::gMeterColumnPt = 20;
    }
    void draw(bool gr, const ostrel::app::panels::ui::Rect& rect = {100, 50, 58, 200}) {
        rec.clear();
        rec.beginFrame(400, 400);
        meters.draw(rec.context(), rect, style, gr, 12, nvgRGBA(255, 0, 0, 255),
                    nvgRGBA(0, 255, 0, 255), nvgRGBA(0, 0, 255, 255));
        rec.endFrame();
    }
    int textCount(const std::string& t) const {
        int n = 0;
        for (const auto& s : rec.texts()) n += s == t;
        return n;
    }
};

}  // namespace

TEST_F(SharedMetersDraw, ColumnsScaleReadoutsAndLabels) {
    meters.update(reading(0.5f, 0.25f), 1.0, kFall, true);
    draw(false);
    // Clip lamps: one per bar, 2 bars a column. Lamps are 5 units high on a 200-unit column.
    int lamps = 0;
    for (const auto& d : rec.ofKind(NvgDrawRecord::Fill))
        if (std::abs(d.bounds.h - 5) < 0.01f && std::abs(d.bounds.y - 50) < 0.01f) ++lamps;
    EXPECT_EQ(lamps, 4);
    // The column width is the host's 20 points (1 unit per point here): the output column
    // starts at x + cw + 2 + sw + 2.
    const float sw = std::max(14.f, 0.22f * 58), xo = 100 + 20 + 2 + sw + 2;
    const auto* out = rec.findText("OUT");
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(out->textX, xo + 10, 1e-3);
    EXPECT_NEAR(out->textY, 50 + 200 + 7, 1e-3);
    ASSERT_NE(rec.findText("IN"), nullptr);
    EXPECT_NEAR(rec.findText("IN")->textX, 110, 1e-3);
    EXPECT_EQ(rec.findText("GR"), nullptr);
    // The read-outs show the larger hold of each side.
    EXPECT_EQ(textCount("-6.0"), 2);
    // Every tick of the scale has room here; the reference level is in the value colour.
    for (const char* t : {"0", "-3", "-6", "-12", "-18", "-24", "-36", "-48", "-60"})
        EXPECT_EQ(textCount(t), 1) << t;
    EXPECT_FLOAT_EQ(rec.findText("-18")->innerColor.g, 1.0f);
    EXPECT_FLOAT_EQ(rec.findText("-12")->innerColor.b, 1.0f);
    // No channel letters without mid/side.
    EXPECT_EQ(rec.findText("M"), nullptr);
}

TEST_F(SharedMetersDraw, ScaleLabelsThinOutOnAShortColumnButKeepTheReference) {
    meters.update(reading(0.5f, 0.25f), 1.0, kFall, true);
    draw(false, {100, 50, 58, 60});
    // 60 units for 60 dB less the lamp: -3 lies 2.8 below 0, so it is left out; -18 stays.
    EXPECT_EQ(textCount("0"), 1);
    EXPECT_EQ(textCount("-3"), 0);
    EXPECT_EQ(textCount("-18"), 1);
}

TEST_F(SharedMetersDraw, SilenceReadsMinusInfinityAndMidSideAddsBarsAndLetters) {
    auto r = reading(0.5f, 0.25f);
    r.hasMidSide = true;
    meters.update(r, 1.0, kFall, true);
    meters.tap(0, 0);
    for (int i = 1; i <= 30; ++i) meters.update(kNone, 1.0 + i * 0.25, kFall, true);
    meters.tap(0, 0);  // holds down to the fallen peaks, -120
    meters.hasMidSide = true;
    draw(false);
    EXPECT_EQ(textCount("-inf"), 2);
    for (const char* t : {"L", "R", "M", "S"}) EXPECT_EQ(textCount(t), 2) << t;
    int lamps = 0;
    for (const auto& d : rec.ofKind(NvgDrawRecord::Fill))
        if (std::abs(d.bounds.h - 5) < 0.01f && std::abs(d.bounds.y - 50) < 0.01f) ++lamps;
    EXPECT_EQ(lamps, 8);
}

TEST_F(SharedMetersDraw, GainReductionBarGrowsDownAndItsTextsMoveApartWhenCrowded) {
    meters.update(reading(0.5f, 0.25f, -6), 1.0, kFall, true);
    draw(true);
    const float sw = std::max(14.f, 0.22f * 58), xo = 100 + 20 + 2 + sw + 2, xg = xo + 20 + 2;
    const float gw = std::max(4.f, (20 - 4.5f) * 0.25f);
    const float top = 50 + 5 + 2, span = 200 - 5 - 2;
    bool bar = false;
    for (const auto& d : rec.ofKind(NvgDrawRecord::Fill))
        if (d.innerColor.r == 1 && d.innerColor.g == 0 && std::abs(d.bounds.x - xg) < 0.01f) {
            EXPECT_NEAR(d.bounds.y, top, 1e-3);
            EXPECT_NEAR(d.bounds.h, 0.5f * span, 1e-3);  // 6 of 12 dB
            EXPECT_NEAR(d.bounds.w, gw, 1e-3);
            bar = true;
        }
    EXPECT_TRUE(bar);
    ASSERT_NE(rec.findText("-6.0"), nullptr);
    // The output's read-out and the bar's overlap at these widths: right- and left-aligned.
    const auto* outLabel = rec.findText("OUT");
    const auto* grLabel = rec.findText("GR");
    ASSERT_NE(outLabel, nullptr);
    ASSERT_NE(grLabel, nullptr);
    EXPECT_NEAR(outLabel->textX, xo + 20, 1e-3);
    EXPECT_NEAR(grLabel->textX, xg, 1e-3);
}
