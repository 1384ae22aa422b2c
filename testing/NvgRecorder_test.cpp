/*
 * Draws small frames through a recorder's context and checks the records they leave. The first
 * test follows paint, scissor, bounds and text into their records, the second the switch for path
 * points. No GL context is needed, but the text part needs an installed sans font.
 */
#include "NvgRecorder.h"

#include <gtest/gtest.h>

using ostrel::testing::NvgDrawRecord;
using ostrel::testing::NvgRecorder;

TEST(NvgRecorder, RecordsFillsStrokesScissorsAndTexts) {
    NvgRecorder rec;
    ASSERT_GE(rec.loadTestFont(), 0) << "no system sans font";
    NVGcontext* vg = rec.context();
    rec.beginFrame(200, 100);
    nvgBeginPath(vg);
    nvgRoundedRect(vg, 10, 20, 80, 40, 6);
    nvgFillColor(vg, nvgRGBA(255, 0, 0, 255));
    nvgFill(vg);
    nvgScissor(vg, 0, 0, 100, 50);
    nvgStrokeWidth(vg, 2);
    nvgStrokeColor(vg, nvgRGBA(0, 0, 255, 255));
    // Strokes the path just filled, as no new one was begun. The scissor was set in between, so
    // just the stroke's record may carry it.
    nvgStroke(vg);
    nvgResetScissor(vg);
    nvgFontFace(vg, "sans");
    nvgFontSize(vg, 14);
    nvgFillColor(vg, nvgRGBA(0, 255, 0, 255));
    nvgText(vg, 20, 80, "Take 7", nullptr);
    rec.endFrame();

    auto fills = rec.ofKind(NvgDrawRecord::Fill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_FLOAT_EQ(fills[0].innerColor.r, 1.0f);
    EXPECT_NEAR(fills[0].bounds.x, 10, 1);
    EXPECT_NEAR(fills[0].bounds.w, 80, 1);
    EXPECT_FALSE(fills[0].scissor.active);

    auto strokes = rec.ofKind(NvgDrawRecord::Stroke);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_TRUE(strokes[0].scissor.active);
    // nanovg keeps half sizes: a scissor 100 wide gives 50.
    EXPECT_FLOAT_EQ(strokes[0].scissor.halfWidth, 50);
    EXPECT_FLOAT_EQ(strokes[0].strokeWidth, 2);

    const NvgDrawRecord* text = rec.findText("Take 7");
    ASSERT_NE(text, nullptr);
    // The green can only have come with the glyph triangles, as a text record starts without a
    // colour.
    EXPECT_FLOAT_EQ(text->innerColor.g, 1.0f);
    EXPECT_GT(text->vertexCount, 0);
    EXPECT_GT(text->bounds.w, 20);
    EXPECT_EQ(rec.ofKind(NvgDrawRecord::Triangles).size(), 0u);  // glyphs folded into the text
    EXPECT_EQ(rec.flushCount(), 1);
}

TEST(NvgRecorder, RecordsPathPointsOnlyWhenAsked) {
    NvgRecorder rec;
    NVGcontext* vg = rec.context();
    auto draw = [&] {
        // Clearing first leaves each run with exactly two records, the stroke at index 0 and the
        // fill at 1.
        rec.clear();
        rec.beginFrame(200, 100);
        nvgBeginPath(vg);
        nvgMoveTo(vg, 1, 2);
        nvgLineTo(vg, 3, 4);
        nvgMoveTo(vg, 5, 6);
        nvgLineTo(vg, 7, 8);
        nvgStrokeColor(vg, nvgRGBA(255, 255, 255, 255));
        nvgStroke(vg);
        nvgBeginPath(vg);
        nvgRect(vg, 0, 0, 10, 10);
        nvgFill(vg);
        rec.endFrame();
    };
    draw();
    ASSERT_EQ(rec.draws().size(), 2u);
    EXPECT_TRUE(rec.draws()[0].points.empty());

    rec.recordPaths(true);
    draw();
    ASSERT_EQ(rec.draws().size(), 2u);
    const auto& p = rec.draws()[0].points;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_TRUE(p[0].move && !p[1].move && p[2].move && !p[3].move);
    EXPECT_EQ(p[3].x, 7);
    EXPECT_EQ(p[3].y, 8);
    EXPECT_TRUE(rec.draws()[1].points.empty());  // a new path, and a rect adds no points
}
