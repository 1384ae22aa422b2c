// The shaper panel drawn headless through nanovg's GL back end (Mesa EGL) into a PNG in the build
// tree: a three-point curve over a live stereo waveform, meters and a playing host's bar grid.
// Pixel probes check the background, the curve line, a point, the lanes and the meter column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "GlOffscreen.h"
#include "HostTime.h"
#include "QelNanoComparedProbe.h"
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
        data.curve = curveOf(
            {{0, 0.2f, KMShaperSmooth}, {0.5f, 1, KMShaperLinear}, {0.8f, 0.6f, KMShaperLinear}});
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
    for (int i = 100; i < 400; i += 10)
        lit += luma(shot.at(px(float(i) / 512.f), py(0.5f) + 2)) > 40;
    EXPECT_GT(lit, 10);
    // The meter column carries orange bars.
    const auto& m = p.meterRect;
    EXPECT_GT(orangeIn(shot, int(m.x * s), int(m.y * s), int(m.right() * s), int(m.bottom() * s)),
              0);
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

        const auto& m =
            static_cast<ShaperPanel*>(ostrel::app::panels::PanelFrame::from(panel))->meterRect;
        const int top = int(m.y * s), bottom = int(m.bottom() * s);
        EXPECT_GT(orangeIn(shot, int((m.x + m.w * 2 / 3) * s), top, int(m.right() * s), bottom),
                  20);
        EXPECT_EQ(orangeIn(shot, int(m.right() * s) + 1, top, int(W), bottom), 0);
        KMShaperPanelDestroy(panel);
    }
}

}  // namespace

namespace {

// A lane as every column's bar drawn as a sub-path of one fill, for the look to compare with.
void drawBarsAsRects(NVGcontext* vg, const ostrel::app::panels::ui::Rect& lane, const float* mins,
                     const float* maxs, const float* output, int columns, float zoom) {
    const float middle = lane.y + lane.h / 2, c = lane.w / float(columns);
    nvgBeginPath(vg);
    for (int i = 0; i < columns; ++i) {
        const float lo = std::clamp(mins[i] * zoom, -1.f, 1.f),
                    hi = std::clamp(maxs[i] * zoom, -1.f, 1.f);
        const float yLo = middle - lo * lane.h / 2, yHi = middle - hi * lane.h / 2;
        nvgRect(vg, lane.x + float(i) * c, std::min(yLo, yHi), c + 0.35f,
                std::max(std::fabs(yLo - yHi), 0.8f));
    }
    nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.2f));
    nvgFill(vg);
    nvgBeginPath(vg);
    for (int i = 0; i < columns; ++i) {
        const float a = std::clamp(output[i] * zoom, 0.f, 1.f) * lane.h / 2;
        if (a < 0.2f) continue;
        nvgRect(vg, lane.x + float(i) * c, middle - a, c + 0.35f, 2 * a);
    }
    NVGcolor out = ostrel::app::panels::paletteColour(7);
    out.a = 70 / 255.f;
    nvgFillColor(vg, out);
    nvgFill(vg);
}

}  // namespace

// The lanes are drawn as the outlines of their bars in pieces, a few fills in all, and cover what
// every bar drawn as a sub-path of one fill covered: a steady tone's even bars, and a swelling
// signal's. Inside, they are even: the sub-paths' antialiased edges, a pixel apart, overlapped
// into stripes there.
TEST(ShaperPanelRender, LanesInPiecesCoverWhatEveryBarDrawnCovered) {
    constexpr int W = 720, H = 420;
    ostrel::testing::GlOffscreen gl{W, H};
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    static float cols[5][KMShaperDisplayColumns];
    uint32_t seed = 3;
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    const ostrel::app::panels::ui::Rect lane{26, 60, 560, 200};
    for (int signal = 0; signal < 2; ++signal) {
        for (int i = 0; i < KMShaperDisplayColumns; ++i) {
            const float env =
                signal == 0 ? 0.25f - 0.003f * noise()
                            : 0.6f * float(std::fabs(std::sin(i * 0.05))) * (0.8f + 0.2f * noise());
            cols[0][i] = -env;
            cols[1][i] = env * (signal == 0 ? 1 : 0.7f);
            cols[2][i] = cols[3][i] = 0;
            cols[4][i] = env * (0.3f + 0.7f * float(i) / 512.f);
        }
        for (float scale : {1.f, 1.18f}) {
            RgbaImage images[2];
            for (int way = 0; way < 2; ++way) {
                gl.beginFrame(0.12f, 0.1f, 0.16f, 1);
                NVGcontext* vg = gl.context();
                nvgScale(vg, scale, scale);
                if (way == 0)
                    ostrel::app::panels::shaper::drawWaveLane(vg, lane, cols[0], cols[1], cols[4],
                                                              KMShaperDisplayColumns, 0, false,
                                                              1.3f);
                else
                    drawBarsAsRects(vg, lane, cols[0], cols[1], cols[4], KMShaperDisplayColumns,
                                    1.3f);
                gl.endFrame();
                images[way] = gl.read();
            }
            char name[64];
            std::snprintf(name, sizeof name, "shaper_lane_%s_%s",
                          signal == 0 ? "steady" : "swelling", scale == 1 ? "1x" : "scaled");
            ASSERT_TRUE(images[0].writePng(std::string(name) + ".png"));
            ASSERT_TRUE(images[1].writePng(std::string(name) + "_bars.png"));
            // A pixel is covered when it is more than 6 levels off the background.
            const auto covered = [&](const RgbaImage& im, int x, int y) {
                const auto p = im.at(x, y), b = im.at(2, 2);
                return std::max({std::abs(p.r - b.r), std::abs(p.g - b.g), std::abs(p.b - b.b)}) >
                       6;
            };
            int both = 0, either = 0, differing = 0, most = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const bool a = covered(images[0], x, y), b = covered(images[1], x, y);
                    both += a && b;
                    either += a || b;
                    const auto p = images[0].at(x, y), q = images[1].at(x, y);
                    const int d =
                        std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
                    differing += d > 0;
                    most = std::max(most, d);
                }
            ASSERT_GT(either, 10000) << name;
            EXPECT_GT(double(both) / either, 0.99) << name;
            std::printf("%s: %d of %d covered pixels in both; %d pixels differ, by up to %d\n",
                        name, both, either, differing, most);
        }
    }
}

// The panel as the view shows it while a steady tone plays: the playhead moves on and rewrites
// the columns it passes, each frame repaints the columns and the playhead that moved, not the
// lanes, and the last frame looks as the same frame drawn straight.
TEST(ShaperPanelRender, ASteadyToneRepaintsWhatThePlayheadPassedAndLooksAsAWholeFrame) {
    constexpr int W = 720, H = 420;
    ostrel::testing::GlOffscreen gl{W, H};
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    kit_test::loadFonts(gl.context());
    Scene scene;
    scene.cb.pixelRatio = 1;
    scene.cb.beat = nullptr;  // no bar grid: a free-running cycle
    uint32_t seed = 9;
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    // A -12 dB tone: every column holds its peaks, give or take what a column's span catches.
    const auto write = [&](int c) {
        scene.cols[0][c] = -0.25f + 0.002f * noise();
        scene.cols[1][c] = 0.25f - 0.002f * noise();
        scene.cols[2][c] = -0.25f + 0.002f * noise();
        scene.cols[3][c] = 0.25f - 0.002f * noise();
        scene.cols[4][c] = (0.25f - 0.002f * noise()) * (0.4f + 0.6f * float(c) / 512);
    };
    for (int c = 0; c < KMShaperDisplayColumns; ++c) write(c);
    KMPanel* panel = KMShaperPanelCreate();
    KMPanelInput in = kit_test::hover(-100, -100);
    int head = 0;
    const auto play = [&](int f) {
        scene.data.phase =
            std::fmod(0.3f + float(f) / 120, 1.f);  // a cycle of four seconds at 30 fps
        const int next = int(scene.data.phase * float(KMShaperDisplayColumns));
        for (; head != next; head = (head + 1) % KMShaperDisplayColumns) write(head);
    };
    for (int f = 0; f < 50; ++f) {  // the zoom eases in to the tone's level
        play(f);
        gl.beginFrame();
        KMShaperPanelDraw(panel, gl.context(), &in, &scene.cb, &scene.data, nullptr, W, H);
        gl.endFrame();
    }
    ostrel::testing::ComparedProbe probe(gl, nvgRGBAf(0, 0, 0, 1));
    RgbaImage kept, straight;
    for (int f = 50; f < 90; ++f) {
        play(f);
        const bool last = f == 89;
        probe.frame(
            [&](NVGcontext* vg) {
                KMShaperPanelDraw(panel, vg, &in, &scene.cb, &scene.data, nullptr, W, H);
            },
            last ? &kept : nullptr, last ? &straight : nullptr);
    }
    KMShaperPanelDestroy(panel);
    EXPECT_TRUE(kept.writePng("shaper_panel_compared.png"));
    EXPECT_TRUE(straight.writePng("shaper_panel_straight.png"));
    EXPECT_TRUE(ostrel::testing::ComparedProbe::looksTheSame(kept, straight));
    // One fill of every bar per lane, moved by every rewritten column, repainted 30 % of the
    // surface per frame.
    EXPECT_LT(probe.repaintedShare(), 0.15);
    std::printf("shaper: %.1f %% repainted per frame\n", 100 * probe.repaintedShare());
}

// The playhead wrapping round the cycle: the gap after it takes the lanes' first columns for a
// frame or two, which must not move where the lanes are cut into pieces. Each frame repaints the
// columns the playhead passed, not the whole lanes.
TEST(ShaperPanelRender, APlayheadThatWrapsRepaintsOnlyTheColumnsItPassed) {
    constexpr int W = 720, H = 420;
    ostrel::testing::GlOffscreen gl{W, H};
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    kit_test::loadFonts(gl.context());
    Scene scene;
    scene.cb.pixelRatio = 1;
    scene.cb.beat = nullptr;
    for (int c = 0; c < KMShaperDisplayColumns; ++c) {
        scene.cols[0][c] = scene.cols[2][c] = -0.25f;
        scene.cols[1][c] = scene.cols[3][c] = 0.25f;
        scene.cols[4][c] = 0.25f * (0.4f + 0.6f * float(c) / 512);
    }
    KMPanel* panel = KMShaperPanelCreate();
    KMPanelInput in = kit_test::hover(-100, -100);
    const auto phaseOf = [](int f) { return std::fmod(0.9f + float(f) / 60, 1.f); };
    for (int f = 0; f < 50; ++f) {  // the zoom eases in to the tone's level
        scene.data.phase = phaseOf(0);
        gl.beginFrame();
        KMShaperPanelDraw(panel, gl.context(), &in, &scene.cb, &scene.data, nullptr, W, H);
        gl.endFrame();
    }
    ostrel::testing::ComparedProbe probe(gl, nvgRGBAf(0, 0, 0, 1));
    RgbaImage kept, straight;
    double most = 0, before = 0;
    for (int f = 0; f < 12; ++f) {  // through the wrap, 1/60 of the cycle a frame
        scene.data.phase = phaseOf(f);
        const bool last = f == 11;
        probe.frame(
            [&](NVGcontext* vg) {
                KMShaperPanelDraw(panel, vg, &in, &scene.cb, &scene.data, nullptr, W, H);
            },
            last ? &kept : nullptr, last ? &straight : nullptr);
        if (f == 0) continue;
        const double area = probe.repaintedShare() * f;  // the surfaces repainted so far
        most = std::max(most, area - before);
        before = area;
    }
    KMShaperPanelDestroy(panel);
    EXPECT_TRUE(kept.writePng("shaper_panel_wrapped.png"));
    EXPECT_TRUE(ostrel::testing::ComparedProbe::looksTheSame(kept, straight));
    std::printf("shaper wrap: at most %.1f %% repainted in a frame\n", 100 * most);
    // A sixtieth of the lanes and the playhead's own columns; the whole lanes are a third.
    EXPECT_LT(most, 0.12);
}
