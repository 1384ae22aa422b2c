/*
 * Draws a red rounded rectangle and white text in one frame, then checks single pixels, the amount
 * of lit text and the size of the PNG written from it.
 */
#include "GlOffscreen.h"
#include "NvgRecorder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ostrel::testing;

TEST(GlOffscreen, DrawsARoundedRectangleAndTextIntoPixels) {
    GlOffscreen gl(160, 80);
    ASSERT_TRUE(gl.ok()) << gl.error();
    NVGcontext* vg = gl.context();
    std::string font = fontFilePath("sans");
    ASSERT_FALSE(font.empty());
    ASSERT_GE(nvgCreateFont(vg, "sans", font.c_str()), 0);

    gl.beginFrame(0, 0, 0, 1);
    nvgBeginPath(vg);
    nvgRoundedRect(vg, 10, 10, 60, 40, 10);
    nvgFillColor(vg, nvgRGBA(255, 0, 0, 255));
    nvgFill(vg);
    nvgFontFace(vg, "sans");
    nvgFontSize(vg, 28);
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 255));
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
    nvgText(vg, 90, 20, "Ab", nullptr);
    gl.endFrame();
    RgbaImage img = gl.read();

    auto centre = img.at(40, 30);
    EXPECT_EQ(centre.r, 255);
    EXPECT_EQ(centre.g, 0);
    // The corner arc is centred on (20, 20). Pixel (11, 11) has its centre at 11.5, about 12 units
    // away diagonally, so it lies beyond the radius of 10.
    auto corner = img.at(11, 11);  // outside the 10-unit corner radius
    EXPECT_LT(corner.r, 128);
    auto outside = img.at(5, 70);
    EXPECT_EQ(outside.r, 0);

    int lit = 0;  // the glyphs light up part of the text box
    for (int y = 20; y < 50; ++y)
        for (int x = 90; x < 130; ++x) lit += img.at(x, y).g > 128;
    // The box holds 40 * 30 = 1200 pixels; the low threshold leaves room for differences in glyph
    // shape and antialiasing.
    EXPECT_GT(lit, 40);

    TempDir dir;
    auto png = dir / "smoke.png";
    ASSERT_TRUE(img.writePng(png.string()));
    EXPECT_GT(std::filesystem::file_size(png), 100u);
}
