// The limiter panel's meter model by scripted time tables: each row is one frame (time, the meter
// record the scene handed over) and what the model shows afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LimiterPanel.h"

namespace {

using namespace ostrel::app::panels;
using Meter = PluginInstance::InsertMeter;

float db(float linear) { return 20 * std::log10(linear); }

Meter reading(float outPeak, float grDb, float inPeak = 0.5f) {
    Meter m;
    m.valid = true;
    m.inPeak[0] = m.inPeak[1] = inPeak;
    m.outPeak[0] = m.outPeak[1] = outPeak;
    m.inRms[0] = m.inRms[1] = inPeak / 2;
    m.outRms[0] = m.outRms[1] = outPeak / 2;
    m.gainReductionDb = grDb;
    return m;
}
const Meter kNone{};

struct Row {
    double time;
    Meter meter;
    float fallingOut, fallingGr;  // expected afterwards, dB
    int64_t columns;              // history columns afterwards
};

void play(lim::State& s, const std::vector<Row>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        lim::pumpMeters(s, r.meter, r.time);
        EXPECT_NEAR(s.fallingOut, r.fallingOut, 1e-3) << "row " << i << " at " << r.time;
        EXPECT_NEAR(s.fallingGr, r.fallingGr, 1e-3) << "row " << i << " at " << r.time;
        EXPECT_EQ(s.columns, r.columns) << "row " << i << " at " << r.time;
    }
}

TEST(LimiterMeters, AnEqualReadingIsNotNewAndAddsNoColumn) {
    // The second of two equal readings is no new reading: no history column, the falling values
    // stand until 0.1 s after the last new reading and then fall; the meter bars fall every frame.
    lim::State s;
    s.fall = 180;
    s.secondsPerColumn = 0.05f;
    const float l = db(0.5f);
    const float f = 180 * 0.0625f, g = 0.27f * f;  // per frame of 1/16 s: 11.25 dB, 3.04 dB
    play(s, {
                {10.0000, reading(0.5f, -6), l, 6, 1},
                {10.0625, reading(0.5f, -6), l, 6, 1},  // equal: not new, stands
                {10.1250, reading(0.5f, -6), l - f, 6 - g, 1},
                {10.1875, reading(0.5f, -6), l - 2 * f, 0, 1},  // the reduction stops at 0
                {10.2500, reading(0.4f, -6), db(0.4f), 6, 2},   // a different one is new again
            });
    ASSERT_EQ(s.peakHistory.size(), 2u);
    lim::State t;
    t.fall = 180;
    lim::pumpMeters(t, reading(0.5f, -6), 1.0);
    lim::pumpMeters(t, reading(0.5f, -6), 1.0625);
    EXPECT_NEAR(t.out[0].peakDb, l - f, 1e-3) << "the bar falls in every frame";
}

TEST(LimiterMeters, FallingValuesStandForATenthOfASecondThenFall) {
    lim::State s;
    s.fall = 180;
    s.secondsPerColumn = 1;  // one column for the whole table
    const float l = db(0.5f);
    const float f = 180 * 0.0625f, g = 0.27f * f;  // per frame of 1/16 s: 11.25 dB, 3.04 dB
    play(s, {
                {5.0000, reading(0.5f, -6), l, 6, 1},
                {5.0625, kNone, l, 6, 1},  // 62.5 ms after the reading: stands
                {5.1250, kNone, l - f, 6 - g, 1},
                {5.1875, kNone, l - 2 * f, 0, 1},               // the reduction stops at 0
                {6.1875, kNone, l - 2 * f - 180 * 0.1f, 0, 1},  // a gap of 1 s counts as 0.1 s
                {6.2500, reading(0.9f, std::nanf("")), db(0.9f), 0, 2},
            });
    EXPECT_NEAR(s.grHistory.back(), 0, 1e-6) << "a NaN gain reduction counts as 0";
}

TEST(LimiterMeters, FirstStepIsOneHundredTwentiethAndFloorsHold) {
    lim::State s;
    s.fall = 360;
    lim::pumpMeters(s, kNone, 100);
    EXPECT_FLOAT_EQ(s.fallingOut, -180);
    EXPECT_FLOAT_EQ(s.out[0].peakDb, -120);
    EXPECT_FALSE(s.haveReading);
    EXPECT_EQ(s.columns, 0) << "no history without readings";
    // A first reading after a long pause still steps by at most 0.1 s.
    lim::pumpMeters(s, reading(1e-10f, 0), 200);
    EXPECT_FLOAT_EQ(s.fallingOut, -180) << "below 1e-9 the level is the floor";
    EXPECT_FLOAT_EQ(s.out[0].peakDb, -120);
    EXPECT_EQ(s.columns, 1);
}

TEST(LimiterMeters, ChannelBarsFallEveryFrameAndRmsFallsAtHalfRate) {
    lim::State s;
    s.fall = 30;
    s.peakHold = true;
    lim::pumpMeters(s, reading(1, 0, 1), 1);
    EXPECT_NEAR(s.in[0].peakDb, 0, 1e-5);
    EXPECT_NEAR(s.in[0].rmsDb, db(0.5f), 1e-4);
    lim::pumpMeters(s, kNone, 1.05);
    EXPECT_NEAR(s.in[0].peakDb, -1.5, 1e-4);
    EXPECT_NEAR(s.in[0].rmsDb, db(0.5f) - 0.75f, 1e-4);
    EXPECT_NEAR(s.in[0].holdDb, 0, 1e-5) << "peak hold on: the hold stays";
    // A new reading lower than the falling RMS: the RMS falls only to it.
    lim::pumpMeters(s, reading(1, 0, 0.4f), 1.10);
    EXPECT_NEAR(s.in[0].rmsDb, std::max(db(0.5f) - 1.5f, db(0.2f)), 1e-4);
}

TEST(LimiterMeters, HoldsWaitTwoSecondsWithoutPeakHoldThenFallAtAQuarter) {
    lim::State s;
    s.fall = 180;
    s.peakHold = false;
    lim::pumpMeters(s, reading(1, 0, 1), 1);
    double t = 1;
    for (int i = 0; i < 66; ++i) lim::pumpMeters(s, kNone, t += 0.03);  // 1.98 s later
    EXPECT_NEAR(s.in[0].holdDb, 0, 1e-5);
    lim::pumpMeters(s, kNone, t += 0.03);  // 2.01 s: a quarter of the fall rate
    EXPECT_NEAR(s.in[0].holdDb, -0.25f * 180 * 0.03f, 1e-4);
    EXPECT_GE(s.in[0].holdDb, s.in[0].peakDb);

    lim::State held;
    held.peakHold = true;
    lim::pumpMeters(held, reading(1, -9, 1), 1);
    for (int i = 0; i < 100; ++i) lim::pumpMeters(held, kNone, 1 + 0.05 * (i + 1));
    EXPECT_NEAR(held.in[0].holdDb, 0, 1e-5) << "with peak hold the mark never falls";
    EXPECT_NEAR(held.grHold, 9, 1e-4);
    EXPECT_LT(held.fallingGr, 9);
    lim::clearHolds(held);
    EXPECT_EQ(held.in[0].holdDb, held.in[0].peakDb);
    EXPECT_EQ(held.grHold, held.fallingGr);
}

TEST(LimiterMeters, TruePeakOverZeroLightsOnlyTheLouderOutputChannel) {
    lim::State s;
    Meter m = reading(0.9f, -3);
    m.outPeak[0] = 0.8f;
    m.outPeak[1] = 0.95f;
    m.loudness.valid = 1;
    m.loudness.truePeakDb = 0.4f;
    lim::pumpMeters(s, m, 1);
    EXPECT_EQ(s.out[0].clip, 0);
    EXPECT_EQ(s.out[1].clip, 1);
    EXPECT_NEAR(s.out[1].peakDb, 0.4f, 1e-5);
    lim::pumpMeters(s, kNone, 1.05);
    EXPECT_EQ(s.out[1].clip, 1) << "clip marks stay until cleared";

    // Without a valid loudness record the true peak plays no part.
    lim::State t;
    m.loudness.valid = 0;
    lim::pumpMeters(t, m, 1);
    EXPECT_EQ(t.out[1].clip, 0);
    EXPECT_NEAR(t.out[1].peakDb, db(0.95f), 1e-4);
}

TEST(LimiterMeters, HistoryKeepsTheNewestColumnsAndCountsOn) {
    lim::State s;
    s.secondsPerColumn = 0.01f;
    double t = 50;
    for (int i = 0; i < 600; ++i) lim::pumpMeters(s, reading(0.5f, -float(i % 7)), t += 0.01);
    EXPECT_EQ(s.columns, 600);
    for (auto* v : {&s.peakHistory, &s.grHistory, &s.channelHistory[0], &s.channelHistory[1]})
        EXPECT_EQ(v->size(), lim::kHistoryColumns);
    EXPECT_NEAR(s.grHistory.back(), float(599 % 7), 1e-5);
    EXPECT_NEAR(s.grHistory.front(), float((600 - 512) % 7), 1e-5);
    // Columns take the maxima of the readings between them.
    lim::State m;
    m.secondsPerColumn = 0.1f;
    lim::pumpMeters(m, reading(0.2f, -2), 10.005);  // column 1; columns keep a 0.1 s grid
    lim::pumpMeters(m, reading(0.7f, -9), 10.03);
    lim::pumpMeters(m, reading(0.3f, -1), 10.06);
    EXPECT_EQ(m.columns, 1);
    lim::pumpMeters(m, reading(0.1f, 0), 10.11);  // column 2: the maxima since column 1
    ASSERT_EQ(m.columns, 2);
    EXPECT_NEAR(m.peakHistory[1], db(0.7f), 1e-4);
    EXPECT_NEAR(m.grHistory[1], 9, 1e-5);
}

TEST(LimiterMeters, MidSideMetersFollowOnlyWithMidSideReadings) {
    lim::State s;
    Meter m = reading(0.5f, 0);
    m.hasMidSide = true;
    m.outMidSidePeak[0] = 0.5f;
    m.outMidSidePeak[1] = 0.05f;
    lim::pumpMeters(s, m, 1);
    EXPECT_NEAR(s.outMidSide[1].peakDb, db(0.05f), 1e-4);
    EXPECT_TRUE(lim::metersLit(s));
    m.hasMidSide = false;
    m.outMidSidePeak[1] = 1;
    lim::pumpMeters(s, m, 1.01);
    EXPECT_NEAR(s.outMidSide[1].peakDb, db(0.05f), 1e-4) << "left as they were";
    EXPECT_FALSE(s.hasMidSide);
}

}  // namespace
