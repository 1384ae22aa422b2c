// The recorder panel drawn headless through nanovg's GL back end (Mesa EGL) into PNGs in the build
// tree, from a realistic record: three tracks (one clipping), a running take, twenty takes with
// thumbnails, the selected one playing with its overview. Pixel probes check the lanes' wave
// colours, the clip lamp and the selected row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "GlOffscreen.h"
#include "KMRecorderPanel.h"
#include "KitTestSupport.h"
#include "QelNanoComparedProbe.h"
#include "RecorderPanelStyle.h"
#include "RecorderPanelTestSupport.h"

using namespace recorder_test;
using ostrel::testing::ComparedProbe;
using ostrel::testing::RgbaImage;
namespace rp = ostrel::app::panels::recorder;

namespace {

int luma(const RgbaImage::Pixel& p) { return (p.r * 3 + p.g * 6 + p.b) / 10; }

struct RenderCase {
    const char* png;
    float w, h;  // panel units at 1.18 points per unit
    int tab;
    bool lanes, list;  // what the layout shows
};

class RecorderPanelRenderTest : public RecorderPanelTest,
                                public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RecorderPanelRenderTest, LanesClipLampAndSelectedRow) {
    const RenderCase c = GetParam();
    sizeUnits(c.w, c.h);
    const int iw = int(std::lround(W)), ih = int(std::lround(H));
    ostrel::testing::GlOffscreen gl{iw, ih};
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ASSERT_GE(kit_test::loadFonts(gl.context()), 0);

    Scene scene(3, 20);
    scene.labels = {"Left Mic", "Right Mic", "Bass DI"};
    scene.rebuild();
    scene.tracks[0].recording = scene.tracks[1].recording = 1;
    scene.tracks[0].peak = 0.5f;
    scene.tracks[0].rms = 0.2f;
    scene.tracks[1].peak = 1.25f;  // clips
    scene.tracks[1].rms = 0.5f;
    scene.tracks[2].peak = 0.1f;
    scene.tracks[2].rms = 0.05f;
    scene.takes[0].badge = "NEW";
    scene.takes[1].starred = scene.takes[3].starred = 1;
    scene.takes[2].checked = 1;
    scene.data.state = 2;
    scene.data.takeNumber = 21;
    scene.data.takeSeconds = 73.4;
    scene.data.recordingCount = 1;
    scene.data.selected = 3;
    scene.data.playing = 1;
    scene.data.duration = 42;
    scene.data.position = 12.6;
    scene.data.columnsWritten = 5000;
    cb.presetName = "Studio";
    KMRecorderPanelShowTab(panel, c.tab);

    RgbaImage image;
    for (int i = 0; i < 4; ++i) {  // the dock's height settles after a frame
        if (i == 3) KMRecorderPanelRevealSelected(panel);  // in the settled list
        clock.advanceSeconds(1.0 / 60);
        const KMPanelInput in = kit_test::hover(-10, -10);
        gl.beginFrame(0, 0, 0, 1);
        KMRecorderPanelDraw(panel, gl.context(), &in, &cb, &scene.data, &logAction, W, H);
        gl.endFrame();
    }
    image = gl.read();
    ASSERT_TRUE(image.writePng(c.png));
    RecorderPanel& s = state();
    const float P = state().pointFactor;
    const auto at = [&](float ux, float uy) {
        return image.at(std::clamp(int(ux * P), 0, iw - 1), std::clamp(int(uy * P), 0, ih - 1));
    };

    // Background: the recorder palette's top colour.
    const auto bg = image.at(2, 2);
    EXPECT_NEAR(bg.r, 22, 3);
    EXPECT_NEAR(bg.g, 47, 3);
    EXPECT_NEAR(bg.b, 50, 3);

    ASSERT_EQ(s.showRecord, c.lanes);
    ASSERT_EQ(s.showTakes, c.list);
    if (c.lanes) {
        const Rect A = s.lanesRect;
        const float L = (A.h - 12) / 3;
        for (int i = 0; i < 3; ++i) {
            const float top = A.y + float(i) * (L + 6), centre = top + L / 2, half = (L - 6) / 2;
            const float x = A.x + 2 + (A.w - 24) * 0.5f;
            const auto wave = at(x, centre - 0.65f * half);
            const auto outside = at(x, top + 3.5f);  // the wave area's top row: no wave reaches it
            EXPECT_GT(luma(wave), luma(outside) + 25) << c.png << " lane " << i;
            if (i < 2) {  // recording: the red wave
                EXPECT_GT(wave.r, wave.g + 40) << c.png << " lane " << i;
                EXPECT_GT(wave.r, 130) << c.png << " lane " << i;
            } else {  // white at 0.3
                EXPECT_LT(std::abs(int(wave.r) - int(wave.g)), 30) << c.png;
                EXPECT_GT(wave.r, 70) << c.png;
            }
            // The clip lamp: lit only on the clipping lane.
            const float mx = A.x + A.w - 20 + 7 + 5, my = top + 2 + 2;
            const auto lamp = at(mx, my);
            if (i == 1) {
                EXPECT_GT(lamp.r, 200) << c.png;
                EXPECT_LT(lamp.g, 90) << c.png;
            } else {
                EXPECT_LT(lamp.r, 100) << c.png << " lane " << i;
            }
        }
        // The REC button shows the red stop square while recording.
        const auto stop = at(s.statusRect.right() - 28 + 4, s.statusRect.y + 30 + 4);
        EXPECT_GT(stop.r, 170);
        EXPECT_LT(stop.g, 110);
    }
    if (c.list) {
        // The selected row against its neighbour above, both at 4 units above their bottoms.
        const Rect R = s.listRect;
        const float x = R.x + R.w * 0.75f;
        const float selBottom = R.y + 62 * 3 - s.scroll + 2 + 58;
        const float prevBottom = selBottom - 62;
        ASSERT_LT(selBottom, R.bottom() + 0.01f);
        ASSERT_GT(prevBottom - 4, R.y);
        const auto selected = at(x, selBottom - 4), other = at(x, prevBottom - 4);
        EXPECT_GT(luma(selected), luma(other) + 10) << c.png;
        // Its outline in the accent along the top (when shown) or the bottom edge.
        const auto edge = at(x, selBottom - 0.5f);
        EXPECT_GT(edge.g, edge.r + 20) << c.png;
        EXPECT_EQ(KMRecorderPanelTakeAt(panel, x * P, (selBottom - 4) * P), 3);
    }
}

// "recorder_panel_600x800.png" -> "600_800".
std::string caseName(const ::testing::TestParamInfo<RenderCase>& param) {
    std::string name = param.param.png;
    name = name.substr(15, name.size() - 19);
    for (char& ch : name)
        if (ch == 'x') ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RecorderPanelRenderTest,
    ::testing::Values(RenderCase{"recorder_panel_600x800.png", 600, 800, 0, true, true},
                      RenderCase{"recorder_panel_900x400.png", 900, 400, 0, true, true},
                      RenderCase{"recorder_panel_500x400_record.png", 500, 400, 0, true, false},
                      RenderCase{"recorder_panel_500x400_takes.png", 500, 400, 1, false, true}),
    caseName);

// ----- the live wave as one image -----

// A wave as music gives it: loud and quiet stretches, silence, clipping, columns too short to draw.
void musicWave(int count, unsigned seed, std::vector<float>& mins, std::vector<float>& maxs) {
    mins.assign(size_t(count), 0);
    maxs.assign(size_t(count), 0);
    unsigned state = seed;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    float envelope = 0.3f;
    for (int i = 0; i < count; ++i) {
        envelope = std::clamp(envelope * (0.85f + 0.3f * next()) + (next() < 0.03f ? 0.5f : 0),
                              0.0f, 1.3f);
        if (i % 97 > 85) envelope = 0;  // silence: no column at all
        maxs[size_t(i)] = envelope * (0.6f + 0.4f * next());
        mins[size_t(i)] = -envelope * (0.6f + 0.4f * next());
        if (i % 53 == 7) maxs[size_t(i)] = 0.0003f;  // about -70 dB: shorter than 0.6 units
    }
}

// The columns' union as nanovg fills it when handed its outline: one closed path per run of
// touching columns, along the highest top and lowest bottom over every stretch between two
// column edges.
void fillUnion(NVGcontext* vg, const Rect& r, const std::vector<float>& mins,
               const std::vector<float>& maxs, NVGcolor colour) {
    const int count = int(mins.size());
    const float half = r.h / 2, centre = r.y + half, width = r.w / float(count);
    const auto extent = [](float v) {
        return v > 1e-6f ? std::clamp((20 * std::log10(v) + 72) / 72, 0.f, 1.f) : 0.f;
    };
    std::vector<float> edges;
    for (int i = 0; i < count; ++i) {
        edges.push_back(r.x + float(i) * width);
        edges.push_back(r.x + float(i) * width + width + 0.3f);
    }
    std::sort(edges.begin(), edges.end());
    struct Stretch {
        float x0, x1, top, bottom;
    };
    std::vector<Stretch> run;
    const auto flush = [&] {
        if (run.empty()) return;
        nvgBeginPath(vg);
        nvgMoveTo(vg, run.front().x0, run.front().top);
        for (const Stretch& s : run) {
            nvgLineTo(vg, s.x0, s.top);
            nvgLineTo(vg, s.x1, s.top);
        }
        for (auto it = run.rbegin(); it != run.rend(); ++it) {
            nvgLineTo(vg, it->x1, it->bottom);
            nvgLineTo(vg, it->x0, it->bottom);
        }
        nvgClosePath(vg);
        nvgFillColor(vg, colour);
        nvgFill(vg);
        run.clear();
    };
    for (size_t k = 0; k + 1 < edges.size(); ++k) {
        const float x0 = edges[k], x1 = edges[k + 1];
        if (!(x1 > x0)) continue;
        const float mid = (x0 + x1) / 2;
        float top = 1e30f, bottom = -1e30f;
        for (int i = 0; i < count; ++i) {
            const float left = r.x + float(i) * width;
            if (mid < left || mid >= left + width + 0.3f) continue;
            const float a = centre - extent(maxs[size_t(i)]) * half;
            const float b = centre + extent(-mins[size_t(i)]) * half;
            if (b - a >= 0.6f) top = std::min(top, a), bottom = std::max(bottom, b);
        }
        if (top > bottom)
            flush();
        else
            run.push_back({x0, x1, top, bottom});
    }
    flush();
}

struct WaveCase {
    const char* name;
    float scale;       // points per unit
    float ratio;       // device pixels per point
    float x, y, w, h;  // the wave area, units
    int columns;
};

class RecorderWaveImageTest : public ::testing::TestWithParam<WaveCase> {};

// The live lanes draw their columns as one image of the pixels the rectangles would cover; it
// looks as the rectangles filled straight, under the panel's scales and at fractional positions,
// including columns narrower than a pixel whose overhangs overlap two neighbours.
TEST_P(RecorderWaveImageTest, LooksAsItsColumnsDrawnAsRectangles) {
    const WaveCase c = GetParam();
    const int iw = int(std::ceil((c.x * 2 + c.w) * c.scale * c.ratio));
    const int ih = int(std::ceil((c.y * 2 + c.h) * c.scale * c.ratio));
    ostrel::testing::GlOffscreen gl{iw, ih};
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    std::vector<float> mins, maxs;
    musicWave(c.columns, 11, mins, maxs);
    const Rect area{c.x, c.y, c.w, c.h};
    const NVGcolor colour = nvgRGBA(236, 140, 132, 150);
    rp::WaveImage image;
    RgbaImage shots[3];
    for (int k = 0; k < 3; ++k) {
        NVGcontext* vg = gl.context();
        gl.beginFrame(3 / 255.f, 11 / 255.f, 12 / 255.f, 1);
        nvgBeginFrame(vg, float(iw) / c.ratio, float(ih) / c.ratio, c.ratio);
        nvgScale(vg, c.scale, c.scale);
        if (k == 0)
            fillUnion(vg, area, mins, maxs, colour);
        else if (k == 1)
            rp::drawColumnsImage(vg, image, area, mins.data(), maxs.data(), c.columns, colour,
                                 c.ratio);
        else
            rp::drawColumns(vg, area, mins.data(), maxs.data(), 1, c.columns, colour);
        gl.endFrame();
        shots[k] = gl.read();
    }
    EXPECT_NE(image.id, 0);
    const std::string name = c.name;
    EXPECT_TRUE(shots[0].writePng("recorder_wave_outline_" + name + ".png"));
    EXPECT_TRUE(shots[1].writePng("recorder_wave_image_" + name + ".png"));
    EXPECT_TRUE(shots[2].writePng("recorder_wave_rects_" + name + ".png"));

    // The oracle: each pixel's share of the columns' union, exact in y, from 64 samples in x:
    // at each, the union of the spans of the columns over it (each contains the centre line).
    const float unit = c.scale * c.ratio;  // device pixels per unit
    const float half = c.h / 2, centre = c.y + half, width = c.w / float(c.columns);
    const auto extent = [](float v) {
        return v > 1e-6f ? std::clamp((20 * std::log10(v) + 72) / 72, 0.f, 1.f) : 0.f;
    };
    std::vector<double> cover(size_t(iw) * size_t(ih), 0.0);
    for (int px = 0; px < iw; ++px)
        for (int sx = 0; sx < 64; ++sx) {
            const float ux = (float(px) + (float(sx) + 0.5f) / 64) / unit;
            const int last = std::min(c.columns - 1, int(std::floor((ux - c.x) / width)));
            float top = 1e30f, bottom = -1e30f;
            for (int i = last; i >= 0 && c.x + float(i) * width + width + 0.3f > ux; --i) {
                const float t = centre - extent(maxs[size_t(i)]) * half;
                const float b = centre + extent(-mins[size_t(i)]) * half;
                if (b - t >= 0.6f) top = std::min(top, t), bottom = std::max(bottom, b);
            }
            if (top > bottom) continue;
            const double y0 = double(top) * unit, y1 = double(bottom) * unit;
            for (int py = std::max(0, int(std::floor(y0))); py < ih && py < y1; ++py)
                cover[size_t(py) * size_t(iw) + size_t(px)] +=
                    (std::min(y1, double(py + 1)) - std::max(y0, double(py))) / 64;
        }
    int wrong = 0, worst = 0, lit = 0;
    for (int py = 0; py < ih; ++py)
        for (int px = 0; px < iw; ++px) {
            const double share = cover[size_t(py) * size_t(iw) + size_t(px)];
            const double a = std::min(share, 1.0) * colour.a;
            const auto got = shots[1].at(px, py);
            const int want[3] = {int(std::lround(3 + (236 - 3) * a)),
                                 int(std::lround(11 + (140 - 11) * a)),
                                 int(std::lround(12 + (132 - 12) * a))};
            const int d = std::max(
                {std::abs(got.r - want[0]), std::abs(got.g - want[1]), std::abs(got.b - want[2])});
            worst = std::max(worst, d);
            wrong += d > 2 ? 1 : 0;
            lit += share > 0 ? 1 : 0;
        }
    std::printf(
        "%s: %d of %d pixels lit; against the exact cover %d differ by more than 2 levels, "
        "by up to %d\n",
        c.name, lit, iw * ih, wrong, worst);
    std::printf(
        "%s: against the union's outline filled by nanovg %d differ, by up to %d; against "
        "the rectangles filled as one stencilled path %d, by up to %d\n",
        c.name, ComparedProbe::differingPixels(shots[0], shots[1], 1),
        ComparedProbe::largestDifference(shots[0], shots[1]),
        ComparedProbe::differingPixels(shots[2], shots[1], 1),
        ComparedProbe::largestDifference(shots[2], shots[1]));
    EXPECT_GT(lit, iw * ih / 20) << "the wave is drawn";
    EXPECT_LE(worst, 3) << c.name;
    EXPECT_EQ(wrong, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Scales, RecorderWaveImageTest,
    ::testing::Values(WaveCase{"app", 1.36f, 1, 10.37f, 151.61f, 700, 53.3f, 500},
                      WaveCase{"plugin", 1.18f, 1, 10.11f, 120.27f, 594, 60.8f, 500},
                      WaveCase{"retina", 1.18f, 2, 10.11f, 20.27f, 300, 40.4f, 250},
                      WaveCase{"narrow", 1.0f, 1, 4.5f, 6.25f, 300, 50.5f, 1000}),
    [](const ::testing::TestParamInfo<WaveCase>& p) { return std::string(p.param.name); });

// The panel as the view shows it while two inputs record: each frame repaints what changed over
// what the surface kept, the waves scrolling by two columns a frame. The last frame looks as the
// same frame drawn straight.
TEST_F(RecorderPanelTest, ThePanelLooksTheSameWhenFramesRepaintOnlyWhatChanged) {
    W = 720;
    H = 420;
    ostrel::testing::GlOffscreen gl{720, 420};
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ASSERT_GE(kit_test::loadFonts(gl.context()), 0);
    Scene scene(2, 0);
    std::vector<std::vector<float>> mins(2), maxs(2);
    for (int t = 0; t < 2; ++t) musicWave(1200, unsigned(3 + t), mins[size_t(t)], maxs[size_t(t)]);
    scene.data.state = 2;
    scene.data.takeNumber = 3;
    scene.data.recordingCount = 1;
    scene.data.waveColumns = 500;
    for (auto& track : scene.tracks) track.recording = 1;
    float top[3], bottom[3];
    KMRecorderBackgroundColors(top, bottom);
    ComparedProbe probe(gl, nvgRGBf(bottom[0], bottom[1], bottom[2]));
    RgbaImage kept, straight;
    for (int f = 0; f < 30; ++f) {
        for (int t = 0; t < 2; ++t) {
            scene.tracks[size_t(t)].mins = mins[size_t(t)].data() + 2 * f;
            scene.tracks[size_t(t)].maxs = maxs[size_t(t)].data() + 2 * f;
            scene.tracks[size_t(t)].peak = 0.3f + 0.02f * float(f % 5);
            scene.tracks[size_t(t)].rms = 0.15f;
        }
        scene.data.takeSeconds = 12 + 0.04 * f;
        scene.data.columnsWritten = 5000 + 2 * f;
        clock.advanceSeconds(0.04);
        const KMPanelInput in = kit_test::hover(-10, -10);
        const bool last = f == 29;
        probe.frame(
            [&](NVGcontext* vg) {
                nvgBeginPath(vg);
                nvgRect(vg, 0, 0, W, H);
                nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, H, nvgRGBf(top[0], top[1], top[2]),
                                                   nvgRGBf(bottom[0], bottom[1], bottom[2])));
                nvgFill(vg);
                KMRecorderPanelDraw(panel, vg, &in, &cb, &scene.data, &logAction, W, H);
            },
            last ? &kept : nullptr, last ? &straight : nullptr);
    }
    EXPECT_TRUE(kept.writePng("recorder_panel_compared.png"));
    EXPECT_TRUE(straight.writePng("recorder_panel_straight.png"));
    EXPECT_TRUE(ComparedProbe::looksTheSame(kept, straight));
    EXPECT_TRUE(probe.damage().hasUnderlay());
    std::printf("recorder: %.1f %% repainted per frame, %d of %d calls in the underlay\n",
                100 * probe.repaintedShare(), probe.damage().underlayCalls(),
                probe.damage().callCount());
}

}  // namespace
