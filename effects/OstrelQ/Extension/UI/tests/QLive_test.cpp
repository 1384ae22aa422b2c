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

#include "GlOffscreen.h"
#include "HostRender.h"
#include "KMQ.h"
#include "KMQPanel.h"
#include "LiveTestClients.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"
#include "QGraph.h"
#include "QLivePointer.h"
#include "QPanel.h"
#include "ScopedEnv.h"
#include "XWindowGrab.h"

namespace {

using namespace ostrel::audio::testing;
using namespace ostrel::app::panels;
using ostrel::host::testing::Capture;
using ostrel::host::testing::waitFor;
using ostrel::testing::RgbaImage;

constexpr int kWidth = 720, kHeight = 420;  // the controller's preferred size

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Level of `f` Hz in x, dBFS of a sine's peak (Goertzel over the whole buffer).
double goertzelDb(const std::vector<float>& x, double f, double rate) {
    const double w = 2 * M_PI * f / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 20 * std::log10(2 * std::sqrt(power) / double(x.size()) + 1e-30);
}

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
    ToneProcess tone(uniqueName("q-live-tone"), ToneOptions{1, 1000.0, -24.0});
    ASSERT_TRUE(tone.running());
    const size_t rate = ostrel::audio::JackClient::open(uniqueName("q-live-rate"))->sampleRate();
    Capture capture(2, rate / 2);  // half a second

    const ostrel::testing::ScopedEnv level("OSTREL_LOG_LEVEL", "debug");
    const ostrel::testing::ScopedEnv signposts("OSTREL_SIGNPOSTS", "1");
    const std::string client = uniqueName("q-live");
    ostrel::testing::HostProcess host(
        {"run", "OstrelQExtension", "--name", client, "--set", "101=Bell", "--set", "102=1000",
         "--set", "103=0", "--set", "104=1", "--set", "100=On", "--in", tone.name() + ":out_1",
         tone.name() + ":out_1", "--out", capture.name(capture.ports[0]),
         capture.name(capture.ports[1])});
    ASSERT_GT(host.pid(), 0);
    auto err = [&] { return host.err(); };
    auto frames = [&] { return count(err(), "[frame] debug: draw "); };
    ASSERT_TRUE(waitFor([&] { return err().find("first frame:") != std::string::npos; }, 30)) << err();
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
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the band glides there
    capture.armed = true;
    ASSERT_TRUE(waitFor([&] { return capture.full(); }, 10));
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(goertzelDb(capture.data[c], 1000, double(rate)), -24.0 + gainDb, 0.6)
            << "channel " << c;
    EXPECT_TRUE(grabWindow(title)->writePng("q_live_panel_dragged.png"));

    // Steady audio, no input: frames at the idle rate. Silence: none once the displays fell.
    const size_t before = frames();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double steadyFps = double(frames() - before) / 2;
    std::printf("frames per second with a steady tone and no input: %.1f\n", steadyFps);
    EXPECT_GT(steadyFps, 10);
    EXPECT_LE(steadyFps, 31) << "audio alone draws at the idle rate";
    tone.stop(SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const size_t settled = frames();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(frames(), settled) << "still drawing in silence";

    kill(host.pid(), SIGTERM);
    ASSERT_TRUE(host.exited(20)) << err();
    EXPECT_EQ(host.exitCode(), 0) << err();
    EXPECT_NE(err().find("clock stopped (stop)"), std::string::npos) << err();
}

}  // namespace
