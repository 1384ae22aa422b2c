// The master meters' model by scripted time (falls, holds, clip lamps, the gain-reduction column,
// the step limit) and their drawing of the pair switch and the read-outs.
#include "MasterMeters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "GlOffscreen.h"
#include "KitTestSupport.h"
#include "NvgRecorder.h"

namespace {

using namespace ostrel::app::panels;
using master::MasterMeters;

// Builds a valid meter reading with the same linear level on both channels of input and output, so
// a test may look at any left or right channel. The model turns levels into decibels as 20 *
// log10, so 0.5 reads about -6.02 dB. Gain reduction is passed as a negative number of decibels.
PluginInstance::InsertMeter reading(float peak, float rms, float grDb = 0) {
    PluginInstance::InsertMeter m;
    m.valid = true;
    m.inPeak[0] = m.inPeak[1] = m.outPeak[0] = m.outPeak[1] = peak;
    m.inRms[0] = m.inRms[1] = m.outRms[0] = m.outRms[1] = rms;
    m.gainReductionDb = grDb;
    return m;
}
// An update with this gives the model no new level, so the bars fall from where they stand.
const PluginInstance::InsertMeter kSilent{};  // not valid

TEST(MasterMeters, PeaksFallAtTheRateAndRmsAtHalfOfIt) {
    MasterMeters m;
    // The arguments after the panel data are the time in seconds, the fall rate in dB per second
    // and whether holds stay forever. A first reading is taken at once, without any rise time.
    m.update(reading(0.5f, 0.25f), nullptr, 10.0, 180, false);
    const float peak = 20 * std::log10(0.5f), rms = 20 * std::log10(0.25f);
    EXPECT_NEAR(m.channel(0).peakDb, peak, 1e-4);
    EXPECT_NEAR(m.channel(4).rmsDb, rms, 1e-4);
    // 0.1 s at 180 dB/s takes 18 dB off the peak, from -6.02 to -24.02, and 9 dB off the RMS, from
    // -12.04 to -21.04.
    m.update(kSilent, nullptr, 10.1, 180, false);
    EXPECT_NEAR(m.channel(0).peakDb, peak - 18, 1e-3);
    EXPECT_NEAR(m.channel(0).rmsDb, rms - 9, 1e-3);
    // A reading below the fallen RMS but above the old one: the RMS rises to it at once.
    m.update(reading(0.5f, 0.5f), nullptr, 10.2, 180, false);
    // The new RMS of 0.5 is the same linear level as the first peak, hence the comparison with
    // peak.
    EXPECT_NEAR(m.channel(0).rmsDb, peak, 1e-3);
}

TEST(MasterMeters, OneUpdateAdvancesAtMostAQuarterSecond) {
    MasterMeters m;
    m.update(reading(1, 1), nullptr, 1.0, 100, false);
    // 59 s have passed, but only 0.25 s counts: 100 dB/s gives 25 dB for the peak and half of that
    // for the RMS, both from 0 dB.
    m.update(kSilent, nullptr, 60.0, 100, false);  // a long pause
    EXPECT_NEAR(m.channel(0).peakDb, -25, 1e-3);
    EXPECT_NEAR(m.channel(0).rmsDb, -12.5, 1e-3);
}

TEST(MasterMeters, HoldsWaitTwoSecondsThenFallAtAQuarterUnlessHeldForever) {
    for (const bool forever : {false, true}) {
        MasterMeters m;
        double t = 0;
        m.update(reading(1, 0.1f), nullptr, t, 120, forever);
        EXPECT_NEAR(m.channel(0).holdDb, 0, 1e-4);
        // Steps of 0.25 s are the longest an update counts in full, so model time and scripted
        // time stay equal. The value is exact in binary, so the sum reaches 2.0 without rounding
        // error.
        for (int i = 0; i < 8; ++i) m.update(kSilent, nullptr, t += 0.25, 120, forever);  // 2.0 s
        EXPECT_NEAR(m.channel(0).holdDb, 0, 1e-4) << "still within its two seconds";
        for (int i = 0; i < 4; ++i) m.update(kSilent, nullptr, t += 0.25, 120, forever);  // 3.0 s
        if (forever)
            EXPECT_NEAR(m.channel(0).holdDb, 0, 1e-4);
        else  // ages 2.25 .. 3.0: four steps of 0.25 s at 30 dB/s
            EXPECT_NEAR(m.channel(0).holdDb, -30, 1e-3);
        EXPECT_GE(m.channel(0).holdDb, m.channel(0).peakDb);
    }
}

TEST(MasterMeters, FullScaleLightsTheClipLampUntilAReset) {
    MasterMeters m;
    // 0.999 is about -0.009 dB, just short of full scale, so the lamp must stay dark.
    m.update(reading(0.999f, 0.1f), nullptr, 0, 180, true);
    EXPECT_EQ(m.channel(0).clip, 0);
    m.update(reading(1.0f, 0.1f), nullptr, 0.01, 180, true);
    EXPECT_EQ(m.channel(0).clip, 1);
    EXPECT_EQ(m.channel(5).clip, 1);
    // Half a second of falling at 180 dB/s brings the peak to -90 dB, while the hold stays at 0 dB
    // because it is kept forever.
    for (int i = 0; i < 5; ++i) m.update(kSilent, nullptr, 0.01 + 0.1 * (i + 1), 180, true);
    EXPECT_EQ(m.channel(0).clip, 1) << "kept without a reading";
    m.reset();
    EXPECT_EQ(m.channel(0).clip, 0);
    // The reset drops the hold onto the peak as it stands now, not onto the floor.
    EXPECT_EQ(m.channel(0).holdDb, m.channel(0).peakDb);
    EXPECT_EQ(m.channel(0).holdAge, 0);
}

TEST(MasterMeters, MidSideComesFromThePanelDataAndFallsWithoutIt) {
    MasterMeters m;
    // Channels 2 and 3 are the input's mid and side, 6 and 7 the output's; the others carry left
    // and right. Each level set here differs, so a mixed-up index would show.
    KMMasterPanelData data{};
    data.inMsPeak[0] = 0.5f;
    data.outMsPeak[1] = 0.25f;
    data.outMsRms[1] = 0.125f;
    m.update(reading(0.1f, 0.1f), &data, 0, 180, false);
    EXPECT_NEAR(m.channel(2).peakDb, 20 * std::log10(0.5f), 1e-4);
    EXPECT_NEAR(m.channel(7).peakDb, 20 * std::log10(0.25f), 1e-4);
    EXPECT_NEAR(m.channel(7).rmsDb, 20 * std::log10(0.125f), 1e-4);
    // The reading stays valid and only the panel data is gone. Twenty steps make 5 s, enough for
    // 900 dB of peak fall and 450 dB of RMS fall, so both stop exactly on the floor and can be
    // compared for equality.
    for (int i = 1; i <= 20; ++i) m.update(reading(0.1f, 0.1f), nullptr, 0.25 * i, 180, false);
    for (int k : {2, 3, 6, 7}) {
        EXPECT_EQ(m.channel(k).peakDb, MasterMeters::kFloorDb) << k;
        EXPECT_EQ(m.channel(k).rmsDb, MasterMeters::kFloorDb) << k;
    }
    EXPECT_NEAR(m.channel(0).peakDb, -20, 1e-3) << "L/R stay live";
}

TEST(MasterMeters, GainReductionFallsAtItsOwnRateAndHoldsWhenAsked) {
    MasterMeters m;
    m.update(reading(0.1f, 0.1f, -6), nullptr, 0, 100, false);
    EXPECT_NEAR(m.grDisplay(), 6, 1e-5);
    // The column falls 2.7 dB in 0.1 s, which is 27 dB/s and not the 100 dB/s given for the
    // levels. The new reduction of 1 dB is still below the resulting 3.3 dB, so the fall decides
    // the value.
    m.update(reading(0.1f, 0.1f, -1), nullptr, 0.1, 100, false);
    EXPECT_NEAR(m.grDisplay(), 6 - 2.7f, 1e-4);
    EXPECT_NEAR(m.grHold(), m.grDisplay(), 1e-6);
    MasterMeters held;
    held.update(reading(0.1f, 0.1f, -6), nullptr, 0, 100, true);
    // A NaN must not stick in the display or the hold: the column falls as it would towards 0 dB,
    // and the hold keeps its 6 dB.
    held.update(reading(0.1f, 0.1f, NAN), nullptr, 0.1, 100, true);
    EXPECT_NEAR(held.grHold(), 6, 1e-5);
    EXPECT_NEAR(held.grDisplay(), 3.3f, 1e-4) << "NaN counts as no reduction";
    EXPECT_TRUE(held.animating(qel_meter_style_standard(3, -60)));
    MasterMeters quiet;
    quiet.update(kSilent, nullptr, 0, 100, false);
    EXPECT_FALSE(quiet.animating(qel_meter_style_standard(3, -60)));
}

// Draws the meters into a recorder, so tests can look up texts and fills by value without a GL
// context. The model is a member and keeps its state from one draw to the next within a test.
struct MasterMetersDrawn : ::testing::Test {
    ostrel::testing::NvgRecorder rec;
    kit_test::DesignStateScope design;
    MasterMeters m;
    MasterMetersDrawn() {
        rec.loadTestFont();
        kit_test::loadBoldFont(rec.context());
    }
    // Old records are cleared first, so a lookup sees the latest frame alone. The meters start at
    // x = 10, which the expected positions below include.
    void draw(master::Pairs pairs, float width = 110) {
        rec.clear();
        rec.beginFrame(200, 300);
        m.draw(rec.context(), {10, 20, width, 240}, qel_meter_style_standard(3, -60), pairs, 12,
               nvgRGBA(214, 112, 92, 220), nvgRGBAf(1, 1, 1, 0.94f), nvgRGBAf(1, 1, 1, 0.4f),
               nvgRGBA(204, 172, 112, 255), 1.18f);
        rec.endFrame();
    }
};

TEST_F(MasterMetersDrawn, ThePairSwitchShowsTheChosenPairAndIsClearedWithAllPairs) {
    m.update(kSilent, nullptr, 0, 180, false);
    draw(master::midSide);
    const ui::Rect sw = m.switchRect();
    EXPECT_GT(sw.w, 0);
    EXPECT_EQ(sw.x, 10);
    // The highlight fills the right half.
    bool right = false;
    // The highlight is recognised by its fill alpha of 0.22 and by starting no further left than
    // the switch's middle.
    for (const auto& d : rec.ofKind(ostrel::testing::NvgDrawRecord::Fill))
        if (std::fabs(d.innerColor.a - 0.22f) < 1e-3 && d.bounds.x >= sw.x + sw.w / 2 - 0.01f)
            right = true;
    EXPECT_TRUE(right);
    EXPECT_NE(rec.findText("L/R"), nullptr);
    EXPECT_EQ(rec.findText("L"), nullptr) << "only M and S bars";
    EXPECT_NE(rec.findText("S"), nullptr);
    draw(master::allPairs);
    // The same object drew a switch just before, so its rectangle has to be emptied, or a press
    // could still hit a switch that is no longer shown.
    EXPECT_EQ(m.switchRect().w, 0);
    EXPECT_EQ(m.switchRect().x, 0);
    EXPECT_EQ(m.switchRect().h, 0);
    EXPECT_NE(rec.findText("L"), nullptr);
    EXPECT_NE(rec.findText("M/S"), nullptr);
}

TEST_F(MasterMetersDrawn, GroupsTakeTheHostsColumnWidthOnlyWhereItFits) {
    namespace theme = ostrel::app::panels::theme;
    theme::gMeterColumnPt = 36;
    m.update(reading(0.5f, 0.25f), nullptr, 0, 180, false);
    // Two columns of 36 need 72 points, more than the 54 of the single-pair cases, so there the
    // groups must become narrower than the host's column.
    const struct {
        master::Pairs pairs;
        float width;
    } cases[] = {{master::allPairs, 110}, {master::leftRight, 54}, {master::midSide, 54}};
    for (const auto& c : cases) {
        draw(c.pairs, c.width);
        float right = 0;
        for (const auto& d : rec.ofKind(ostrel::testing::NvgDrawRecord::Fill))
            right = std::max(right, d.bounds.x + d.bounds.w);
        EXPECT_LE(right, 10 + c.width + 0.01f) << c.width;
    }
    // In the wide layout one group is the host's 36-point column.
    draw(master::allPairs, 110);
    const auto* out = rec.findText("OUT");
    ASSERT_NE(out, nullptr);
    // The heading is centred on the output group: 10 for the left edge, 36 for the input group, a
    // gap of 2, 14.3 for the middle column (13 % of 110, at least 13), another gap of 2 and half
    // of 36, which makes 82.3.
    EXPECT_NEAR(out->textX, 10 + 36 + 2 + std::max(0.13f * 110, 13.f) + 2 + 18, 1e-3);
}

TEST_F(MasterMetersDrawn, HoldsAtOrBelowMinus100ReadMinusInf) {
    m.update(kSilent, nullptr, 0, 180, false);  // every hold at -120
    draw(master::leftRight);
    EXPECT_NE(rec.findText("-inf"), nullptr);
    m.update(reading(0.5f, 0.1f), nullptr, 0.01, 180, false);
    draw(master::leftRight);
    EXPECT_NE(rec.findText("-6.0"), nullptr);
    EXPECT_NE(rec.findText("0.0"), nullptr) << "no reduction reads 0";
    for (const char* t : {"IN", "OUT", "GR", "-18"}) EXPECT_NE(rec.findText(t), nullptr) << t;
}

// A steady signal's RMS wavers by a few thousandths of a dB from read to read. Its bars, drawn
// through the GL back end, are the same pixels whether the reading is exact or wavers (and the
// frame comparer finds nothing to repaint); a step of a tenth of a dB still moves them.
TEST(MasterMetersLook, AnRmsThatWaversByAHairDrawsTheSamePixels) {
    ostrel::testing::GlOffscreen gl{160, 300};
    ASSERT_TRUE(gl.ok());
    kit_test::loadFonts(gl.context());
    // Each render uses a new model, so its first update takes the levels as given and no fall from
    // an earlier picture mixes in.
    auto render = [&](float rmsDb, const std::string& png) {
        MasterMeters m;
        // The inverse of the model's conversion, so the meters read rmsDb again up to float
        // rounding.
        const float rms = std::pow(10.f, rmsDb / 20);
        KMMasterPanelData data{};
        for (int k = 0; k < 2; ++k) {
            data.inMsPeak[k] = data.outMsPeak[k] = 0.25f;
            data.inMsRms[k] = data.outMsRms[k] = std::pow(10.f, (rmsDb - 3) / 20);
        }
        m.update(reading(0.25f, rms), &data, 1, 20, false);
        gl.beginFrame(0.05f, 0.06f, 0.1f, 1);
        m.draw(gl.context(), {10, 20, 140, 260}, qel_meter_style_standard(3, -60), master::allPairs,
               12, nvgRGBA(214, 112, 92, 220), nvgRGBAf(1, 1, 1, 0.94f), nvgRGBAf(1, 1, 1, 0.4f),
               nvgRGBA(204, 172, 112, 255), 1);
        gl.endFrame();
        const auto image = gl.read();
        EXPECT_TRUE(image.writePng(png));
        return image;
    };
    // Counts pixels, not channels: the comparison adds at most 1 per pixel and leaves alpha out.
    // Both images must have the same size, as they do when read from the one context.
    auto differing = [](const ostrel::testing::RgbaImage& a, const ostrel::testing::RgbaImage& b) {
        int n = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const auto p = a.at(x, y), q = b.at(x, y);
                n += p.r != q.r || p.g != q.g || p.b != q.b;
            }
        return n;
    };
    const auto exact = render(-15.01f, "master_meters_rms_exact.png");
    // The two wavers lie on either side of the exact level, at -15.006 and -15.0145 dB, so the
    // drawing has to hold still in both directions.
    const auto wavering = render(-15.01f + 0.004f, "master_meters_rms_wavering.png");
    const auto lower = render(-15.01f - 0.0045f, "master_meters_rms_wavering_lower.png");
    EXPECT_EQ(differing(exact, wavering), 0);
    EXPECT_EQ(differing(exact, lower), 0);
    // Without this step of 0.1 dB the test would also pass if the bars did not follow the RMS at
    // all.
    const auto step = render(-15.11f, "master_meters_rms_step.png");
    EXPECT_GT(differing(exact, step), 0) << "a visible step still moves the bars";
}

}  // namespace
