// Palettes, the widget theme, and the text and backdrop primitives, through the recording back end.
#include "PanelTheme.h"

#include <gtest/gtest.h>

#include "KMPanel.h"
#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "PanelPalette.h"

using namespace ostrel::app::panels;
using ostrel::testing::NvgDrawRecord;
using ostrel::testing::NvgRecorder;

namespace {

// Each row samples a few channels of entries 0, 5 and 8 instead of whole colours, so a changed
// entry elsewhere in a palette goes unnoticed here. Entry 5 is the accent that the widget theme
// picks up.
TEST(Palettes, TheKitsSixPalettes) {
    struct Case {
        const ostreltheme::Palette* palette;
        ostreltheme::Rgb first, accent, last;
        float saturation;
        bool override;
    } cases[] = {
        {&ostreltheme::ostrel, {24, 33, 56}, {212, 178, 118}, {196, 82, 112}, 1.0f, false},
        {&ostreltheme::red, {50, 45, 53}, {206, 62, 74}, {214, 70, 82}, 1.0f, true},
        {&ostreltheme::greyBrown, {64, 58, 52}, {194, 176, 148}, {196, 122, 98}, 0.5f, false},
        {&recordertheme::palette, {22, 47, 50}, {136, 204, 186}, {214, 86, 82}, 1.0f, false},
        {&mastertheme::palette, {30, 30, 32}, {204, 172, 112}, {200, 92, 74}, 0.55f, true},
        {&shapertheme::palette, {40, 29, 62}, {192, 168, 232}, {214, 112, 172}, 1.0f, false},
    };
    for (const Case& c : cases) {
        const auto& p = *c.palette;
        EXPECT_EQ(p.colors[0].g, c.first.g);
        EXPECT_EQ(p.colors[5].r, c.accent.r);
        EXPECT_EQ(p.colors[5].b, c.accent.b);
        EXPECT_EQ(p.colors[8].g, c.last.g);
        EXPECT_FLOAT_EQ(p.curveSaturation, c.saturation);
        EXPECT_FLOAT_EQ(p.scaleAlpha, 0.5f);
        // A red channel of 0 or more marks an optional colour as present, and a negative one marks
        // it as absent. The override and the highlight are expected to come as a pair, so one flag
        // covers both.
        EXPECT_EQ(p.overrideColor.r >= 0, c.override);
        EXPECT_EQ(p.highlightColor.r >= 0, c.override);
    }
    // Comparing addresses proves that paletteFor returns the shared palette object itself and not
    // a copy with equal values.
    EXPECT_EQ(&ostreltheme::paletteFor(ostreltheme::Accent::ostrel), &ostreltheme::ostrel);
    EXPECT_EQ(&ostreltheme::paletteFor(ostreltheme::Accent::red), &ostreltheme::red);
    EXPECT_EQ(&ostreltheme::paletteFor(ostreltheme::Accent::greyBrown), &ostreltheme::greyBrown);
}

TEST(Palettes, BackgroundColoursFollowTheCurrentPalette) {
    kit_test::PaletteScope scope(&ostreltheme::red);
    float top[3], bottom[3];
    KMPanelBackgroundColors(top, bottom);
    // The top colour is entry 0 of the red palette, {50, 45, 53}, with each byte divided by 255.
    // The bottom colour has its own, darker values.
    EXPECT_FLOAT_EQ(top[0], 50 / 255.f);
    EXPECT_FLOAT_EQ(top[2], 53 / 255.f);
    EXPECT_FLOAT_EQ(bottom[1], 25 / 255.f);
    // Nothing is asserted after this call. The check is that a null first array is skipped without
    // a crash.
    KMPanelBackgroundColors(nullptr, bottom);  // either may be null
}

TEST(WidgetTheme, BuiltFromTheCurrentPaletteAndTheFonts) {
    NvgRecorder rec;
    {
        // The inner block ends this palette scope before the red one begins, so the two never
        // overlap.
        kit_test::PaletteScope scope(&ostreltheme::ostrel);
        const QelUITheme t = kit::theme(rec.context());
        EXPECT_EQ(t.fontRegular, -1);  // no fonts yet
        EXPECT_EQ(t.fontBold, -1);
        EXPECT_FLOAT_EQ(t.colors[2].b, 14 / 255.f);
        EXPECT_FLOAT_EQ(t.colors[3].r, 212 / 255.f);  // accent
        EXPECT_FLOAT_EQ(t.colors[4].g, 1);            // ink
        EXPECT_FLOAT_EQ(t.colors[5].r, 20 / 255.f);
        EXPECT_FLOAT_EQ(t.colors[6].a, 0);  // no override
        EXPECT_FLOAT_EQ(t.colors[8].g, 178 / 255.f);  // the accent without a highlight
        EXPECT_EQ(t.style, 1);
#if OSTREL_KIT_GLASS
        EXPECT_FLOAT_EQ(t.cornerRadius, 0);
        EXPECT_FLOAT_EQ(t.sheenAlpha, 0.18f);
#endif
    }
    // The font is loaded only now because the checks above need a context without fonts, where the
    // ids come out as -1.
    const int sans = rec.loadTestFont();
    ASSERT_GE(sans, 0);
    kit_test::PaletteScope scope(&ostreltheme::red);
    QelUITheme t = kit::theme(rec.context());
    EXPECT_EQ(t.fontRegular, sans);
    EXPECT_EQ(t.fontLabel, sans);
    EXPECT_EQ(t.fontBold, sans);  // "sans-bold" missing: the regular face
    EXPECT_FLOAT_EQ(t.colors[6].r, 204 / 255.f);
    EXPECT_FLOAT_EQ(t.colors[7].b, 230 / 255.f);
    EXPECT_FLOAT_EQ(t.colors[8].r, 214 / 255.f);  // highlight
    const int bold = kit_test::loadBoldFont(rec.context());
    ASSERT_GE(bold, 0);
    // A theme holds the font ids found when it was built, so it has to be built again after the
    // bold face is loaded. The earlier copy would still name the regular face as bold.
    t = kit::theme(rec.context());
    EXPECT_EQ(t.fontBold, bold);
}

// Loads the font and opens a frame around each test, since the text calls need both. The tests
// write the theme::gFold globals and never reset them by hand, yet the vertical fold test starts
// by expecting no fold, so the design member has to keep that state from leaking between tests.
struct TextFixture : ::testing::Test {
    NvgRecorder rec;
    kit_test::DesignStateScope design;
    void SetUp() override {
        ASSERT_GE(rec.loadTestFont(), 0);
        rec.beginFrame(400, 400);
    }
    void TearDown() override { rec.endFrame(); }
    // Height of a top-aligned line of text at size 20.
    float lineHeight() {
        // NanoVG fills this as xmin, ymin, xmax, ymax, so b[3] - b[1] is the height.
        float b[4];
        nvgFontFace(rec.context(), "sans");
        nvgFontSize(rec.context(), 20);
        nvgTextAlign(rec.context(), NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
        nvgTextBounds(rec.context(), 0, 0, "Hg", nullptr, b);
        return b[3] - b[1];
    }
};

TEST_F(TextFixture, TextSteersOffAHorizontalFold) {
    const float lh = lineHeight();
    // The band covers y from 100 to 120. The first text has its centre at 109 and is pushed up
    // until its bottom edge is at 100. The second has its centre at 111 and is pushed down until
    // its top edge is at 120.
    theme::gFoldTop = 100;
    theme::gFoldBottom = 120;
    const int align = NVG_ALIGN_LEFT | NVG_ALIGN_TOP;
    // Centre just above the band's centre (110): ends right above the band.
    theme::text(rec.context(), "Hg", 10, 110 - lh / 2 - 1, 20, false, nvgRGBA(255, 255, 255, 255), align, 0);
    // Centre just below: ends right under it.
    theme::text(rec.context(), "Hg", 10, 110 - lh / 2 + 1, 20, false, nvgRGBA(255, 255, 255, 255), align, 0);
    const auto texts = rec.ofKind(NvgDrawRecord::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NEAR(texts[0].bounds.y + texts[0].bounds.h, 100, 0.01f);
    EXPECT_NEAR(texts[1].bounds.y, 120, 0.01f);

    // Under a scaled transform the band is in base coordinates.
    rec.clear();
    // The save and restore pair keeps the scale away from whatever is drawn later in the frame.
    nvgSave(rec.context());
    nvgScale(rec.context(), 2, 2);
    theme::text(rec.context(), "Hg", 10, 50 - lh / 4 - 0.5f, 20, false, nvgRGBA(255, 255, 255, 255), align, 0);
    nvgRestore(rec.context());
    const auto scaled = rec.ofKind(NvgDrawRecord::Text);
    ASSERT_EQ(scaled.size(), 1u);
    // The recorded bounds are in the scaled local units, so they are doubled before the
    // comparison: a bottom edge at local 50 is the band's edge at 100.
    EXPECT_NEAR(2 * (scaled[0].bounds.y + scaled[0].bounds.h), 100, 0.02f);
}

TEST_F(TextFixture, TextSteersOffAVerticalFoldAndStaysPutWithoutOne) {
    const int align = NVG_ALIGN_LEFT | NVG_ALIGN_TOP;
    // Drawn before the fold is set, as the control for the same call below.
    theme::text(rec.context(), "Hello", 30, 40, 20, false, nvgRGBA(255, 255, 255, 255), align, 0);
    theme::gFoldLeft = 40;
    theme::gFoldRight = 60;
    theme::text(rec.context(), "Hello", 30, 40, 20, false, nvgRGBA(255, 255, 255, 255), align, 0);
    const auto texts = rec.ofKind(NvgDrawRecord::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_FLOAT_EQ(texts[0].textX, 30);  // no fold: where asked
    EXPECT_FLOAT_EQ(texts[0].textY, 40);
    // "Hello" at size 20 is wider than the 10 units left of the band and its centre lies right of
    // the band's centre, so it moves right of the band.
    EXPECT_NEAR(texts[1].bounds.x, 60, 0.01f);
    // A vertical fold shifts text along x only, so the requested y survives.
    EXPECT_FLOAT_EQ(texts[1].textY, 40);
}

TEST_F(TextFixture, TextAndMeasureLeaveNoLetterSpacing) {
    NVGcontext* vg = rec.context();
    // Letter spacing is part of the NanoVG state and stays set until changed. Seven letters at
    // spacing 3 add well over 10 units, so a value left behind would show up in the raw widths
    // measured below.
    const float plain = theme::measure(vg, "spacing", 14, false, 0);
    EXPECT_GT(theme::measure(vg, "spacing", 14, false, 3), plain + 10);
    nvgFontFace(vg, "sans");
    nvgFontSize(vg, 14);
    EXPECT_FLOAT_EQ(nvgTextBounds(vg, 0, 0, "spacing", nullptr, nullptr), plain);
    theme::text(vg, "spacing", 0, 0, 14, false, nvgRGBA(255, 255, 255, 255), NVG_ALIGN_LEFT, 4);
    nvgFontSize(vg, 14);
    EXPECT_FLOAT_EQ(nvgTextBounds(vg, 0, 0, "spacing", nullptr, nullptr), plain);
    // Empty text measures exactly 0, and below it adds no draw record at all.
    EXPECT_EQ(theme::measure(vg, "", 14, false, 0), 0);
    rec.clear();
    theme::text(vg, "", 0, 0, 14, false, nvgRGBA(255, 255, 255, 255), NVG_ALIGN_LEFT, 0);
    EXPECT_TRUE(rec.draws().empty());
    // Bold without "sans-bold" falls back to "sans" instead of drawing nothing.
    theme::text(vg, "B", 0, 0, 14, true, nvgRGBA(255, 255, 255, 255), NVG_ALIGN_LEFT, 0);
    EXPECT_NE(rec.findText("B"), nullptr);
}

TEST(Backdrop, DashedRectangleAndGradients) {
    NvgRecorder rec;
    rec.beginFrame(200, 200);
    // The stroke width of 1 is taken off each side, so 20 becomes 19 and 10 becomes 9. A new dash
    // starts every 4 + 2 = 6 units. All dashes go into one stroke as separate paths, hence one
    // record with 12 paths.
    theme::dashedRect(rec.context(), 10, 10, 20, 10, 4, 2, 1, nvgRGBA(255, 0, 0, 255));
    const auto strokes = rec.ofKind(NvgDrawRecord::Stroke);
    ASSERT_EQ(strokes.size(), 1u);
    // Top and bottom 19 long: dashes at 0, 6, 12, 18 (4 each); sides 9 long: 0 and 6.
    EXPECT_EQ(strokes[0].pathCount, 4 + 2 + 4 + 2);
    EXPECT_NEAR(strokes[0].bounds.x, 10, 1);
    rec.clear();
    theme::drawBackground(rec.context(), 100, 200, 0);
    const auto fills = rec.ofKind(NvgDrawRecord::Fill);
    // The first fill is the colour gradient. The second is a fade laid over it, from clear to an
    // alpha of 90/255, that starts at y 110 of the 200 high area.
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_FLOAT_EQ(fills[0].innerColor.b, 208 / 255.f);
    EXPECT_FLOAT_EQ(fills[0].outerColor.g, 56 / 255.f);
    EXPECT_FLOAT_EQ(fills[1].innerColor.a, 0);
    EXPECT_NEAR(fills[1].outerColor.a, 90 / 255.f, 1e-6f);
    EXPECT_NEAR(fills[1].bounds.y, 110, 0.01f);
    rec.clear();
    theme::drawBackground(rec.context(), 100, 200, 180);  // blue turned to yellow-ish
    const auto turned = rec.ofKind(NvgDrawRecord::Fill);
    // Only the order of the channels is checked, which holds without fixing the exact result of
    // the hue turn.
    EXPECT_GT(turned[0].innerColor.r, turned[0].innerColor.b);
    rec.endFrame();
}

}  // namespace

TEST(Palettes, PanelPaletteHandsTheViewsTheBackgroundColours) {
    kit_test::PaletteScope scope(&ostreltheme::red);
    float top[3], bottom[3];
    KMPanelBackgroundColors(top, bottom);
    const ostrel::app::panels::PanelBackground b = ostrel::app::panels::PanelPalette::background();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(b.top[i], top[i]);
        EXPECT_FLOAT_EQ(b.bottom[i], bottom[i]);
    }
    // Ties the result to a known palette value. Without it the loop would also pass if both
    // sources returned the same wrong colours.
    EXPECT_FLOAT_EQ(b.top[0], 50 / 255.f);
}
