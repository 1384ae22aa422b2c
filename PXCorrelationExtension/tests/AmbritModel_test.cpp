// The analyzer's model: derived quantities from band powers, taking snapshots (layouts, empty
// snapshots, settling, the mono warning), hold marks and history under scripted time, and the
// stored reference.
#include "AmbritModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AmbritSceneTestSupport.h"

namespace {

using namespace ambrit_test;

TEST(AmbritModel, DeriveTable) {
    struct Case {
        const char* name;
        double ll, rr, lr;
        float corr, width, balanceDb, monoDb;
        bool active;
    };
    const Case cases[] = {
        {"identical sides", 1, 1, 1, 1, 0, 0, 0, true},
        {"opposite sides", 1, 1, -1, -1, 1, 0, -60, true},
        {"right silent", 1, 1e-12, 0, 0, 0.5f, -40, -3, true},
        {"left silent", 1e-12, 0.5, 0, 0, 0.5f, 40, -3, true},
        {"unrelated, equal", 1, 1, 0, 0, 0.5f, 0, -3.0103f, true},
        // mid (1 + 4 + 4) / 4 = 2.25, side 0.25, mean 2.5
        {"louder right in phase", 1, 4, 2, 1, 0.1f, 6.0206f, -0.4576f, true},
        {"balance beyond 40 dB", 1, 1e-6, 0, 0, 0.5f, -40, -3.0103f, true},
        // Neither side silent, but the mean is below the -100 dB of an active band.
        {"barely there", 2e-11, 2e-11, 2e-11, 1, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AmbritBand b;
        AmbritModel::derive(b, c.ll, c.rr, c.lr);
        EXPECT_NEAR(b.corr, c.corr, 1e-4);
        EXPECT_NEAR(b.width, c.width, 1e-4);
        EXPECT_NEAR(b.balanceDb, c.balanceDb, 1e-3);
        EXPECT_NEAR(b.monoDb, c.monoDb, 1e-3);
        EXPECT_EQ(b.active, c.active);
        EXPECT_NEAR(b.levelDb, 10 * std::log10(std::max(0.5 * (c.ll + c.rr), 1e-14)), 1e-3);
    }
}

TEST(AmbritModel, BothSidesSilentKeepEverythingButTheLevel) {
    AmbritBand b;
    AmbritModel::derive(b, 1, 1, 0.4);
    const AmbritBand before = b;
    AmbritModel::derive(b, 1e-12, 1e-13, 0);
    EXPECT_FALSE(b.active);
    EXPECT_EQ(b.corr, before.corr);
    EXPECT_EQ(b.width, before.width);
    EXPECT_EQ(b.balanceDb, before.balanceDb);
    EXPECT_EQ(b.monoDb, before.monoDb);
    EXPECT_NEAR(b.levelDb, 10 * std::log10(0.55e-12), 1e-3);
    AmbritModel::derive(b, 0, 0, 0);
    EXPECT_FLOAT_EQ(b.levelDb, -140);
}

TEST(AmbritModel, SnapshotBandsAndBroadband) {
    ostrel::platform::ManualHostClock clock;
    clock.install();
    AmbritModel m;
    ASSERT_TRUE(m.apply(snapshotOf({{1, 1, 1}, {1, 1, -1}, {1, 1, 0}}, 3, 600, 2, 1, {1, 2, 0.5}),
                        AmbritView::width, 0));
    EXPECT_EQ(m.count, 3);
    EXPECT_EQ(m.layout, 3);
    EXPECT_TRUE(m.settled);
    EXPECT_FLOAT_EQ(m.bands[0].lo, 100);
    EXPECT_FLOAT_EQ(m.bands[2].hi, 400);
    EXPECT_FLOAT_EQ(m.bands[1].value, 1);  // the width view
    EXPECT_TRUE(m.overallActive);
    EXPECT_NEAR(m.overall, 0.5 / std::sqrt(2.0), 1e-6);
    EXPECT_DOUBLE_EQ(m.lastDataTime, AmbritModel::mediaTime());
    // A silent broadband keeps the last overall correlation but is no longer active.
    ASSERT_TRUE(m.apply(snapshotOf({{1, 1, 1}}, 3, 601, 2, 1, {0, 0, 0}), AmbritView::width, 0));
    EXPECT_FALSE(m.overallActive);
    EXPECT_NEAR(m.overall, 0.5 / std::sqrt(2.0), 1e-6);
}

TEST(AmbritModel, ANewLayoutStartsOverAndTheEmptySnapshotOnlyCounts) {
    ostrel::platform::ManualHostClock clock;
    clock.install();
    AmbritModel m;
    ASSERT_TRUE(m.apply(snapshotOf({{1, 1, -1}, {1, 1, 1}}, 1), AmbritView::correlation, 0));
    m.bands[0].holdLo = -1;
    m.overallMinHold = 0.2f;
    m.captureReference(AmbritView::correlation);
    ASSERT_TRUE(m.referenceValue(1, AmbritView::correlation));
    const double dataTime = m.lastDataTime;

    clock.advanceSeconds(1);
    // The rebuilt engine's first snapshot has no hops yet: bands reset, nothing derived.
    ASSERT_TRUE(m.apply(snapshotOf({{4, 4, 4}, {4, 4, 4}, {4, 4, 4}}, 2, 0, 0),
                        AmbritView::correlation, 0));
    EXPECT_EQ(m.layout, 2);
    EXPECT_EQ(m.count, 3);
    EXPECT_FALSE(m.settled);
    EXPECT_EQ(m.overallMinHold, 1);
    EXPECT_TRUE(std::isnan(m.bands[0].holdLo));
    EXPECT_FALSE(m.bands[0].active);
    EXPECT_EQ(m.bands[0].corr, 0);
    EXPECT_EQ(m.lastDataTime, dataTime);
    // The reference is kept but belongs to the old layout.
    EXPECT_TRUE(m.reference.has_value());
    EXPECT_FALSE(m.referenceValue(1, AmbritView::correlation));
}

TEST(AmbritModel, SettlesAfterTheIntegrationTime) {
    struct Case {
        float tau, seconds;
        bool settled;
    };
    // Short constants need 0.4 s, long ones no more than 3 s.
    const Case cases[] = {{0.1f, 0.39f, false}, {0.1f, 0.4f, true},  {1, 0.99f, false},
                          {1, 1, true},         {10, 2.99f, false}, {10, 3, true}};
    for (const Case& c : cases) {
        AmbritModel m;
        m.apply(snapshotOf({{1, 1, 1}}, 1, 10, c.seconds, c.tau), AmbritView::correlation, 0);
        EXPECT_EQ(m.settled, c.settled) << c.tau << " " << c.seconds;
    }
}

TEST(AmbritModel, MonoWarningRule) {
    // Band 0 loud and opposite, 1 opposite but 50 dB down, 2 in phase, 3 half related.
    const std::vector<Powers> bands = {{1, 1, -1}, {1e-5, 1e-5, -1e-5}, {1, 1, 1}, {1, 1, 0.2}};
    struct Case {
        const char* name;
        float warnBelow, seconds;
        std::vector<bool> warn;
    };
    const Case cases[] = {
        {"at zero", 0, 2, {true, false, false, false}},
        {"at 0.3", 0.3f, 2, {true, false, false, true}},
        {"off", -1, 2, {false, false, false, false}},
        {"off at -0.99", -0.99f, 2, {false, false, false, false}},
        {"not settled", 0.3f, 0.5f, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AmbritModel m;
        m.apply(snapshotOf(bands, 1, 10, c.seconds), AmbritView::correlation, c.warnBelow);
        for (size_t i = 0; i < bands.size(); ++i) EXPECT_EQ(m.bands[i].warn, c.warn[i]) << i;
    }
}

TEST(AmbritModel, PullTakesOnlyFreshSnapshotsFromTheUnit) {
    SteppedUnit host;
    AmbritModel m;
    // The first read found the empty snapshot of the fresh analysis.
    ASSERT_TRUE(m.pull(*host.unit, AmbritView::correlation, 0));
    EXPECT_FALSE(m.pull(*host.unit, AmbritView::correlation, 0));
    EXPECT_EQ(m.count, 16);
    EXPECT_EQ(m.snap.hops, 0u);
    host.signal = inPhaseLowAntiPhaseHigh();
    host.render();
    ASSERT_TRUE(m.pull(*host.unit, AmbritView::correlation, 0));
    EXPECT_GT(m.snap.hops, 0u);
    EXPECT_TRUE(m.bands[3].active);
}

struct Holds : ::testing::Test {
    AmbritModel m;
    // One band of correlation `corr`, settled and active.
    void take(float corr) {
        m.apply(snapshotOf({{1, 1, corr}}, 1, 10, 2, 1, {1, 1, corr}), AmbritView::correlation, 0);
    }
};

// Ticks of 1/8 s, so the ages add up exactly.
constexpr float kDt = 0.125f;

TEST_F(Holds, CaughtHeldThenFallingToTheValue) {
    take(0.75f);
    EXPECT_FALSE(m.runHolds(kDt, 1, 0.5f, 1, true));
    take(-0.25f);
    EXPECT_FALSE(m.runHolds(kDt, 1, 0.5f, 1, true));
    EXPECT_FLOAT_EQ(m.bands[0].holdHi, 0.75f);
    EXPECT_FLOAT_EQ(m.bands[0].holdLo, -0.25f);
    // Held for the hold time, then falling at range x fall = 0.5 per second.
    int ticks = 0;
    while (!m.runHolds(kDt, 1, 0.5f, 1, false)) ++ticks;
    EXPECT_EQ(ticks, 6);  // the high hold's age passes 1 s on the seventh tick
    EXPECT_FLOAT_EQ(m.bands[0].holdHi, 0.6875f);
    int falls = 1;
    while (m.runHolds(kDt, 1, 0.5f, 1, false)) ++falls;
    EXPECT_EQ(falls, 16);  // 1.0 down at 1/16 a tick, and no further than the value
    EXPECT_FLOAT_EQ(m.bands[0].holdHi, -0.25f);
    EXPECT_FLOAT_EQ(m.bands[0].holdLo, -0.25f);
}

TEST_F(Holds, InfiniteHoldsNeverFallAndOffClearsThem) {
    take(0.9f);
    m.runHolds(0.1f, INFINITY, 0.5f, 1, true);
    take(0.1f);
    m.runHolds(0.1f, INFINITY, 0.5f, 1, true);
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(m.runHolds(0.1f, INFINITY, 0.5f, 1, false));
    EXPECT_FLOAT_EQ(m.bands[0].holdHi, 0.9f);
    EXPECT_FLOAT_EQ(m.overallMinHold, 0.1f);
    m.runHolds(0.1f, 0, 0.5f, 1, true);
    EXPECT_TRUE(std::isnan(m.bands[0].holdHi));
    EXPECT_TRUE(std::isnan(m.bands[0].holdLo));
}

TEST_F(Holds, BroadbandMinimumRisesAfterHalfASecondAtLeast) {
    take(-0.5f);
    m.runHolds(kDt, 0, 0.5f, 1, true);
    EXPECT_FLOAT_EQ(m.overallMinHold, -0.5f);
    take(0.5f);
    int ticks = 0;
    while (!m.runHolds(kDt, 0, 0.5f, 1, true)) ++ticks;
    EXPECT_EQ(ticks, 3);  // its age passes max(0, 0.5) s on the fourth tick
    EXPECT_FLOAT_EQ(m.overallMinHold, -0.375f);  // 2 x fall x dt a tick
}

TEST_F(Holds, UnsettledOrStaleDataCatchNothing) {
    m.apply(snapshotOf({{1, 1, 0.5}}, 1, 10, 0.1f), AmbritView::correlation, 0);
    m.runHolds(0.1f, 3, 0.5f, 1, true);
    EXPECT_TRUE(std::isnan(m.bands[0].holdHi));
    take(0.5f);
    m.runHolds(0.1f, 3, 0.5f, 1, false);
    EXPECT_TRUE(std::isnan(m.bands[0].holdHi));
}

TEST(AmbritModel, HistoryColumnsFollowTheClock) {
    ostrel::platform::ManualHostClock clock;  // 1 s: column 60
    clock.install();
    AmbritModel m;
    m.apply(snapshotOf({{1, 1, 1}}, 1, 10, 2, 1, {1, 1, 0.5}), AmbritView::correlation, 0);
    const double t0 = m.lastDataTime;
    QelBeatTransport none = qel_beat_empty_reading();
    EXPECT_TRUE(m.pushHistory(t0, none, false));  // the first call writes its own column
    EXPECT_EQ(m.historyTotal, 1);
    EXPECT_FALSE(m.pushHistory(t0 + 0.001, none, false));  // still the same column
    EXPECT_FLOAT_EQ(m.history[0], 0.5f);

    // A two-second stall: 120 columns at once, with the value of now (no data for 0.5 s).
    ASSERT_TRUE(m.pushHistory(t0 + 2, none, false));
    EXPECT_EQ(m.historyTotal, 121);
    for (int i = 1; i < 121; ++i) EXPECT_TRUE(std::isnan(m.history[size_t(i)])) << i;
    EXPECT_EQ(m.beatTrack.total, 121u);

    // Frozen: time passes, nothing is written.
    EXPECT_FALSE(m.pushHistory(t0 + 3, none, true));
    EXPECT_EQ(m.historyTotal, 121);
    EXPECT_TRUE(m.pushHistory(t0 + 3 + 1.5 / 60, none, false));
    EXPECT_EQ(m.historyTotal, 122);

    // A stall longer than the history writes it all once.
    EXPECT_TRUE(m.pushHistory(t0 + 100, none, false));
    EXPECT_EQ(m.historyTotal, 122 + AmbritModel::kHistoryColumns);
}

TEST(AmbritModel, BeatStampsExtrapolateAValidTransport) {
    AmbritModel m;
    const double now = 10;  // seconds; column 600
    m.pushHistory(now - 1.0 / 60, qel_beat_empty_reading(), false);
    QelBeatTransport t = qel_beat_empty_reading();
    t.source = 1;
    t.playing = 1;
    t.numerator = 7;
    t.denominator = 99;  // out of range: 4
    t.bar = 12;
    t.barsPerSecond = 0.5;
    t.seconds = now - 1;  // a second ago: extrapolated at most 0.25 s
    t.updated = now - 0.1;
    m.pushHistory(now, t, false);
    const QelBeatStamp& s = m.beatTrack.stamps[(m.beatTrack.total - 1) & (m.beatTrack.capacity - 1)];
    EXPECT_DOUBLE_EQ(s.bar, 12 + 0.25 * 0.5);
    EXPECT_EQ(s.numerator, 7);
    EXPECT_EQ(s.denominator, 4);
    // An old reading, or one that is not playing, stamps no position.
    t.updated = now - 1;
    m.pushHistory(now + 1.5 / 60, t, false);
    EXPECT_TRUE(std::isnan(m.beatTrack.stamps[(m.beatTrack.total - 1) & 4095].bar));
    t.updated = now;
    t.playing = 0;
    m.pushHistory(now + 2.5 / 60, t, false);
    EXPECT_TRUE(std::isnan(m.beatTrack.stamps[(m.beatTrack.total - 1) & 4095].bar));
}

TEST(AmbritModel, ReferenceAppliesToItsLayoutViewAndActiveBands) {
    AmbritModel m;
    m.apply(snapshotOf({{1, 1, 0.5}, {0, 0, 0}}, 4), AmbritView::correlation, 0);
    EXPECT_FALSE(m.referenceValue(0, AmbritView::correlation));
    m.captureReference(AmbritView::correlation);
    ASSERT_TRUE(m.referenceValue(0, AmbritView::correlation));
    EXPECT_FLOAT_EQ(*m.referenceValue(0, AmbritView::correlation), 0.5f);
    EXPECT_FALSE(m.referenceValue(1, AmbritView::correlation));  // inactive when captured
    EXPECT_FALSE(m.referenceValue(2, AmbritView::correlation));  // beyond it
    EXPECT_FALSE(m.referenceValue(-1, AmbritView::correlation));
    EXPECT_FALSE(m.referenceValue(0, AmbritView::width));
}

TEST(AmbritModel, SetViewSwitchesValuesAndClearsHolds) {
    AmbritModel m;
    m.apply(snapshotOf({{1, 4, 2}}, 1, 600, 2, 1, {1, 1, 0.25}), AmbritView::correlation, 0);
    m.runHolds(0.1f, 3, 0.5f, 1, true);
    ASSERT_FALSE(std::isnan(m.bands[0].holdHi));
    m.setView(AmbritView::balance);
    EXPECT_NEAR(m.bands[0].value, 6.0206f, 1e-3);
    EXPECT_TRUE(std::isnan(m.bands[0].holdHi));
    m.overallMinHold = -0.3f;
    m.resetHolds();
    EXPECT_FLOAT_EQ(m.overallMinHold, 0.25f);
    m.overallActive = false;
    m.resetHolds();
    EXPECT_EQ(m.overallMinHold, 1);
}

}  // namespace
