// The GL3 back end draws each call with a lean program of its own; these scenes, drawn with it
// and with nanovg's own program, must give the same bytes, and must have used the lean ones.
#include "GlOffscreen.h"
#include "NvgRecorder.h"
#include "ostrel_nanovg_gl.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <vector>

using namespace ostrel::testing;

namespace {

// The test creates the font and both images and passes their handles in; a scene ignores those it
// has no use for.
struct Scene {
    const char* name;
    std::function<void(NVGcontext*, int font, int image, int alphaImage)> draw;
};

void rect(NVGcontext* vg, float x, float y, float w, float h, NVGcolor c) {
    nvgBeginPath(vg);
    nvgRect(vg, x, y, w, h);
    nvgFillColor(vg, c);
    nvgFill(vg);
}

// A closed outline standing on y = 190. The product of two sines stays within -1 and 1, so the
// curve keeps between y = 20 and y = 180 and does not cross its base line. points must be above
// zero, as it is a divisor.
void wave(NVGcontext* vg, int points) {
    nvgBeginPath(vg);
    nvgMoveTo(vg, 0, 190);
    // 300.f * i comes first, which makes the division a float one; with 77 points the last step
    // gives 300 * 77 / 77 = 300, the right edge.
    for (int i = 0; i <= points; ++i)
        nvgLineTo(vg, 300.f * i / points,
                  100 + 80 * std::sin(i * 0.21f) * std::sin(i * 0.037f + 0.4f));
    nvgLineTo(vg, 300, 190);
    nvgClosePath(vg);
}

const std::vector<Scene>& scenes() {
    static const std::vector<Scene> all = {
        {"translucent solid rectangles",
         [](NVGcontext* vg, int, int, int) {
             // Each rectangle is moved by (20, 11) from the one before, so the four overlap and
             // their blending shows. The fractional origin keeps the edges off the pixel grid, so
             // partly covered edge pixels are compared too.
             for (int i = 0; i < 4; ++i)
                 rect(vg, 10.3f + 20 * i, 7.6f + 11 * i, 170, 90, nvgRGBA(40, 90 + 30 * i, 140, 128));
         }},
        {"solid fills under a rotated scissor",
         [](NVGcontext* vg, int, int, int) {
             nvgSave(vg);
             nvgTranslate(vg, 150, 100);
             nvgRotate(vg, 0.3f);
             // nanovg stores the scissor with the transform current at this call. Resetting the
             // transform afterwards therefore leaves the clip rotated, while the shapes below are
             // placed in plain canvas coordinates.
             nvgScissor(vg, -90.5f, -60.25f, 180, 120);
             nvgResetTransform(vg);
             rect(vg, 0, 0, 300, 200, nvgRGBA(220, 60, 30, 200));
             nvgBeginPath(vg);
             nvgCircle(vg, 150, 100, 70.5f);
             nvgFillColor(vg, nvgRGBA(30, 200, 90, 160));
             nvgFill(vg);
             nvgRestore(vg);
         }},
        {"linear, box and radial gradients",
         [](NVGcontext* vg, int, int, int) {
             nvgBeginPath(vg);
             nvgRect(vg, 0, 0, 300, 200);
             nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, 200, nvgRGBA(0, 0, 0, 255),
                                                nvgRGBA(255, 255, 255, 128)));
             nvgFill(vg);
             nvgBeginPath(vg);
             nvgRoundedRect(vg, 20.5f, 30, 120, 80, 9);
             nvgFillPaint(vg, nvgBoxGradient(vg, 20.5f, 30, 120, 80, 9, 14, nvgRGBA(255, 200, 0, 255),
                                             nvgRGBA(0, 0, 255, 60)));
             nvgFill(vg);
             // The gradient reaches alpha 0 at radius 60, which is the circle's own radius, so the
             // paint fades out right at the antialiased edge.
             nvgBeginPath(vg);
             nvgCircle(vg, 220, 120, 60);
             nvgFillPaint(vg, nvgRadialGradient(vg, 220, 120, 5, 60, nvgRGBA(255, 255, 255, 230),
                                                nvgRGBA(255, 0, 100, 0)));
             nvgFill(vg);
         }},
        {"concave fills, solid and graded",
         [](NVGcontext* vg, int, int, int) {
             // nanovg's GL back end fills a concave path through the stencil buffer and draws a
             // single convex one directly, so these fills take another route than the rectangles
             // and circles above. The flat colour and the gradient try both kinds of paint on it.
             wave(vg, 300);
             nvgFillColor(vg, nvgRGBA(80, 160, 255, 100));
             nvgFill(vg);
             wave(vg, 77);
             nvgFillPaint(vg, nvgLinearGradient(vg, 0, 20, 0, 190, nvgRGBA(255, 160, 80, 160),
                                                nvgRGBA(255, 160, 80, 0)));
             nvgFill(vg);
         }},
        {"overlapping translucent strokes, stencilled",
         [](NVGcontext* vg, int, int, int) {
             wave(vg, 200);
             nvgStrokeColor(vg, nvgRGBA(255, 255, 255, 150));
             nvgStrokeWidth(vg, 2.5f);
             nvgStroke(vg);
             nvgBeginPath(vg);
             // All 30 lines are sub-paths of one path, so a single nvgStroke draws them. The last
             // runs from x = 290.5 to x = 293.7, still inside the 300 wide canvas.
             for (int i = 0; i < 30; ++i) {
                 nvgMoveTo(vg, 10 * i + 0.5f, 0);
                 nvgLineTo(vg, 10 * i + 3.7f, 200);
             }
             nvgStrokeColor(vg, nvgRGBA(255, 90, 0, 90));
             nvgStrokeWidth(vg, 1);
             nvgStroke(vg);
         }},
        {"text, whole and scissored",
         [](NVGcontext* vg, int font, int, int) {
             nvgFontFaceId(vg, font);
             nvgFontSize(vg, 13);
             nvgFillColor(vg, nvgRGBA(220, 220, 220, 255));
             for (int i = 0; i < 5; ++i)
                 nvgText(vg, 6, 18 + i * 19.5f, "Threshold -24.0 dB  Ratio 4:1", nullptr);
             // The five rows above have their baselines at y = 18 to 96, so this clip, starting at
             // y = 110, holds just the second block with baselines at 125 to 183.5.
             nvgScissor(vg, 0, 110, 150.5f, 90);
             nvgFillColor(vg, nvgRGBA(255, 200, 90, 200));
             for (int i = 0; i < 4; ++i)
                 nvgText(vg, 6, 125 + i * 19.5f, "Attack 10 ms  Release 120 ms", nullptr);
             nvgResetScissor(vg);
         }},
        {"image patterns, colour and alpha",
         [](NVGcontext* vg, int, int image, int alphaImage) {
             // A 130 wide square over a 64 wide pattern shows it a little more than twice, which
             // relies on the repeat flags given when the image is made. The second square turns
             // the pattern by 0.2 radians.
             for (int i = 0; i < 2; ++i) {
                 nvgBeginPath(vg);
                 nvgRect(vg, 10 + i * 140.5f, 10, 130, 130);
                 nvgFillPaint(vg, nvgImagePattern(vg, 10 + i * 140.5f, 10, 64, 64, 0.2f * i,
                                                  image, 0.8f));
                 nvgFill(vg);
             }
             nvgBeginPath(vg);
             nvgRoundedRect(vg, 40, 120, 220, 70, 12);
             NVGpaint paint = nvgImagePattern(vg, 40, 120, 64, 64, 0, alphaImage, 1);
             // nvgImagePattern leaves a white tint that carries just the alpha; an alpha-only
             // texture takes its colour from this field.
             paint.innerColor = nvgRGBA(90, 220, 255, 255);
             nvgFillPaint(vg, paint);
             nvgFill(vg);
         }},
    };
    return all;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Scene's namespace;
// failures then print the scene's name instead of its raw bytes.
void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

class NanovgLeanPrograms : public ::testing::TestWithParam<Scene> {};

// Draws the scene twice in one context, with nanovg's own program and with the lean ones, and
// compares the results byte by byte. A third frame without the scene gives the background to tell
// drawn bytes from untouched ones.
TEST_P(NanovgLeanPrograms, DrawTheBytesNanovgsOwnProgramDraws) {
    GlOffscreen gl(300, 200);
    ASSERT_TRUE(gl.ok()) << gl.error();
    NVGcontext* vg = gl.context();
    int font = nvgCreateFont(vg, "sans", fontFilePath("sans").c_str());
    ASSERT_GE(font, 0);
    std::vector<unsigned char> rgba(64 * 64 * 4), alpha(64 * 64);
    // The casts wrap at 256 on purpose of the pattern: red restarts with each row of 64 pixels,
    // green climbs by 4 a row and alpha changes from pixel to pixel. Pixel 64, the first of row 1,
    // gets red 0, green 4 and alpha 448 - 256 = 192.
    for (int i = 0; i < 64 * 64; ++i) {
        rgba[i * 4] = uint8_t(i * 4);
        rgba[i * 4 + 1] = uint8_t(i / 16);
        rgba[i * 4 + 2] = 128;
        rgba[i * 4 + 3] = uint8_t(i * 7);
        alpha[i] = uint8_t((i % 64) * 4);
    }
    int image = nvgCreateImageRGBA(vg, 64, 64, NVG_IMAGE_REPEATX | NVG_IMAGE_REPEATY, rgba.data());
    int alphaImage = 0;
    {
        // An alpha-only texture, as the font atlas is, through the back end's own call.
        NVGparams* params = nvgInternalParams(vg);
        alphaImage = params->renderCreateTexture(params->userPtr, NVG_TEXTURE_ALPHA, 64, 64,
                                                 NVG_IMAGE_REPEATX | NVG_IMAGE_REPEATY,
                                                 alpha.data());
    }
    ASSERT_GT(image, 0);
    ASSERT_GT(alphaImage, 0);

    // The program is chosen before the frame begins, so one choice holds for the whole frame.
    auto frame = [&](bool lean, bool draw) {
        ostrelNanovgLeanPrograms(vg, lean);
        gl.beginFrame(0.1f, 0.12f, 0.15f, 1);
        if (draw) GetParam().draw(vg, font, image, alphaImage);
        gl.endFrame();
        return gl.read();
    };
    RgbaImage empty = frame(false, false);
    RgbaImage own = frame(false, true);
    // Read after the frame with nanovg's own program, so that a rise can come from the lean frame
    // alone.
    long before = ostrelNanovgLeanCalls(vg);
    RgbaImage lean = frame(true, true);
    EXPECT_GT(ostrelNanovgLeanCalls(vg), before) << "the lean programs were not used";

    // Stops here on a mismatch, because the loop indexes both images by the size of the first.
    ASSERT_EQ(own.pixels.size(), lean.pixels.size());
    int differing = 0, drawn = 0;
    for (size_t i = 0; i < own.pixels.size(); ++i) {
        differing += own.pixels[i] != lean.pixels[i];
        drawn += own.pixels[i] != empty.pixels[i];
    }
    EXPECT_EQ(differing, 0);
    // Two blank frames would also be equal, so over 1% of the bytes must differ from the
    // background.
    EXPECT_GT(drawn, int(own.pixels.size() / 100)) << "the scene drew nothing";
}

// GoogleTest accepts no spaces or punctuation in a test name, so just letters and digits are kept:
// "text, whole and scissored" becomes "textwholeandscissored". Two scenes must not shrink to the
// same name.
INSTANTIATE_TEST_SUITE_P(Scenes, NanovgLeanPrograms, ::testing::ValuesIn(scenes()),
                         [](const auto& scene) {
                             std::string name;
                             for (char c : std::string(scene.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

}  // namespace
