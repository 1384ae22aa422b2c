// The view controller, the scope view and the vector view in a window on a private X server:
// wiring in either order, taps replaced, and a display that stops asking for frames once the
// audio stops and the meters have fallen.
#include "OscelotView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <vector>

#include "OscelotAudioUnitViewController.h"
#include "OscelotExtensionAudioUnit.h"
#include "OscelotScene.h"
#include "QelNanoVGView.h"
#include "UnitRenderHost.h"
#include "QtTestApp.h"

namespace {

using namespace ostrel::au;
using ostrel::scope::OscelotAudioUnitViewController;
using ostrel::scope::OscelotExtensionAudioUnit;

QApplication& app() { return ostrel::testing::qtTestApp<QApplication>(); }

std::shared_ptr<OscelotExtensionAudioUnit> makeUnit() {
    AUError error;
    auto unit = OscelotExtensionAudioUnit::create(OscelotExtensionAudioUnit::kComponent, 0, &error);
    EXPECT_NE(unit, nullptr);
    return unit;
}

// A unit of another class.
class OtherUnit : public AUAudioUnit {
public:
    OtherUnit() : AUAudioUnit(AudioComponentDescription{kAudioUnitType_Effect, 1, 2, 0, 0}) {}
};

void expectWiredTo(OscelotAudioUnitViewController& c, OscelotExtensionAudioUnit* unit) {
    auto* v = c.scopeView();
    ASSERT_NE(v, nullptr);
    if (!unit) {
        EXPECT_EQ(v->tap(), nullptr);
        EXPECT_EQ(v->splitParameter(), nullptr);
        EXPECT_EQ(v->gridParameter(), nullptr);
        return;
    }
    EXPECT_EQ(v->tap(), unit->tap());
    ASSERT_NE(v->splitParameter(), nullptr);
    EXPECT_EQ(v->splitParameter()->address(), 0u);
    ASSERT_NE(v->gridParameter(), nullptr);
    EXPECT_EQ(v->gridParameter()->address(), 1u);
}

TEST(OscelotViewController, WiresOnceBothUnitAndViewExistInEitherOrder) {
    app();
    auto unit = makeUnit();
    {
        OscelotAudioUnitViewController c;  // the unit first, as the factory does
        c.load_audio_unit(unit, false);
        EXPECT_EQ(c.scopeView(), nullptr);
        c.view();
        expectWiredTo(c, unit.get());
    }
    {
        OscelotAudioUnitViewController c;  // the view first
        c.view();
        expectWiredTo(c, nullptr);
        c.load_audio_unit(unit, false);
        expectWiredTo(c, unit.get());
        // A unit of another class (or a failed one) leaves an empty, static scope.
        c.load_audio_unit(std::make_shared<OtherUnit>(), false);
        expectWiredTo(c, nullptr);
        c.load_audio_unit(nullptr, false);
        expectWiredTo(c, nullptr);
    }
}

TEST(OscelotViewController, ReservedCornerReachesTheScene) {
    app();
    OscelotAudioUnitViewController c;
    c.setReservedBottomTrailing(44);
    c.view();
    EXPECT_EQ(c.scopeView()->scene()->reservedBottomTrailing, 44);
    c.setReservedBottomTrailing(10);
    EXPECT_EQ(c.scopeView()->scene()->reservedBottomTrailing, 10);
}

TEST(OscelotView, SameTapKeepsTheDisplayAnotherClearsAndRealigns) {
    app();
    auto unit = makeUnit();
    ostrel::scope::OscelotView view;
    auto scene = view.scene();
    scene->layout(*static_cast<QelNanoFrameLoop*>(nullptr),
                  QelNanoFrame{{0, 0, 100, 100}, {0, 0, 100, 100}});
    view.setTap(unit->tap());
    scene->tick();
    ASSERT_TRUE(scene->synced);
    OscTapBin b{};
    b.maxL = b.maxR = 0.5f;
    b.sumSqL = 2;
    b.channels = 2;
    b.synced = 1;
    b.beatsPerBar = 4;
    b.beat = 1;
    scene->consume(b);
    ASSERT_GT(scene->currentEnd, 0);
    view.setTap(unit->tap());
    EXPECT_TRUE(scene->synced);
    EXPECT_GT(scene->currentEnd, 0);
    auto other = makeUnit();
    view.setTap(other->tap());
    EXPECT_FALSE(scene->synced);
    EXPECT_EQ(scene->currentEnd, 0);
}

// Allocates the unit at 48 kHz stereo for rendering through the shared host.
void allocateForRendering(OscelotExtensionAudioUnit& unit) {
    (*unit.inputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2));
    (*unit.outputBusses())[0].setFormat(AUAudioFormat::standard(48000, 2));
    AUError error;
    EXPECT_TRUE(unit.allocateRenderResources(&error));
}

TEST(OscelotView, DrawsWhileAudioArrivesAndStopsAskingForFramesAfter) {
    app();
    auto unit = makeUnit();
    allocateForRendering(*unit);
    // A 1 kHz sine at -40 dB (the meters settle quickly after it stops), in place.
    ostrel::testing::UnitRenderHost host(2, 480);
    host.inputAt = ostrel::testing::UnitRenderHost::InputAt::SampleTime;
    host.signal = [](uint32_t, int64_t frame) {
        return float(0.01 * std::sin(2 * M_PI * 1000 * double(frame) / 48000));
    };
    OscelotAudioUnitViewController c;
    c.load_audio_unit(unit, false);
    QWidget* view = c.view();
    view->resize(480, 270);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    c.viewDidAppear();
    QelNanoVGView* nano = c.scopeView()->nano();
    EXPECT_TRUE(nano->wantsDisplayLink());

    // Half a second of audio in 10 ms blocks, as a host's render thread would deliver it.
    QTimer audio;
    QObject::connect(&audio, &QTimer::timeout, [&] { host.render(*unit, 480, {.inPlace = true}); });
    audio.start(10);
    QTest::qWait(500);
    const long paintsWhileRunning = nano->paintCount();
    EXPECT_GT(paintsWhileRunning, 5);
    EXPECT_GT(c.scopeView()->scene()->currentEnd, 0);

    // The audio stops: once the meters fell below the scale, no more frames are drawn.
    audio.stop();
    QElapsedTimer t;
    t.start();
    long last = nano->paintCount();
    bool settled = false;
    while (t.elapsed() < 6000 && !settled) {
        QTest::qWait(400);
        const long now = nano->paintCount();
        settled = now == last;
        last = now;
    }
    EXPECT_TRUE(settled) << "still drawing after the audio stopped";
    EXPECT_FALSE(nano->needsFrame());

    c.viewWillDisappear();
    EXPECT_FALSE(nano->wantsDisplayLink());
}

}  // namespace
