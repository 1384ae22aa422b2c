// The analyzer's shared drawing helpers: value ranges, value and frequency texts, tick tables,
// the colour scales and the hinge-clear placement.
#include <gtest/gtest.h>

#include "AmbritSceneTestSupport.h"

namespace {

using namespace ambrit_test;
using S = AmbritScene;
// The typographic minus sign U+2212 in UTF-8, which the labels use in place of the ASCII hyphen.
const std::string kMinus = "\xE2\x88\x92";

TEST(AmbritDrawing, RangeTable) {
    struct Case {
        AmbritView view;
        int scale;
        float lo, hi;
    };
    // The scale number matters for correlation alone: width and mono loss keep their range
    // whatever it is. An unknown number such as 7 falls back to the full range of -1 to 1.
    const Case cases[] = {
        {AmbritView::correlation, 0, -1, 1},      {AmbritView::correlation, 1, -0.25f, 1},
        {AmbritView::correlation, 2, -1, 0},      {AmbritView::correlation, 3, -0.25f, 0.25f},
        {AmbritView::correlation, 7, -1, 1},      {AmbritView::width, 2, 0, 1},
        {AmbritView::balance, 0, -12, 12},        {AmbritView::monoLoss, 3, -24, 0},
    };
    for (const Case& c : cases) {
        const S::Range r = S::range(c.view, c.scale);
        EXPECT_EQ(r.lo, c.lo) << int(c.view) << " " << c.scale;
        EXPECT_EQ(r.hi, c.hi) << int(c.view) << " " << c.scale;
        EXPECT_EQ(r.base, 0);
    }
}

TEST(AmbritDrawing, FormatTable) {
    struct Case {
        float v;
        AmbritView view;
        std::string text;
    };
    // The sign is always written for correlation, zero included. A balance of 0.04 would round to
    // 0.0 and is shown as centred, and a mono loss of -59 or lower reads as minus infinity.
    const Case cases[] = {
        {-0.5f, AmbritView::correlation, kMinus + "0.50"},
        {0, AmbritView::correlation, "+0.00"},
        {0.987f, AmbritView::correlation, "+0.99"},
        {0.46f, AmbritView::width, "46%"},
        {0.04f, AmbritView::balance, "C"},
        {-0.04f, AmbritView::balance, "C"},
        {-3, AmbritView::balance, "L 3.0"},
        {3.3f, AmbritView::balance, "R 3.3"},
        {-60, AmbritView::monoLoss, kMinus + "\xE2\x88\x9E"},
        {-59, AmbritView::monoLoss, kMinus + "\xE2\x88\x9E"},
        {-6, AmbritView::monoLoss, kMinus + "6.0"},
        {0, AmbritView::monoLoss, "0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(S::format(c.v, c.view), c.text) << c.v;
}

TEST(AmbritDrawing, HzTable) {
    // Below 1 kHz values are rounded to steps of 5, so 123 gives 125 and 437 gives 435. The unit
    // is chosen before rounding: 999.9 becomes "1000" and not "1k". In kilohertz 9940 keeps its
    // decimal, while 9960 rounds up to a plain "10k".
    const std::pair<float, const char*> cases[] = {
        {20, "20"},     {123, "125"},   {437, "435"},   {999.9f, "1000"}, {1000, "1k"},
        {1520, "1.5k"}, {9960, "10k"},  {9940, "9.9k"}, {20000, "20k"},   {40, "40"},
    };
    for (const auto& [f, text] : cases) EXPECT_EQ(S::hz(f), text) << f;
}

TEST(AmbritDrawing, TickTables) {
    struct Case {
        AmbritView view;
        int scale;
        size_t rows;
        float top;
        std::string topLabel, bottomLabel;
    };
    const Case cases[] = {
        {AmbritView::correlation, 0, 5, 1, "1.00", kMinus + "1.00"},
        {AmbritView::correlation, 1, 6, 1, "1.00", kMinus + "0.25"},
        {AmbritView::correlation, 2, 5, 0, "0.00", kMinus + "1.00"},
        {AmbritView::correlation, 3, 5, 0.25f, "0.25", kMinus + "0.25"},
        {AmbritView::width, 0, 5, 1, "S", "M"},
        {AmbritView::balance, 0, 5, 12, "R 12", "L 12"},
        {AmbritView::monoLoss, 0, 5, 0, "0 dB", kMinus + "24"},
    };
    for (const Case& c : cases) {
        const auto& t = S::ticks(c.view, c.scale);
        // Stops here on a wrong count, before the first and last rows are read. Rows run from the
        // top of the scale to the bottom.
        ASSERT_EQ(t.size(), c.rows);
        EXPECT_EQ(t.front().value, c.top);
        EXPECT_EQ(t.front().label, c.topLabel);
        EXPECT_EQ(t.back().label, c.bottomLabel);
        // Every tick lies on the scale of its view.
        const S::Range r = S::range(c.view, c.scale);
        for (const auto& row : t) {
            EXPECT_GE(row.value, r.lo);
            EXPECT_LE(row.value, r.hi);
        }
    }
    // Half of 0.25 is 0.125, which two decimals show as 0.13.
    EXPECT_EQ(std::string(S::ticks(AmbritView::correlation, 3)[1].label), "0.13");
}

// Stricter than a comparison of drawn colours needs to be, because these values come straight from
// the colour functions.
bool same(NVGcolor a, NVGcolor b) {
    return std::fabs(a.r - b.r) < 1e-5 && std::fabs(a.g - b.g) < 1e-5 &&
           std::fabs(a.b - b.b) < 1e-5 && std::fabs(a.a - b.a) < 1e-5;
}

TEST(AmbritDrawing, ColourScales) {
    // Values outside -1 to 1 take the colour of the nearer end, and the second argument passes
    // through as the alpha.
    EXPECT_TRUE(same(S::gradient(2, 0.5f), S::gradient(1, 0.5f)));
    EXPECT_TRUE(same(S::gradient(-3, 1), nvgRGBAf(0.80f, 0.11f, 0.07f, 1)));
    EXPECT_TRUE(same(S::gradient(0.25f, 1), nvgRGBAf(0.71f, 0.785f, 0.07f, 1)));
    EXPECT_TRUE(same(S::gradient(-0.5f, 0.3f), nvgRGBAf(0.90f, 0.42f, 0.05f, 0.3f)));
    EXPECT_TRUE(same(S::zoneColor(-0.1f, 1), nvgRGBAf(0.95f, 0.30f, 0.27f, 1)));
    EXPECT_TRUE(same(S::zoneColor(0.25f, 1), nvgRGBAf(0.945f, 0.70f, 0.275f, 1)));
    EXPECT_TRUE(same(S::zoneColor(1, 1), nvgRGBAf(0.36f, 0.85f, 0.48f, 1)));
}

TEST(AmbritDrawing, HingeClearPlacement) {
    // The result is an offset to add to the text's position. The text spans y 190 to 202 and x 100
    // to 140, and it moves just far enough to touch the hinge's edge.
    QelNanoFrame f = frameOf(400, 400);
    const QelRect text{100, 190, 40, 12};  // mid y 196
    EXPECT_EQ(S::hingeClear(f, text).y, 0);  // no hinge
    f.hingeRect = {0, 200, 400, 20};         // flat, below the text's middle: up
    EXPECT_DOUBLE_EQ(S::hingeClear(f, text).y, 200 - 202);
    f.hingeRect = {0, 180, 400, 20};  // above it: down
    EXPECT_DOUBLE_EQ(S::hingeClear(f, text).y, 200 - 190);
    // The hinge spans 186 to 206 with its middle at 196, equal to the text's. The tie goes
    // downwards, by 206 - 190 = 16 points.
    f.hingeRect = {0, 186, 400, 20};  // the same middle: down
    EXPECT_DOUBLE_EQ(S::hingeClear(f, text).y, 206 - 190);
    // A hinge taller than wide moves the text sideways only. Its middle, 140, is right of the
    // text's 120, so the text goes left by 10 points.
    f.hingeRect = {130, 0, 20, 400};  // tall, right of the middle: left
    EXPECT_DOUBLE_EQ(S::hingeClear(f, text).x, 130 - 140);
    EXPECT_EQ(S::hingeClear(f, text).y, 0);
    f.hingeRect = {300, 0, 20, 400};  // clear of the text
    EXPECT_EQ(S::hingeClear(f, text).x, 0);
}

}  // namespace
