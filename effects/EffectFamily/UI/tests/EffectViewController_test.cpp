// The effect view controller on screen (Qt, offscreen platform) over real units, the
// equalizer's and the compressor's: the display link started and stopped with the view's life,
// layout without a window, the warm-up on a view configuration, the re-read of every value after
// a preset load, and the scene's attachment (the palette's background; a pinch only for the
// equalizer).
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>

#include "CompressorAudioUnit.h"
#include "CompressorPanelScene.h"
#include "EffectViewControllerQt.h"
#include "KMCompressor.h"
#include "KMPanel.h"
#include "KMQ.h"
#include "MainQueue.h"
#include "QAudioUnit.h"
#include "QPanelScene.h"
#include "QelNanoVGView.h"
#include "QtTestApp.h"

namespace {

using namespace ostrel;
using QController = effects::EffectViewControllerFor<q::QAudioUnit, q::QPanelScene>;
using CompressorController =
    effects::EffectViewControllerFor<effects::CompressorAudioUnit, effects::CompressorPanelScene>;

struct ControllerTest : ::testing::Test {
    platform::ScopedDrainableMainQueue main;
    void SetUp() override { ostrel::testing::qtTestApp<QApplication>(); }
    // Ticks the warm-up away, as the display link would.
    static void spendWarmup(QelNanoFrameLoop& loop) {
        for (int i = 0; i < 200 && loop.warmupFrames() > 0; ++i)
            loop.displayLinkTick({0, 1.0 / 60});
        ASSERT_EQ(loop.warmupFrames(), 0);
    }
};

TEST_F(ControllerTest, TheDisplayLinkFollowsTheViewsLife) {
    QController c("org.ostrel.q");
    au::AUError error;
    ASSERT_NE(c.createAudioUnit(q::QAudioUnit::kComponent, &error), nullptr) << error.description;
    main.drain();
    QWidget* view = c.view();
    QelNanoFrameLoop& loop = *c.nanoLoop();
    // Layout while the view has no window: a frame is asked for, the link is not wanted.
    c.viewDidLayoutSubviews();
    EXPECT_FALSE(loop.wantsDisplayLink());
    EXPECT_TRUE(loop.needsFrame());

    view->resize(720, 420);
    view->show();
    c.viewWillAppear();
    EXPECT_TRUE(loop.wantsDisplayLink());
    spendWarmup(loop);
    c.viewDidAppear();
    EXPECT_TRUE(loop.wantsDisplayLink());
    EXPECT_EQ(loop.warmupFrames(), 60) << "appearing warms the view up";
    c.viewWillDisappear();
    EXPECT_TRUE(loop.wantsDisplayLink()) << "viewWillDisappear leaves the link running";
    c.viewDidDisappear();
    EXPECT_FALSE(loop.wantsDisplayLink());
    EXPECT_FALSE(loop.hasDisplayLink());
    // Laid out again in its window: the link is wanted again.
    c.viewDidLayoutSubviews();
    EXPECT_TRUE(loop.wantsDisplayLink());
}

TEST_F(ControllerTest, AViewConfigurationWarmsUpAndAPresetLoadRereadsEveryValue) {
    CompressorController c("org.ostrel.compressor");
    c.view();  // the host loads the view first
    EXPECT_EQ(c.presetButtonsInstalled(), 0) << "no button before the unit";
    au::AUError error;
    auto unit = c.createAudioUnit(effects::CompressorAudioUnit::kComponent, &error);
    ASSERT_NE(unit, nullptr) << error.description;
    main.drain();
    EXPECT_EQ(c.presetButtonsInstalled(), 1);
    QelNanoFrameLoop& loop = *c.nanoLoop();
    spendWarmup(loop);
    unit->selectViewConfiguration({});
    main.drain();
    EXPECT_EQ(loop.warmupFrames(), 60) << "the host's view configuration warms the view up";

    // A factory preset changes every value at once: the scene rereads them all.
    const auto presets = unit->factoryPresets();
    ASSERT_GT(presets.size(), 1u);
    unit->setCurrentPreset(presets[1]);  // "Vocal": threshold -18
    main.drain();
    EXPECT_FLOAT_EQ(c.scene()->value(KMCompressorParamThreshold), -18);
}

// The view's background is the bottom colour of the palette the plug-in's panel made current.
void expectPaletteBackground(QelNanoVGView* view) {
    ASSERT_NE(view, nullptr);
    float top[3], bottom[3];
    KMPanelBackgroundColors(top, bottom);
    const NVGcolor c = view->backgroundColor();
    EXPECT_NEAR(c.r, bottom[0], 1e-6);
    EXPECT_NEAR(c.g, bottom[1], 1e-6);
    EXPECT_NEAR(c.b, bottom[2], 1e-6);
    EXPECT_FLOAT_EQ(c.a, 1);
}

TEST_F(ControllerTest, TheSceneAttachesWithThePalettesBackgroundAndOnlyTheEqualizerPinches) {
    QController q("org.ostrel.q");
    q.view();
    expectPaletteBackground(q.nanoView());
    EXPECT_TRUE(q.nanoLoop()->acceptsPinch());
    EXPECT_TRUE(q.nanoLoop()->multipleTouchEnabled());
    CompressorController comp("org.ostrel.compressor");
    comp.view();
    expectPaletteBackground(comp.nanoView());
    EXPECT_FALSE(comp.nanoLoop()->acceptsPinch());
    EXPECT_FALSE(comp.nanoLoop()->multipleTouchEnabled());
}

}  // namespace
