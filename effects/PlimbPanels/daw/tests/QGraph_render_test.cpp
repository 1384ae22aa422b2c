// The equalizer's graph drawn headless through nanovg's GL back end (Mesa EGL) into a PNG in the
// build tree, with the spectrum behind the curves and the shared meters beside the scale, and
// checked by pixel probes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "GlOffscreen.h"
#include "KitTestSupport.h"
#include "PanelTheme.h"
#include "QGraph.h"
#include "QSpectrum.h"
#include "SharedMeters.h"

using namespace ostrel::app::panels;
using ostrel::testing::RgbaImage;

namespace {

struct Noise {
    std::vector<float> left, right;
    static intptr_t tap(void* self, int32_t, float* l, float* r, intptr_t maxFrames) {
        auto* n = static_cast<Noise*>(self);
        const intptr_t count = std::min(intptr_t(n->left.size()), maxFrames);
        std::copy_n(n->left.end() - count, count, l);
        std::copy_n(n->right.end() - count, count, r);
        return count;
    }
};

int luma(const RgbaImage::Pixel& p) { return (p.r * 3 + p.g * 6 + p.b) / 10; }

}  // namespace

TEST(QGraphRender, GraphSpectrumCurvesPointsPianoAndMeters) {
    constexpr int W = 960, H = 540;
    ostrel::testing::GlOffscreen gl{W, H};
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ASSERT_GE(kit_test::loadFonts(gl.context()), 0);
    kit_test::PaletteScope palette{&ostreltheme::greyBrown};
    kit_test::DesignStateScope design;
    theme::gMeterColumnPt = 18;  // two columns and the scale fill the 54-unit meter rectangle

    q::Layout l;
    l.width = W;
    l.bottom = H - 20;
    l.range = 2;
    l.meterWidth = 58;
    l.floorDb = -90;
    const q::BandState bands[8] = {{true, ostrel::q::kLowCut24, 30, 0, 0.7, 0, 0, 1, false},
                                   {true, ostrel::q::kLowShelf, 120, 4, 0.7, 0, 0, 1, false},
                                   {true, ostrel::q::kBell, 500, -6, 1.4, 3, 0, 1, false},
                                   {true, ostrel::q::kBell, 2500, 5, 2, 0, 0, 1, false},
                                   {true, ostrel::q::kHighShelf, 9000, -3, 0.7, 0, 0, 1, false},
                                   {false, ostrel::q::kBell, 1000, 0, 1, 0, 0, 1, false},
                                   {false, ostrel::q::kBell, 1000, 0, 1, 0, 0, 1, false},
                                   {true, ostrel::q::kHighCut12, 18000, 0, 0.7, 0, 0, 1, false}};

    // Pink-ish noise: white noise through a one-pole low-pass, into the output tap.
    Noise noise;
    noise.left.resize(4096);
    noise.right.resize(4096);
    uint32_t seed = 24;
    float z = 0;
    for (size_t i = 0; i < 4096; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float white = float(seed >> 8) / float(1 << 24) * 2 - 1;
        z += 0.05f * (white - z);
        noise.left[i] = noise.right[i] = 2 * z;
    }
    KMPanelCallbacks cb{};
    cb.context = &noise;
    cb.tap = &Noise::tap;
    PanelContext ctx;
    ctx.callbacks = &cb;
    ctx.sampleRate = 48000;
    ctx.time = 10;
    q::Spectrum spectrum;
    spectrum.size = 4096;
    spectrum.floor = -90;
    ASSERT_EQ(q::updateSpectrum(ctx, spectrum, true, false), 4096u);

    SharedMeters meters{};
    PluginInstance::InsertMeter reading;
    reading.valid = true;
    reading.inPeak[0] = reading.inPeak[1] = 0.5f;  // -6 dB
    reading.inRms[0] = reading.inRms[1] = 0.25f;   // -12 dB
    reading.outPeak[0] = reading.outPeak[1] = 0.35f;
    reading.outRms[0] = reading.outRms[1] = 0.18f;
    meters.update(reading, 10, 144, true);

    gl.beginFrame(0.09f, 0.08f, 0.07f, 1);
    NVGcontext* vg = gl.context();
    q::drawGraphBackground(vg, l);
    q::drawFrequencyGrid(vg, l);
    q::drawDbGrid(vg, l);
    q::drawSpectrum(vg, l, spectrum, false, false);
    q::drawCurves(vg, l, bands, 48000, 2, -1, 0);
    const float levels[8] = {-20, -12, -6, -30, -40, -60, -60, -50};
    q::drawBandPoints(vg, l, bands, 48000, 2, levels, levels);
    q::drawDbScale(vg, l);
    q::drawPianoStrip(vg, l);
    const ui::Rect m = l.meters();
    meters.draw(vg, {m.x + 2, m.y + 14, m.w - 4, m.h - 30}, qel_meter_style_standard(0, -60), false,
                0, nvgRGBA(255, 0, 0, 255), nvgRGBAf(1, 1, 1, 0.9f), nvgRGBAf(1, 1, 1, 0.5f));
    gl.endFrame();
    const RgbaImage image = gl.read();
    ASSERT_TRUE(image.writePng("q_graph.png"));

    // The total curve at 5 kHz, away from every band point: palette colour 6 (194, 176, 148).
    const float x5k = l.xForFrequency(5000);
    double sum = 0;
    for (const auto& b : bands)
        if (b.on)
            sum += q::magnitudeDb(
                q::designMagnitude(q::designBand(b, 48000), q::displayTrig(5000, 48000)));
    const auto line = image.at(int(x5k), int(std::lround(l.yForDb(sum))));
    EXPECT_GT(line.r, 150);
    EXPECT_GT(line.r, line.b + 25);
    // Band 3's point (500 Hz, -6 dB): its desaturated band colour in the dot, dark number aside.
    const auto dot = image.at(int(l.xForFrequency(500)) + 3, int(l.yForDb(-6)) + 3);
    const NVGcolor want = q::pal::band(2, 255);
    EXPECT_NEAR(dot.r, want.r * 255, 30);
    EXPECT_NEAR(dot.g, want.g * 255, 30);
    // Piano: A4 is a light key, A#4 dark (palette colour 2).
    const auto p = l.piano();
    const auto a4 = image.at(int(l.xForFrequency(440)), int(p.y + 20));
    const auto bb4 = image.at(int(l.xForFrequency(466.16)), int(p.y + 8));
    EXPECT_GT(luma(a4), 150);
    EXPECT_LT(luma(bb4), 40);
    // The spectrum fills low frequencies (palette colour 7 over the background) more than the
    // graph's empty top.
    const int top = luma(image.at(int(l.xForFrequency(15000)), int(l.graph().y + 6)));
    const int spectrumArea =
        luma(image.at(int(l.xForFrequency(60)), int(l.graph().y + l.graph().h - 6)));
    EXPECT_GT(spectrumArea, top + 10);
    // The input meter's RMS at -12 dB: the orange zone colour below its level.
    const float cw = 18, barY = m.y + 14 + 5 + 2, span = m.h - 30 - 5 - 2;
    const auto orange = image.at(int(m.x + 2 + cw / 4), int(barY + span * 0.5f));
    EXPECT_GT(orange.r, 200);
    EXPECT_GT(orange.r, orange.b + 120);
}

namespace {

// Two steady tones, as a test tone client plays them: 440 Hz left, 880 Hz right, at -12 dB.
struct Tones {
    double position = 48000;
    static intptr_t tap(void* self, int32_t, float* l, float* r, intptr_t maxFrames) {
        const double at = static_cast<Tones*>(self)->position;
        for (intptr_t i = 0; i < maxFrames; ++i) {
            const double t = (at - double(maxFrames - i)) / 48000;
            l[i] = float(0.25 * std::sin(2 * std::numbers::pi * 440 * t));
            if (r) r[i] = float(0.25 * std::sin(2 * std::numbers::pi * 880 * t));
        }
        return maxFrames;
    }
};

// The analyser's outline as one path: its fill down to the floor and its line.
void drawOutlineWhole(NVGcontext* vg, const q::Layout& l, const q::Spectrum& s, bool faint) {
    const ui::Rect g = l.graph();
    const std::vector<float> curve =
        q::spectrumCurve(s, std::max(2, int(g.w / 2)), q::kLowHz, q::kHighHz);
    const size_t n = curve.size();
    const auto x = [&](size_t i) { return g.x + float(i) * g.w / float(n - 1); };
    nvgBeginPath(vg);
    nvgMoveTo(vg, g.x, g.y + g.h);
    for (size_t i = 0; i < n; ++i) nvgLineTo(vg, x(i), l.yForSpectrumDb(curve[i]));
    nvgLineTo(vg, g.x + g.w, g.y + g.h);
    nvgClosePath(vg);
    nvgFillPaint(vg, faint ? nvgLinearGradient(vg, 0, g.y, 0, g.y + g.h, nvgRGBA(255, 255, 255, 46),
                                               nvgRGBA(255, 255, 255, 10))
                           : nvgLinearGradient(vg, 0, g.y, 0, g.y + g.h, q::pal::colour(7, 130),
                                               q::pal::colour(7, 30)));
    nvgFill(vg);
    nvgBeginPath(vg);
    for (size_t i = 0; i < n; ++i) {
        if (i == 0)
            nvgMoveTo(vg, x(i), l.yForSpectrumDb(curve[i]));
        else
            nvgLineTo(vg, x(i), l.yForSpectrumDb(curve[i]));
    }
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, faint ? nvgRGBA(255, 255, 255, 90) : q::pal::colour(8, 190));
    nvgStroke(vg);
}

}  // namespace

// The analyser is drawn in pieces so that a frame repaints only the part that moved; together the
// pieces look as the one outline did, at the panel's scale and at whole pixels.
TEST(QGraphRender, TheSpectrumInPiecesLooksAsOneOutline) {
    constexpr int W = 720, H = 420;
    ostrel::testing::GlOffscreen gl{W, H};
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    kit_test::PaletteScope palette{&ostreltheme::greyBrown};
    q::Layout l;
    l.width = 760;
    l.bottom = 440;
    l.meterWidth = 58;
    l.floorDb = -90;
    Tones tones;
    KMPanelCallbacks cb{};
    cb.context = &tones;
    cb.tap = &Tones::tap;
    PanelContext ctx;
    ctx.callbacks = &cb;
    ctx.sampleRate = 48000;
    ctx.time = 10;
    q::Spectrum spectrum;
    spectrum.floor = -90;
    ASSERT_GT(q::updateSpectrum(ctx, spectrum, true, false), 0u);

    struct Case {
        float scale;
        bool faint;
    };
    for (const Case c : {Case{0.8f, false}, Case{0.8f, true}, Case{1, false}}) {
        ostrel::testing::RgbaImage images[2];
        for (int way = 0; way < 2; ++way) {
            gl.beginFrame(0.09f, 0.08f, 0.07f, 1);
            NVGcontext* vg = gl.context();
            nvgScale(vg, c.scale, c.scale);
            q::drawGraphBackground(vg, l);
            const ui::Rect g = l.graph();
            nvgScissor(vg, g.x, g.y, g.w, g.h);
            if (way == 0)
                q::drawSpectrum(vg, l, spectrum, c.faint, false);
            else
                drawOutlineWhole(vg, l, spectrum, c.faint);
            gl.endFrame();
            images[way] = gl.read();
        }
        const std::string name = std::string("q_spectrum_pieces_") + (c.faint ? "faint_" : "") +
                                 (c.scale == 1 ? "1x" : "scaled");
        ASSERT_TRUE(images[0].writePng(name + ".png"));
        ASSERT_TRUE(images[1].writePng(name + "_whole.png"));
        int differing = 0, most = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const auto p = images[0].at(x, y), q = images[1].at(x, y);
                const int d =
                    std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
                differing += d > 0;
                most = std::max(most, d);
            }
        EXPECT_LE(most, 2) << name;
        EXPECT_LT(differing, 100) << name;
        std::printf("%s: %d pixels differ, by up to %d\n", name.c_str(), differing, most);
    }
}
