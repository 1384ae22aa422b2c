// The test panel drawn headless through nanovg's GL back end (Mesa EGL) into a PNG in the build
// tree, and checked by pixel probes: background, dock surface (plain or glass), a knob's value
// arc, the meter column's zones, the beat grid's lines. Built once per variant of the kit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "GlOffscreen.h"
#include "HostTime.h"
#include "KMTestPanel.h"
#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "PanelFrame.h"

using namespace ostrel::app::panels;
using ostrel::testing::RgbaImage;

namespace {

#if OSTREL_KIT_GLASS
constexpr bool kGlass = true;
const char* const kPng = "kit_test_panel_glass.png";
#else
constexpr bool kGlass = false;
const char* const kPng = "kit_test_panel_plain.png";
#endif

int luma(const RgbaImage::Pixel& p) { return (p.r * 3 + p.g * 6 + p.b) / 10; }

struct RenderFixture : ::testing::Test {
    static constexpr int W = 900, H = 560;
    ostrel::testing::GlOffscreen gl{W, H};
    ostrel::platform::ManualHostClock clock{100'000'000'000ull};
    kit_test::FakeHost host;
    KMPanelCallbacks cb = host.callbacks();
    KMPanelMeter meter{};
    QelBeatShared beat;
    KMPanel* panel = nullptr;
    kit_test::DesignStateScope design;
    kit_test::PaletteScope palette{ostreltheme::currentPalette};

    void SetUp() override {
        if (!gl.ok()) GTEST_SKIP() << gl.error();
        ASSERT_GE(kit_test::loadFonts(gl.context()), 0);
        clock.install();
        panel = KMTestPanelCreate();
        host.values = {{KMTestParamGain, 6}, {KMTestParamMix, 40}, {KMTestParamTruePeak, 1},
                       {KMTestParamMode, 1}, {KMTestParamRelease, 200}};
        cb.title = "OSTREL KIT";
        cb.tagline = "the panel kit's test panel";
        cb.presetName = "Init";
        cb.pixelRatio = 1;
        cb.beat = &beat;
        meter.valid = 1;
        meter.outPeak[0] = meter.outPeak[1] = 0.5f;  // -6 dB
        meter.outRms[0] = meter.outRms[1] = 0.25f;   // -12 dB
        meter.hasMidSide = 1;
        meter.outMidSidePeak[0] = 0.4f;
        meter.outMidSideRms[0] = 0.3f;
        meter.outMidSidePeak[1] = 0.15f;
        meter.outMidSideRms[1] = 0.1f;  // -20 dB
    }
    void TearDown() override { KMTestPanelDestroy(panel); }

    // Three seconds of frames at 100 a second under a playing host at 120 BPM, drawn into the
    // recording back end; the history fills one column a frame.
    void play() {
        ostrel::testing::NvgRecorder rec;
        rec.loadTestFont();
        const KMPanelInput in = kit_test::hover(-10, -10);
        for (int frame = 0; frame < 300; ++frame) {
            clock.advanceSeconds(0.01);
            const double now = ostrel::platform::hostTicksToSeconds(clock.now());
            kit_test::publish(beat.host, 1, true, 120, 0.3 + 0.5 * frame * 0.01, now);
            rec.clear();
            rec.beginFrame(W, H);
            KMTestPanelDraw(panel, rec.context(), &in, &cb, &meter, W, H);
            rec.endFrame();
        }
    }
    RgbaImage render() {
        const KMPanelInput in = kit_test::hover(-10, -10);
        gl.beginFrame(0, 0, 0, 1);
        KMTestPanelDraw(panel, gl.context(), &in, &cb, &meter, W, H);
        gl.endFrame();
        return gl.read();
    }
};

TEST_F(RenderFixture, DockMetersAndBeatGrid) {
    play();
    const RgbaImage image = render();
    ASSERT_TRUE(image.writePng(kPng));
    const PanelFrame& frame = *PanelFrame::from(panel);
    const Dock& dock = frame.dock;
    const KMTestPanelLayout layout = KMTestPanelLastLayout(panel);

    // The background: the palette's top colour at the top.
    const auto bg = image.at(W - 3, 3);
    EXPECT_NEAR(bg.r, 24, 3);
    EXPECT_NEAR(bg.g, 33, 3);
    EXPECT_NEAR(bg.b, 56, 3);

    // The dock's surface: the panel colour at 0.78 over the background gradient.
    const int sy = int(dock.area.y + dock.area.h / 2), sx = int(dock.area.x) + 5;
    const float t = float(sy) / H;
    const float bgR = 24 + (8 - 24) * t, bgB = 56 + (22 - 56) * t;
    const auto surface = image.at(sx, sy);
    EXPECT_NEAR(surface.r, 0.22f * bgR + 0.78f * 4, 4);
    EXPECT_NEAR(surface.b, 0.22f * bgB + 0.78f * 14, 4);

    // Its outline down the left side: a hairline of white at 0.11; the glass sheen brightens it
    // over the top 40 points (0.18 fading to 0.11).
    const int ex = int(dock.area.x);
    const auto edgeLift = [&](int y) { return luma(image.at(ex, y)) - luma(image.at(ex + 3, y)); };
    const int upper = edgeLift(int(dock.area.y) + 20), lower = edgeLift(int(dock.area.y) + 70);
    EXPECT_GT(lower, 15);
    if (kGlass)
        EXPECT_GE(upper - lower, 4) << upper << " " << lower;
    else
        EXPECT_LE(std::abs(upper - lower), 2) << upper << " " << lower;

    // The GAIN knob at +6 dB (three quarters): its value arc in the accent colour at 180 degrees.
    const Dock::Placed* gain = nullptr;
    for (const auto& p : dock.placed)
        if (p.id == "test.gain") gain = &p;
    ASSERT_NE(gain, nullptr);
    const float u = dock.unit;
    const float controlsAt = dock.cardHeight() - 94;  // room for the TIMING page's heading
    const auto arc = image.at(int(std::lround(gain->rect.x + (40 - 23) * u)),
                              int(std::lround(gain->rect.y + (controlsAt + 29) * u)));
    EXPECT_GT(arc.r, 150);
    EXPECT_GT(arc.g, 120);
    EXPECT_LT(arc.b, 150);
    EXPECT_GT(arc.r, arc.b + 50);

    // Meters: left at -12 dB RMS in the orange zone, the side bar at -20 dB in blue.
    ASSERT_EQ(layout.meterCount, 4);
    const float scale = frame.scaleFor(W, H);
    const float bar = (layout.meterW - 3 * scale) / 4;  // bars one design unit apart
    const int my = int(layout.meterY + layout.meterH - 6);
    const auto left = image.at(int(layout.meterX + bar - 2), my);
    EXPECT_GT(left.r, 200);
    EXPECT_GT(left.g, 90);
    EXPECT_LT(left.g, 170);
    EXPECT_LT(left.b, 60);
    const auto side = image.at(int(layout.meterX + 3 * (bar + scale) + bar - 2), my);
    EXPECT_GT(side.b, 200);
    EXPECT_LT(side.r, 100);

    // The beat grid across the middle of the history: one bar line (0.3 .. 1.8 bars shown) well
    // above the display's own colour, and dimmer beat lines.
    const int hy = int(layout.historyY + layout.historyH / 2);
    std::vector<int> row;
    for (int x = int(layout.historyX) + 2; x < int(layout.historyX + layout.historyW) - 2; ++x)
        row.push_back(luma(image.at(x, hy)));
    std::vector<int> sorted = row;
    std::sort(sorted.begin(), sorted.end());
    const int base = sorted[sorted.size() / 2];
    // Lines 1.6 units wide cover at least one pixel whole: a bar line lifts it by 0.4 of the way
    // to white, a beat line by 0.16, a subdivision by 0.07.
    const auto level = [&](int v) { return v > base + 65 ? 2 : (v > base + 25 ? 1 : 0); };
    int bars = 0, beats = 0;
    for (size_t i = 1; i < row.size(); ++i) {
        const int here = level(row[i]), before = level(row[i - 1]);
        bars += here == 2 && before != 2;
        beats += here == 1 && before == 0;
    }
    EXPECT_EQ(bars, 1);
    EXPECT_GE(beats, 3);
}

TEST_F(RenderFixture, TheSecondPageWithItsSectionHeading) {
    play();
    // A tap on the TIMING tab, then the page strip's slide.
    Dock& dock = PanelFrame::from(panel)->dock;
    ASSERT_EQ(dock.tabRects.size(), 2u);
    const float tx = dock.tabRects[1].x + dock.tabRects[1].w / 2, ty = dock.tabRects[1].y + 11;
    ostrel::testing::NvgRecorder rec;
    rec.loadTestFont();
    for (const KMPanelInput& in : {kit_test::press(tx, ty), kit_test::release(tx, ty)}) {
        rec.beginFrame(W, H);
        KMTestPanelDraw(panel, rec.context(), &in, &cb, &meter, W, H);
        rec.endFrame();
    }
    for (int i = 0; i < 40; ++i) {
        const KMPanelInput in = kit_test::hover(-10, -10);
        rec.clear();
        rec.beginFrame(W, H);
        KMTestPanelDraw(panel, rec.context(), &in, &cb, &meter, W, H);
        rec.endFrame();
    }
    ASSERT_EQ(dock.selectedTab, 1);
    const RgbaImage image = render();
    ASSERT_TRUE(image.writePng(kGlass ? "kit_test_panel_glass_timing.png" : "kit_test_panel_plain_timing.png"));
    const Dock::Placed* release = nullptr;
    for (const auto& p : dock.placed)
        if (p.id == "test.release") release = &p;
    ASSERT_NE(release, nullptr);
    const float shown = release->rect.x;  // where the settled strip shows it
    // The heading's letters in the room above the knob: bright pixels over the dark surface.
    int brightest = 0;
    for (int y = int(release->rect.y); y < int(release->rect.y + 14 * dock.unit); ++y)
        for (int x = int(shown); x < int(shown + release->rect.w); ++x)
            brightest = std::max(brightest, luma(image.at(x, y)));
    EXPECT_GT(brightest, 60);
}

}  // namespace
