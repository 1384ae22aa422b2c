/*
 * Drives the input meter as a host would, feeding levels and then drawing, and checks both the
 * state the meter keeps and the shapes and text a recorder captures. A hand-moved clock supplies
 * the time, so how far levels fall depends only on the seconds a test adds between draws. Feeds
 * merely queue levels; the channels are read after a draw, which takes the queue over and advances
 * the fall.
 */
#include "QelInputMeter.h"

#include <gtest/gtest.h>

#include "HostTime.h"
#include "NvgRecorder.h"

namespace {

using ostrel::testing::NvgDrawRecord;
using ostrel::testing::NvgRecorder;

struct InputMeterTest : ::testing::Test {
    ostrel::platform::ManualHostClock clock{10'000'000'000ull};
    NvgRecorder rec;
    QelInputMeter meter{nvgRGBA(0, 255, 0, 255), 3, -60};
    QelNanoUI ui;
    QelNanoFrame frame;
    // Stays -1 unless a test loads a font; those that look up text must do so before they draw.
    int font = -1;

    void SetUp() override {
        clock.install();
        frame.bounds = {0, 0, 300, 300};
        frame.pixelRatio = 2;
    }
    // Stands in for the host's frame. Press and release last for one draw, whereas `down` persists
    // until a test changes it. `active` is cleared only after the release has been drawn, so the
    // meter can still see that the press was its own.
    void draw(const QelRect& r = {0, 0, 100, 200}, bool labels = false) {
        rec.clear();
        rec.beginFrame(300, 300, 2);
        ui.hot = 0;
        ui.consumed = false;
        meter.draw(rec.context(), r, frame, ui, font, 42, labels);
        rec.endFrame();
        if (ui.released) ui.active = 0;
        ui.pressed = ui.released = false;
    }
};

TEST_F(InputMeterTest, FeedsBetweenDrawsKeepTheHigherPeakAndTheLaterRms) {
    // The two values merge differently per channel: peaks give max(0.5, 0.25) and max(0.1, 0.4),
    // while the second feed's rms simply replaces the first's.
    meter.feed({0.5f, 0.1f}, {0.2f, 0.05f});
    meter.feed({0.25f, 0.4f}, {0.1f, 0.3f});
    ASSERT_TRUE(meter.pending);
    EXPECT_EQ(meter.pending->peak, (std::vector<float>{0.5f, 0.4f}));
    EXPECT_EQ(meter.pending->rms, (std::vector<float>{0.1f, 0.3f}));
    EXPECT_FALSE(meter.hasMidSide);
    draw();
    EXPECT_NEAR(meter.channels[0].peakDb, 20 * std::log10(0.5f), 1e-4);
    EXPECT_NEAR(meter.channels[1].rmsDb, 20 * std::log10(0.3f), 1e-4);
    EXPECT_FALSE(meter.pending);
    // A feed with another channel count replaces the pending one.
    meter.feed({0.5f, 0.5f}, {0.1f, 0.1f});
    // Four channels can't be merged with two, so the queue is replaced. The mid/side flag changes
    // in the feed itself, before any draw.
    meter.feed({0.1f, 0.1f, 0.1f, 0.1f}, {0, 0, 0, 0});
    EXPECT_EQ(meter.pending->peak.size(), 4u);
    EXPECT_TRUE(meter.hasMidSide);
}

TEST_F(InputMeterTest, BarsFallAtTheSetSpeedAndTheHoldStays) {
    meter.feed({1.0f, 1.0f}, {1.0f, 1.0f});
    draw();
    EXPECT_FLOAT_EQ(meter.channels[0].peakDb, 0);
    // Small steps matter: elapsed time is capped per draw, so a single 2.5 s jump would drop the
    // peak by 6 dB instead of 60.
    for (int i = 0; i < 50; ++i) {  // 2.5 s in 50 ms steps, no new feeds
        clock.advanceSeconds(0.05);
        draw();
    }
    EXPECT_NEAR(meter.channels[0].peakDb, -60, 1e-3);  // 24 dB per second
    EXPECT_NEAR(meter.channels[0].rmsDb, -30, 1e-3);   // half that speed
    EXPECT_FLOAT_EQ(meter.channels[0].holdDb, 0);      // holdSeconds 0: never falls by itself
    EXPECT_TRUE(meter.animating());
    // A long pause counts as at most 0.25 s.
    clock.advanceSeconds(10);
    draw();
    EXPECT_NEAR(meter.channels[0].peakDb, -66, 1e-3);
    // Levels never fall below -120 dB; then nothing animates.
    for (int i = 0; i < 40; ++i) {
        // The peak, at -66, reaches the floor in 9 steps of 6 dB, but the rms, at -33 and falling
        // 3 dB a step, needs 29, and animation ends only after both.
        clock.advanceSeconds(0.25);
        draw();
    }
    EXPECT_FLOAT_EQ(meter.channels[0].peakDb, -120);
    EXPECT_FALSE(meter.animating());
}

TEST_F(InputMeterTest, HoldFallsAfterHoldSecondsButNotBelowThePeak) {
    meter.holdSeconds = 1;
    meter.feed({1.0f, 1.0f}, {0, 0});
    draw();
    clock.advanceSeconds(0.25);
    meter.feed({0.5f, 0.5f}, {0, 0});  // -6 dB keeps the peak up while the hold ages
    draw();
    for (int i = 0; i < 4; ++i) {
        clock.advanceSeconds(0.25);
        meter.feed({0.5f, 0.5f}, {0, 0});
        draw();
    }
    // Aged 1.25 s: the last step was past holdSeconds, so the hold fell by 0.25 x 24 x 0.25 dB.
    EXPECT_NEAR(meter.channels[0].holdDb, -1.5, 1e-3);
    // At 1.5 dB a step, 20 more steps would take the hold to -31.5 dB; the peak, renewed by each
    // feed, stops it at about -6.
    for (int i = 0; i < 20; ++i) {
        clock.advanceSeconds(0.25);
        meter.feed({0.5f, 0.5f}, {0, 0});
        draw();
    }
    EXPECT_NEAR(meter.channels[0].holdDb, 20 * std::log10(0.5f), 1e-3);
}

TEST_F(InputMeterTest, ClipLampFromFullScaleAndResetByAClick) {
    struct Case {
        float peak;
        int clip;
    } cases[] = {{1.0f, 1}, {0.999f, 0}, {1.5f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        // A new meter for each case, because a lit lamp stays lit until it is clicked.
        QelInputMeter m(nvgRGBA(0, 0, 0, 255), 3, -60);
        m.feed({c.peak, 0}, {0, 0});
        NvgRecorder r;
        r.beginFrame(300, 300);
        QelNanoUI u;
        m.draw(r.context(), {0, 0, 100, 200}, frame, u, -1, 42, false);
        r.endFrame();
        EXPECT_EQ(m.channels[0].clip, c.clip);
        EXPECT_EQ(m.channels[1].clip, 0);
    }

    meter.feed({1.0f, 0.5f}, {0, 0});
    draw();
    // Lets the peak drop below the hold while the lamp stays lit, so the click has both to reset.
    clock.advanceSeconds(0.5);
    draw();
    ASSERT_EQ(meter.channels[0].clip, 1);
    ASSERT_GT(meter.channels[0].holdDb, meter.channels[0].peakDb);
    // A click takes two draws, press then release, at the middle of the meter. The clock stands
    // still meanwhile, so the hold meets the peak through the reset and not by falling.
    ui.mx = 50;
    ui.my = 100;
    ui.down = ui.pressed = true;
    draw();
    ui.down = false;
    ui.released = true;
    draw();
    EXPECT_EQ(meter.channels[0].clip, 0);
    EXPECT_FLOAT_EQ(meter.channels[0].holdDb, meter.channels[0].peakDb);
    EXPECT_FLOAT_EQ(meter.channels[0].holdAge, 0);
}

TEST_F(InputMeterTest, LayoutOfTwoAndFourBars) {
    meter.feed({0.5f, 0.5f}, {0.1f, 0.1f});
    draw();
    // Lamps are the first fill of each bar: the bars start 14 points down, 4 points in, 2 apart.
    std::vector<NvgDrawRecord> lamps;
    for (const auto& f : rec.ofKind(NvgDrawRecord::Fill))
        if (f.bounds.y == 14 && f.bounds.h == 5) lamps.push_back(f);
    ASSERT_EQ(lamps.size(), 2u);
    EXPECT_FLOAT_EQ(lamps[0].bounds.x, 4);
    EXPECT_FLOAT_EQ(lamps[0].bounds.w, 47);  // (100 - 4 - 2) / 2
    EXPECT_FLOAT_EQ(lamps[1].bounds.x, 53);

    meter.feed({0.5f, 0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f, 0.1f});
    draw();
    lamps.clear();
    std::vector<NvgDrawRecord> backs;
    for (const auto& f : rec.ofKind(NvgDrawRecord::Fill)) {
        if (f.bounds.y == 14 && f.bounds.h == 5) lamps.push_back(f);
        if (f.bounds.y == 14 + 5 + 1)
            backs.push_back(f);  // bar area, a line (0.5) x 2 below the lamp
    }
    ASSERT_EQ(lamps.size(), 4u);
    // Four bars have three gaps of 1.5 and an extra 2.5 between the pairs: 89 / 4 = 22.25 wide,
    // which puts the second at 27.75 and the third at 54.
    const float barW = (100 - 4 - 3 * 1.5f - 2.5f) / 4;
    EXPECT_NEAR(lamps[1].bounds.x, 4 + barW + 1.5f, 1e-4);
    EXPECT_NEAR(lamps[2].bounds.x, 4 + 2 * (barW + 1.5f) + 2.5f, 1e-4);
    ASSERT_EQ(backs.size(), 4u);
    EXPECT_NEAR(backs[3].innerColor.b, 42 / 255.0, 1e-5);  // the side bar is blue
    EXPECT_NEAR(backs[0].innerColor.r, 52 / 255.0, 1e-5);
}

TEST_F(InputMeterTest, ReadoutTextAndColour) {
    font = rec.loadTestFont();
    struct Case {
        float peak;
        const char* text;
        bool red;
    } cases[] = {{0.0f, "-inf", false},
                 {0.00001f, "-inf", false},
                 {0.5f, "-6.0", false},
                 {1.0f, "0.0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts afresh so that no peak, hold or lamp carries over from the previous case. The
        // second channel gets half the level, so the expected text is that of the louder one.
        meter = QelInputMeter(nvgRGBA(0, 0, 0, 255), 3, -60);
        meter.feed({c.peak, c.peak * 0.5f}, {0, 0});
        draw();
        const auto* t = rec.findText(c.text);
        ASSERT_NE(t, nullptr);
        EXPECT_FLOAT_EQ(t->textX, 52);  // middle of the bars + 2
        EXPECT_FLOAT_EQ(t->textY, 7);
        EXPECT_EQ(t->innerColor.g < 0.5f, c.red);
    }
}

TEST_F(InputMeterTest, ScaleLabelsSkipCrowdedTicksButKeepTheReference) {
    font = rec.loadTestFont();
    // Nothing has been fed: the scale is drawn without any levels.
    draw({0, 0, 100, 80}, true);  // bars 66 high: ticks are close together
    const auto texts = rec.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "0"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "-18"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "-3"), texts.end());
    // Labels sit right-aligned 6 points left of the first bar, which moved right by 26.
    const auto* zero = rec.findText("0");
    ASSERT_NE(zero, nullptr);
    EXPECT_FLOAT_EQ(zero->textX, 26 + 4 - 6);
}

TEST_F(InputMeterTest, ReadoutMovesOffAHorizontalHinge) {
    font = rec.loadTestFont();
    frame.hasHinge = true;
    frame.hingeRect = {0, 4, 300, 28};  // the band's centre lies below the readout line
    draw();
    const auto* t = rec.findText("-inf");
    ASSERT_NE(t, nullptr);
    // The band spans 4 to 32 with its centre at 18, below the usual line at 7, so the text goes
    // above the band, to -3, even though that leaves the meter's own rectangle.
    EXPECT_FLOAT_EQ(t->textY, 4 - 7);
}

}  // namespace
