// The beat grid: the transport it picks (source option, staleness on an injected clock), the
// stamps (extrapolation limit, resynchronisation), the lines and labels it draws (levels and
// thinning counted through the recording back end), and its allocations.
#include "PanelBeatGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "AllocationCounter.h"
#include "HostTime.h"
#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "PanelContext.h"

using namespace ostrel::app::panels;
using ostrel::testing::NvgDrawRecord;
using ostrel::testing::NvgRecorder;

namespace {

struct GridFixture : ::testing::Test {
    ostrel::platform::ManualHostClock clock{1'000'000'000'000ull};  // 1000 s
    kit_test::FakeHost host;
    KMPanelCallbacks cb = host.callbacks();
    QelBeatShared beat;
    PanelContext ctx;
    PanelBeatGrid grid;
    NvgRecorder rec;
    long long count = 0;

    void SetUp() override {
        clock.install();
        cb.beat = &beat;
        ctx.callbacks = &cb;
        ctx.scale = 1;
        rec.loadTestFont();
    }
    double now() const { return ostrel::platform::hostTicksToSeconds(clock.now()); }

    // One display column per frame, `columnSeconds` apart: the clock moves, the host publishes
    // the position barAt(column) for that moment, the grid begins and stamps.
    void feed(int columns, double columnSeconds, const std::function<double(long long)>& barAt,
              int numerator = 4, int denominator = 4) {
        for (int i = 0; i < columns; ++i) {
            clock.advanceSeconds(columnSeconds);
            QelBeatTransport t;
            t.source = 1;
            t.playing = 1;
            t.numerator = numerator;
            t.denominator = denominator;
            t.tempo = 120;
            t.bar = barAt(count);
            t.barsPerSecond = 0.5;
            t.seconds = t.updated = now();
            qel_beat_write_slot(&beat.host, t);
            grid.begin(ctx);
            grid.stamp(++count, columnSeconds);
        }
    }
    // Draws the newest `columns` columns, 3 units each, the newest at x = 1200.
    std::vector<NvgDrawRecord> draw(long long columns, double width = 3, float maxX = 1400,
                                    bool labels = true) {
        rec.clear();
        rec.beginFrame(1500, 300);
        grid.draw(rec.context(), count - 1, columns, 1200, width, 0, maxX, 10, 100, 1,
                  nvgRGBA(0, 0, 0, 255), 120, nvgRGBA(255, 255, 255, 255), labels);
        rec.endFrame();
        return rec.ofKind(NvgDrawRecord::Fill);
    }
};

TEST_F(GridFixture, TheTransportBySourceAndFreshness) {
    struct Case {
        const char* what;
        float source;         // view option 912 (-1: unset)
        int hostSource, hostPlaying, midiPlaying;
        double hostAge, midiAge;
        int chosen;  // 0 none, 1 host, 2 MIDI
    } cases[] = {
        {"host only ignores a running clock", 1, 1, 0, 1, 0, 0, 1},
        {"MIDI only ignores a playing host", 2, 1, 1, 1, 0, 0, 2},
        {"auto: a playing host wins over playing MIDI", 0, 1, 1, 1, 0, 0, 1},
        {"auto: playing MIDI wins over a stopped host", 0, 1, 0, 1, 0, 0, 2},
        {"auto: a stopped host over stopped MIDI", 0, 1, 0, 0, 0, 0, 1},
        {"unset reads as auto", -1, 1, 0, 1, 0, 0, 2},
        {"a reading 0.6 s old is absent", 0, 1, 1, 1, 0.6, 0.6, 0},
        {"a stale host gives way to MIDI", 0, 1, 1, 0, 0.6, 0.1, 2},
        {"a host without a reading", 1, 0, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        kit_test::publish(beat.host, c.hostSource, c.hostPlaying, 120, 3, now() - c.hostAge);
        kit_test::publish(beat.midi, 2, c.midiPlaying, 90, 7, now() - c.midiAge);
        cb.viewOptions[12] = c.source;
        grid.begin(ctx);
        const int got = grid.transport().source == 0 ? 0 : (grid.transport().tempo == 120 ? 1 : 2);
        EXPECT_EQ(got, c.chosen) << c.what;
    }
    cb.beat = nullptr;
    grid.begin(ctx);
    EXPECT_EQ(grid.transport().source, 0);
    EXPECT_EQ(grid.transport().numerator, 4);
    ctx.callbacks = nullptr;
    grid.begin(ctx);
    EXPECT_EQ(grid.mode(), 0);
}

TEST_F(GridFixture, ModeFromTheViewOption) {
    const std::pair<float, int> cases[] = {{-1, 0}, {0, 0}, {1, 1}, {1.6f, 2}, {3, 3}, {7, 3}, {-0.4f, 0}};
    for (const auto& [option, mode] : cases) {
        cb.viewOptions[11] = option;
        grid.begin(ctx);
        EXPECT_EQ(grid.mode(), mode) << option;
    }
}

TEST_F(GridFixture, ExtrapolationStaysWithinAQuarterSecond) {
    kit_test::publish(beat.host, 1, true, 120, 10, now());  // 0.5 bars a second
    grid.begin(ctx);
    grid.stamp(100, 0.01);  // 100 columns at once, the oldest 0.99 s back
    const QelBeatTrack& t = grid.track();
    EXPECT_DOUBLE_EQ(t.stamps[99].bar, 10);
    EXPECT_NEAR(t.stamps[90].bar, 10 - 0.09 * 0.5, 1e-9);
    EXPECT_NEAR(t.stamps[0].bar, 10 - 0.25 * 0.5, 1e-9);
    EXPECT_NEAR(t.stamps[70].bar, 10 - 0.25 * 0.5, 1e-9);
    EXPECT_EQ(t.stamps[0].numerator, 4);

    clock.advanceSeconds(0.4);  // still fresh, 0.4 s after the reading
    grid.begin(ctx);
    grid.stamp(101, 0.01);
    EXPECT_NEAR(t.stamps[100].bar, 10 + 0.25 * 0.5, 1e-9);
    clock.advanceSeconds(0.2);  // 0.6 s: stale, no position
    grid.begin(ctx);
    grid.stamp(102, 0.01);
    EXPECT_TRUE(std::isnan(t.stamps[101].bar));
    kit_test::publish(beat.host, 1, false, 120, 10, now());  // stopped
    grid.begin(ctx);
    grid.stamp(103, 0.01);
    EXPECT_TRUE(std::isnan(t.stamps[102].bar));
    kit_test::publish(beat.host, 1, true, 120, 10, now(), 99, 0);  // an odd meter reads 4/4
    grid.begin(ctx);
    grid.stamp(104, 0.01);
    EXPECT_EQ(t.stamps[103].numerator, 4);
    EXPECT_EQ(t.stamps[103].denominator, 4);
}

TEST_F(GridFixture, ACountGoingBackOrJumpingFarResynchronises) {
    feed(100, 0.01, [](long long c) { return 1 + double(c) * 0.005; });
    const QelBeatTrack& t = grid.track();
    ASSERT_EQ(t.total, 100u);
    grid.stamp(50, 0.01);  // the display restarted its count
    EXPECT_EQ(t.total, 50u);
    for (int c = 0; c < 49; ++c) EXPECT_TRUE(std::isnan(t.stamps[c].bar)) << c;
    EXPECT_FALSE(std::isnan(t.stamps[49].bar));

    grid.stamp(50 + 5000, 0.01);  // more than half the ring ahead
    EXPECT_EQ(t.total, 5050u);
    for (long long c = 50; c < 5049; ++c) ASSERT_TRUE(std::isnan(t.stamps[c & 8191].bar)) << c;
    EXPECT_FALSE(std::isnan(t.stamps[5049].bar));
    grid.stamp(5050 + 4000, 0.01);  // within half the ring: every column stamped
    EXPECT_EQ(t.total, 9050u);
    EXPECT_FALSE(std::isnan(t.stamps[5050].bar));
}

// Line counts of the three passes (subdivisions, beats, bars) of the last draw.
struct Passes {
    int subdivisions = 0, beats = 0, bars = 0;
};
Passes passes(const std::vector<NvgDrawRecord>& fills) {
    Passes p;
    for (const auto& f : fills) {
        if (std::fabs(f.innerColor.a - 0.07f) < 1e-4f) p.subdivisions = f.pathCount;
        if (std::fabs(f.innerColor.a - 0.16f) < 1e-4f) p.beats = f.pathCount;
        if (std::fabs(f.innerColor.a - 0.4f) < 1e-4f) p.bars = f.pathCount;
    }
    return p;
}

TEST_F(GridFixture, AutoAt120BpmDrawsBeatsAndFourSubdivisions) {
    // 120 BPM in 4/4 at 100 columns a second: 0.005 bars a column; at 3 units a column a bar is
    // 600 units, a beat 150.
    feed(400, 0.01, [](long long c) { return 1.02 + double(c) * 0.005; });
    const auto fills = draw(400);
    const Passes p = passes(fills);
    // Positions 1.02 .. 3.015 cross the bar lines 2 and 3, six beats and 24 subdivisions.
    EXPECT_EQ(p.bars, 2);
    EXPECT_EQ(p.beats, 6);
    EXPECT_EQ(p.subdivisions, 24);
    for (const auto& f : fills) EXPECT_FLOAT_EQ(f.innerColor.r, 0.75f);  // black lightened 75 %
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"4", "3"}));  // every bar, newest first

    cb.viewOptions[11] = 1;  // Bars
    grid.begin(ctx);
    EXPECT_EQ(passes(draw(400)).beats, 0);
    EXPECT_EQ(passes(draw(400)).bars, 2);
    cb.viewOptions[11] = 2;  // Beats
    grid.begin(ctx);
    const Passes beats = passes(draw(400));
    EXPECT_EQ(beats.beats, 6);
    EXPECT_EQ(beats.subdivisions, 0);
    cb.viewOptions[11] = 3;  // Off: nothing at all, yet the stamps go on
    grid.begin(ctx);
    draw(400);
    EXPECT_TRUE(rec.draws().empty());
    feed(1, 0.01, [](long long c) { return 1.02 + double(c) * 0.005; });
    EXPECT_EQ(grid.track().total, 401u);
}

TEST_F(GridFixture, SlowBarsAreThinnedAndNumberedEverySixteenth) {
    // Bars 3 units apart: a third of a bar per one-unit column.
    feed(600, 0.01, [](long long c) { return 0.01 + double(c) / 3; });
    const auto fills = draw(600, 1, 1400);
    const Passes p = passes(fills);
    EXPECT_EQ(p.beats, 0);
    EXPECT_EQ(p.bars, 99);  // the even bars of 1 .. 199
    const std::vector<std::string> labels = rec.texts();
    ASSERT_EQ(labels.size(), 12u);
    for (const std::string& l : labels) EXPECT_EQ((std::stoi(l) - 1) % 16, 0) << l;
}

TEST_F(GridFixture, SixEightSplitsBeatsInTwoAtMost) {
    feed(400, 0.01, [](long long c) { return 1.02 + double(c) * 0.005; }, 6, 8);
    const Passes p = passes(draw(400));
    EXPECT_EQ(p.bars, 2);
    EXPECT_EQ(p.beats, 10);
    EXPECT_EQ(p.subdivisions, 12);
}

TEST_F(GridFixture, LabelWidthsAndTheRightEdge) {
    feed(400, 0.01, [](long long c) { return 7.5213 + double(c) * 0.005; });
    // Where a bar line lies: between the two columns whose positions cross it.
    const auto lineX = [&](double u) {
        const QelBeatTrack& t = grid.track();
        for (long long i = count - 1; i > 0; --i) {
            const double B = t.stamps[i].bar, Pb = t.stamps[i - 1].bar;
            if (Pb < u && u <= B) return 1200 - double(count - 1 - i) * 3 - (B - u) * 3 / (B - Pb);
        }
        return -1.0;
    };
    const float label9 = float(lineX(8)) + 3, label10 = float(lineX(9)) + 3;
    struct Case {
        float maxX;
        std::vector<std::string> shown;
    } cases[] = {
        {label9 + 6 + 4 + 0.01f, {"9"}},    // "9" is 6 units wide and keeps 4 from the edge
        {label9 + 6 + 4 - 0.01f, {}},
        {label10 + 12 + 4 + 0.01f, {"10", "9"}},  // "10" is 12 wide
        {label10 + 12 + 4 - 0.01f, {"9"}},
    };
    for (const Case& c : cases) {
        draw(400, 3, c.maxX);
        EXPECT_EQ(rec.texts(), c.shown) << c.maxX;
    }
    // A vertical fold over a label hides it.
    cb.foldLeft = label10 - 2;
    cb.foldRight = label10 + 2;
    grid.begin(ctx);
    draw(400, 3, 1400);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"9"});
    draw(400, 3, 1400, false);
    EXPECT_TRUE(rec.texts().empty());
}

TEST_F(GridFixture, NothingWithoutAPositionOrSpeed) {
    draw(400);
    EXPECT_TRUE(rec.draws().empty());  // nothing stamped
    grid.begin(ctx);                   // no reading: every stamp NaN
    grid.stamp(200, 0.01);
    draw(200);
    EXPECT_TRUE(rec.draws().empty());
    feed(10, 0.01, [](long long) { return 2.37; });  // standing still between bar lines
    draw(10);
    EXPECT_TRUE(rec.draws().empty());
    rec.clear();
    rec.beginFrame(100, 100);
    grid.draw(rec.context(), count - 1, 10, 100, 0, 0, 100, 0, 10, 1, nvgRGBA(0, 0, 0, 255), 0,
              nvgRGBA(0, 0, 0, 255), true);  // no column width
    rec.endFrame();
    EXPECT_TRUE(rec.draws().empty());
}

TEST_F(GridFixture, TheRingIsAllocatedOnceAndNothingPerFrame) {
    {
        const ostrel::testing::ScopedAllocationCount allocations;
        PanelBeatGrid fresh;
        EXPECT_EQ(fresh.track().capacity, 8192u);
        EXPECT_EQ(allocations.count(), 1u);  // the 128 KiB ring
        EXPECT_TRUE(std::isnan(fresh.track().stamps[8191].bar));
    }
    const auto barAt = [](long long c) { return 1.02 + double(c) * 0.005; };
    feed(400, 0.01, barAt);
    for (int i = 0; i < 5; ++i) draw(400);  // the recorder and nanovg reach their sizes
    const ostrel::testing::ScopedAllocationCount allocations;
    for (int frame = 0; frame < 20; ++frame) {
        feed(1, 0.01, barAt);
        rec.clear();
        rec.beginFrame(1500, 300);
        grid.draw(rec.context(), count - 1, 400, 1200, 3, 0, 1400, 10, 100, 1,
                  nvgRGBA(0, 0, 0, 255), 120, nvgRGBA(255, 255, 255, 255), true);
        rec.endFrame();
    }
    EXPECT_EQ(allocations.count(), 0u);
}

TEST(BeatGridRing, WithoutARingNothingIsStampedOrDrawn) {
    PanelBeatGrid grid(int64_t(1) << 60);  // more than a ring can be
    EXPECT_EQ(grid.track().capacity, 0u);
    grid.stamp(10, 0.01);
    EXPECT_EQ(grid.track().total, 0u);
    NvgRecorder rec;
    rec.beginFrame(100, 100);
    grid.draw(rec.context(), 9, 10, 100, 3, 0, 100, 0, 10, 1, nvgRGBA(0, 0, 0, 255), 0,
              nvgRGBA(0, 0, 0, 255), true);
    rec.endFrame();
    EXPECT_TRUE(rec.draws().empty());
}

}  // namespace
