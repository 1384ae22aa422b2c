// The compressor's scene against a real unit: meter reads merged between frames, the loudness
// record the panel gets, a loud signal rendered through the unit reaching the panel's meters, and
// the knee drag reaching the unit's parameters as one gesture. Frames go through the recording
// back end; ticks through a frame loop over the fake view platform.
#include "CompressorPanelScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "CompressorDisplay.h"
#include "EffectSceneFixture.h"
#include "HostTime.h"
#include "KMCompressor.h"
#include "MainQueue.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"
#include "SceneFrame.h"
#include "SharedMeters.h"
#include "UnitRenderHost.h"

namespace {

using namespace ostrel;
namespace otest = ostrel::testing;
using app::panels::PanelFrame;
using effects::CompressorAudioUnit;
using effects::CompressorPanelScene;

constexpr double kScale = 1.18;  // a 720 x 420 view holds the 760 x 476 design at the least scale

struct CompressorSceneFixture
    : effects::testing::EffectSceneFixture<CompressorAudioUnit, CompressorPanelScene> {
    otest::NvgRecorder rec;
    QelNanoUI ui;
    QelNanoFrame frame = otest::frameOf(720, 420, 2);

    CompressorSceneFixture()
        : EffectSceneFixture(otest::allocatedUnit<CompressorAudioUnit>(48000, 2, 512)) {}
    void SetUp() override {
        clock.install();
        rec.loadTestFont();
        platform.window = true;
        platform.viewBounds = {0, 0, 720, 420};
        tickingLoop();
        recordAutomation();
        tick();
        draw();
        draw();  // the dock settles
    }
    void draw() { otest::drawFrame(rec.context(), *scene, ui, frame); }
    void pointer(double x, double y, bool down, bool pressed, bool released) {
        ui.mx = x;
        ui.my = y;
        ui.down = down;
        ui.pressed = pressed;
        ui.released = released;
        clock.advanceSeconds(1.0 / 60);
        tick();
        draw();
    }
    const app::panels::SharedMeters& panelMeters() const {
        auto& locals = PanelFrame::from(scene->panel())->locals;
        return *static_cast<const app::panels::SharedMeters*>(
            locals.at("comp.meters").second.get());
    }
    // Renders `seconds` of a 1 kHz sine of peak `amplitude` on both channels through the unit.
    void renderTone(double seconds, float amplitude) {
        otest::UnitRenderHost host(2, 512);
        host.signal = [amplitude](uint32_t, int64_t n) {
            return amplitude * float(std::sin(2 * M_PI * 1000 * double(n) / 48000));
        };
        host.inputAt = otest::UnitRenderHost::InputAt::SampleTime;
        const int blocks = int(seconds * 48000 / 512);
        for (int i = 0; i < blocks; ++i) ASSERT_EQ(host.render(*unit, 512), au::noErr);
    }
};

KMCompressorMeters read(float inPeak, float outPeak, float rms, float grDb) {
    KMCompressorMeters m{};
    m.inPeak[0] = m.inPeak[1] = inPeak;
    m.outPeak[0] = m.outPeak[1] = outPeak;
    m.inRms[0] = m.inRms[1] = m.outRms[0] = m.outRms[1] = rms;
    m.inMsPeak[0] = inPeak;
    m.outMsPeak[1] = outPeak / 2;
    m.inMsRms[0] = m.outMsRms[1] = rms / 2;
    m.gainReductionDb = grDb;
    m.momentary = -12;
    m.shortTerm = -13;
    m.blocks = 3;
    return m;
}

TEST_F(CompressorSceneFixture, ReadsBetweenFramesMergeToTheirExtremes) {
    ASSERT_TRUE(scene->merge(read(0.8f, 0.3f, 0.5f, -2)));
    ASSERT_TRUE(scene->merge(read(0.4f, 0.6f, 0.25f, -7)));
    KMCompressorMeters none{};
    EXPECT_FALSE(scene->merge(none)) << "no blocks: no audio";
    const KMPanelMeter& m = scene->meter();
    EXPECT_EQ(m.valid, 1);
    EXPECT_EQ(m.hasMidSide, 1);
    EXPECT_EQ(m.inPeak[0], 0.8f);
    EXPECT_EQ(m.outPeak[1], 0.6f);
    EXPECT_EQ(m.inMidSidePeak[0], 0.8f);
    EXPECT_EQ(m.outMidSidePeak[1], 0.3f);
    EXPECT_EQ(m.gainReductionDb, -7) << "the deepest reduction";
    EXPECT_EQ(m.inRms[0], 0.25f) << "the newest RMS";
    EXPECT_EQ(m.outMidSideRms[1], 0.125f);
    EXPECT_EQ(scene->loudness().momentary, -12);
    EXPECT_EQ(scene->loudness().shortTerm, -13);

    draw();
    EXPECT_EQ(scene->meter().valid, 0) << "zeroed after the frame";
    ASSERT_TRUE(scene->merge(read(0.1f, 0.1f, 0.1f, -1)));
    EXPECT_EQ(scene->meter().inPeak[0], 0.1f) << "a fresh record after a frame";
    EXPECT_EQ(scene->meter().gainReductionDb, -1);
}

TEST_F(CompressorSceneFixture, ThePanelsLoudnessRecordHoldsOnlyMomentaryAndShortTerm) {
    const KMPanelLoudness& l = scene->loudness();
    EXPECT_EQ(l.valid, 1);
    EXPECT_EQ(l.integrated, -200);
    EXPECT_EQ(l.truePeakDb, -200);
    EXPECT_EQ(l.truePeakMaxDb, -200);
    EXPECT_EQ(l.range, 0);
    EXPECT_EQ(l.targetLufs, 0);
    EXPECT_EQ(l.momentary, -200);
    rec.clear();
    draw();
    EXPECT_NE(rec.findText("-- LUFS"), nullptr) << "no loudness yet";
}

TEST_F(CompressorSceneFixture, WithoutAudioTheMetersAskForNoFrame) {
    for (int i = 0; i < 90; ++i) {  // settle: a second and a half of frames
        clock.advanceSeconds(1.0 / 60);
        if (tick()) draw();
    }
    clock.advanceSeconds(1.0 / 60);
    EXPECT_FALSE(tick());
    EXPECT_EQ(scene->meter().valid, 0);
}

TEST_F(CompressorSceneFixture, RenderedSilenceStopsAskingForFramesOnceTheMetersFell) {
    auto frameFor = [&](float amplitude) {
        renderTone(512.0 / 48000, amplitude);
        clock.advanceSeconds(1.0 / 30);
        const bool drawn = tick();
        if (drawn) draw();
        return drawn;
    };
    for (int i = 0; i < 15; ++i) frameFor(0.5f);
    EXPECT_TRUE(frameFor(0.5f)) << "sound asks for frames";
    int drawn = 0;
    for (int i = 0; i < 30; ++i) drawn += frameFor(0);  // one second of silence
    EXPECT_EQ(drawn, 30) << "the meters fall for a while";
    for (int i = 0; i < 60; ++i) frameFor(0);  // the settling time and the panel's last frames
    drawn = 0;
    for (int i = 0; i < 30; ++i) drawn += frameFor(0);
    EXPECT_EQ(drawn, 0) << "still drawing in silence";
    EXPECT_TRUE(frameFor(0.5f)) << "sound again";
}

// The host stops rendering mid-fall: no read has audio any more, yet the panel's own request
// keeps frames coming until its bars have fallen to the scale's bottom, and then none come.
TEST_F(CompressorSceneFixture, TheMetersFallToRestAfterTheHostStopsRendering) {
    for (int i = 0; i < 20; ++i) {
        renderTone(512.0 / 48000, 0.5f);
        clock.advanceSeconds(1.0 / 60);
        if (tick()) draw();
    }
    ASSERT_GT(panelMeters().out[0].rmsDb, -20) << "the tone lit the bars";
    int drawn = 0;
    for (int i = 0; i < 240; ++i) {  // four seconds without audio
        clock.advanceSeconds(1.0 / 60);
        if (tick()) {
            draw();
            ++drawn;
        }
    }
    EXPECT_GT(drawn, 30) << "frames came while the bars fell";
    for (const auto& c : panelMeters().out) {
        EXPECT_LE(c.rmsDb, -60) << "an RMS bar stayed lit";
        EXPECT_LE(c.peakDb, -60);
    }
    clock.advanceSeconds(1.0 / 60);
    EXPECT_FALSE(tick()) << "a panel at rest asks for nothing";
}

// Audio alone, nobody at the pointer: every tick of the display link draws, at the rate the
// Frame Rate option picks (120 a second), not a rate of the scene's own.
TEST_F(CompressorSceneFixture, AudioAloneDrawsEveryTickAtTheOptionsRate) {
    for (int i = 0; i < 60; ++i) {  // the pointer has rested long before
        clock.advanceSeconds(1.0 / 60);
        if (tick()) draw();
    }
    int drawn = 0;
    for (int i = 0; i < 120; ++i) {  // one second of display-link ticks at 120 Hz
        renderTone(512.0 / 48000, 0.5f);
        clock.advanceSeconds(1.0 / 120);
        if (tick()) {
            draw();
            ++drawn;
        }
    }
    EXPECT_EQ(drawn, 120);
}

// End to end: a loud tone through the unit, then tick and draw: the meter record reaches the
// panel with gain reduction below 0 dB, and the display's history shows the output level.
TEST_F(CompressorSceneFixture, ALoudSignalThroughTheUnitReachesThePanelsMeters) {
    setParam(KMCompressorParamThreshold, -30);
    setParam(KMCompressorParamRatio, 4);
    setParam(KMCompressorParamKnee, 0);
    setParam(KMCompressorParamAttack, 1);
    renderTone(0.25, 0.9f);  // the onset passes before the attack catches it
    clock.advanceSeconds(1.0 / 60);
    ASSERT_TRUE(tick()) << "new audio asks for a frame";
    draw();
    renderTone(0.1, 0.9f);
    clock.advanceSeconds(0.05);  // audio alone is drawn at the idle rate
    ASSERT_TRUE(tick());
    const KMPanelMeter m = scene->meter();
    ASSERT_EQ(m.valid, 1);
    EXPECT_NEAR(m.inPeak[0], 0.9f, 0.01f);
    // 0.9 peak is -0.9 dBFS, 29 dB over: about 22 dB of reduction at 4:1 (the detector's level
    // sits a little under the peak).
    EXPECT_LT(m.gainReductionDb, -15);
    EXPECT_GT(m.gainReductionDb, -25);
    EXPECT_LT(m.outPeak[0], m.inPeak[0] * 0.25f);

    rec.clear();
    draw();
    const auto& meters = panelMeters();
    EXPECT_GT(meters.grDb, 0.1f) << "the panel's gain-reduction bar shows the reduction";
    bool grText = false;
    for (const std::string& t : rec.texts()) {
        float v = 0;
        if (std::sscanf(t.c_str(), "%f", &v) == 1 && t[0] == '-' &&
            t.find('.') != std::string::npos && v < -1 && std::fabs(v + meters.grDb) < 0.06f)
            grText = true;
    }
    EXPECT_TRUE(grText) << "the gain-reduction read-out";
    EXPECT_EQ(scene->meter().valid, 0);
}

TEST_F(CompressorSceneFixture, TheKneeDragReachesTheUnitAsOneGesture) {
    setParam(KMCompressorParamThreshold, -36);
    setParam(KMCompressorParamKnee, 6);
    tick();
    draw();
    app::panels::comp::Values v;
    for (uint32_t a = 0; a < 16; ++a) v.v[a] = param(a);
    const auto h = app::panels::comp::kneeHandleRect(v);
    const double x = (h.x + h.w / 2) * kScale, y = (h.y + h.h / 2) * kScale;
    const double W = app::panels::comp::displayWidth();
    events.clear();
    pointer(x, y, true, true, false);
    for (int i = 1; i <= 6; ++i) pointer(x + W * kScale / 2 * i / 6, y, true, false, false);
    pointer(x + W * kScale / 2, y, false, false, true);
    EXPECT_NEAR(param(KMCompressorParamThreshold), -6, 0.01);
    EXPECT_NEAR(param(KMCompressorParamKnee), 6, 0.01);
    int touches[27] = {}, releases[27] = {};
    for (const auto& [a, t] : events) {
        ASSERT_TRUE(a == 0 || a == 4) << "address " << a;
        touches[a] += t == au::AUParameterAutomationEventTypeTouch;
        releases[a] += t == au::AUParameterAutomationEventTypeRelease;
    }
    EXPECT_EQ(touches[0], 1);
    EXPECT_EQ(touches[4], 1);
    EXPECT_EQ(releases[0], 1);
    EXPECT_EQ(releases[4], 1);
}

}  // namespace
