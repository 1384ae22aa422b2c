// ostrel-host run OstrelQExtension as a person uses it: the equalizer live on the test JACK
// server with a 1 kHz tone at its input, its window on a private X server. A screenshot shows the
// panel; a drag of band 1's point with the mouse raises the band's gain, and the captured output
// at 1 kHz follows; with silence at the input the view stops drawing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EffectLiveRun.h"
#include "KMQ.h"
#include "KMQPanel.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"
#include "QGraph.h"
#include "QPanel.h"

namespace {

using namespace ostrel::audio::testing;
using namespace ostrel::app::panels;
using namespace ostrel::effects::testing;
using ostrel::host::testing::waitFor;
using ostrel::testing::RgbaImage;

constexpr int kWidth = 720, kHeight = 420;  // the controller's preferred size

// The panel's geometry in a 720 x 420 view, from a frame of the real panel with band 1 set as
// the host is told to set it (the dock's height is the kit's business).
struct Geometry {
    float scale = 1;
    q::Layout layout;
    q::BandState band;
    Geometry() {
        static float values[200];
        for (uint32_t a = 0; a < 200; ++a)
            if (const KMParamInfo* row = KMQParamInfoForAddress(a)) values[a] = row->defaultValue;
        values[100] = 1;
        values[101] = 0;
        values[102] = 1000;
        values[103] = 0;
        values[104] = 1;
        ostrel::testing::NvgRecorder rec;
        KMPanel* panel = KMQPanelCreate();
        KMPanelCallbacks cb{};
        cb.value = [](void*, uint32_t a) { return a < 200 ? values[a] : 0.f; };
        cb.sampleRate = 48000;
        cb.meterColumnWidth = 44;
        for (float& v : cb.viewOptions) v = -1;
        KMPanelInput in{};
        for (int i = 0; i < 3; ++i) {  // the dock settles its plan
            rec.beginFrame(kWidth, kHeight);
            KMQPanelDraw(panel, rec.context(), &in, &cb, nullptr, kWidth, kHeight);
            rec.endFrame();
        }
        auto* frame = PanelFrame::from(panel);
        scale = frame->scaleFor(kWidth, kHeight);
        layout.width = kWidth / scale;
        layout.bottom = q::kGraphTop + kHeight / scale;
        layout.dockHeight = frame->dock.height / scale;
        layout.meterWidth = q::meterAreaWidth(scale);
        layout.floorDb = -90;
        KMQPanelDestroy(panel);
        band.on = true;
        band.freq = 1000;
        band.q = 1;
    }
    // View points of a design point of the body.
    std::pair<int, int> toView(float x, float y) const {
        return {int(std::lround(x * scale)), int(std::lround((y - q::kGraphTop) * scale))};
    }
};

TEST(QLive, ThePanelDrawsAndADragOnABandIsHeard) {
    OSTREL_REQUIRE_JACK();
    EffectLiveRun run("q-live", ToneOptions{1, 1000.0, -24.0});
    ASSERT_TRUE(run.tone.running());
    const size_t rate = run.rate;
    auto& capture = run.capture;
    run.start("OstrelQExtension",
              {"--set", "101=Bell", "--set", "102=1000", "--set", "103=0", "--set", "104=1",
               "--set", "100=On"},
              true);
    ASSERT_GT(run.host->pid(), 0);
    auto err = [&] { return run.err(); };
    ASSERT_TRUE(run.firstFrame()) << err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // spectrum and meters rise

    const std::string title = "Ostrel: OstrelQ";
    const Geometry g;
    float px = 0, py = 0;
    q::pointForBand(g.layout, g.band, double(rate), px, py);
    const auto point = g.toView(px, py);

    std::optional<RgbaImage> shot = grabWindow(title);
    ASSERT_TRUE(shot) << "no window titled " << title;
    EXPECT_TRUE(shot->writePng("q_live_panel.png"));
    ASSERT_EQ(shot->width, kWidth);
    ASSERT_EQ(shot->height, kHeight);
    // The greyBrown panel: a warm dark background at the top left, the band's point lit.
    const auto corner = shot->at(3, 3);
    EXPECT_LT(corner.r, 120);
    EXPECT_GE(corner.r + 2, corner.g);
    EXPECT_GE(corner.g + 2, corner.b);
    int brightest = 0;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
            const auto p = shot->at(point.first + dx, point.second + dy);
            brightest = std::max(brightest, p.r + p.g + p.b);
        }
    EXPECT_GT(brightest, 330) << "band 1's point at " << point.first << "," << point.second;

    // Drag the point straight up by 50 points: the band's gain follows the pointer.
    const int up = 50;
    std::vector<std::pair<int, int>> path;
    for (int i = 0; i <= 10; ++i) path.push_back({point.first, point.second - up * i / 10});
    ASSERT_TRUE(dragInWindow(title, path));
    const double gainDb = g.layout.dbForY(py - float(up) / g.scale);
    ASSERT_GT(gainDb, 2);
    // Read until the drag has reached the unit, then once more after the band has glided there.
    ASSERT_TRUE(run.captureUntil(
        [&] { return goertzelDb(capture.data[0], 1000, double(rate)) >= -24.0 + gainDb - 0.6; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the band glides there
    ASSERT_TRUE(run.captureAgain());
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(goertzelDb(capture.data[c], 1000, double(rate)), -24.0 + gainDb, 0.6)
            << "channel " << c;
    EXPECT_TRUE(grabWindow(title)->writePng("q_live_panel_dragged.png"));

    // Steady audio, no input: the panel keeps drawing, at the Frame Rate option's rate at most
    // (how near it comes is the software rasterizer's speed on this machine, not the panel's
    // rule, so the floor only says that frames keep coming). Silence: none once the displays
    // fell (the slowest analyser has 5 s to fall).
    const size_t before = run.frames();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double steadyFps = double(run.frames() - before) / 2;
    std::printf("frames per second with a steady tone and no input: %.1f\n", steadyFps);
    EXPECT_GE(steadyFps, 2) << "audio alone stopped drawing";
    EXPECT_LE(steadyFps, 121) << "audio alone draws at the option's rate at most";
    run.tone.stop(SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(7));
    const size_t settled = run.frames();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(run.frames(), settled) << "still drawing in silence";

    kill(run.host->pid(), SIGTERM);
    ASSERT_TRUE(run.host->exited(20)) << err();
    EXPECT_EQ(run.host->exitCode(), 0) << err();
    EXPECT_NE(err().find("clock stopped (stop)"), std::string::npos) << err();
}

}  // namespace
