// The analyzer's view controller and its vector view in a window on a private X server: binding
// in either order, appearance starting and stopping the frame loop, and a display that draws
// while audio arrives and stops asking for frames once it has stopped and the holds settled.
#include "AudioUnitSpectrumViewController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "AmbritScene.h"
#include "MainQueue.h"
#include "PXCorrelationExtensionAudioUnit.h"
#include "PXCorrelationExtensionFactory.h"
#include "QelNanoVGView.h"
#include "UnitRenderHost.h"
#include "QtTestApp.h"
#include "AUUserPresetStore.h"
#include "TempDir.h"

namespace {

using namespace ostrel::au;
using namespace ostrel::ambrit;

QApplication& app() { return ostrel::testing::qtTestApp<QApplication>(); }

std::shared_ptr<PXCorrelationExtensionAudioUnit> makeUnit() {
    PXCorrelationExtensionFactory factory;
    AUError error;
    return std::static_pointer_cast<PXCorrelationExtensionAudioUnit>(
        factory.createAudioUnit(PXCorrelationExtensionAudioUnit::kComponent, &error));
}

class OtherUnit : public AUAudioUnit {
public:
    OtherUnit() : AUAudioUnit(AudioComponentDescription{kAudioUnitType_Effect, 1, 2, 0, 0}) {}
};

TEST(AudioUnitSpectrumViewController, BindsOnceBothUnitAndViewExistInEitherOrder) {
    app();
    ostrel::platform::ScopedDrainableMainQueue queue;
    auto unit = makeUnit();
    unit->parameterTree()->parameterWithAddress(kParamBanks)->setValue(48);
    {
        AudioUnitSpectrumViewController c;  // the unit first, as the factory hands it over
        c.setAudioUnit(unit);
        queue.drain();
        EXPECT_EQ(c.scene()->audioUnit(), nullptr);  // nothing to show it in yet
        c.view();
        EXPECT_EQ(c.scene()->audioUnit(), unit);
        EXPECT_EQ(c.scene()->params.values[kParamBanks], 48);
        EXPECT_EQ(c.preferredContentSize().width, 720);
        EXPECT_EQ(c.preferredContentSize().height, 420);
    }
    {
        AudioUnitSpectrumViewController c;  // the view first
        c.view();
        EXPECT_EQ(c.scene()->audioUnit(), nullptr);
        c.setAudioUnit(unit);
        EXPECT_EQ(c.scene()->audioUnit(), nullptr);  // through the main queue
        queue.drain();
        EXPECT_EQ(c.scene()->audioUnit(), unit);
        // A unit of another class is not shown; its parameters still reach the mirror.
        auto other = std::make_shared<OtherUnit>();
        c.setAudioUnit(other);
        queue.drain();
        EXPECT_EQ(c.scene()->audioUnit(), nullptr);
        EXPECT_FALSE(c.scene()->tick());
    }
    {
        // A controller that goes before its queued binding leaves nothing behind.
        auto c = std::make_unique<AudioUnitSpectrumViewController>();
        c->view();
        c->setAudioUnit(unit);
        c.reset();
        queue.drain();
    }
}

// Renders in place on the calling thread, as a host's render thread would: a 90 Hz tone in phase
// and a 4.4 kHz tone in opposite phase.
struct Renderer {
    std::shared_ptr<PXCorrelationExtensionAudioUnit> unit;
    ostrel::testing::UnitRenderHost host{2, 512};
    explicit Renderer(std::shared_ptr<PXCorrelationExtensionAudioUnit> u) : unit(std::move(u)) {
        (*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2));
        (*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2));
        AUError error;
        EXPECT_TRUE(unit->allocateRenderResources(&error));
        host.inputAt = ostrel::testing::UnitRenderHost::InputAt::SampleTime;
        host.signal = [](uint32_t channel, int64_t frame) {
            const double t = double(frame) / 48000;
            const float low = float(0.3 * std::sin(2 * M_PI * 90 * t));
            const float high = float(0.3 * std::sin(2 * M_PI * 4400 * t));
            return channel == 0 ? low + high : low - high;
        };
    }
    ~Renderer() { unit->deallocateRenderResources(); }
    void run(uint32_t frames) { host.render(*unit, frames, {.inPlace = true}); }
};

TEST(AudioUnitSpectrumView, DrawsWhileAudioArrivesAndStopsAskingForFramesAfter) {
    app();
    ostrel::platform::ScopedDrainableMainQueue queue;
    auto unit = makeUnit();
    // "Fast (300 ms)": a short integration and one-second holds.
    unit->setCurrentPreset(unit->factoryPresets()[3]);
    // Without the history strip, which scrolls its curve out for ten seconds more.
    unit->parameterTree()->parameterWithAddress(kParamShowHistory)->setValue(0);
    Renderer renderer(unit);
    AudioUnitSpectrumViewController c;
    c.setAudioUnit(unit);
    QWidget* view = c.view();
    view->resize(720, 420);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    c.viewWillAppear();
    c.viewDidAppear();
    QelNanoVGView* nano = c.nanoView();
    ASSERT_NE(nano, nullptr);
    EXPECT_TRUE(nano->wantsDisplayLink());

    // Audio in 10 ms blocks, analysed by the worker thread as it comes, until the display has
    // settled on its picture (a loaded machine takes longer; the picture is the same).
    QTimer audio;
    QObject::connect(&audio, &QTimer::timeout, [&] { renderer.run(480); });
    audio.start(10);
    AmbritScene& scene = *c.scene();
    QElapsedTimer running;
    running.start();
    auto pictured = [&] {
        return scene.model.settled && scene.model.bands[3].corr > 0.9f &&
               scene.model.bands[12].corr < -0.9f;
    };
    while (!pictured() && running.elapsed() < 10000) QTest::qWait(50);
    QTest::qWait(300);
    queue.drain();
    ASSERT_TRUE(pictured());
    EXPECT_EQ(scene.model.count, 16);
    EXPECT_GT(nano->paintCount(), 5);

    // The audio stops: once the data went stale and the holds and meters settled, no frame.
    audio.stop();
    QElapsedTimer t;
    t.start();
    long last = nano->paintCount();
    bool settled = false;
    while (t.elapsed() < 15000 && !settled) {
        QTest::qWait(500);
        const long now = nano->paintCount();
        settled = now == last;
        last = now;
    }
    EXPECT_TRUE(settled) << "still drawing after the audio stopped";
    EXPECT_FALSE(nano->needsFrame());

    c.viewDidDisappear();
    EXPECT_FALSE(nano->wantsDisplayLink());
}

// The five native buttons over the pills: where the scene placed them, their menus as Qt actions,
// a choice reaching the unit, hidden while the options panel is open, and the save dialog.
TEST(AudioUnitSpectrumView, PillButtonsOpenTheirMenus) {
    app();
    ostrel::platform::ScopedDrainableMainQueue queue;
    ostrel::testing::TempDir dir{"ambrit-view"};
    auto unit = makeUnit();
    unit->userPresetStore().setFolder((dir / "presets").string());
    AudioUnitSpectrumViewController c;
    c.setAudioUnit(unit);
    QWidget* view = c.view();
    view->resize(800, 420);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    c.viewWillAppear();
    queue.drain();
    QTest::qWait(100);
    AmbritScene& scene = *c.scene();

    const char* names[5] = {"Preset", "View", "Bands", "Integration time", "More"};
    for (size_t i = 0; i < 5; ++i) {
        QToolButton* b = c.pillButton(i);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->accessibleName().toStdString(), names[i]);
        EXPECT_TRUE(b->isVisible()) << i;
        const QelRect& r = scene.g.pills[i];
        EXPECT_NEAR(b->geometry().center().x(), r.midX(), 1.5) << i;
        ASSERT_NE(b->menu(), nullptr) << i;
    }
    QMenu* viewMenu = c.pillButton(1)->menu();
    ASSERT_EQ(viewMenu->actions().size(), 4);
    EXPECT_TRUE(viewMenu->actions()[0]->isChecked());
    viewMenu->actions()[1]->trigger();  // Width
    queue.drain();
    EXPECT_EQ(unit->parameterTree()->parameterWithAddress(kParamView)->value(), 1);
    QTest::qWait(50);
    EXPECT_TRUE(c.pillButton(1)->menu()->actions()[1]->isChecked());

    QAction* clearReference = nullptr;
    for (QAction* a : c.pillButton(4)->menu()->actions())
        if (a->text() == "Clear Reference") clearReference = a;
    ASSERT_NE(clearReference, nullptr);
    EXPECT_FALSE(clearReference->isEnabled());

    scene.setPanelOpen(true);
    for (size_t i = 0; i < 5; ++i) EXPECT_FALSE(c.pillButton(i)->isVisible()) << i;
    scene.setPanelOpen(false);
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(c.pillButton(i)->isVisible()) << i;

    // "Save as New Preset…": the dialog over the view; "Save" stores a trimmed name.
    QAction* save = nullptr;
    for (QAction* a : c.pillButton(0)->menu()->actions())
        if (a->text().startsWith("Save as New Preset")) save = a;
    ASSERT_NE(save, nullptr);
    save->trigger();
    auto* dialog = view->findChild<QInputDialog*>("AmbritSavePreset");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Save Preset");
    EXPECT_EQ(dialog->findChild<QLineEdit*>()->placeholderText().toStdString(), "Name");
    dialog->setTextValue("  Night mix ");
    dialog->accept();
    queue.drain();
    ASSERT_EQ(unit->userPresets().size(), 1u);
    EXPECT_EQ(unit->userPresets()[0]->name, "Night mix");
    EXPECT_EQ(unit->userPresets()[0]->number, -1);
    EXPECT_EQ(unit->currentPreset()->name, "Night mix");
    c.viewDidDisappear();
}

}  // namespace
