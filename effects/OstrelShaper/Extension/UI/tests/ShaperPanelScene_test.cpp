// The shaper's scene against a real unit, rendered by hand: frames through the recording back
// end with scripted pointer input, the curve's context menu, the parameter mirror, the frame
// policy after the audio stops, and a curve edit heard in the next block.
#include "ShaperPanelScene.h"

#include <gtest/gtest.h>

#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QToolButton>
#include <chrono>
#include <thread>

#include "AudioUnitViewController.h"
#include "FakeViewPlatform.h"
#include "NvgRecorder.h"
#include "QelNanoVGView.h"
#include "QtTestApp.h"
#include "SceneFrame.h"
#include "ShaperPanel.h"
#include "ShaperTestSupport.h"

namespace {

using namespace ostrel::shaper;
using namespace ostrel::shaper::testing;
using ostrel::app::panels::PanelFrame;
using ostrel::app::panels::shaper::ShaperPanel;

struct SceneTest : ::testing::Test {
    std::shared_ptr<ShaperAudioUnit> unit = makeUnit();
    ShaperPanelScene scene;
    ostrel::testing::NvgRecorder rec;
    QelNanoUI ui;
    QelNanoFrame frame = ostrel::testing::frameOf(720, 420, 2);

    SceneTest() {
        rec.loadTestFont();
        scene.bind(unit);
        ostrel::platform::drainDefaultMainQueue();
        draw();
        draw();  // the dock settles after one frame
    }
    void draw() { ostrel::testing::drawFrame(rec.context(), scene, ui, frame); }
    void pointer(double x, double y, bool down, bool pressed, bool released) {
        ui.mx = x;
        ui.my = y;
        ui.down = down;
        ui.pressed = pressed;
        ui.released = released;
        draw();
    }
    ShaperPanel& panel() { return *static_cast<ShaperPanel*>(PanelFrame::from(scene.panel())); }
    double vx(float x) { return (panel().curveArea.x + x * panel().curveArea.w) * panel().hitScale; }
    double vy(float y) {
        return (panel().curveArea.bottom() - y * panel().curveArea.h) * panel().hitScale;
    }
    const ShaperPanelScene::MenuEntry* entry(std::vector<ShaperPanelScene::MenuEntry>& menu,
                                             const std::string& title) {
        for (auto& e : menu)
            if (e.title == title) return &e;
        return nullptr;
    }
};

TEST_F(SceneTest, ADragInThePanelIsHeardInTheNextBlock) {
    KMShaperCurve flat{};
    flat.count = 1;
    flat.points[0] = {0, 1, KMShaperLinear};
    unit->setCustomCurve(flat);
    ShaperHost host(*unit);
    ASSERT_TRUE(host.allocate());
    ASSERT_EQ(host.render(*unit, 2048), 0);
    EXPECT_NEAR(host.output[0][2047], 1.0f, 1e-4f);
    draw();

    // Press the one point at level 1 and pull it down to 0.
    pointer(vx(0), vy(1), true, true, false);
    pointer(vx(0), vy(0.5f), true, false, false);
    pointer(vx(0), vy(0), true, false, false);
    EXPECT_EQ(unit->currentCurve().points[0].y, 0);
    EXPECT_EQ(param(*unit, KMShaperParamCurve), 0);  // the edit made the curve custom
    ASSERT_EQ(host.render(*unit, 2048), 0);
    const float depth = param(*unit, KMShaperParamDepth) / 100;
    EXPECT_NEAR(host.output[0][2047], 1 - depth, 1e-3f);
    pointer(vx(0), vy(0), false, false, true);
    EXPECT_EQ(unit->currentCurve().points[0].y, 0);
    unit->deallocateRenderResources();
}

TEST_F(SceneTest, TwoQuickPressesMakeADoublePressAndAThirdStartsAnew) {
    unit->setCustomCurve(ostrel::shaper::shapeCurve(1));  // Duck, three points
    draw();
    const double x = vx(0.25f), y = vy(0.1f);
    pointer(x, y, true, true, false);
    pointer(x, y, false, false, true);
    pointer(x + 5, y + 5, true, true, false);  // within 12 points: adds a point
    pointer(x + 5, y + 5, false, false, true);
    EXPECT_EQ(unit->currentCurve().count, 4);
    draw();
    pointer(vx(0.6f), vy(0.2f), true, true, false);  // right after: a single press, nothing
    pointer(vx(0.6f), vy(0.2f), false, false, true);
    EXPECT_EQ(unit->currentCurve().count, 4);
}

TEST_F(SceneTest, ContextMenuOfPointsAndEmptySpots) {
    unit->setCustomCurve(ostrel::shaper::shapeCurve(1));
    draw();
    auto onFirst = scene.contextMenu(vx(0), vy(0));
    ASSERT_NE(entry(onFirst, "Delete Point"), nullptr);
    EXPECT_FALSE(entry(onFirst, "Delete Point")->enabled);
    EXPECT_TRUE(entry(onFirst, "Smooth")->checked);
    auto onSecond = scene.contextMenu(vx(0.5f), vy(1));
    ASSERT_NE(entry(onSecond, "Delete Point"), nullptr);
    EXPECT_TRUE(entry(onSecond, "Delete Point")->enabled);
    entry(onSecond, "Hold")->run();
    EXPECT_EQ(unit->currentCurve().points[1].shape, KMShaperHold);
    entry(onSecond, "Delete Point")->run();
    EXPECT_EQ(unit->currentCurve().count, 2);

    auto empty = scene.contextMenu(vx(0.3f), vy(0.9f));
    ASSERT_NE(entry(empty, "Add Point Here"), nullptr);
    EXPECT_TRUE(entry(empty, "Add Point Here")->enabled);
    EXPECT_EQ(entry(empty, "Delete Point"), nullptr);
    entry(empty, "Add Point Here")->run();
    EXPECT_EQ(unit->currentCurve().count, 3);
    EXPECT_NEAR(unit->currentCurve().points[1].x, 0.3f, 2e-3f);

    KMShaperCurve full{};
    full.count = 64;
    for (int i = 0; i < 64; ++i) full.points[i] = {float(i) / 64.f, 0.9f, 0};
    unit->setCustomCurve(full);
    draw();
    auto crowded = scene.contextMenu(vx(0.505f), vy(0.2f));
    ASSERT_NE(entry(crowded, "Add Point Here"), nullptr);
    EXPECT_FALSE(entry(crowded, "Add Point Here")->enabled);
    // Off the curve area, or with the unit gone, there is no menu.
    EXPECT_TRUE(scene.contextMenu(5, 5).empty());
}

TEST_F(SceneTest, SetCurveToPumpIsOneTouchValueRelease) {
    std::vector<std::pair<ostrel::au::AUParameterAutomationEventType, float>> events;
    auto tree = unit->parameterTree();
    const auto token = tree->tokenByAddingParameterAutomationObserver(
        [&](ostrel::au::AUParameterAddress a, ostrel::au::AUValue v,
            ostrel::au::AUParameterAutomationEventType type, uint64_t) {
            if (a == KMShaperParamCurve) events.push_back({type, v});
        });
    auto menu = scene.contextMenu(vx(0.3f), vy(0.9f));
    const auto* pump = entry(menu, "Pump");
    ASSERT_NE(pump, nullptr);
    EXPECT_EQ(pump->group, "Set Curve To");
    int curves = 0;
    for (const auto& e : menu) curves += e.group == "Set Curve To";
    EXPECT_EQ(curves, 11);
    pump->run();
    tree->removeParameterObserver(token);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, ostrel::au::AUParameterAutomationEventTypeTouch);
    EXPECT_EQ(events[1].first, ostrel::au::AUParameterAutomationEventTypeValue);
    EXPECT_EQ(events[2].first, ostrel::au::AUParameterAutomationEventTypeRelease);
    EXPECT_EQ(events[2].second, 2);
    EXPECT_EQ(param(*unit, KMShaperParamCurve), 2);
    ostrel::platform::drainDefaultMainQueue();
    auto again = scene.contextMenu(vx(0.3f), vy(0.95f));
    EXPECT_TRUE(entry(again, "Pump")->checked);
}

TEST_F(SceneTest, MirrorsParametersAndClampsItsOwnEdits) {
    setParam(*unit, KMShaperParamMix, 40);
    ostrel::platform::drainDefaultMainQueue();
    EXPECT_EQ(scene.value(KMShaperParamMix), 40);
    scene.setValue(KMShaperParamMix, 500, 1);
    EXPECT_EQ(param(*unit, KMShaperParamMix), KMShaperParamInfoAt(KMShaperParamMix)->maxValue);
    scene.setValue(40, 1, 1);  // no such address
    EXPECT_EQ(scene.value(40), 0);
}

TEST_F(SceneTest, FramesGoOnHalfASecondAfterTheLastAudio) {
    ostrel::platform::ManualHostClock clock;
    clock.install();
    qeltest::FakePlatform platform{clock};
    QelNanoFrameLoop loop(platform);
    ShaperHost host(*unit);
    ASSERT_TRUE(host.allocate());
    scene.tick(loop);
    draw();
    draw();
    EXPECT_FALSE(scene.tick(loop));  // nothing new: no frame
    ASSERT_EQ(host.render(*unit, 512), 0);
    // The tick sees the block: a frame, and frames go on while the audio settles.
    EXPECT_TRUE(scene.tick(loop));
    draw();
    EXPECT_TRUE(scene.wantsFrames());
    clock.advanceSeconds(0.4);
    draw();
    EXPECT_TRUE(scene.wantsFrames());
    EXPECT_TRUE(scene.tick(loop));
    // Past 0.5 s only the meters' falling bars and holds keep it drawing, for a few seconds.
    for (int i = 0; i < 40 && scene.wantsFrames(); ++i) {
        clock.advanceSeconds(0.2);
        draw();
    }
    EXPECT_FALSE(scene.wantsFrames());
    EXPECT_FALSE(scene.tick(loop));
    unit->deallocateRenderResources();
}

// A host that keeps rendering digital silence: frames while the meters fall, then none (the view
// host's idle rule), until sound comes again.
TEST_F(SceneTest, RenderedSilenceDrawsNoFramesOnceThePanelSettled) {
    ostrel::platform::ManualHostClock clock;
    clock.install();
    qeltest::FakePlatform platform{clock};
    QelNanoFrameLoop loop(platform);
    ShaperHost host(*unit);
    ASSERT_TRUE(host.allocate());
    auto tickWith = [&](float level) {
        host.fillInput(level);
        EXPECT_EQ(host.render(*unit, 800), 0);
        clock.advanceSeconds(1.0 / 60);
        const bool drawn = scene.tick(loop);
        if (drawn) draw();
        return drawn;
    };
    for (int i = 0; i < 30; ++i) tickWith(0.5f);
    EXPECT_TRUE(tickWith(0.5f)) << "sound draws";
    int drawn = 0;
    for (int i = 0; i < 60; ++i) drawn += tickWith(0);
    EXPECT_EQ(drawn, 60) << "the meters fall after the sound";
    for (int i = 0; i < 240; ++i) tickWith(0);  // four seconds more of silence
    drawn = 0;
    for (int i = 0; i < 120; ++i) drawn += tickWith(0);
    EXPECT_EQ(drawn, 0) << "still drawing at rest";
    EXPECT_TRUE(tickWith(0.5f)) << "sound again";
    unit->deallocateRenderResources();
}

// The native buttons over the dock's menus: named for a reader without the "shaper." prefix, and
// each menu one single-selection group (checking an item unchecks the others).
TEST_F(SceneTest, TheMenuButtonsAreNamedAndTheirMenusAreSingleSelection) {
    ostrel::testing::qtTestApp<QApplication>();
    EXPECT_EQ(ShaperMenuOverlay::accessibilityLabel("shaper.velocity"), "Velocity");
    EXPECT_EQ(ShaperMenuOverlay::accessibilityLabel("shaper.trigger"), "Trigger");
    QelNanoVGView view;
    view.resize(720, 420);
    scene.setHostView(&view);
    auto& dock = PanelFrame::from(scene.panel())->dock;
    for (size_t i = 0; i < dock.tabNames.size(); ++i)
        if (dock.tabNames[i] == "MIDI") dock.selectedTab = int32_t(i);
    for (int i = 0; i < 40; ++i) draw();  // the page slides in; menus get buttons once it rests
    QToolButton* velocity = nullptr;
    for (QToolButton* b : view.findChildren<QToolButton*>()) {
        EXPECT_FALSE(b->accessibleName().startsWith(QStringLiteral("shaper.")))
            << b->accessibleName().toStdString();
        if (b->accessibleName() == QStringLiteral("Velocity")) velocity = b;
    }
    ASSERT_NE(velocity, nullptr) << "no button named Velocity";
    ASSERT_NE(velocity->menu(), nullptr);
    const QList<QAction*> items = velocity->menu()->actions();
    ASSERT_EQ(items.size(), 5);
    for (QAction* a : items) {
        ASSERT_NE(a->actionGroup(), nullptr) << a->text().toStdString();
        EXPECT_TRUE(a->actionGroup()->isExclusive());
        EXPECT_EQ(a->actionGroup(), items[0]->actionGroup());
    }
    items[2]->setChecked(true);
    items[4]->setChecked(true);
    EXPECT_FALSE(items[2]->isChecked()) << "two items checked at once";
    scene.setHostView(nullptr);
    draw();
}

// The point's context menu heads its shapes with the group's title, a section of the real menu.
TEST_F(SceneTest, TheCurveMenuHeadsTheShapesWithCurveShape) {
    ostrel::testing::qtTestApp<QApplication>();
    unit->setCustomCurve(ostrel::shaper::shapeCurve(1));
    draw();
    auto entries = scene.contextMenu(vx(0.5f), vy(1));
    ASSERT_FALSE(entries.empty());
    QMenu menu;
    fillCurveMenu(menu, entries);
    const QList<QAction*> actions = menu.actions();
    int heading = -1, linear = -1;
    for (int i = 0; i < actions.size(); ++i) {
        if (actions[i]->isSeparator() && actions[i]->text() == QStringLiteral("Curve Shape"))
            heading = i;
        if (actions[i]->text() == QStringLiteral("Linear")) linear = i;
    }
    ASSERT_GE(heading, 0) << "no Curve Shape heading";
    EXPECT_EQ(linear, heading + 1) << "the shapes follow their heading";
    ASSERT_NE(actions[linear]->actionGroup(), nullptr);
    EXPECT_TRUE(actions[linear]->actionGroup()->isExclusive());
}

}  // namespace
