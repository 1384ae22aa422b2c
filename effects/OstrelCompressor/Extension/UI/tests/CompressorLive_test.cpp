// ostrel-host run OstrelCompressorExtension as a person uses it: the compressor live on the test
// JACK server with a 1 kHz tone at its input, its window on a private X server. A screenshot
// shows the panel (the curve, the knee handle, the meters); a drag of the knee handle to the left
// with the mouse lowers the threshold, and the captured output falls with it; with silence at the
// input the view stops drawing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CompressorDisplay.h"
#include "EffectLiveRun.h"
#include "KMCompressor.h"
#include "KMCompressorPanel.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"

namespace {

using namespace ostrel::audio::testing;
using namespace ostrel::app::panels;
using namespace ostrel::effects::testing;
using ostrel::testing::RgbaImage;

constexpr int kWidth = 720, kHeight = 420;  // the controller's preferred size
constexpr float kToneDb = -12, kStartThreshold = -20, kRatio = 20;

// The values the host is told to set, over the row defaults.
comp::Values startValues() {
    comp::Values v;
    for (uint32_t a = 0; a < 18; ++a)
        if (const KMParamInfo* row = KMCompressorParamInfoForAddress(a)) v.v[a] = row->defaultValue;
    v.v[KMCompressorParamThreshold] = kStartThreshold;
    v.v[KMCompressorParamRatio] = kRatio;
    v.v[KMCompressorParamKnee] = 0;
    v.v[KMCompressorParamAttack] = 1;
    v.v[KMCompressorParamStyle] = 2;  // Punch: a peak detector, so a sine's peak meets the curve
    return v;
}

// The panel's geometry in a 720 x 420 view, from frames of the real panel with those values (the
// dock's height is the kit's business): leaves the display's globals as the live panel has them.
struct Geometry {
    float scale = 1;
    Geometry() {
        static comp::Values values = startValues();
        ostrel::testing::NvgRecorder rec;
        KMPanel* panel = KMCompressorPanelCreate();
        KMPanelCallbacks cb{};
        cb.value = [](void*, uint32_t a) { return values[a]; };
        cb.meterColumnWidth = 44;
        cb.title = "Compressor";
        cb.tagline = "Dynamics with the knee in your hand";
        for (float& v : cb.viewOptions) v = -1;
        KMPanelInput in{};
        for (int i = 0; i < 3; ++i) {  // the dock settles its plan
            rec.beginFrame(kWidth, kHeight);
            KMCompressorPanelDraw(panel, rec.context(), &in, &cb, nullptr, kWidth, kHeight);
            rec.endFrame();
        }
        scale = PanelFrame::from(panel)->scaleFor(kWidth, kHeight);
        KMCompressorPanelDestroy(panel);
    }
    std::pair<int, int> toView(float x, float y) const {
        return {int(std::lround(x * scale)), int(std::lround(y * scale))};
    }
};

TEST(CompressorLive, ThePanelDrawsAndDraggingTheKneeHandleLowersTheThreshold) {
    OSTREL_REQUIRE_JACK();
    EffectLiveRun run("comp-live", ToneOptions{1, 1000.0, kToneDb});
    ASSERT_TRUE(run.tone.running());
    auto& capture = run.capture;
    run.start("OstrelCompressorExtension",
              {"--set", "0=-20", "--set", "1=20", "--set", "4=0", "--set", "2=1", "--set", "12=2"},
              true);
    ASSERT_GT(run.host->pid(), 0);
    auto err = [&] { return run.err(); };
    ASSERT_TRUE(run.firstFrame()) << err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // history and meters rise

    // Before: 8 dB over the threshold at 20:1, the output sits just above -20 dB.
    ASSERT_TRUE(run.captureAgain());
    const double before = peakDb(capture.data[0], capture.data[0].size() / 2);
    EXPECT_NEAR(before, kStartThreshold + (kToneDb - kStartThreshold) / kRatio, 1.5);

    const std::string title = "Ostrel: OstrelCompressor";
    const Geometry g;
    const comp::Values values = startValues();
    const ui::Rect h = comp::kneeHandleRect(values);
    const auto handle = g.toView(h.x + h.w / 2, h.y + h.h / 2);

    std::optional<RgbaImage> shot = grabWindow(title);
    ASSERT_TRUE(shot) << "no window titled " << title;
    EXPECT_TRUE(shot->writePng("compressor_live_panel.png"));
    ASSERT_EQ(shot->width, kWidth);
    ASSERT_EQ(shot->height, kHeight);
    // The ostrel palette: a dark blue background at the top left.
    const auto corner = shot->at(3, 3);
    EXPECT_LT(corner.r + corner.g + corner.b, 200);
    EXPECT_GT(corner.b, corner.r);
    // The curve's white line at -50 dB in (on the unity line, below the threshold).
    float cx, cy;
    comp::curvePoint(values, -50, cx, cy);
    const auto curve = g.toView(cx, cy);
    int white = 0;
    for (int dy = -3; dy <= 3; ++dy) {
        const auto p = shot->at(curve.first, curve.second + dy);
        white = std::max(white, int(std::min({p.r, p.g, p.b})));
    }
    EXPECT_GT(white, 190) << "curve line at " << curve.first << "," << curve.second;
    // The knee handle's accent border, warm (212, 178, 118).
    int warm = 0;
    const int left = int(std::lround(h.x * g.scale));
    for (int dx = -2; dx <= 2; ++dx) {
        const auto p = shot->at(left + dx, handle.second);
        warm = std::max(warm, p.r - p.b);
    }
    EXPECT_GT(warm, 50) << "knee handle at " << handle.first << "," << handle.second;

    // Drag the handle left by a third of the display: the threshold falls by 20 dB to -40 dB.
    const int dx = int(std::lround(comp::displayWidth() / 3 * g.scale));
    std::vector<std::pair<int, int>> path;
    for (int i = 0; i <= 10; ++i) path.push_back({handle.first - dx * i / 10, handle.second});
    ASSERT_TRUE(dragInWindow(title, path));
    const double threshold = kStartThreshold - double(dx) / g.scale / comp::displayWidth() * 60;
    ASSERT_LT(threshold, -35);
    // Read until the drag has reached the unit, then once more after the compressor has settled.
    ASSERT_TRUE(run.captureUntil(
        [&] { return peakDb(capture.data[0], capture.data[0].size() / 2) <= before - 15; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(run.captureAgain());
    const double after = peakDb(capture.data[0], capture.data[0].size() / 2);
    EXPECT_NEAR(after, threshold + (kToneDb - threshold) / kRatio, 1.5)
        << "threshold " << threshold << " dB";
    EXPECT_LT(after, before - 15);
    EXPECT_TRUE(grabWindow(title)->writePng("compressor_live_panel_dragged.png"));

    // Silence at the input: the view stops drawing once the meters and the history fell.
    run.tone.stop(SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const size_t settled = run.frames();
    EXPECT_GT(settled, 30u) << "frames are logged";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(run.frames(), settled) << "still drawing in silence";

    kill(run.host->pid(), SIGTERM);
    ASSERT_TRUE(run.host->exited(20)) << err();
    EXPECT_EQ(run.host->exitCode(), 0) << err();
}

}  // namespace
