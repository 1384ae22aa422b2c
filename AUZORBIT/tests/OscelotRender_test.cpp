// One rendered frame: a 1 kHz sine through the Audio Unit under a 120 BPM MIDI clock, read by the
// scene at 60 frames a second and drawn with nanovg's GL back end; written as a PNG and probed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GlOffscreen.h"
#include "HostTime.h"
#include "OscelotExtensionAudioUnit.h"
#include "QelNanoFrameLoop.h"
#include "ScopeTestSupport.h"
#include "UnitRenderHost.h"

namespace {

using namespace ostrel::au;
using ostrel::scope::OscelotExtensionAudioUnit;

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 800;  // one display frame at 60 Hz

TEST(OscelotRender, SineUnderMidiClock) {
    constexpr int W = 480, H = 270;
    ostrel::testing::GlOffscreen gl(W, H);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ostrel::platform::ManualHostClock clock;
    clock.install();

    AUError error;
    auto unit = OscelotExtensionAudioUnit::create(OscelotExtensionAudioUnit::kComponent, 0, &error);
    ASSERT_NE(unit, nullptr);
    (*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(kRate, 2));
    (*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(kRate, 2));
    ASSERT_TRUE(unit->allocateRenderResources(&error));
    auto render = unit->renderBlock();

    OscelotScene scene;
    const QelNanoFrame frame = scope_test::frameOf(W, H);
    scene.layout(*static_cast<QelNanoFrameLoop*>(nullptr), frame);
    scene.setTap(unit->tap());
    scene.tick();  // aligns with the tap

    // A 1 kHz sine at -6 dB, in place, each block stamped with the manual clock's time.
    ostrel::testing::UnitRenderHost host(2, kBlock);
    host.inputAt = ostrel::testing::UnitRenderHost::InputAt::SampleTime;
    host.signal = [](uint32_t, int64_t at) {
        return float(0.5 * std::sin(2 * M_PI * 1000 * double(at) / kRate));
    };
    // MIDI clock at 120 BPM: Start, then a clock every 1/48 s, each in the block that holds it.
    long nextClock = 0;
    const double clockFrames = kRate / 48;
    // 3.5 s: the clock locks, then the sweep runs past one 2-second bar into the next.
    for (int k = 0; k < 210; ++k) {
        if (k == 0) host.events.midi(0, {0xFA});
        for (; nextClock * clockFrames < host.sampleTime + kBlock; ++nextClock) host.events.midi(0, {0xF8});
        ASSERT_EQ(host.render(render, kBlock, {.hostTime = clock.now(), .inPlace = true}), noErr);
        clock.advanceSeconds(kBlock / kRate);
        scene.tick();
    }
    ASSERT_TRUE(scene.hostTimed);
    ASSERT_EQ(scene.windowBeats, 4);
    ASSERT_TRUE(scene.hasPrevious);

    QelNanoUI ui;
    gl.beginFrame();
    scene.draw(gl.context(), ui, frame);
    gl.endFrame();
    const auto image = gl.read();
    ASSERT_TRUE(image.writePng("oscelot_scope.png"));

    // The centre line lies inside the sweep's RMS body: yellow (1, 0.9, 0) over the pane.
    const int cy = H / 2;
    const int x = scene.currentEnd / 2;
    const auto c = image.at(x, cy);
    EXPECT_GT(c.r, 200);
    EXPECT_GT(c.g, 180);
    EXPECT_LT(c.b, 110);
    // A 1 kHz sine at −6 dB peak reaches 0.88 of the half height: the pane edge stays clear.
    const auto edge = image.at(x, 3);
    EXPECT_LT(edge.r, 90);
    // Bar lines at both pane edges, lighter than the background beside them; a beat line at a
    // quarter of the width. Probed above the waveform and the meters.
    for (int bx : {0, W - 1}) {
        const auto line = image.at(bx, 20), beside = image.at(bx == 0 ? 4 : W - 5, 20);
        EXPECT_GT(line.r + line.g + line.b, beside.r + beside.g + beside.b + 30) << bx;
    }
    const auto beat = image.at(W / 4, 20), nearBeat = image.at(W / 4 + 4, 20);
    EXPECT_GT(beat.r + beat.g + beat.b, nearBeat.r + nearBeat.g + nearBeat.b + 10);
}

}  // namespace
