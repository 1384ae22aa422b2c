// End to end, headless: a stereo file with a low tone in phase and a high tone in opposite phase,
// rendered through the unit with its engine stepped, read by the scene at 60 ticks a second and
// drawn at 720 x 420 with nanovg's GL back end into a PNG, then probed; the same frame through the
// recording back end shows its texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "AmbritSceneTestSupport.h"
#include "GlOffscreen.h"
#include "HostRender.h"
#include "NvgRecorder.h"
#include "QelNanoComparedProbe.h"
#include "QelNanoFrameLoop.h"
#include "TempDir.h"

namespace {

using namespace ambrit_test;

constexpr int kWidth = 720, kHeight = 420;

// Writes `seconds` of the signal as a stereo sound file and reads it back.
std::vector<float> throughAFile(const std::string& path, const Signal& signal, double seconds) {
    const long frames = long(seconds * kRate);
    std::vector<float> interleaved(size_t(frames) * 2);
    for (long i = 0; i < frames; ++i) {
        const auto [l, r] = signal(i);
        interleaved[size_t(2 * i)] = l;
        interleaved[size_t(2 * i + 1)] = r;
    }
    EXPECT_TRUE(ostrel::testing::writeSoundFile(path, interleaved, 2, int(kRate)));
    SF_INFO info{};
    std::vector<float> back = ostrel::testing::readSoundFile(path, &info);
    EXPECT_EQ(info.channels, 2);
    return back;
}

int luminance(const ostrel::testing::RgbaImage::Pixel& p) { return p.r + p.g + p.b; }

TEST(AmbritRender, InPhaseLowAndOppositeHighBands) {
    ostrel::testing::GlOffscreen gl(kWidth, kHeight);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ostrel::testing::TempDir dir{"ambrit-render"};
    const std::vector<float> file =
        throughAFile((dir / "bands.wav").string(), inPhaseLowAntiPhaseHigh(90, 4400), 3);

    SteppedUnit host;
    host.signal = [&](long i) {
        const size_t k = size_t(i) * 2;
        return k + 1 < file.size() ? std::pair<float, float>{file[k], file[k + 1]}
                                   : std::pair<float, float>{0, 0};
    };
    AmbritScene scene;
    scene.bind(host.unit);
    host.mainQueue.drain();
    QelNanoFrameLoop::meterColumnWidth = 44;  // as inside a view's draw
    for (int frame = 0; frame < 180; ++frame) {
        host.render();
        scene.tick();
    }
    const AmbritModel& m = scene.model;
    ASSERT_EQ(m.count, 16);
    ASSERT_TRUE(m.settled);
    // 90 Hz lies in band 3 (73 to 112 Hz), 4.4 kHz in band 12 (3.6 to 5.5 kHz).
    EXPECT_GT(m.bands[3].corr, 0.99f);
    EXPECT_LT(m.bands[12].corr, -0.99f);
    EXPECT_FALSE(m.bands[3].warn);
    EXPECT_TRUE(m.bands[12].warn);

    const QelNanoFrame frame = frameOf(kWidth, kHeight);
    QelNanoUI ui;
    scene.contextCreated(gl.context());
    gl.beginFrame();
    scene.draw(gl.context(), ui, frame);
    gl.endFrame();
    const auto image = gl.read();
    ASSERT_TRUE(image.writePng("pxcorrelation_bands.png"));

    // Columns and rows clear of the segment lines cut every 4 points out from the base.
    const QelRect& bars = scene.g.bars;
    const double slot = bars.width / 16;
    auto column = [&](int band) { return int(bars.x + (band + 0.3) * slot); };
    const int base = int(std::round(bars.y + bars.height / 2));
    auto above = [&](int lines) { return base - 4 * lines - 2; };
    auto below = [&](int lines) { return base + 4 * lines + 2; };

    // The low band's bar fills the upper half, green towards +1 and yellow near 0, and nothing
    // below the base.
    const auto lowTop = image.at(column(3), above(20)), lowNearBase = image.at(column(3), above(0));
    EXPECT_GT(lowTop.g, 150);
    EXPECT_GT(lowTop.g, lowTop.r);
    EXPECT_LT(lowTop.b, 80);
    EXPECT_GT(lowNearBase.r, 170);
    EXPECT_GT(lowNearBase.g, 160);
    EXPECT_LT(luminance(image.at(column(3), below(1))), 90);
    EXPECT_LT(luminance(image.at(column(3), below(20))), 90);
    // The high band's bar fills the lower half, red towards -1; above the base only the dark
    // warning tint of its column.
    const auto highLow = image.at(column(12), below(24));
    EXPECT_GT(highLow.r, 170);
    EXPECT_LT(highLow.g, 110);
    const auto highUp = image.at(column(12), above(10));
    EXPECT_LT(luminance(highUp), 120);
    EXPECT_GT(highUp.r, highUp.g);

    // The same frame's texts: the two bands' values and the banner naming the risky range.
    ostrel::testing::NvgRecorder rec;
    scene.contextCreated(rec.context());
    rec.beginFrame(kWidth, kHeight, 1);
    scene.draw(rec.context(), ui, frame);
    rec.endFrame();
    const std::string minus = "\xE2\x88\x92";
    auto valueAt = [&](int band) -> std::string {
        for (const auto& d : rec.ofKind(ostrel::testing::NvgDrawRecord::Text))
            if (std::fabs(d.textX - float(bars.x + (band + 0.5) * slot)) < 0.01f) return d.text;
        return {};
    };
    EXPECT_EQ(valueAt(3), "+1.00");
    EXPECT_EQ(valueAt(12), minus + "1.00");
    int first = 12, last = 12;
    while (first > 0 && m.bands[size_t(first - 1)].warn) --first;
    while (last < 15 && m.bands[size_t(last + 1)].warn) ++last;
    EXPECT_GT(first, 3);  // the low band stays clear of the run
    const std::string range = AmbritScene::hz(m.bands[size_t(first)].lo) + "\xE2\x80\x93" +
                              AmbritScene::hz(m.bands[size_t(last)].hi);
    std::string banner;
    for (const std::string& t : rec.texts())
        if (t.rfind("Mono risk ", 0) == 0) banner = t;
    EXPECT_NE(banner.find(range), std::string::npos) << banner << " lacks " << range;
    // One mono-risk marker under each flagged band, all in one path.
    int flagged = 0;
    for (int k = 0; k < m.count; ++k) flagged += m.bands[size_t(k)].warn;
    int markers = 0;
    for (const auto& d : rec.ofKind(ostrel::testing::NvgDrawRecord::Fill))
        if (std::fabs(d.innerColor.r - 1) < 1e-3 && std::fabs(d.innerColor.g - 0.3f) < 1e-3 &&
            std::fabs(d.innerColor.a - 0.95f) < 1e-3)
            markers += d.pathCount;
    EXPECT_EQ(markers, flagged);
}

// The chrome, the history strip with its beat grid and the floating options panel, drawn from a
// model filled by hand (GL, headless), then probed.
TEST(AmbritRender, HistoryStripChromeAndOptionsPanel) {
    ostrel::testing::GlOffscreen gl(900, 600);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ostrel::platform::ManualHostClock clock;
    clock.install();
    QelNanoFrameLoop::meterColumnWidth = 44;
    AmbritScene scene;
    scene.params.values = AmbritParams::defaults();
    std::vector<Powers> p(16, Powers{0.1, 0.1, 0.05});
    p[12] = {0.1, 0.1, -0.09};
    scene.model.apply(snapshotOf(p), AmbritView::correlation, 0);
    // Ten seconds of history: a slow swing through zero, over a 4/4 bar grid at 120 bpm.
    AmbritModel& m = scene.model;
    for (int i = 0; i < 600; ++i) {
        m.history[size_t(i)] = i > 200 && i < 240 ? std::numeric_limits<float>::quiet_NaN()
                                                  : float(0.7 * std::sin(i / 60.0));
        m.beatTrack.stamps[size_t(i)] = {i / 120.0, 4, 4};
    }
    m.historyTotal = 600;
    m.beatTrack.total = 600;

    const QelNanoFrame frame = frameOf(900, 600);
    QelNanoUI ui;
    scene.contextCreated(gl.context());
    gl.beginFrame();
    scene.draw(gl.context(), ui, frame);
    gl.endFrame();
    const auto strip = gl.read();
    ASSERT_TRUE(strip.writePng("pxcorrelation_history.png"));
    const QelRect h = scene.g.history;
    ASSERT_GT(h.height, 0);
    // Above the centre line where the curve is positive, green; below where negative, red.
    const double x1 = scene.g.bars.maxX();
    auto columnX = [&](int i) { return int(x1 - (599 - i) * scene.g.bars.width / 600); };
    const auto up = strip.at(columnX(94), int(h.midY() - 6));  // sin(1.57): +0.7
    EXPECT_GT(up.g, up.r + 20);
    const auto down = strip.at(columnX(283), int(h.midY() + 6));  // sin(4.7): -0.7
    EXPECT_GT(down.r, down.g + 20);
    // The gap leaves the strip's own background.
    const auto gap = strip.at(columnX(220), int(h.midY() - 6));
    EXPECT_LT(std::abs(int(gap.r) - int(gap.g)), 12);

    scene.setPanelOpen(true);
    gl.beginFrame();
    scene.draw(gl.context(), ui, frame);
    gl.endFrame();
    const auto open = gl.read();
    ASSERT_TRUE(open.writePng("pxcorrelation_options.png"));
    const auto& placed = *scene.panel.lastPlacement;
    EXPECT_TRUE(placed.wide);
    EXPECT_EQ(placed.scale, 1);
    // The card is dark; the gear is in the accent colour while the panel is open.
    const auto card = open.at(int(placed.rect.x + 320), int(placed.rect.y + 300));
    EXPECT_LT(luminance(card), 160);
    const QelRect gear = scene.optionsButtonRect;
    int accent = 0;
    for (int x = int(gear.x); x < int(gear.x + 20); ++x)
        for (int y = int(gear.y); y < int(gear.maxY()); ++y) {
            const auto px = open.at(x, y);
            accent += px.r > 200 && px.g > 170 && px.b < 120;
        }
    EXPECT_GT(accent, 10);
}

}  // namespace

// The segment lines drawn under the bars, with the bars darkening the lines' rows through their
// column image, against the plain form that draws the lines over the bars: the same picture in
// each view. What may differ: a bar's colour rounded once more (one step), the lines' ends at
// the display's two sides, and in the correlation view the hairline seam the plain form leaves
// where a bar's colour pieces meet between rows.
TEST(AmbritRender, SegmentLinesUnderTheBarsLookAsOverThem) {
    SteppedUnit host;
    host.signal = inPhaseLowAntiPhaseHigh(90, 4400);
    AmbritScene scene;
    scene.bind(host.unit);
    host.mainQueue.drain();
    QelNanoFrameLoop::meterColumnWidth = 44;
    for (int frame = 0; frame < 180; ++frame) {
        host.render();
        scene.tick();
    }
    ASSERT_TRUE(scene.model.settled);
    // One fill for all bands in both, as this compares the lines alone (the fills of their own
    // are compared below).
    scene.callsPerBand = false;
    QelNanoUI ui;
    const struct {
        int view;
        int ratio;
        const char* name;
        int seams;  // rows where the plain form's colour pieces meet
    } cases[] = {{0, 1, "correlation", 2},
                 {1, 1, "width", 0},
                 {0, 2, "correlation@2x", 2},
                 {1, 2, "width@2x", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = kWidth * c.ratio, h = kHeight * c.ratio;
        ostrel::testing::GlOffscreen gl(w, h);
        if (!gl.ok()) GTEST_SKIP() << gl.error();
        const QelNanoFrame frame = frameOf(kWidth, kHeight, c.ratio);
        scene.contextCreated(gl.context());
        auto render = [&](bool baked) {
            scene.bakedSegments = baked;
            gl.beginFrame();
            // The offscreen frame is one point a pixel: begun again at the case's ratio.
            nvgCancelFrame(gl.context());
            nvgBeginFrame(gl.context(), float(kWidth), float(kHeight), float(c.ratio));
            scene.draw(gl.context(), ui, frame);
            gl.endFrame();
            return gl.read();
        };
        scene.params.values[kParamView] = float(c.view);
        scene.tick();
        const auto plain = render(false), baked = render(true);
        ASSERT_TRUE(plain.writePng(std::string("pxcorrelation_segments_plain_") + c.name + ".png"));
        ASSERT_TRUE(baked.writePng(std::string("pxcorrelation_segments_") + c.name + ".png"));
        const QelRect& bars = scene.g.bars;
        int differ = 0, far = 0, outside = 0, most = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto p = plain.at(x, y), q = baked.at(x, y);
                const int d =
                    std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
                if (d == 0) continue;
                ++differ;
                if (d > 1) ++far;
                const double px = (x + 0.5) / c.ratio, py = (y + 0.5) / c.ratio;
                if (d > 1 && !bars.contains(px, py)) ++outside;
                // Away from the sides (in the correlation view the seams stay in).
                const bool side = px < bars.x + 1 || px >= bars.maxX() - 1;
                if (!side) most = std::max(most, d);
            }
        // Nothing outside the bars changes by more than a rounding step; inside, all but a few
        // hundred pixels are within one step: the two sides' ends of 58 lines, and two seam rows
        // across the bars.
        std::printf("%s: %d of %d pixels differ, %d by more than one step, at most %d\n", c.name,
                    differ, w * h, far, most);
        EXPECT_EQ(outside, 0);
        EXPECT_LT(far, c.ratio * c.ratio * (2 * 58 + c.seams * int(bars.width)))
            << differ << " differ";
        if (c.seams == 0) {
            EXPECT_LE(most, 2);
        }
        scene.contextWillBeDestroyed(gl.context());
    }
}

namespace {

// A display filled by hand as a steady tone near the level limit leaves it: most bands near zero,
// a few flagged, two flags flickering, the values wandering by hairs of a pixel and one hold
// falling. `frame` picks the flickering flags and the hairs.
void nearTheLimit(AmbritScene& scene, int frame) {
    AmbritModel& m = scene.model;
    m.lastDataTime = AmbritModel::mediaTime();
    m.settled = true;
    uint32_t seed = 17u + uint32_t(frame) * 7919u;
    auto hair = [&] {
        seed = seed * 1664525u + 1013904223u;
        return 2e-5f * (float(seed >> 8) / float(1 << 24) - 0.5f);
    };
    for (int k = 0; k < m.count; ++k) {
        AmbritBand& b = m.bands[size_t(k)];
        b.active = true;
        b.value = b.corr = (k < 3    ? 0.6f - 0.2f * float(k)
                            : k > 13 ? -0.3f
                                     : 0.01f) +
                           0.003f * float(k % 4) + hair();
        b.holdLo = b.value - 0.05f;
        b.holdHi = b.value;
        b.warn = k == 6 || k == 7;
    }
    m.bands[4].warn = frame % 6 < 3;
    m.bands[11].warn = (frame + 2) % 4 < 2;
    m.bands[15].holdLo = -0.4f - 0.004f * float(frame);  // a hold falling half a pixel a frame
}

AmbritScene& byHand(AmbritScene& scene) {
    scene.params.values = AmbritParams::defaults();
    scene.params.values[kParamShowHistory] = 1;
    std::vector<Powers> p(16, Powers{0.1, 0.1, 0.05});
    scene.model.apply(snapshotOf(p), AmbritView::correlation, 0);
    scene.tick();
    return scene;
}

}  // namespace

// The band display as fills of their own per band (tint, marker, bar), with the moving edges on
// sixteenths of a pixel and the frequency labels before the tints, against the plain form that
// draws one fill for every flagged band and every pass: the same picture, at one and two pixels
// a point. What may differ: the bars' and holds' edges moved by up to 1/32 of a pixel.
TEST(AmbritRender, ColumnsOfTheirOwnLookAsOneFillForAll) {
    ostrel::platform::ManualHostClock clock;
    clock.install();
    QelNanoFrameLoop::meterColumnWidth = 44;
    AmbritScene scene;
    byHand(scene);
    QelNanoUI ui;
    for (int ratio : {1, 2}) {
        SCOPED_TRACE(ratio);
        const int w = kWidth * ratio, h = kHeight * ratio;
        ostrel::testing::GlOffscreen gl(w, h);
        if (!gl.ok()) GTEST_SKIP() << gl.error();
        const QelNanoFrame frame = frameOf(kWidth, kHeight, ratio);
        scene.contextCreated(gl.context());
        auto render = [&](bool perBand) {
            scene.callsPerBand = perBand;
            gl.beginFrame();
            nvgCancelFrame(gl.context());
            nvgBeginFrame(gl.context(), float(kWidth), float(kHeight), float(ratio));
            scene.draw(gl.context(), ui, frame);
            gl.endFrame();
            return gl.read();
        };
        nearTheLimit(scene, 1);
        const auto plain = render(false), own = render(true);
        const std::string suffix = ratio == 1 ? "" : "@2x";
        ASSERT_TRUE(plain.writePng("pxcorrelation_columns_plain" + suffix + ".png"));
        ASSERT_TRUE(own.writePng("pxcorrelation_columns" + suffix + ".png"));
        const int differ = ostrel::testing::ComparedProbe::differingPixels(plain, own);
        const int far = ostrel::testing::ComparedProbe::differingPixels(plain, own, 12);
        int at[2] = {0, 0};
        const int most = ostrel::testing::ComparedProbe::largestDifference(plain, own, at);
        std::printf(
            "columns@%d: %d of %d pixels differ, %d by more than 12 levels, at most %d (at "
            "%d,%d)\n",
            ratio, differ, w * h, far, most, at[0], at[1]);
        // The bars' and holds' edge rows only: 16 bars with up to two edges and two holds each,
        // by a few levels. Beyond that only corner pixels: one fill for all lit the top corner
        // of some bars twice, where the fringes of its two edges overlapped.
        EXPECT_LT(differ, ratio * 16 * 6 * int(std::ceil(scene.g.bars.width / 16)));
        EXPECT_LE(far, 8);
        scene.contextWillBeDestroyed(gl.context());
    }
}

// Through the frame comparer, as the view draws it: flags that flicker repaint their own columns,
// values that wander by hairs repaint nothing, and the steady rest stays in the kept layer. The
// plain form repaints every flagged column with each flicker and the bars' whole row with each
// hair. The last frame looks as the same frame drawn straight.
TEST(AmbritRender, FlickeringFlagsAndWanderingValuesRepaintTheirOwnColumns) {
    ostrel::platform::ManualHostClock clock;
    clock.install();
    QelNanoFrameLoop::meterColumnWidth = 44;
    ostrel::testing::GlOffscreen gl(kWidth, kHeight);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    QelNanoUI ui;
    const QelNanoFrame frame = frameOf(kWidth, kHeight);
    double share[2] = {0, 0};
    for (bool perBand : {false, true}) {
        SCOPED_TRACE(perBand);
        AmbritScene scene;
        byHand(scene);
        scene.callsPerBand = perBand;
        scene.contextCreated(gl.context());
        ostrel::testing::ComparedProbe probe(gl, AmbritScene::background1());
        ostrel::testing::RgbaImage kept, straight;
        for (int f = 0; f < 40; ++f) {
            nearTheLimit(scene, f);
            const bool last = f == 39;
            probe.frame([&](NVGcontext* vg) { scene.draw(vg, ui, frame); }, last ? &kept : nullptr,
                        last ? &straight : nullptr);
        }
        share[perBand] = probe.repaintedShare();
        std::printf("%s: %.1f %% repainted per frame, %d underlay drawings\n",
                    perBand ? "own columns" : "plain", 100 * share[perBand],
                    probe.damage().underlayDraws());
        EXPECT_TRUE(ostrel::testing::ComparedProbe::looksTheSame(kept, straight));
        if (perBand) {
            ASSERT_TRUE(kept.writePng("pxcorrelation_flicker_compared.png"));
            ASSERT_TRUE(straight.writePng("pxcorrelation_flicker_straight.png"));
            // Two columns of the display's height at most, and the banner, every frame.
            EXPECT_LT(share[1], 0.1);
            EXPECT_EQ(probe.damage().underlayDraws(), 1);
        }
        scene.contextWillBeDestroyed(gl.context());
    }
    EXPECT_LT(share[1], 0.5 * share[0]);
}
