// The scene's pacing of the tap reading, the folding of bins into sweep columns, the column
// levels and the meters' ballistics.
#include <gtest/gtest.h>

#include "FakeViewPlatform.h"
#include "NvgRecorder.h"
#include "QelNanoFrameLoop.h"
#include "ScopeTestSupport.h"

namespace {

using namespace scope_test;
using ostrel::platform::ManualHostClock;

struct PacedScene {
    ManualHostClock clock;
    TapWriter writer;
    OscelotScene scene;
    PacedScene() {
        clock.install();
        scene.layout(*static_cast<QelNanoFrameLoop*>(nullptr), frameOf(400, 200));
        scene.setTap(writer.tap);
    }
    // One display tick `dt` seconds after the previous one; the bins it consumed.
    uint64_t tick(double dt = 1.0 / 60) {
        clock.advanceSeconds(dt);
        const uint64_t before = scene.readIndex;
        scene.tick();
        return scene.readIndex - before;
    }
};

TEST(OscelotScenePacing, FirstTickReadsNothing) {
    PacedScene s;
    s.writer.write(500);
    EXPECT_FALSE(s.scene.tick());
    EXPECT_TRUE(s.scene.synced);
    EXPECT_EQ(s.scene.readIndex, 500u);
    EXPECT_EQ(s.scene.currentEnd, 0);
    EXPECT_EQ(s.tick(), 0u);  // nothing new since
}

TEST(OscelotScenePacing, RevealsAtTheAudioRateAndCatchesUp) {
    PacedScene s;
    s.tick();
    struct Step {
        const char* what;
        uint64_t write;
        double dt;
        uint64_t consumed;
        double chunk;
    };
    // 48 kHz, 60 Hz display: 6000 bins per second, 100 per tick.
    const Step steps[] = {
        {"one burst", 100, 1.0 / 60, 100, 100},
        {"a larger burst: 100 of it", 150, 1.0 / 60, 100, 150},
        {"more than a burst waiting: 10 % faster", 100, 1.0 / 60, 110, 147},
        {"the rest, no more than there is", 0, 1.0 / 60, 40, 147},
        {"no time passed: nothing", 50, 0, 0, 147 * 0.98},
    };
    for (const Step& st : steps) {
        s.writer.write(st.write);
        EXPECT_EQ(s.tick(st.dt), st.consumed) << st.what;
        EXPECT_NEAR(s.scene.chunk, st.chunk, 1e-9) << st.what;
    }
    // Small bursts while no display time passes pile up; once the backlog is over two bursts,
    // it is caught up but for one burst.
    PacedScene c;
    c.tick();
    uint64_t consumed = 0;
    for (int k = 0; k < 3; ++k) {
        c.writer.write(10);
        consumed = c.tick(0);
    }
    EXPECT_EQ(consumed, 20u);
    EXPECT_EQ(c.writer.written() - c.scene.readIndex, 10u);
}

TEST(OscelotScenePacing, LongPauseResumesFromTheNewestBinsAtTheAudioRate) {
    PacedScene s;
    s.tick();
    s.writer.write(20000);
    s.tick(1.0);
    EXPECT_EQ(s.scene.chunk, 20000);
    // 8192 behind the writer, then 600 bins revealed (dt limited to 0.1 s).
    EXPECT_EQ(s.scene.readIndex, 20000u - 8192 + 600);
    // The sweep holds the bins from 8192 behind the writer on: seconds at 8 / 48000 per bin.
    EXPECT_DOUBLE_EQ(s.scene.lastBinBeat, double(20000 - 8192 + 599) * 8 / 48000);
}

TEST(OscelotScenePacing, FractionsCarryFromTickToTick) {
    PacedScene s;
    s.writer.tap->setSampleRate(44100);  // 5512.5 bins a second
    s.tick();
    s.writer.write(5000);
    uint64_t total = 0;
    for (int k = 0; k < 10; ++k) total += s.tick(0.01);  // 55.125 per tick
    EXPECT_EQ(total, 551u);
}

TEST(OscelotScenePacing, SilenceOverABlankDisplayAsksForNoFrames) {
    PacedScene s;
    s.tick();
    auto framesOver = [&](int ticks, float amplitude) {
        int frames = 0;
        for (int k = 0; k < ticks; ++k) {
            s.writer.write(100, 8.0 / 48000, false, 1, amplitude);
            s.clock.advanceSeconds(1.0 / 60);
            if (s.scene.tick()) ++frames;
        }
        return frames;
    };
    // At rest: the first silent tick shows the blank sweep, then nothing more is drawn.
    EXPECT_LE(framesOver(60, 0), 1);
    EXPECT_EQ(framesOver(60, 0), 0);
    // Sound is drawn on every tick that brings some.
    EXPECT_EQ(framesOver(30, 0.5f), 30);
    // After it, the sweeps go on (the silence erasing the sound) until both are blank: 0.5 s
    // spans, so within two of them; then the frames stop.
    EXPECT_GT(framesOver(70, 0), 30);
    EXPECT_TRUE(s.scene.passesBlank());
    EXPECT_EQ(framesOver(60, 0), 0);
}

TEST(OscelotScenePacing, ANewTapReadsFromItsOwnPosition) {
    PacedScene s;
    s.writer.write(100);
    s.tick();
    TapWriter other;
    other.write(300);
    s.scene.setTap(other.tap);
    s.scene.synced = false;  // as the scope view does for a different tap
    s.tick();
    EXPECT_EQ(s.scene.readIndex, 300u);
}

// --- Folding -----------------------------------------------------------------------------------

struct Folding : ::testing::Test {
    OscelotScene scene;
    void SetUp() override {
        scene.layout(*static_cast<QelNanoFrameLoop*>(nullptr), frameOf(100, 100));  // 100 columns
        ASSERT_EQ(scene.columns, 100);
    }
    // Bins from `from` to `to` (exclusive) every `step` beats, 4/4, span one bar (4 beats).
    void feed(double from, double to, double step, float bpb = 4) {
        for (double b = from; b < to - 1e-12; b += step) scene.consume(bin(b, true, bpb));
    }
};

TEST_F(Folding, ColumnsFollowThePhaseAndTheSweepWraps) {
    feed(0, 4, 0.04);  // one bin per column
    EXPECT_EQ(scene.windowBeats, 4);
    EXPECT_EQ(scene.currentEnd, 100);
    EXPECT_FALSE(scene.hasPrevious);
    const float level = OscelotScene::Acc{2, 0.5f, -0.5f, true}.levels(8)[0];
    EXPECT_FLOAT_EQ(scene.current.rms[50], level);
    EXPECT_FLOAT_EQ(scene.current.top[50], level);
    EXPECT_FLOAT_EQ(scene.currentR.bottom[50], level);
    feed(4, 4.5, 0.04);  // into the next bar
    EXPECT_TRUE(scene.hasPrevious);
    EXPECT_EQ(scene.currentEnd, 13);
    EXPECT_FLOAT_EQ(scene.previous.rms[99], level);
    EXPECT_FLOAT_EQ(scene.current.rms[50], 0);  // the new sweep is clear beyond the head
}

TEST_F(Folding, SmallBackwardStepsAreJitterLargeOnesWrap) {
    feed(0, 2.04, 0.04);
    ASSERT_EQ(scene.accColumn, 50);
    scene.consume(bin(2.0 - 0.04));  // 1 % of the window back
    EXPECT_FALSE(scene.hasPrevious);
    EXPECT_EQ(scene.accColumn, 49);
    EXPECT_EQ(scene.accFrames, 8);  // that column restarts from the new bin
    scene.consume(bin(2.0 - 0.04 + 0.01));
    scene.consume(bin(0.1));  // half a window back: a host loop
    EXPECT_TRUE(scene.hasPrevious);
    EXPECT_EQ(scene.currentEnd, 3);
}

TEST_F(Folding, StepsFillSkippedColumnsJumpsDoNot) {
    // A step of 3 columns fills the two between.
    scene.consume(bin(0.0));
    scene.consume(bin(0.12));
    EXPECT_GT(scene.current.rms[1], 0);
    EXPECT_GT(scene.current.rms[2], 0);
    // A step of 10 columns is filled too (the step says so) ...
    scene.consume(bin(0.52));
    for (int c = 4; c < 13; ++c) EXPECT_GT(scene.current.rms[size_t(c)], 0) << c;
    // ... but a jump of 10 columns after a bin only a fraction of a column before it (a position
    // jump, not a step) leaves the columns between untouched.
    scene.lastBinBeat = 0.92 - 0.01;
    scene.consume(bin(0.92));
    for (int c = 14; c < 23; ++c) EXPECT_EQ(scene.current.rms[size_t(c)], 0) << c;
    EXPECT_GT(scene.current.rms[23], 0);
}

TEST_F(Folding, SpanMeterOrTimeBaseChangesStartAfresh) {
    feed(0, 2, 0.04);
    ASSERT_GT(scene.currentEnd, 0);
    scene.consume(bin(2.0, true, 3));  // 3/4: the window becomes 3 beats
    EXPECT_EQ(scene.windowBeats, 3);
    EXPECT_FALSE(scene.hasPrevious);
    EXPECT_EQ(scene.currentEnd, int(2.0 / 3 * 100) + 1);
    EXPECT_FLOAT_EQ(scene.current.rms[10], 0);
    scene.consume(bin(0.45, false, 1));  // seconds: span 0.5 s at index 2
    EXPECT_EQ(scene.windowBeats, 0.5);
    EXPECT_FALSE(scene.hostTimed);
    EXPECT_FALSE(scene.hasPrevious);
    scene.consume(bin(0.2, false, 1));  // half a window back: wraps as usual
    EXPECT_TRUE(scene.hasPrevious);
}

TEST_F(Folding, NonFinitePositionsAndMonoBins) {
    scene.consume(bin(NAN));
    EXPECT_EQ(scene.currentEnd, 0);
    scene.consume(bin(1.0, true, 4, 0.5f, 1));
    EXPECT_FALSE(scene.stereo);
    EXPECT_EQ(scene.currentEnd, 26);
}

TEST(OscelotSceneLayout, OneColumnPerPixelAtLeastOne) {
    OscelotScene scene;
    auto& none = *static_cast<QelNanoFrameLoop*>(nullptr);
    scene.layout(none, frameOf(0, 100));
    EXPECT_EQ(scene.columns, 1);
    scene.layout(none, frameOf(200.4, 100, 2));
    EXPECT_EQ(scene.columns, 401);
    EXPECT_EQ(scene.currentR.top.size(), 401u);
    scene.consume(bin(1));
    scene.layout(none, frameOf(200.4, 100, 2));  // unchanged: the sweep stays
    EXPECT_GT(scene.currentEnd, 0);
}

// --- Levels and meters -------------------------------------------------------------------------

TEST(OscelotLevels, FiftyDecibelScaleFromTheCentreLine) {
    struct Case {
        float sum, maxV, minV, frames;
        float rms, top, bottom;
    };
    const float k = 1 - 6.0206f / 50;  // −6.02 dB
    const float minus2 = std::pow(10.0f, -2 / 20.0f);
    const Case cases[] = {
        {2, 0.5f, -0.5f, 8, k, k, k},
        {0, 0, 0, 8, 0, 0, 0},
        {8, 1, -1, 8, 1, 1, 1},
        {1, minus2, -0.95f, 8, 1 - 9.0309f / 50, 0.96f, 1},
        {1, 0.5f, 0.1f, 8, 1 - 9.0309f / 50, k, 0},  // all positive: nothing below the line
        {1, 1e-4f, -1e-4f, 0, 0, 0, 0},              // no frames: no RMS; −80 dB floors at 0
    };
    for (const Case& c : cases) {
        const auto l = OscelotScene::Acc{c.sum, c.maxV, c.minV, true}.levels(c.frames);
        EXPECT_NEAR(l[0], c.rms, 1e-4) << c.sum << " " << c.maxV;
        EXPECT_NEAR(l[1], c.top, 1e-4) << c.sum << " " << c.maxV;
        EXPECT_NEAR(l[2], c.bottom, 1e-4) << c.sum << " " << c.maxV;
    }
}

struct Meters : ::testing::Test {
    ManualHostClock clock;
    ostrel::testing::NvgRecorder rec;
    qeltest::FakePlatform platform{clock};
    QelNanoFrameLoop loop{platform};
    std::shared_ptr<OscelotScene> scene = std::make_shared<OscelotScene>();
    QelNanoUI ui;
    void SetUp() override {
        clock.install();
        loop.setScene(scene);
    }
    void frame(double dt, double height = 232, double pixelRatio = 1) {
        clock.advanceSeconds(dt);
        rec.clear();
        rec.beginFrame(400, 300, float(pixelRatio));
        scene->drawMeters(rec.context(), frameOf(400, 300, pixelRatio), {0, 0, 400, height}, ui);
        rec.endFrame();
    }
    // Whether a text of `text` was drawn in the last frame (its cached image was filled).
    bool drawn(QelNanoText& text, const std::string& s, double pixelRatio = 1) {
        const QelNanoText::Entry* e = text.entry(rec.context(), s, pixelRatio);
        if (!e) return false;
        for (const auto& d : rec.draws())
            if (d.kind == ostrel::testing::NvgDrawRecord::Fill && d.image == e->image) return true;
        return false;
    }
};

TEST_F(Meters, ConsumptionAveragesMeanSquaresAndHoldsPeaks) {
    scene->meterConsume(bin(0, true, 4, 1.0f), 48000);
    const float a = std::exp(-8.0f / 14400);
    EXPECT_NEAR(a, 0.99944f, 1e-5);
    EXPECT_NEAR(scene->meterMs[0], 1 - a, 1e-7);
    EXPECT_EQ(scene->meterPeak[0], 1.0f);
    EXPECT_TRUE(scene->meterFresh);
    // Mono: the right meter shows the left channel.
    OscTapBin mono = bin(0, true, 4, 0.25f, 1);
    mono.sumSqR = 0;
    mono.minR = mono.maxR = 0;
    scene->meterConsume(mono, 48000);
    EXPECT_EQ(scene->meterPeak[1], 1.0f);
    EXPECT_NEAR(scene->meterMs[1], scene->meterMs[0], 1e-7);
}

TEST_F(Meters, BallisticsClipLampAndTap) {
    frame(0.01);
    EXPECT_TRUE(scene->metersReady);
    EXPECT_EQ(scene->meters[0].peakDb, -120);
    EXPECT_TRUE(drawn(scene->meterText, "-inf"));
    // A full-scale bin: peak 0 dB, clip lamp lit, hold at the peak.
    for (int i = 0; i < 2000; ++i) scene->meterConsume(bin(0, true, 4, 1.0f), 48000);
    frame(1.0 / 60);
    EXPECT_FLOAT_EQ(scene->meters[0].peakDb, 0);
    EXPECT_EQ(scene->meters[0].clip, 1);
    EXPECT_FLOAT_EQ(scene->meters[0].holdDb, 0);
    EXPECT_TRUE(drawn(scene->meterText, "0.0"));
    // Silence: the peak falls 24 dB a second, to −60 dB after 2.5 s; a pause counts 0.25 s.
    for (int i = 0; i < 10; ++i) frame(0.25);
    EXPECT_NEAR(scene->meters[0].peakDb, -60, 1e-3);
    frame(1.0);
    EXPECT_NEAR(scene->meters[0].peakDb, -66, 1e-3);
    EXPECT_EQ(scene->meters[0].clip, 1);  // until tapped
    EXPECT_FLOAT_EQ(scene->meters[0].holdDb, 0);
    // A tap on the meter area (x0 = 400 − 39, y0 = 16) clears the lamps and drops the holds.
    ui.mx = 370;
    ui.my = 100;
    ui.down = ui.pressed = true;
    frame(0.01);
    ui.pressed = false;
    ui.down = false;
    ui.released = true;
    frame(0.01);
    EXPECT_EQ(scene->meters[0].clip, 0);
    EXPECT_FLOAT_EQ(scene->meters[0].holdDb, scene->meters[0].peakDb);
}

TEST_F(Meters, FramesStopOnceLeftAndRightAreBelowTheScale) {
    for (int i = 0; i < 100; ++i) scene->meterConsume(bin(0, true, 4, 0.5f), 48000);
    frame(0.01);
    loop.setNeedsFrameFlag(false);
    frame(0.25);
    EXPECT_TRUE(loop.needsFrame());
    const float rms0 = scene->meters[0].rmsDb, peak0 = scene->meters[0].peakDb;
    ASSERT_GT(rms0, -60);
    int frames = 0;
    while (loop.needsFrame() && frames < 100) {
        loop.setNeedsFrameFlag(false);
        frame(0.25);
        ++frames;
    }
    // The peak falls 24 dB a second, the RMS 12: the slower one decides when frames stop.
    const double seconds = std::max((peak0 + 60) / 24, (rms0 + 60) / 12);
    EXPECT_EQ(frames, int(std::ceil(seconds / 0.25)));
    EXPECT_LE(scene->meters[0].rmsDb, -60);
    EXPECT_LE(scene->meters[1].peakDb, -60);
}

TEST_F(Meters, ScaleLabelsKeepTheirDistanceAndTheReadoutRounds) {
    // H = 40 at a pixel ratio of 2: only "0", "-18" and "-48" fit 11 points apart.
    frame(0.01, 72, 2);
    for (const char* s : {"0", "-18", "-48"}) EXPECT_TRUE(drawn(scene->meterText, s, 2)) << s;
    for (const char* s : {"-3", "-6", "-12", "-24", "-36", "-60"})
        EXPECT_FALSE(drawn(scene->meterText, s, 2)) << s;
    // A tall meter shows all nine.
    frame(0.01, 600);
    for (const char* s : {"0", "-3", "-6", "-12", "-18", "-24", "-36", "-48", "-60"})
        EXPECT_TRUE(drawn(scene->meterText, s)) << s;
    scene->meters[0].peakDb = scene->meters[0].holdDb = -3.14f;
    scene->meters[1].peakDb = scene->meters[1].holdDb = -7;
    frame(0.01);
    EXPECT_TRUE(drawn(scene->meterText, "-3.1"));
}

}  // namespace
