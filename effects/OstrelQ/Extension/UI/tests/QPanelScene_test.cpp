// The equalizer's scene driven as the view drives it: the frame loop over the fake view
// platform, the manual host clock, a drainable main queue and a real QAudioUnit. Gestures go in
// as touches and pinch steps; what reaches the unit is read back from its parameter tree.
#include "QPanelScene.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "EffectSceneFixture.h"
#include "HostTime.h"
#include "KMQ.h"
#include "MainQueue.h"

namespace {

using namespace ostrel;
using q::QAudioUnit;
using q::QPanelScene;

struct SceneFixture : effects::testing::EffectSceneFixture<QAudioUnit, QPanelScene> {
    SceneFixture() : EffectSceneFixture(std::make_shared<QAudioUnit>()) {}
    void SetUp() override {
        clock.install();
        shownInView({0, 0, 1062, 620});  // scale 1.18: design width 900
        recordAutomation();
        settle();
    }
    // Ticks until the view stops drawing (at most 5 s of frames).
    void settle() {
        for (int i = 0; i < 600; ++i) {
            queue.drain();
            const int before = platform.renders;
            platform.tick();
            if (platform.renders == before && i > 70) return;
        }
    }
    void tap(double x, double y) {
        loop->touchBegan({x, y});
        frame();
        loop->touchEnded({x, y});
        frame();
    }
    // View points of a body point in design units.
    static QelPoint at(float x, float y) { return {x * 1.18, (y - 34) * 1.18}; }
};

TEST_F(SceneFixture, DoubleTapOnEmptyGraphAddsTheFirstOffBandAndOnItsPointSwitchesItOff) {
    // By default bands 1 and 5 are on: band 2 is the first one off.
    ASSERT_EQ(param(KMQBandAddress(0, KMQBandEnabled)), 1);
    ASSERT_EQ(param(KMQBandAddress(1, KMQBandEnabled)), 0);
    const QelPoint p = at(120, 100);
    tap(p.x, p.y);
    clock.advanceSeconds(0.1);
    tap(p.x, p.y);
    EXPECT_EQ(param(KMQBandAddress(1, KMQBandEnabled)), 1);
    const float hz = param(KMQBandAddress(1, KMQBandFreq));
    EXPECT_GT(hz, 20);
    EXPECT_LT(hz, 200);
    EXPECT_NE(param(KMQBandAddress(1, KMQBandGain)), 0) << "a bell takes the pointer's level";
    // The new band's point sits under the pointer: a double tap there switches it off.
    clock.advanceSeconds(0.5);
    tap(p.x, p.y);
    clock.advanceSeconds(0.1);
    tap(p.x, p.y);
    EXPECT_EQ(param(KMQBandAddress(1, KMQBandEnabled)), 0);
}

TEST_F(SceneFixture, ATapPairCountsWithinThirteenPointsButAThirdTapStartsAnew) {
    loop->touchBegan({100, 100});
    frame();
    EXPECT_EQ(scene->lastInput().doubleTap, 0);
    loop->touchEnded({100, 100});
    frame();
    clock.advanceSeconds(0.3);
    loop->touchBegan({113, 113});
    frame();
    EXPECT_EQ(scene->lastInput().doubleTap, 1);
    loop->touchEnded({113, 113});
    frame();
    clock.advanceSeconds(0.1);
    loop->touchBegan({113, 113});
    frame();
    EXPECT_EQ(scene->lastInput().doubleTap, 0);
    loop->touchEnded({113, 113});
    frame();
}

TEST_F(SceneFixture, AStillPressReportsOneLongPressAfterHalfASecondAndAMoveCancelsIt) {
    loop->touchBegan({300, 150});
    frame();
    int longPresses = 0;
    for (int i = 0; i < 60; ++i) {  // a second of held pointer, drawn whenever the scene asks
        clock.advanceSeconds(1.0 / 60);
        if (frame()) longPresses += scene->lastInput().longPress;
    }
    EXPECT_EQ(longPresses, 1);
    loop->touchEnded({300, 150});
    frame();
    settle();

    loop->touchBegan({300, 150});
    frame();
    loop->touchMoved({312, 150});
    frame();
    longPresses = 0;
    for (int i = 0; i < 60; ++i) {
        clock.advanceSeconds(1.0 / 60);
        if (frame()) longPresses += scene->lastInput().longPress;
    }
    EXPECT_EQ(longPresses, 0);
    loop->touchEnded({312, 150});
    frame();
}

TEST_F(SceneFixture, APinchScrollsTheSelectedBandsQAndTheGestureClosesAfterItsTimeOut) {
    const QelPoint p = at(120, 100);
    tap(p.x, p.y);
    clock.advanceSeconds(0.1);
    tap(p.x, p.y);  // band 2 added and selected
    settle();
    const uint32_t qa = KMQBandAddress(1, KMQBandQ);
    const float q0 = param(qa);
    events.clear();
    // From scale 1 to 2 over empty graph space: ln 2 / 0.06 of scroll in all.
    const QelPoint empty = at(500, 200);
    scene->pinch({QelPinch::began, 1, empty});
    scene->pinch({QelPinch::changed, 1.5, empty});
    frame();
    const float first = scene->lastInput().scroll;
    scene->pinch({QelPinch::changed, 2, empty});
    scene->pinch({QelPinch::ended, 2, empty});
    frame();
    EXPECT_NEAR(first + scene->lastInput().scroll, std::log(2.0) / 0.06, 1e-3);
    frame();
    EXPECT_EQ(scene->lastInput().scroll, 0);
    EXPECT_NEAR(param(qa), q0 * 2, 0.02 * q0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), std::make_pair(au::AUParameterAddress(qa), au::AUParameterAutomationEventTypeTouch));
    // Still open: the scene keeps drawing until 0.35 s after the last step close it.
    for (int i = 0; i < 30; ++i) {
        clock.advanceSeconds(1.0 / 60);
        frame();
    }
    EXPECT_EQ(events.back(), std::make_pair(au::AUParameterAddress(qa), au::AUParameterAutomationEventTypeRelease));
}

TEST_F(SceneFixture, ADragOfABandPointFollowsThePointerWithinTheGraph) {
    const uint32_t fa = KMQBandAddress(1, KMQBandFreq);
    const QelPoint p = at(120, 100);
    tap(p.x, p.y);
    clock.advanceSeconds(0.1);
    tap(p.x, p.y);
    settle();
    clock.advanceSeconds(1);
    const float before = param(fa);
    loop->touchBegan(p);
    frame();
    for (int i = 1; i <= 20; ++i) {  // far past the graph's right and bottom edges
        loop->touchMoved({p.x + 60.0 * i, p.y + 40.0 * i});
        frame();
    }
    loop->touchEnded({p.x + 1200, p.y + 800});
    frame();
    EXPECT_GT(param(fa), before);
    EXPECT_NEAR(param(fa), 30000, 1) << "held to the graph's highest frequency";
    const KMParamInfo* gain = KMQParamInfoForAddress(KMQBandAddress(1, KMQBandGain));
    EXPECT_EQ(param(KMQBandAddress(1, KMQBandGain)), gain->minValue) << "the unit holds the level";
    EXPECT_EQ(events.back().second, au::AUParameterAutomationEventTypeRelease);
}

TEST_F(SceneFixture, OnlyChangedValuesAskForAFrameAndHostChangesShowInTheNextFrame) {
    auto gainParam = unit->parameterTree()->parameterWithAddress(KMQParamOutputGain);
    gainParam->setValue(gainParam->value());  // the same value: no frame
    queue.drain();
    EXPECT_FALSE(scene->tick(*loop));
    gainParam->setValue(3);  // a host's --set
    queue.drain();
    EXPECT_EQ(scene->value(KMQParamOutputGain), 3);
    EXPECT_TRUE(scene->tick(*loop));
    settle();
    unit->kernel().setParameter(KMQParamOutputGain, -4);  // as a render event does
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(scene->value(KMQParamOutputGain), -4);
    EXPECT_EQ(frame(), 0);
}

TEST_F(SceneFixture, TheFrameRateFollowsTheEconomyOption) {
    EXPECT_EQ(loop->preferredFrameRate(), 120);
    unit->parameterTree()->parameterWithAddress(904)->setValue(1);
    frame();
    EXPECT_EQ(loop->preferredFrameRate(), 60);
}

TEST_F(SceneFixture, WithoutNewAudioTheMeterIsInvalidAndWithItCarriesMidSide) {
    KMPanelMeter m{};
    scene->fillMeter(m, 48000);
    EXPECT_EQ(m.valid, 0);
    au::AUError e;
    ASSERT_TRUE(unit->allocateRenderResources(&e));
    std::vector<float> l(256, 0.5f), r(256, -0.5f);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {l.data(), r.data()};
    unit->kernel().process(in, out, 2, 256);
    scene->fillMeter(m, 48000);
    EXPECT_EQ(m.valid, 1);
    EXPECT_EQ(m.hasMidSide, 1);
    EXPECT_NEAR(m.inPeak[0], 0.5f, 1e-6);
    EXPECT_NEAR(m.inMidSidePeak[1], 0.5f, 1e-6);  // side of (0.5, -0.5)
    EXPECT_NEAR(m.inMidSidePeak[0], 0, 1e-6);
}

}  // namespace
