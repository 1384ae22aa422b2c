// The shaper panel drawn headless through nanovg's GL back end (Mesa EGL) into a PNG in the build
// tree: a three-point curve over a live stereo waveform, meters and a playing host's bar grid.
// Pixel probes check the background, the curve line, a point, the lanes and the meter column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "GlOffscreen.h"
#include "HostTime.h"
#include "ShaperPanelTestSupport.h"

namespace {

using namespace shaper_test;
using ostrel::testing::RgbaImage;

int luma(const RgbaImage::Pixel& p) { return (p.r * 3 + p.g * 6 + p.b) / 10; }

// The draw record and callbacks of a playing host: two bars of beats, a three-point curve over a
// stereo waveform and meters with mid/side.
struct Scene {
    kit_test::FakeHost host;
    KMPanelCallbacks cb{};
    QelBeatShared beat{};
    KMShaperPanelData data{};
    float cols[5][KMShaperDisplayColumns] = {};

    Scene() {
        for (uint32_t a = 0; a < KMShaperAddressLimit; ++a)
            host.values[a] = KMShaperParamInfoAt(a)->defaultValue;
        host.values[KMShaperParamSpan] = 5;  // 2 bars
        cb = host.callbacks();
        cb.viewOptions[11] = 2;  // beats
        const double now = qel_beat_host_seconds(ostrel::platform::hostTime());
        kit_test::publish(beat.host, 1, true, 120, 4.25, now);
        cb.beat = &beat;
        cb.title = "Ebbwright";
        cb.tagline = "Draw the curve, lock the tempo";
        cb.presetName = "Pump";

        for (int i = 0; i < KMShaperDisplayColumns; ++i) {
            const float env = 0.6f * float(std::fabs(std::sin(i * 0.05)));
            cols[0][i] = -env;
            cols[1][i] = env;
            cols[2][i] = -0.8f * env;
            cols[3][i] = 0.8f * env;
            cols[4][i] = env * float(i) / 512.f;
        }
        data.curve = curveOf({{0, 0.2f, KMShaperSmooth}, {0.5f, 1, KMShaperLinear},
                              {0.8f, 0.6f, KMShaperLinear}});
        data.minL = cols[0];
        data.maxL = cols[1];
        data.minR = cols[2];
        data.maxR = cols[3];
        data.output = cols[4];
        data.columns = KMShaperDisplayColumns;
        data.phase = 0.125f;
        data.audioActive = 1;
        data.inPeak[0] = data.inPeak[1] = 0.6f;
        data.outPeak[0] = data.outPeak[1] = 0.45f;
        data.inRms[0] = data.inRms[1] = 0.3f;
        data.outRms[0] = data.outRms[1] = 0.2f;
        data.hasMidSide = 1;
        data.tempo = 120;
        data.hostTimed = 1;
        data.lastNote = -1;
    }
    // Three frames (the dock settles after one) into gl; the last one read back.
    RgbaImage render(ostrel::testing::GlOffscreen& gl, KMPanel* panel, float w, float h) {
        KMPanelInput in{};
        in.x = in.y = -100;
        RgbaImage shot;
        for (int i = 0; i < 3; ++i) {
            gl.beginFrame();
            KMShaperPanelDraw(panel, gl.context(), &in, &cb, &data, nullptr, w, h);
            gl.endFrame();
            shot = gl.read();
        }
        return shot;
    }
};

bool orange(const RgbaImage::Pixel& c) { return c.r > 200 && c.g > 90 && c.g < 170 && c.b < 60; }

// Orange pixels in the view rectangle [x0, x1) × [y0, y1).
int orangeIn(const RgbaImage& shot, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, shot.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, shot.width); ++x) n += orange(shot.at(x, y));
    return n;
}

TEST(ShaperPanelRender, CurveLanesGridAndMeters) {
    const float W = 880, H = 513;  // 1.22 points per design unit
    ostrel::testing::GlOffscreen gl{int(W), int(H)};
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    kit_test::DesignStateScope design;
    ASSERT_GE(kit_test::loadFonts(gl.context()), 0);

    Scene scene;
    KMPanel* panel = KMShaperPanelCreate();
    const RgbaImage shot = scene.render(gl, panel, W, H);
    ASSERT_TRUE(shot.writePng("shaper_panel.png"));

    const auto& p = *static_cast<ShaperPanel*>(ostrel::app::panels::PanelFrame::from(panel));
    const float s = p.hitScale;
    const auto& a = p.curveArea;
    const auto px = [&](float x) { return int((a.x + x * a.w) * s); };
    const auto py = [&](float y) { return int((a.bottom() - y * a.h) * s); };

    // Background: the purple palette's top colour at the top edge.
    const auto top = shot.at(int(W) - 4, 2);
    EXPECT_NEAR(top.r, 40, 6);
    EXPECT_NEAR(top.b, 62, 6);
    // The curve line, light purple, at phase 0.65 (between (0.5, 1) and (0.8, 0.6): 0.8).
    const auto line = shot.at(px(0.65f), py(0.8f));
    EXPECT_GT(line.b, 170);
    EXPECT_GT(line.r, 150);
    EXPECT_GT(line.b, line.g);
    // Above the line inside the area stays dark; below it the fill is lighter than above.
    EXPECT_LT(luma(shot.at(px(0.65f), py(0.95f))), 90);
    // The middle point's fill (80, 62, 116) inside its rim.
    const auto point = shot.at(px(0.5f), py(1));
    EXPECT_NEAR(point.r, 80, 25);
    EXPECT_NEAR(point.b, 116, 25);
    // The lanes: the waveform lightens the area's middle where the input is loud.
    int lit = 0;
    for (int i = 100; i < 400; i += 10) lit += luma(shot.at(px(float(i) / 512.f), py(0.5f) + 2)) > 40;
    EXPECT_GT(lit, 10);
    // The meter column carries orange bars.
    const auto& m = p.meterRect;
    EXPECT_GT(orangeIn(shot, int(m.x * s), int(m.y * s), int(m.right() * s), int(m.bottom() * s)), 0);
    KMShaperPanelDestroy(panel);
}

// At the kit's smallest and largest scales the output column, the right third of the meter
// column, shows its bars, and nothing of it spills past the column towards the panel's edge.
TEST(ShaperPanelRender, TheOutputMeterStaysInsideThePanelAtEveryScale) {
    for (float s : {1.18f, 2.2f}) {
        SCOPED_TRACE(s);
        const float W = 720 * s, H = 420 * s;
        ostrel::testing::GlOffscreen gl{int(W), int(H)};
        if (!gl.ok()) GTEST_SKIP() << gl.error();
        kit_test::DesignStateScope design;
        ASSERT_GE(kit_test::loadFonts(gl.context()), 0);
        Scene scene;
        KMPanel* panel = KMShaperPanelCreate();
        const RgbaImage shot = scene.render(gl, panel, W, H);
        char name[40];
        std::snprintf(name, sizeof name, "shaper_meters_%.2f.png", double(s));
        ASSERT_TRUE(shot.writePng(name));

        const auto& m = static_cast<ShaperPanel*>(ostrel::app::panels::PanelFrame::from(panel))->meterRect;
        const int top = int(m.y * s), bottom = int(m.bottom() * s);
        EXPECT_GT(orangeIn(shot, int((m.x + m.w * 2 / 3) * s), top, int(m.right() * s), bottom), 20);
        EXPECT_EQ(orangeIn(shot, int(m.right() * s) + 1, top, int(W), bottom), 0);
        KMShaperPanelDestroy(panel);
    }
}

}  // namespace
