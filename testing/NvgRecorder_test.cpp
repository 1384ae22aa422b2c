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
    EXPECT_FLOAT_EQ(strokes[0].scissor.halfWidth, 50);
    EXPECT_FLOAT_EQ(strokes[0].strokeWidth, 2);

    const NvgDrawRecord* text = rec.findText("Take 7");
    ASSERT_NE(text, nullptr);
    EXPECT_FLOAT_EQ(text->innerColor.g, 1.0f);
    EXPECT_GT(text->vertexCount, 0);
    EXPECT_GT(text->bounds.w, 20);
    EXPECT_EQ(rec.ofKind(NvgDrawRecord::Triangles).size(), 0u);  // glyphs folded into the text
    EXPECT_EQ(rec.flushCount(), 1);
}
