// The frame comparer on headless GL: frames that repaint only what changed (and play the
// unchanging calls from the underlay's image) show what whole frames show, the underlay is drawn
// again exactly when what it holds changes, and an unchanged frame repaints nothing.
#include "QelNanoDamage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "GlOffscreen.h"
#include "NvgRecorder.h"
#include "QelNanoGLLayers.h"
#include "ostrel_nanovg_gl.h"

namespace {

using ostrel::testing::GlOffscreen;
using ostrel::testing::RgbaImage;

constexpr int kW = 320, kH = 200;
const NVGcolor kBackground = nvgRGBAf(0.05f, 0.06f, 0.08f, 1);

// A small panel: a gradient, a scale whose lines and labels follow a parameter, a meter drawn
// before the labels (one label lies over the meter's column), a knob and an image.
struct Panel {
    float scale = 1;     // the parameter that moves the scale
    float level = 0.3f;  // the meter, 0...1
    float knob = 0.5f;
    int font = -1;
    bool topLabel = false;  // a second label over the meter's column, near its foot

    void draw(NVGcontext* vg, float w, float h) const {
        nvgBeginPath(vg);
        nvgRect(vg, 0, 0, w, h);
        nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, h, nvgRGBA(40, 44, 60, 255),
                                           nvgRGBA(12, 14, 20, 255)));
        nvgFill(vg);
        // The meter, early in the frame.
        nvgBeginPath(vg);
        nvgRect(vg, w - 40, h - 10 - level * (h - 20), 14, level * (h - 20));
        nvgFillColor(vg, nvgRGBA(90, 220, 120, 255));
        nvgFill(vg);
        for (int k = 0; k < 6; ++k) {
            const float y = 20 + k * 28 * scale;
            nvgBeginPath(vg);
            nvgMoveTo(vg, 10, y);
            nvgLineTo(vg, w - 60, y);
            nvgStrokeColor(vg, nvgRGBA(255, 255, 255, 40));
            nvgStrokeWidth(vg, 1);
            nvgStroke(vg);
            if (font >= 0) {
                char label[16];
                std::snprintf(label, sizeof label, "%d dB", -6 * k);
                nvgFontFaceId(vg, font);
                nvgFontSize(vg, 11);
                nvgFillColor(vg, nvgRGBA(200, 200, 210, 255));
                nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
                nvgText(vg, 14, y - 7, label, nullptr);
            }
        }
        // A label over the meter's column: it must stay above the meter.
        if (font >= 0) {
            nvgFontFaceId(vg, font);
            nvgFontSize(vg, 12);
            nvgFillColor(vg, nvgRGBA(250, 250, 250, 255));
            nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
            nvgText(vg, w - 33, h - 40, "OUT", nullptr);
            if (topLabel) nvgText(vg, w - 33, h - 18, "0", nullptr);
        }
        nvgBeginPath(vg);
        nvgArc(vg, 120, 120, 24, NVG_PI * 0.75f, NVG_PI * (0.75f + 1.5f * knob), NVG_CW);
        nvgStrokeColor(vg, nvgRGBA(250, 170, 60, 255));
        nvgStrokeWidth(vg, 4);
        nvgStroke(vg);
    }
};

// Pixels of the top-left w x h (all of it by default) that differ in any colour.
int differingPixels(const RgbaImage& a, const RgbaImage& b, int w = kW, int h = kH) {
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto p = a.at(x, y), q = b.at(x, y);
            if (p.r != q.r || p.g != q.g || p.b != q.b) ++n;
        }
    return n;
}

struct DamageTest : ::testing::Test {
    GlOffscreen gl{kW, kH};
    QelNanoGLLayers layers;
    std::unique_ptr<QelNanoDamage> damage;
    Panel panel;
    int lastCount = 0;
    double lastArea = 0;

    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        panel.font =
            nvgCreateFont(gl.context(), "sans", ostrel::testing::fontFilePath("sans").c_str());
        damage = std::make_unique<QelNanoDamage>(gl.context(), &layers);
        damage->setBackground(kBackground);
        clearSurface();
    }
    void TearDown() override { damage.reset(); }

    void clearSurface() {
        gl.beginFrame(kBackground.r, kBackground.g, kBackground.b, 1);
        gl.endFrame();
    }

    // One compared frame of `w` x `h` points at `ratio`, as the view draws it: recorded, then
    // played whole or into its damage's rectangles of what the surface kept.
    int frame(bool whole = false, float w = kW, float h = kH, float ratio = 1) {
        NVGcontext* vg = gl.context();
        damage->beginRecording();
        nvgBeginFrame(vg, w, h, ratio);
        panel.draw(vg, w, h);
        nvgEndFrame(vg);
        damage->endRecording();
        const int pw = int(w * ratio), ph = int(h * ratio);
        QelRect rects[8];
        const int count = damage->damage(pw, ph, rects, 8);
        lastArea = 0;
        if (whole) {
            clearSurface();
            damage->prepare(pw, ph);
            glViewport(0, 0, pw, ph);
            damage->playWhole();
        } else if (count > 0) {
            damage->prepare(pw, ph);
            for (int k = 0; k < count; ++k) {
                const QelRect& r = rects[k];
                lastArea += r.width * r.height;
                const int x = int(r.x), y = kH - int(r.y) - int(r.height);
                glViewport(x, y, int(r.width), int(r.height));
                glEnable(GL_SCISSOR_TEST);
                glScissor(x, y, int(r.width), int(r.height));
                glClearColor(kBackground.r, kBackground.g, kBackground.b, 1);
                glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
                glDisable(GL_SCISSOR_TEST);
                damage->playRegion(r);
            }
            glViewport(0, 0, kW, kH);
        }
        damage->commit();
        glFinish();
        lastCount = count;
        return count;
    }

    // The same frame drawn straight, without the comparer.
    RgbaImage direct(float w = kW, float h = kH, float ratio = 1) {
        gl.beginFrame(kBackground.r, kBackground.g, kBackground.b, 1);
        nvgEndFrame(gl.context());
        glViewport(0, 0, int(w * ratio), int(h * ratio));
        nvgBeginFrame(gl.context(), w, h, ratio);
        panel.draw(gl.context(), w, h);
        gl.endFrame();
        return gl.read();
    }

    std::string png(const char* name) {
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               name + ".png";
    }
};

TEST_F(DamageTest, FramesThatRepaintOnlyWhatChangedShowWhatWholeFramesShow) {
    frame(true);
    // The meter moves each frame, the knob now and then, the scale once.
    for (int k = 1; k <= 14; ++k) {
        panel.level = 0.2f + 0.05f * float(k % 9);
        if (k % 5 == 0) panel.knob = 0.1f * float(k % 7);
        if (k == 9) panel.scale = 1.12f;
        frame();
        if (k % 5 != 0 && k != 9) {
            EXPECT_LT(lastArea, 0.2 * kW * kH) << "frame " << k;
        }
        const RgbaImage kept = gl.read();
        const RgbaImage whole = direct();
        EXPECT_EQ(differingPixels(kept, whole), 0) << "frame " << k;
        if (k == 14) {
            kept.writePng(png("kept"));
            whole.writePng(png("whole"));
        }
        // What the surface holds is the comparer's again: repaint this frame whole.
        frame(true);
    }
    EXPECT_GT(damage->underlayCalls(), 0);
}

TEST_F(DamageTest, AFrameThatChangedNothingRepaintsNothing) {
    frame(true);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(frame(), 0);
    panel.level = 0.8f;
    EXPECT_GT(frame(), 0);
    EXPECT_EQ(frame(), 0);
}

TEST_F(DamageTest, TheUnderlayIsDrawnAgainWhenWhatItHoldsChangesAndNotOtherwise) {
    frame(true);
    for (int k = 0; k < 6; ++k) {
        panel.level = 0.1f * float(k + 1);
        frame();
    }
    ASSERT_TRUE(damage->hasUnderlay());
    ASSERT_EQ(damage->underlayDraws(), 1);
    const int held = damage->underlayCalls();
    EXPECT_GE(held, 10);  // gradient, lines and labels; not the meter, nor the label over it

    // Only the meter moves: the image stays.
    for (int k = 0; k < 20; ++k) {
        panel.level = 0.05f * float(k % 17);
        frame();
    }
    EXPECT_EQ(damage->underlayDraws(), 1);
    EXPECT_EQ(damage->underlayCalls(), held);

    // The parameter moves the scale: the image is drawn again once the scale settles.
    panel.scale = 1.1f;
    for (int k = 0; k < 6; ++k) {
        panel.level = 0.1f * float(k + 2);
        frame();
    }
    EXPECT_EQ(damage->underlayDraws(), 2);
    EXPECT_EQ(differingPixels(gl.read(), direct()), 0);
    frame(true);

    // A new size (and a new scale of points to pixels): drawn again.
    for (int k = 0; k < 6; ++k) {
        panel.level = 0.1f * float(k + 2);
        frame(false, 150, 100, 2);
    }
    EXPECT_EQ(damage->underlayDraws(), 3);
    EXPECT_EQ(differingPixels(gl.read(), direct(150, 100, 2), 300, 200), 0);
}

TEST_F(DamageTest, TheOverlayIsBlendedOnlyWhereItsCallsReach) {
    panel.topLabel = true;
    frame(true);
    for (int k = 0; k < 8; ++k) {
        panel.level = 0.1f * float(k + 1);
        frame();
    }
    ASSERT_EQ(damage->overlayCalls(), 2);  // the two labels over the meter's column
    // The meter's column is repainted; the overlay is blended only where its labels are.
    const double before = layers.pixelsBlended();
    panel.level = 0.85f;
    ASSERT_GT(frame(), 0);
    const double blended = layers.pixelsBlended() - before;
    EXPECT_GT(blended, 0);
    EXPECT_LT(blended, 0.5 * lastArea) << "of " << lastArea << " repainted";
    EXPECT_EQ(differingPixels(gl.read(), direct()), 0);
}

TEST_F(DamageTest, AnImageWhosePixelsChangeIsDamage) {
    NVGcontext* vg = gl.context();
    unsigned char pixels[16 * 16 * 4];
    std::fill(std::begin(pixels), std::end(pixels), 255);
    const int image = nvgCreateImageRGBA(vg, 16, 16, NVG_IMAGE_NEAREST, pixels);
    auto draw = [&] {
        damage->beginRecording();
        nvgBeginFrame(vg, kW, kH, 1);
        nvgBeginPath(vg);
        nvgRect(vg, 40, 40, 16, 16);
        nvgFillPaint(vg, nvgImagePattern(vg, 40, 40, 16, 16, 0, image, 1));
        nvgFill(vg);
        nvgEndFrame(vg);
        damage->endRecording();
        QelRect rects[8];
        const int n = damage->damage(kW, kH, rects, 8);
        damage->commit();
        return n;
    };
    draw();
    EXPECT_EQ(draw(), 0);
    std::fill(std::begin(pixels), std::end(pixels), 40);
    nvgUpdateImage(vg, image, pixels);
    EXPECT_GT(draw(), 0);
    EXPECT_EQ(draw(), 0);
    nvgDeleteImage(vg, image);
}

// Without images the comparer plays every call as the scene made it, so a recording back end
// behind it still sees each fill and stroke.
TEST(DamageRecorder, WithoutLayersEveryCallReachesTheBackEnd) {
    ostrel::testing::NvgRecorder recorder;
    NVGcontext* vg = recorder.context();
    QelNanoDamage damage(vg, nullptr);
    Panel panel;
    for (int k = 0; k < 5; ++k) {
        recorder.clear();
        damage.beginRecording();
        nvgBeginFrame(vg, kW, kH, 1);
        panel.draw(vg, kW, kH);
        nvgEndFrame(vg);
        damage.endRecording();
        EXPECT_TRUE(recorder.draws().empty());  // kept, not yet drawn
        QelRect rects[8];
        damage.damage(kW, kH, rects, 8);
        damage.prepare(kW, kH);
        damage.playWhole();
        damage.commit();
        EXPECT_EQ(recorder.ofKind(ostrel::testing::NvgDrawRecord::Fill).size(), 2u);
        EXPECT_EQ(recorder.ofKind(ostrel::testing::NvgDrawRecord::Stroke).size(), 7u);
        EXPECT_FALSE(damage.hasUnderlay());
    }
}

}  // namespace
