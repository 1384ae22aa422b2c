// The equalizer's spectrum analyser against a scripted tap and clock: levels of bin-centred sines,
// the fall and hold ballistics, right-aligned short deliveries, skipped analyses, the display
// curve's resampling and tilt, the drawing, and no allocation per frame.
#include "QSpectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "AllocationCounter.h"
#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "PanelTheme.h"

using namespace ostrel::app::panels;
using ostrel::testing::NvgDrawRecord;
using ostrel::testing::NvgRecorder;

namespace {

constexpr double kRate = 48000;

// A tap that delivers its buffers' newest `frames` (oldest first), for output (which 1) and input.
struct FakeTap {
    std::vector<float> left, right;
    intptr_t frames = -1;  // -1: all of the buffers
    int calls = 0;
    int lastWhich = -1;

    static intptr_t tap(void* self, int32_t which, float* l, float* r, intptr_t maxFrames) {
        auto* t = static_cast<FakeTap*>(self);
        ++t->calls;
        t->lastWhich = which;
        const intptr_t have = t->frames < 0 ? intptr_t(t->left.size()) : t->frames;
        const intptr_t n = std::min(have, maxFrames);
        const size_t start = t->left.size() - size_t(n);
        std::copy_n(t->left.begin() + long(start), n, l);
        std::copy_n(t->right.begin() + long(start), n, r);
        return n;
    }

    void sine(size_t n, double hz, float amplitude, double phase = 0, float rightSign = 1) {
        left.resize(n);
        right.resize(n);
        for (size_t i = 0; i < n; ++i) {
            left[i] =
                amplitude * float(std::sin(2 * std::numbers::pi * hz * double(i) / kRate + phase));
            right[i] = rightSign * left[i];
        }
    }
    void silence(size_t n) {
        left.assign(n, 0);
        right.assign(n, 0);
    }
};

struct SpectrumFixture : ::testing::Test {
    FakeTap tap;
    KMPanelCallbacks cb{};
    PanelContext ctx;
    q::Spectrum s;

    SpectrumFixture() {
        cb.context = &tap;
        cb.tap = &FakeTap::tap;
        ctx.callbacks = &cb;
        ctx.sampleRate = kRate;
        ctx.time = 100.0;
    }
    size_t update(bool output = true, bool split = false) {
        return q::updateSpectrum(ctx, s, output, split);
    }
    double binHz(int k) const { return k * kRate / s.size; }
};

}  // namespace

TEST_F(SpectrumFixture, BinCentredFullScaleSineReadsZeroDbAndSilenceTheFloor) {
    for (int size : {1024, 2048, 4096}) {
        SCOPED_TRACE(size);
        s = q::Spectrum{};
        s.size = size;
        s.floor = -90;
        const int bin = size / 16;
        tap.sine(size_t(size), binHz(bin), 1.0f);
        EXPECT_EQ(update(), size_t(size));
        ASSERT_EQ(s.level.size(), size_t(size / 2));
        EXPECT_NEAR(s.level[size_t(bin)], 0.0, 0.01);
        EXPECT_NEAR(s.level[size_t(bin) + 1], 20 * std::log10(0.5), 0.05);  // Hann's side bin
        EXPECT_LE(s.level[size_t(bin) + 4], -80);
        EXPECT_EQ(tap.lastWhich, 1);

        s = q::Spectrum{};
        s.size = size;
        s.floor = -90;
        tap.silence(size_t(size));
        update(false);
        EXPECT_EQ(tap.lastWhich, 0);
        for (float v : s.level) ASSERT_EQ(v, -90);
    }
}

TEST_F(SpectrumFixture, LevelsFallByTheReleasePerTwelfthOfASecondCutAtATenthOfASecond) {
    struct Case {
        float release;
        double pause, wantSteps;  // fall steps of 1/120 s
    };
    const Case cases[] = {
        {0.92f, 1.0 / 120, 1}, {0.80f, 1.0 / 60, 2}, {0.92f, 0.5, 12}, {0.975f, 0.05, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pause);
        s = q::Spectrum{};
        s.release = c.release;
        const int bin = 128;
        tap.sine(2048, binHz(bin), 1.0f);
        ctx.time = 100.0;
        update();
        const float before = s.magnitude[size_t(bin)];
        tap.silence(2048);
        ctx.time = 100.0 + c.pause;
        update();
        EXPECT_NEAR(s.magnitude[size_t(bin)] / before, std::pow(c.release, c.wantSteps), 1e-4);
        // A louder reading rises at once.
        tap.sine(2048, binHz(bin), 1.0f, 0.3);
        ctx.time += 1.0 / 120;
        update();
        EXPECT_NEAR(s.level[size_t(bin)], 0, 0.01);
    }
}

TEST_F(SpectrumFixture, HeldPeakFallsTwelveDbPerSecondButNotBelowTheLevel) {
    s.hold = true;
    const int bin = 200;
    tap.sine(2048, binHz(bin), 1.0f);
    ctx.time = 100.0;
    update();
    EXPECT_NEAR(s.peak[size_t(bin)], 0, 0.01);
    tap.silence(2048);
    for (int i = 1; i <= 60; ++i) {
        ctx.time = 100.0 + 0.05 * i;
        tap.frames = 2048 - (i % 2);  // new audio every time, so every update analyses
        update();
    }
    EXPECT_NEAR(s.peak[size_t(bin)], -12 * 3.0, 0.05);  // 3 s of analysis time
    EXPECT_LT(s.level[size_t(bin)], s.peak[size_t(bin)]);
    // A steady tone holds the peak at its level.
    tap.frames = -1;
    for (int i = 0; i < 40; ++i) {
        tap.sine(2048, binHz(bin), 0.25f, 0.1 * i);
        ctx.time += 0.05;
        update();
    }
    EXPECT_NEAR(s.peak[size_t(bin)], s.level[size_t(bin)], 1e-4);
    EXPECT_NEAR(s.level[size_t(bin)], 20 * std::log10(0.25), 0.02);
}

// Digital silence after a burst hashes alike frame after frame: the level must still fall with
// the release on the time that passed (and the held peak at 12 dB a second), and once everything
// stands at the floor the unmoved frames are skipped again.
TEST_F(SpectrumFixture, AfterABurstRepeatedSilenceStillFallsThenIsSkipped) {
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold);
        s = q::Spectrum{};
        s.hold = hold;
        s.release = 0.92f;
        const int bin = 128;
        tap.sine(2048, binHz(bin), 1.0f);
        ctx.time = 100.0;
        update();
        const float loud = s.magnitude[size_t(bin)];
        tap.silence(2048);
        ctx.time += 1.0 / 120;
        update();  // the first silent frames: new content
        for (int i = 0; i < 5; ++i) {
            ctx.time += 1.0 / 120;
            update();  // the same silent frames again
        }
        EXPECT_NEAR(s.magnitude[size_t(bin)] / loud, std::pow(0.92f, 6), 1e-4);
        if (hold) {
            EXPECT_NEAR(s.peak[size_t(bin)], -12 * 6 / 120.0, 0.01);
        }
        for (int i = 0; i < 1200; ++i) {  // 10 s more: the level and the held peak reach the floor
            ctx.time += 1.0 / 120;
            update();
        }
        EXPECT_FLOAT_EQ(s.level[size_t(bin)], s.floor);
        const double analysed = s.lastTime;
        ctx.time += 1.0 / 120;
        update();
        EXPECT_EQ(s.lastTime, analysed) << "a display at rest skips unmoved frames";
    }
}

TEST_F(SpectrumFixture, AShortDeliveryIsRightAligned) {
    s.size = 1024;
    tap.left.assign(300, 1.0f);
    tap.right.assign(300, 1.0f);
    EXPECT_EQ(update(), 300u);
    for (size_t i = 0; i < 1024 - 300; ++i) ASSERT_EQ(s.frame[i], 0) << i;
    for (size_t i = 1024 - 300; i < 1024; ++i) ASSERT_FLOAT_EQ(s.frame[i], s.window[i]) << i;
}

TEST_F(SpectrumFixture, UnmovedAudioIsNotAnalysedAgainButSplitChangesForceIt) {
    tap.sine(2048, 1000, 0.5f);
    ctx.time = 100.0;
    EXPECT_EQ(update(), 2048u);
    ctx.time = 100.5;
    EXPECT_EQ(update(), 2048u);
    EXPECT_EQ(tap.calls, 2);
    EXPECT_EQ(s.lastTime, 100.0);  // the second call analysed nothing
    ctx.time = 101.0;
    update(true, true);
    EXPECT_EQ(s.lastTime, 101.0);
    EXPECT_TRUE(s.split);
    ctx.time = 101.5;
    update(true, false);
    EXPECT_EQ(s.lastTime, 101.5);
}

// The change hash once went over left + right, which is silence for any content in anti-phase:
// the split view then kept showing the first such frames.
TEST_F(SpectrumFixture, AntiPhaseContentMovesTheSplitView) {
    const int first = 100, second = 300;
    tap.sine(2048, binHz(first), 1.0f, 0, -1);
    update(true, true);
    EXPECT_NEAR(s.levelLeft[size_t(first)], 0, 0.01);
    EXPECT_NEAR(s.levelRight[size_t(first)], 0, 0.01);
    tap.sine(2048, binHz(second), 1.0f, 0, -1);
    ctx.time += 1.0 / 60;
    update(true, true);
    EXPECT_NEAR(s.levelLeft[size_t(second)], 0, 0.01);
    EXPECT_NEAR(s.levelRight[size_t(second)], 0, 0.01);
    EXPECT_EQ(s.lastTime, ctx.time);
}

TEST_F(SpectrumFixture, NoTapLeavesTheStateAsItWas) {
    cb.tap = nullptr;
    EXPECT_EQ(update(), 0u);
    EXPECT_FALSE(s.valid);
    ctx.callbacks = nullptr;
    EXPECT_EQ(update(), 0u);
    tap.frames = 0;
    cb.tap = &FakeTap::tap;
    ctx.callbacks = &cb;
    tap.sine(2048, 1000, 1.0f);
    EXPECT_EQ(update(), 0u);
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.lastTime, 0);

    NvgRecorder rec;
    rec.beginFrame(800, 400);
    q::Layout layout;
    layout.width = 800;
    layout.bottom = 400;
    q::drawSpectrum(rec.context(), layout, s, false, false);
    rec.endFrame();
    EXPECT_TRUE(rec.draws().empty());
}

TEST_F(SpectrumFixture, ASizeTheTransformRefusesThrowsAndKeepsTheState) {
    tap.sine(2048, 1000, 0.5f);
    update();
    ASSERT_TRUE(s.valid);
    for (int bad : {3, 0, -4}) {
        s.size = bad;
        EXPECT_THROW(update(), std::invalid_argument) << bad;
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.window.size(), 2048u);
        EXPECT_EQ(s.level.size(), 1024u);
    }
}

TEST(SpectrumCurve, TiltTurnsAFlatSpectrumAboutOneKilohertzAndStopsAtTheFloor) {
    q::Spectrum s;
    s.size = 2048;
    s.sampleRate = 48000;
    s.valid = true;
    s.floor = -42;
    const std::vector<float> flat(1024, -40.f);
    std::vector<float> out;
    // 250, 500, 1000, 2000, 4000 Hz.
    s.tilt = 0;
    q::spectrumCurveInto(s, flat, 5, 250, 4000, out);
    for (float v : out) EXPECT_NEAR(v, -40, 1e-4);
    s.tilt = 3;
    q::spectrumCurveInto(s, flat, 5, 250, 4000, out);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_NEAR(out[2], -40, 1e-4);
    EXPECT_NEAR(out[3], -37, 1e-4);
    EXPECT_NEAR(out[4], -34, 1e-4);
    EXPECT_NEAR(out[1], -42, 1e-4);  // -43, held at the floor
    EXPECT_NEAR(out[0], -42, 1e-4);

    // Nothing to show: -96 everywhere, at the asked number of points.
    s.valid = false;
    q::spectrumCurveInto(s, flat, 7, 250, 4000, out);
    EXPECT_EQ(out, std::vector<float>(7, -96.f));
    q::spectrumCurveInto(s, flat, -3, 250, 4000, out);
    EXPECT_TRUE(out.empty());
}

TEST(SpectrumCurve, WideDisplayPointsTakeTheLoudestBinAndNarrowOnesInterpolate) {
    q::Spectrum s;
    s.size = 1024;
    s.sampleRate = 1024;  // bins 1 Hz apart
    s.valid = true;
    std::vector<float> levels(512, -80.f);
    levels[300] = -10;
    levels[10] = -20;
    levels[11] = -40;
    std::vector<float> out;
    // 3 points from 100 to 400 Hz: the last covers 283..566 Hz and takes bin 300.
    q::spectrumCurveInto(s, levels, 3, 100, 400, out);
    EXPECT_NEAR(out[2], -10, 1e-4);
    // 10.5 Hz on a 1000-point display is a fraction of a bin wide: halfway between 10 and 11.
    q::spectrumCurveInto(s, levels, 2, 10.5, 10.5 * 1.0001, out);
    EXPECT_NEAR(out[0], -30, 0.01);
    s.level = levels;
    EXPECT_EQ(q::spectrumCurve(s, 3, 100, 400)[2], -10);
}

TEST_F(SpectrumFixture, DrawsFillLineAndPeakInTheOutputColoursAndSplitCurvesWithLabels) {
    kit_test::PaletteScope palette{&ostreltheme::greyBrown};
    NvgRecorder rec;
    ASSERT_GE(rec.loadTestFont(), 0);
    kit_test::loadBoldFont(rec.context());
    q::Layout layout;
    layout.width = 900;
    layout.bottom = 500;
    s.hold = true;
    tap.sine(2048, 1000, 0.5f);
    update();
    const auto g = layout.graph();

    rec.beginFrame(1000, 600);
    q::drawSpectrum(rec.context(), layout, s, false, false);
    rec.endFrame();
    // The fill and each line come in pieces across the graph, in the order drawn: the fill, the
    // outline, the held peak.
    const auto alphas = [](const std::vector<NvgDrawRecord>& calls) {
        std::vector<float> out;
        for (const auto& c : calls)
            if (out.empty() || std::fabs(out.back() - c.innerColor.a) > 1e-3f)
                out.push_back(c.innerColor.a);
        return out;
    };
    auto fills = rec.ofKind(NvgDrawRecord::Fill);
    auto strokes = rec.ofKind(NvgDrawRecord::Stroke);
    ASSERT_GE(fills.size(), 1u);
    const auto& c7 = ostreltheme::greyBrown.colors[6];
    for (const auto& f : fills) {
        EXPECT_NEAR(f.innerColor.r, c7.r / 255.f, 1e-3);
        EXPECT_NEAR(f.innerColor.a, 130 / 255.f, 1e-3);
        EXPECT_NEAR(f.outerColor.a, 30 / 255.f, 1e-3);
    }
    std::vector<float> lines = alphas(strokes);
    ASSERT_EQ(lines.size(), 2u);  // outline and held peak
    EXPECT_NEAR(lines[0], 190 / 255.f, 1e-3);
    EXPECT_NEAR(lines[1], 0.55f, 1e-3);
    EXPECT_EQ(s.outlineCurve.size(), size_t(g.w / 2));
    EXPECT_EQ(rec.findText("L"), nullptr);

    rec.clear();
    rec.beginFrame(1000, 600);
    q::drawSpectrum(rec.context(), layout, s, true, false);  // faint: no peak line
    rec.endFrame();
    lines = alphas(rec.ofKind(NvgDrawRecord::Stroke));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0], 90 / 255.f, 1e-3);
    EXPECT_NEAR(rec.ofKind(NvgDrawRecord::Fill)[0].innerColor.a, 46 / 255.f, 1e-3);

    ctx.time += 0.1;
    update(true, true);
    rec.clear();
    rec.beginFrame(1000, 600);
    q::drawSpectrum(rec.context(), layout, s, false, true);
    rec.endFrame();
    strokes = rec.ofKind(NvgDrawRecord::Stroke);
    ASSERT_EQ(alphas(strokes).size(), 2u);  // left and right (both at 220), then the peak
    EXPECT_FLOAT_EQ(strokes.front().strokeWidth, 1.3f);
    EXPECT_NEAR(strokes.front().innerColor.b, ostreltheme::greyBrown.colors[5].b / 255.f, 1e-3);
    const auto right = std::find_if(strokes.begin(), strokes.end(), [](const NvgDrawRecord& r) {
        return std::fabs(r.innerColor.b - 222 / 255.f) < 1e-3f;
    });
    ASSERT_NE(right, strokes.end());
    EXPECT_FLOAT_EQ(right->strokeWidth, 1.3f);
    EXPECT_NEAR(strokes.back().innerColor.a, 0.55f, 1e-3);
    const auto* l = rec.findText("L");
    ASSERT_NE(l, nullptr);
    EXPECT_FLOAT_EQ(l->textX, g.x + 12);
    EXPECT_FLOAT_EQ(l->textY, g.y + 56);
    ASSERT_NE(rec.findText("R"), nullptr);
}

TEST_F(SpectrumFixture, NoAllocationPerFrameAfterASizeChange) {
    NvgRecorder rec;
    q::Layout layout;
    layout.width = 900;
    layout.bottom = 500;
    s.hold = true;
    int frame = 0;
    auto oneFrame = [&](bool split) {
        tap.sine(4096, 440 + frame, 0.5f, 0.01 * frame);  // outside the counted scope
        ++frame;
        ostrel::testing::ScopedAllocationCount count;
        ctx.time += 1.0 / 60;
        rec.clear();
        rec.beginFrame(1000, 600);
        update(true, split);
        q::drawSpectrum(rec.context(), layout, s, false, split);
        rec.endFrame();
        return count.count();
    };
    for (int size : {4096, 1024, 2048}) {
        SCOPED_TRACE(size);
        s.size = size;
        EXPECT_GT(oneFrame(false), 0u);  // the rebuild
        oneFrame(true);                  // curves of the split view sized once
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(oneFrame(false), 0u);
            EXPECT_EQ(oneFrame(true), 0u);
        }
    }
}
