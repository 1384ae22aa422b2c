// The compressor display's pure parts: value texts, knob positions, the curve geometry, the
// effective makeup, and the level history by scripted time tables.
#include "CompressorDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KMCompressor.h"

namespace {

using namespace ostrel::app::panels;
using comp::MeterModel;
using comp::Values;

// The row defaults of addresses 0..17.
Values defaults() {
    Values v;
    for (uint32_t a = 0; a < 18; ++a)
        if (const KMParamInfo* row = KMCompressorParamInfoForAddress(a)) v.v[a] = row->defaultValue;
    return v;
}

// A body of 760 x 476 without a dock: W = 688, P = 476.
struct BodySize {
    BodySize() {
        comp::setBodySize(760, 476);
        comp::kDockReserve = 0;
    }
};

TEST(CompressorDisplay, ValueTexts) {
    struct Case {
        uint32_t address;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {KMCompressorParamRatio, 99.5f, "∞:1"},
        {KMCompressorParamRatio, 9.99f, "10.0:1"},
        {KMCompressorParamRatio, 12, "12:1"},
        {KMCompressorParamAttack, 0.05f, "0.050 ms"},
        {KMCompressorParamAttack, 2.5f, "2.50 ms"},
        {KMCompressorParamAttack, 25, "25 ms"},
        {KMCompressorParamDryGain, -59.96f, "OFF"},
        {KMCompressorParamDryGain, -59.9f, "-59.9 dB"},
        {KMCompressorParamThreshold, -18, "-18.0 dB"},
        {KMCompressorParamRelease, 80, "80 ms"},
        {KMCompressorParamMix, 75, "75%"},
        {KMCompressorParamInputGain, 3, "+3.0 dB"},
        {KMCompressorParamLookahead, 5, "5.0 ms"},
        {KMCompressorParamStyle, 3, "3.0"},
    };
    for (const Case& c : cases) {
        Values v = defaults();
        v.v[c.address] = c.value;
        EXPECT_EQ(comp::formatValue(v, c.address), c.text) << c.address << " = " << c.value;
    }
}

TEST(CompressorDisplay, MakeupTextAndValueFollowAutoGain) {
    Values v = defaults();
    v.v[KMCompressorParamMakeup] = 1.5f;
    EXPECT_EQ(comp::formatValue(v, KMCompressorParamMakeup), "+1.5 dB");
    v.v[KMCompressorParamAutoGain] = 1;
    v.v[KMCompressorParamThreshold] = -20;
    v.v[KMCompressorParamRatio] = 4;
    v.v[KMCompressorParamKnee] = 0;
    EXPECT_NEAR(comp::effectiveMakeupDb(v), 15, 1e-4) << "20 dB over at 4:1 loses 15 dB";
    EXPECT_EQ(comp::formatValue(v, KMCompressorParamMakeup), "+15.0 dB");
    v.v[KMCompressorParamStyle] = 6.6f;  // Pump: the ratio is at least 4 anyway; Opto would widen
    v.v[KMCompressorParamRatio] = 2;
    EXPECT_NEAR(comp::effectiveMakeupDb(v), 15, 1e-4) << "the Pump style's 4:1 floor";
}

TEST(CompressorDisplay, KnobPositions) {
    Values v = defaults();
    v.v[KMCompressorParamRatio] = 10;
    EXPECT_NEAR(comp::knobNorm(v, KMCompressorParamRatio), 0.5f, 1e-6);
    v.v[KMCompressorParamAttack] = 0.005f;
    EXPECT_EQ(comp::knobNorm(v, KMCompressorParamAttack), 0);
    v.v[KMCompressorParamThreshold] = -15;
    EXPECT_NEAR(comp::knobNorm(v, KMCompressorParamThreshold), 0.75f, 1e-6);
    EXPECT_EQ(comp::linearNorm(v, 16), 0) << "no row: 0..1, and the slot reads 0";
    EXPECT_NEAR(comp::knobDenorm(0.5f, KMCompressorParamRatio), 10, 1e-4);
    EXPECT_NEAR(comp::knobDenorm(2, KMCompressorParamRelease), 2500, 1e-2) << "held to 0..1";
    EXPECT_NEAR(comp::linearDenorm(0.25f, KMCompressorParamMix), 50, 1e-4);
    for (uint32_t a : {1u, 2u, 3u, 4u, 9u}) {
        for (float p : {0.f, 0.3f, 0.77f, 1.f}) {
            v.v[a] = comp::knobDenorm(p, a);
            EXPECT_NEAR(comp::knobNorm(v, a), p, 1e-5) << a;
        }
    }
}

TEST(CompressorDisplay, CurveGeometryEdges) {
    const BodySize size;
    Values v = defaults();
    v.v[KMCompressorParamThreshold] = 0;
    v.v[KMCompressorParamRatio] = 2;
    v.v[KMCompressorParamKnee] = 0;
    float x, y;
    comp::curvePoint(v, -60, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_FLOAT_EQ(y, 476);
    comp::curvePoint(v, 0, x, y);
    EXPECT_FLOAT_EQ(x, 688);
    EXPECT_FLOAT_EQ(y, 0);
    v.v[KMCompressorParamMakeup] = 10;
    comp::curvePoint(v, 0, x, y);
    EXPECT_FLOAT_EQ(y, 0) << "above 0 dB stays on the top edge";
    comp::curvePoint(v, -65, x, y);
    EXPECT_EQ(x, 0);
    v.v[KMCompressorParamMakeup] = -24;
    comp::curvePoint(v, -50, x, y);
    EXPECT_FLOAT_EQ(y, 476) << "below -60 dB stays on the bottom edge";

    v = defaults();
    v.v[KMCompressorParamThreshold] = -30;
    comp::curvePoint(v, -30, x, y);
    const ui::Rect h = comp::kneeHandleRect(v);
    EXPECT_FLOAT_EQ(h.x, x + 4);
    EXPECT_FLOAT_EQ(h.y, y - 28);
    EXPECT_EQ(h.w, 22);
    EXPECT_EQ(h.h, 56);

    comp::kDockReserve = 450;
    EXPECT_EQ(comp::plotHeight(), 60) << "the plot never shrinks below 60";
}

// The scripted meter record of one frame: peaks (linear) of in L, in R, out L, out R.
PluginInstance::InsertMeter reading(float inL, float inR, float outL, float outR) {
    PluginInstance::InsertMeter m;
    m.valid = true;
    m.inPeak[0] = inL;
    m.inPeak[1] = inR;
    m.outPeak[0] = outL;
    m.outPeak[1] = outR;
    return m;
}

TEST(CompressorMeterModel, ARepeatedReadingIsNoChangeAndTheLevelsFall) {
    // The same five values again (the host stopped; the scene hands the last read) are no new
    // reading: the levels hold for 0.1 s after the last change, then fall; a different reading
    // lifts them at once.
    MeterModel m;
    const auto same = reading(0.5f, 0.25f, 0.1f, 0.1f);
    const double times[] = {1.00, 1.05, 1.10, 1.15, 1.20};
    const float expected[] = {-20, -20, -20 - 144 * 0.05f, -20 - 144 * 0.10f, -20 - 144 * 0.15f};
    for (int i = 0; i < 5; ++i) {
        m.update(same, times[i], 144);
        EXPECT_NEAR(m.outputLevel, expected[i], 1e-3) << "t = " << times[i];
    }
    EXPECT_NEAR(m.inputLevel, 20 * std::log10(0.5f) - 144 * 0.15f, 1e-3);
    m.update(reading(0.5f, 0.25f, 0.1f, 0.11f), 1.25, 144);
    EXPECT_NEAR(m.outputLevel, 20 * std::log10(0.11f), 1e-3);
}

TEST(CompressorMeterModel, WithoutReadingsTheLevelsHoldThenFall) {
    // time (s), record valid, expected output level (dB)
    struct Step {
        double t;
        bool valid;
        float expected;
    };
    const Step table[] = {
        {1.00, true, -20},   // 0.1 linear
        {1.05, false, -20},  // a gap under 0.1 s: held
        {1.09, false, -20},
        {1.15, false, -20 - 144 * 0.06f},  // past 0.1 s: the fall of this step's 0.06 s
        {1.25, false, -20 - 144 * 0.16f},
        {1.35, false, -20 - 144 * 0.26f},
        {1.45, false, -70},  // the floor
        {3.45, false, -70},  // a step of at most 0.1 s, still the floor
    };
    MeterModel m;
    for (const Step& s : table) {
        m.update(s.valid ? reading(0.1f, 0.1f, 0.1f, 0.1f) : PluginInstance::InsertMeter{}, s.t,
                 144);
        EXPECT_NEAR(m.outputLevel, s.expected, 1e-3) << "t = " << s.t;
    }
}

TEST(CompressorMeterModel, ColumnsFollowTheFrameTimes) {
    // Frame times in binary fractions of a second, so the column arithmetic is exact: time (s),
    // columns written by that update, fraction carried afterwards.
    struct Step {
        double t;
        int64_t columns;
        double fraction;
    };
    const Step table[] = {
        {8.0, 1, 0},             // the first update counts 1/120 s
        {8.03125, 3, 0.75},      // 3.75 columns
        {8.0390625, 1, 0.6875},  // 0.9375 + 0.75
        {9.5, 12, 0.6875},       // a pause: an update never advances by more than 0.1 s
        {9.5078125, 1, 0.625},
    };
    MeterModel m;
    for (const Step& s : table) {
        const int64_t before = m.columnCount;
        m.update(PluginInstance::InsertMeter{}, s.t, 144);
        EXPECT_EQ(m.columnCount - before, s.columns) << "t = " << s.t;
        EXPECT_NEAR(m.columnFraction, s.fraction, 1e-6) << "t = " << s.t;
    }
}

TEST(CompressorMeterModel, NaNAndTinyPeaks) {
    MeterModel m;
    m.update(reading(std::nanf(""), 1e-12f, 0, 1), 1, 144);
    // NaN counts as 0 and a peak under 1e-9 as -180 dB: both lose to the start level's fall.
    EXPECT_NEAR(m.inputLevel, -70 - 144 / 120.f, 1e-4);
    EXPECT_NEAR(m.outputLevel, 0, 1e-6);
    EXPECT_NEAR(m.channelLevels[0], -70 - 144 / 120.f, 1e-4);
    EXPECT_NEAR(m.channelLevels[3], 0, 1e-6);
}

}  // namespace
