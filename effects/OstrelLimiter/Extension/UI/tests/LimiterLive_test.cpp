// ostrel-host run OstrelLimiterExtension as a person uses it: the limiter live on the test JACK
// server with a loud tone at its input, its window on a private X server. A screenshot shows the
// panel with its meters and gain reduction; a mouse drag on the ceiling knob lowers the ceiling,
// and the captured output follows it down.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EffectLiveRun.h"
#include "KMLimiter.h"
#include "KMLimiterPanel.h"
#include "LimiterPanel.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"

namespace {

using namespace ostrel::audio::testing;
using namespace ostrel::app::panels;
using namespace ostrel::effects::testing;
using ostrel::testing::RgbaImage;

constexpr int kWidth = 720, kHeight = 420;  // the controller's preferred size
constexpr float kViewMeterColumn = 44;      // the meter column the view host draws with, points

// The panel's geometry in a 720 x 420 view, from frames of the real panel drawn as the scene
// draws them: where the ceiling card lies (the dock's layout is the kit's business) and the
// body's layout values.
struct Geometry {
    float scale = 1;
    float ceilingX = -1, ceilingY = -1;  // view points
    ui::Rect out, display;               // design units
    Geometry() {
        static float values[32];
        for (uint32_t a = 0; a < 32; ++a)
            if (const KMParamInfo* row = KMLimiterParamInfoForAddress(a))
                values[a] = row->defaultValue;
        ostrel::testing::NvgRecorder rec;
        KMPanel* panel = KMLimiterPanelCreate();
        KMPanelCallbacks cb{};
        cb.value = [](void*, uint32_t a) { return a < 32 ? values[a] : 0.f; };
        cb.meterColumnWidth = kViewMeterColumn;
        cb.title = "Limiter";
        cb.tagline = "True peak limiting and loudness";
        cb.presetName = "";
        cb.pixelRatio = 1;
        for (float& v : cb.viewOptions) v = -1;
        KMPanelInput in{};
        for (int i = 0; i < 3; ++i) {  // the dock settles its plan
            rec.beginFrame(kWidth, kHeight);
            KMLimiterPanelDraw(panel, rec.context(), &in, &cb, nullptr, kWidth, kHeight);
            rec.endFrame();
        }
        const PanelFrame* frame = PanelFrame::from(panel);
        scale = frame->scaleFor(kWidth, kHeight);
        for (const Dock::Placed& p : frame->dock.placed)
            if (p.id == "lim.ceiling" && p.page == frame->dock.selectedTab) {
                ceilingX = p.rect.x + p.rect.w / 2;
                ceilingY = p.rect.y + p.rect.h / 2;
            }
        out = lim::outMeterRect();
        display = lim::displayRect();
        KMLimiterPanelDestroy(panel);
    }
    std::pair<int, int> toView(float x, float y) const {
        return {int(std::lround(x * scale)), int(std::lround(y * scale))};
    }
};

TEST(LimiterLive, ThePanelDrawsAndADragOnTheCeilingLowersTheOutput) {
    OSTREL_REQUIRE_JACK();
    // A tone whose period divides the block (1 kHz at 48 kHz) gives bit-equal peaks in every
    // read, which the meter model takes as no new reading: its bars and history would fall while
    // it plays. 997 Hz is a steady tone whose reads differ.
    EffectLiveRun run("lim-live", ToneOptions{2, 997.0, -6.0});
    ASSERT_TRUE(run.tone.running());
    auto& capture = run.capture;
    run.start("OstrelLimiterExtension", {"--set", "0=12"});
    ASSERT_GT(run.host->pid(), 0);
    auto err = [&] { return run.err(); };
    ASSERT_TRUE(run.firstFrame()) << err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // meters and history rise

    // Limited at the default ceiling of -0.3 dB: 12 dB of gain on a -6 dBFS tone.
    ASSERT_TRUE(run.captureAgain());
    const double before = std::max(peakDb(capture.data[0]), peakDb(capture.data[1]));
    EXPECT_NEAR(before, -0.3, 0.3);

    const std::string title = "Ostrel: OstrelLimiter";
    const Geometry g;
    ASSERT_GE(g.ceilingX, 0) << "the ceiling card is on the dock's first page";
    // The output meter lit in its warm colours halfway down its scale (+3 .. -36 dB). The meters
    // rise over the frames the panel draws, which a loaded machine's software rasterizer makes
    // late: the window is looked at until the meter is lit (10 s at most).
    const auto [mx, my] = g.toView(g.out.x + g.out.w / 4, g.out.y + g.out.h / 2);
    std::optional<RgbaImage> shot;
    const auto lit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        shot = grabWindow(title);
        ASSERT_TRUE(shot) << "no window titled " << title;
        ASSERT_EQ(shot->width, kWidth);
        ASSERT_EQ(shot->height, kHeight);
    } while (shot->at(mx, my).r <= 150 && std::chrono::steady_clock::now() < lit &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(200)), true));
    EXPECT_TRUE(shot->writePng("limiter_live_panel.png"));
    // The red palette: a dark, slightly purple background at the top left.
    const auto corner = shot->at(3, 3);
    EXPECT_LT(corner.r, 90);
    EXPECT_GE(corner.b + 4, corner.g);
    const auto bar = shot->at(mx, my);
    EXPECT_GT(bar.r, 150) << "output meter at " << mx << "," << my;
    EXPECT_GT(bar.r, bar.b + 60);
    // About 6 dB of gain reduction hangs from the display's top edge in the accent.
    const auto [gx, gy] = g.toView(g.display.w - 6, g.display.h * 0.06f);
    const auto gr = shot->at(gx, gy);
    EXPECT_GT(gr.r, gr.g + 50) << "gain reduction at " << gx << "," << gy;

    // Drag the ceiling knob down by 60 points: the ceiling falls, and the output with it.
    const int cx = int(std::lround(g.ceilingX)), cy = int(std::lround(g.ceilingY));
    std::vector<std::pair<int, int>> path;
    for (int i = 0; i <= 12; ++i) path.push_back({cx, cy + 60 * i / 12});
    ASSERT_TRUE(dragInWindow(title, path));
    // Read until the drag has reached the unit, then once more after the limiter has settled.
    auto level = [&] { return std::max(peakDb(capture.data[0]), peakDb(capture.data[1])); };
    ASSERT_TRUE(run.captureUntil([&] { return level() < before - 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the limiter settles
    ASSERT_TRUE(run.captureAgain());
    const double after = level();
    EXPECT_LT(after, before - 3) << "the ceiling came down";
    EXPECT_GT(after, -30.5);
    std::optional<RgbaImage> dragged = grabWindow(title);
    ASSERT_TRUE(dragged);
    EXPECT_TRUE(dragged->writePng("limiter_live_panel_dragged.png"));

    kill(run.host->pid(), SIGTERM);
    ASSERT_TRUE(run.host->exited(20)) << err();
    EXPECT_EQ(run.host->exitCode(), 0) << err();
}

}  // namespace
