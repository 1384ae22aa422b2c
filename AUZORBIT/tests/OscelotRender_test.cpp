// One rendered frame: a 1 kHz sine through the Audio Unit under a 120 BPM MIDI clock, read by the
// scene at 60 frames a second and drawn with nanovg's GL back end; written as a PNG and probed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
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

// A 1 kHz sine at -6 dB through the unit under a 120 BPM MIDI clock for 3.5 s, read by the
// scene at 60 ticks a second: the clock locks, then the sweep runs past one 2-second bar into the
// next, so the current and the previous sweep are both drawn. Swelling: the sine's level follows
// the positive half of a 0.75 Hz sine, silent in between.
struct ScopeUnderClock {
    ostrel::platform::ManualHostClock clock;
    std::shared_ptr<OscelotExtensionAudioUnit> unit;
    OscelotScene scene;

    void run(const QelNanoFrame& frame, bool swelling = false) {
        clock.install();
        AUError error;
        unit = OscelotExtensionAudioUnit::create(OscelotExtensionAudioUnit::kComponent, 0, &error);
        ASSERT_NE(unit, nullptr);
        (*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(kRate, 2));
        (*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(kRate, 2));
        ASSERT_TRUE(unit->allocateRenderResources(&error));
        auto render = unit->renderBlock();
        scene.layout(*static_cast<QelNanoFrameLoop*>(nullptr), frame);
        scene.setTap(unit->tap());
        scene.tick();  // aligns with the tap

        ostrel::testing::UnitRenderHost host(2, kBlock);
        host.inputAt = ostrel::testing::UnitRenderHost::InputAt::SampleTime;
        host.signal = [swelling](uint32_t, int64_t at) {
            const double t = double(at) / kRate;
            const double level = swelling ? std::max(0.0, std::sin(2 * M_PI * 0.75 * t)) : 1;
            return float(0.5 * level * std::sin(2 * M_PI * 1000 * t));
        };
        // MIDI clock: Start, then a clock every 1/48 s, each in the block that holds it.
        long nextClock = 0;
        const double clockFrames = kRate / 48;
        for (int k = 0; k < 210; ++k) {
            if (k == 0) host.events.midi(0, {0xFA});
            for (; nextClock * clockFrames < host.sampleTime + kBlock; ++nextClock)
                host.events.midi(0, {0xF8});
            ASSERT_EQ(host.render(render, kBlock, {.hostTime = clock.now(), .inPlace = true}),
                      noErr);
            clock.advanceSeconds(kBlock / kRate);
            scene.tick();
        }
        ASSERT_TRUE(scene.hostTimed);
        ASSERT_EQ(scene.windowBeats, 4);
        ASSERT_TRUE(scene.hasPrevious);
    }
};

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

TEST(OscelotRender, SineUnderMidiClock) {
    constexpr int W = 480, H = 270;
    ostrel::testing::GlOffscreen gl(W, H);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ScopeUnderClock s;
    const QelNanoFrame frame = scope_test::frameOf(W, H);
    s.run(frame);
    if (HasFatalFailure()) return;
    OscelotScene& scene = s.scene;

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

// The live panel's size, both panes and one pane: written as PNGs, and what a frame costs the
// software rasteriser printed (CPU of the whole process, its rasteriser threads included).
TEST(OscelotRender, PanelSizeFramesSingleAndSplit) {
    constexpr int W = 720, H = 420;
    ostrel::testing::GlOffscreen gl(W, H);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ScopeUnderClock s;
    s.run(scope_test::frameOf(W, H), true);
    if (HasFatalFailure()) return;
    for (const bool split : {false, true}) {
        s.scene.split = split;
        QelNanoUI ui;
        auto frame = [&] {
            gl.beginFrame();
            s.scene.draw(gl.context(), ui, scope_test::frameOf(W, H));
            gl.endFrame();
        };
        frame();
        const auto image = gl.read();
        ASSERT_TRUE(image.writePng(split ? "oscelot_scope_720x420_split.png"
                                         : "oscelot_scope_720x420.png"));
        const double t0 = processCpuSeconds();
        constexpr int kFrames = 20;
        for (int k = 0; k < kFrames; ++k) frame();
        (void)gl.read();  // waits for the rasteriser
        std::printf("%s: %.1f ms CPU per frame\n", split ? "split" : "single",
                    (processCpuSeconds() - t0) * 1000 / kFrames);
        // The sweep's RMS body on the centre line of the (upper) pane, at the loudest column.
        const int cy = split ? int(std::floor((H - 2) * 0.5)) / 2 : H / 2;
        const auto& rms = s.scene.current.rms;
        const int loudest =
            int(std::max_element(rms.begin(), rms.begin() + s.scene.currentEnd) - rms.begin());
        const auto c = image.at(loudest, cy);
        EXPECT_GT(c.r, 200) << split;
        EXPECT_GT(c.g, 180) << split;
        EXPECT_LT(c.b, 110) << split;
    }
}

}  // namespace
