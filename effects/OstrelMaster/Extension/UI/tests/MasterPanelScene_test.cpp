// The master's scene driven as the view drives it (the frame loop over the fake view platform,
// the manual host clock, a drainable main queue) with a real MasterAudioUnit rendering: A/B
// compare through the pseudo-addresses and through a press on the dock's card, the meter merge
// between frames, the audio flag, and the loudness figures of a rendered signal on the panel.
#include "MasterPanelScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "EffectSceneFixture.h"
#include "HostTime.h"
#include "MainQueue.h"
#include "MasterPanel.h"
#include "MasterTestSignals.h"
#include "NvgRecorder.h"
#include "SceneFrame.h"
#include "UnitRenderHost.h"

namespace {

using namespace ostrel;
using effects::MasterAudioUnit;
using effects::MasterPanelScene;

// A real unit, the render host and the scene share one timeline here: render() feeds audio, tick()
// lets the scene read it, and a drawn frame consumes what was read. Tests choose between tick()
// and frame() on purpose, because drawing clears the held meter values.
struct MasterSceneFixture
    : effects::testing::EffectSceneFixture<MasterAudioUnit, MasterPanelScene> {
    // Two channels and 1024 frames match the unit's allocation in the constructor and the block
    // size in render(); change all three together.
    ostrel::testing::UnitRenderHost host{2, 1024};
    double sampleTime = 0;

    MasterSceneFixture()
        : EffectSceneFixture(ostrel::testing::allocatedUnit<MasterAudioUnit>(48000, 2, 1024)) {}
    void SetUp() override {
        clock.install();
        shownInView({0, 0, 720, 420});
        for (int i = 0; i < 80; ++i) frame();
    }
    // Feeds a signal of any length in blocks of at most 1024 frames, the last one shorter: 9600
    // samples make nine full blocks and one of 384. The right channel is cut by the left one's
    // length, so r must be at least as long as l. An empty signal renders nothing.
    void render(const std::vector<float>& l, const std::vector<float>& r) {
        for (size_t at = 0; at < l.size(); at += 1024) {
            const size_t n = std::min<size_t>(1024, l.size() - at);
            // Each block is a copy, so the caller's vectors stay unchanged and one vector can
            // serve as both channels or be rendered again.
            std::vector<float> bl(l.begin() + long(at), l.begin() + long(at + n)),
                br(r.begin() + long(at), r.begin() + long(at + n));
            // A failed assertion leaves only this helper; the calling test carries on.
            ASSERT_EQ(host.renderInPlace(*unit, bl, br, sampleTime), au::noErr);
            // The time carries over between calls, so successive renders form one unbroken stream.
            sampleTime += double(n);
        }
    }
    // The cast is unchecked and holds only while the scene's panel frame is a MasterPanel.
    auto* masterPanel() {
        return static_cast<app::panels::master::MasterPanel*>(
            app::panels::PanelFrame::from(scene->panel()));
    }
};

// Phases 0, 1 and 2 are a gesture's begin, change and end, and only the change may switch the
// slot. The slot is therefore checked after each phase.
TEST_F(MasterSceneFixture, TheSwitchAddressTogglesOncePerGestureAndTheCacheFollows) {
    setParam(KMMasterParamInput, 0);
    queue.drain();
    EXPECT_EQ(scene->panelValue(KMMasterCompareSlotAddress), 0);
    scene->setValue(KMMasterCompareToggleAddress, 0, 0);
    EXPECT_EQ(unit->compareSlot(), 0) << "the gesture's begin does nothing";
    scene->setValue(KMMasterCompareToggleAddress, 1, 1);
    EXPECT_EQ(unit->compareSlot(), 1);
    scene->setValue(KMMasterCompareToggleAddress, 1, 2);
    EXPECT_EQ(unit->compareSlot(), 1) << "nor its end";
    EXPECT_EQ(scene->panelValue(KMMasterCompareSlotAddress), 1);
    // B takes an edit; back on A the cache shows A's value at once.
    scene->setValue(KMMasterParamInput, 6, 0);
    scene->setValue(KMMasterParamInput, 6, 1);
    scene->setValue(KMMasterParamInput, 6, 2);
    EXPECT_EQ(param(KMMasterParamInput), 6);
    // One whole gesture, back from B to A. Three toggles would also end on A, so the
    // phase-by-phase checks above are what prove a single toggle per gesture.
    for (int phase = 0; phase < 3; ++phase) scene->setValue(KMMasterCompareToggleAddress, 1, phase);
    EXPECT_EQ(unit->compareSlot(), 0);
    EXPECT_EQ(param(KMMasterParamInput), 0);
    // Neither a queue drain nor a frame has run since the switch, so the switch itself has to
    // refresh the cached value.
    EXPECT_EQ(scene->value(KMMasterParamInput), 0);
    // Copy makes B a copy of the live A.
    for (int phase = 0; phase < 3; ++phase) scene->setValue(KMMasterCompareCopyAddress, 1, phase);
    EXPECT_EQ(unit->compareSlot(), 0);
    // Before the copy A held 0 and B held 6. Turning to B must now read 0; a 6 would mean the copy
    // never reached the other slot.
    for (int phase = 0; phase < 3; ++phase) scene->setValue(KMMasterCompareToggleAddress, 1, phase);
    EXPECT_EQ(param(KMMasterParamInput), 0) << "B was overwritten by A";
}

TEST_F(MasterSceneFixture, APressOnTheABCardSwitchesTheSlotOnceAndTheCardShowsIt) {
    auto* p = masterPanel();
    const auto& names = p->dock.tabNames;
    const auto it = std::find(names.begin(), names.end(), "OUTPUT");
    ASSERT_NE(it, names.end());
    p->dock.selectedTab = int32_t(it - names.begin());
    // Sixty steps of 1/60 s give the strip one second of clock time, so the card is at its resting
    // place when its rectangle is read.
    for (int i = 0; i < 60; ++i) {  // the page strip glides there
        scene->refreshAllValues();
        clock.advanceSeconds(1.0 / 60);
        frame();
    }
    const app::panels::Dock::Placed* card = nullptr;
    for (const auto& placed : p->dock.placed)
        if (placed.id == "master.ab" && placed.page == p->dock.selectedTab) card = &placed;
    ASSERT_NE(card, nullptr);
    // The point is taken by value before more frames run, because card points into the dock's own
    // list, which a later frame may rebuild.
    const QelPoint at{card->rect.x + card->rect.w / 2, card->rect.y + card->rect.h / 2};
    // Frames run between touch and release so that the panel sees the press held, here for 50 ms
    // of clock time.
    loop->touchBegan(at);
    frame();
    clock.advanceSeconds(0.05);
    frame();
    loop->touchEnded(at);
    frame();
    EXPECT_EQ(unit->compareSlot(), 1);
    // A second toggle from the release or a later frame would put the slot back to 0, so it is
    // checked again half a second on.
    clock.advanceSeconds(0.5);
    frame();
    EXPECT_EQ(unit->compareSlot(), 1);
    EXPECT_EQ(scene->panelValue(KMMasterCompareSlotAddress), 1);
}

// The lone scene is never bound to a unit: reading the slot gives 0, a toggle has to be harmless,
// and the panel must still draw.
TEST_F(MasterSceneFixture, WithoutAUnitTheSlotIsA) {
    auto lone = std::make_shared<MasterPanelScene>();
    EXPECT_EQ(lone->panelValue(KMMasterCompareSlotAddress), 0);
    lone->setValue(KMMasterCompareToggleAddress, 1, 1);  // nothing to switch
    ostrel::testing::NvgRecorder rec;
    QelNanoUI ui{};
    ostrel::testing::drawFrame(rec.context(), *lone, ui, ostrel::testing::frameOf(720, 420));
    EXPECT_FALSE(rec.draws().empty());
}

// Reductions are negative decibels, so the deepest is the smallest number, while for peaks the
// largest wins. Both reads use tick(), which polls without drawing; a frame between them would end
// the merge and spoil the comparison.
TEST_F(MasterSceneFixture, ReadsBetweenFramesKeepTheDeepestReductionsAndTheLargestPeaks) {
    setParam(KMMasterParamMultibandOn, 1);
    setParam(KMMasterBandAddress(0, KMMasterBandThreshold), -40);
    setParam(KMMasterBandAddress(0, KMMasterBandRatio), 8);
    queue.drain();
    const auto loud = ostrel::master::testing::sine(60, 48000, 9600, 0.8f);
    const std::vector<float> quiet(9600, 0.f);
    render(loud, loud);
    ASSERT_TRUE(scene->tick(*loop));
    const float deep = scene->data().bandGrDb[0];
    const float peak = scene->meter().inPeak[0];
    ASSERT_LT(deep, -3);
    // The band stops compressing: the second read's reductions are all shallower.
    setParam(KMMasterBandAddress(0, KMMasterBandThreshold), 0);
    setParam(KMMasterBandAddress(0, KMMasterBandRatio), 1);
    queue.drain();
    render(quiet, quiet);
    scene->tick(*loop);
    EXPECT_EQ(scene->data().bandGrDb[0], deep) << "the deeper of the two reads";
    EXPECT_EQ(scene->meter().inPeak[0], peak);
    EXPECT_LT(scene->meter().inRms[0], 0.3f) << "RMS is always the newest";
    EXPECT_EQ(scene->meter().valid, 1);
    // After the frame they start fresh.
    ostrel::testing::NvgRecorder rec;
    QelNanoUI ui{};
    // Drawing ends the merge: the reductions return to 0 and the meter record turns invalid until
    // the next read.
    ostrel::testing::drawFrame(rec.context(), *scene, ui, ostrel::testing::frameOf(720, 420));
    EXPECT_EQ(scene->meter().valid, 0);
    EXPECT_EQ(scene->data().bandGrDb[0], 0);
    EXPECT_NE(scene->data().correlation, 0) << "the other fields keep their last values";
}

// Nothing is rendered after the first read, so the flag depends on the clock alone. It is still 1
// at 0.25 s and is 0 at 0.35 s, past the 0.3 s of kAudioSeconds.
TEST_F(MasterSceneFixture, TheAudioFlagFallsAThirdOfASecondAfterTheLastRead) {
    const auto tone = ostrel::master::testing::sine(440, 48000, 2048, 0.3f);
    render(tone, tone);
    scene->tick(*loop);
    ostrel::testing::NvgRecorder rec;
    QelNanoUI ui{};
    ostrel::testing::drawFrame(rec.context(), *scene, ui, ostrel::testing::frameOf(720, 420));
    EXPECT_EQ(scene->data().audio, 1);
    clock.advanceSeconds(0.25);
    ostrel::testing::drawFrame(rec.context(), *scene, ui, ostrel::testing::frameOf(720, 420));
    EXPECT_EQ(scene->data().audio, 1);
    clock.advanceSeconds(0.1);
    ostrel::testing::drawFrame(rec.context(), *scene, ui, ostrel::testing::frameOf(720, 420));
    EXPECT_EQ(scene->data().audio, 0);
    EXPECT_TRUE(scene->wantsFrames()) << "frames keep coming for half a second";
}

// A host that keeps rendering digital silence: the master draws while its meters and displays
// fall, then no frame at all (the view host's idle rule), until sound comes again.
TEST_F(MasterSceneFixture, RenderedSilenceDrawsNoFramesOnceThePanelSettled) {
    const auto tone = ostrel::master::testing::sine(440, 48000, 1024, 0.5f);
    const std::vector<float> quiet(1024, 0.f);
    // One display tick: a block of sound, 1/60 s of clock time, then the number of frames drawn. A
    // block lasts about 21 ms against a tick of about 17 ms, so each tick brings new audio, even
    // if silent.
    auto tickWith = [&](const std::vector<float>& block) {
        render(block, block);
        clock.advanceSeconds(1.0 / 60);
        return frame();
    };
    for (int i = 0; i < 30; ++i) tickWith(tone);
    EXPECT_EQ(tickWith(tone), 1) << "sound draws";
    int drawn = 0;
    for (int i = 0; i < 60; ++i) drawn += tickWith(quiet);
    EXPECT_GT(drawn, 30) << "the meters fall after the sound";
    // With the 60 ticks above, silence has lasted six seconds before the two seconds in which no
    // frame may be drawn. New audio alone must not ask for a frame, since the unit is still
    // rendering.
    for (int i = 0; i < 300; ++i) tickWith(quiet);  // five seconds of silence
    drawn = 0;
    for (int i = 0; i < 120; ++i) drawn += tickWith(quiet);
    EXPECT_EQ(drawn, 0) << "still drawing at rest";
    EXPECT_EQ(tickWith(tone), 1) << "sound again";
}

TEST_F(MasterSceneFixture, TheLoudnessFiguresOfARenderedSignalAreTheChainsMeters) {
    const int frames = 48000 * 8;
    auto l = ostrel::master::testing::noise(frames, 0.25f, 3),
         r = ostrel::master::testing::noise(frames, 0.25f, 4);
    // The second half is about 8 dB quieter (a factor of 0.4), so the loudness varies over the
    // eight seconds and the range has something to measure.
    for (int i = frames / 2; i < frames; ++i) {
        l[size_t(i)] *= 0.4f;
        r[size_t(i)] *= 0.4f;
    }
    render(l, r);
    ASSERT_TRUE(scene->tick(*loop));
    // Nothing is rendered between the scene's read and this one, which is why the figures can be
    // compared for exact equality.
    const KMMasterMeters chain = unit->readMeters();  // loudness is not reset by a read
    const KMPanelLoudness& shown = scene->loudness();
    EXPECT_EQ(shown.momentary, chain.momentary);
    EXPECT_EQ(shown.shortTerm, chain.shortTerm);
    EXPECT_EQ(shown.integrated, chain.integrated);
    EXPECT_EQ(shown.range, chain.range);
    EXPECT_EQ(shown.truePeakMaxDb, chain.truePeakMaxDb);
    ASSERT_GT(chain.integrated, -70);
    ostrel::testing::NvgRecorder rec;
    rec.loadTestFont();
    QelNanoUI ui{};
    ostrel::testing::drawFrame(rec.context(), *scene, ui, ostrel::testing::frameOf(720, 420));
    auto* p = masterPanel();
    EXPECT_EQ(p->loudness.integrated, chain.integrated);
    // The text must match to the character, so the expected figure goes through the same rounding:
    // an integrated loudness of -15.04 is looked for as "-15.0".
    EXPECT_NE(rec.findText(app::panels::master::format("%.1f", chain.integrated)), nullptr)
        << chain.integrated;
    EXPECT_NE(rec.findText(app::panels::master::format("%.1f LU", chain.range)), nullptr)
        << chain.range;
    EXPECT_NE(rec.findText(app::panels::master::format("%.1f", chain.truePeakMaxDb)), nullptr);
    // The gain is the distance from the measured loudness to -14: a signal at -20 would need +6.
    EXPECT_NEAR(p->matchGain, -14 - chain.integrated, 1e-4);
}

}  // namespace
