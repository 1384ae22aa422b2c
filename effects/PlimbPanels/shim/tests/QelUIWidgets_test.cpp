// The header widgets through the recording back end: drop-down, button, glass pane, meter
// column and readout.
#include "QelUIWidgets.h"

#include <gtest/gtest.h>

#include <cmath>

#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "PanelTheme.h"

using namespace ostrel::app::panels;
using ostrel::testing::NvgDrawRecord;
using ostrel::testing::NvgRecorder;

namespace {

// Gives each test a recorder with regular and bold fonts, a theme and an open frame. The order in
// SetUp matters: the theme stores font ids when it is built, so a theme made before the fonts were
// loaded would hold -1 and the widgets would draw no text.
struct WidgetFixture : ::testing::Test {
    NvgRecorder rec;
    QelUITheme theme{};
    void SetUp() override {
        ASSERT_GE(rec.loadTestFont(), 0);
        kit_test::loadBoldFont(rec.context());
        theme = kit::theme(rec.context());
        rec.beginFrame(400, 400);
    }
    void TearDown() override { rec.endFrame(); }
    NVGcontext* vg() const { return rec.context(); }
    // Returns the advance width, which is what the drop-down is sized by. The box width below can
    // differ from it slightly. Both helpers leave their font and size set in the context.
    float textWidth(const char* t, float size, int font) {
        nvgFontFaceId(vg(), font);
        nvgFontSize(vg(), size);
        return nvgTextBounds(vg(), 0, 0, t, nullptr, nullptr);
    }
    // Width of the text's box (what a text record's bounds hold).
    float boxWidth(const char* t, float size, int font) {
        float b[4];
        nvgFontFaceId(vg(), font);
        nvgFontSize(vg(), size);
        nvgTextBounds(vg(), 0, 0, t, nullptr, b);
        return b[2] - b[0];
    }
};

// The height selects the text size, inset and chevron size. The width is the text's advance
// rounded up, plus both insets, 8 units and the chevron: at height 40 that adds 20 + 8 + 9 = 37 to
// the text, at height 20 it adds 16 + 8 + 7 = 31.
TEST_F(WidgetFixture, DropdownWidthFontAndStates) {
    struct Case {
        float h, size, inset, chevron;
    } cases[] = {{40, 17, 10, 9}, {30, 15, 10, 9}, {20, 12, 8, 7}};
    for (const Case& c : cases) {
        rec.clear();
        const float drawn = qel_ui_dropdown(vg(), &theme, 10, 10, 300, c.h, "Stereo", QelUIStateNormal, 0);
        const float expected = std::ceil(textWidth("Stereo", c.size, theme.fontRegular)) + 2 * c.inset + 8 + c.chevron;
        EXPECT_FLOAT_EQ(drawn, expected) << c.h;
        // The separate width function must agree with what drawing returns, so that a caller can
        // lay out the header before painting it.
        EXPECT_FLOAT_EQ(qel_ui_dropdown_width(vg(), &theme, 300, c.h, "Stereo"), expected);
        const NvgDrawRecord* text = rec.findText("Stereo");
        ASSERT_NE(text, nullptr);
        EXPECT_FLOAT_EQ(text->textX, 10 + c.inset);
        EXPECT_TRUE(text->scissor.active);  // clipped short of the chevron
        // Normal: no fill, an outline and the chevron.
        EXPECT_TRUE(rec.ofKind(NvgDrawRecord::Fill).empty());
        EXPECT_EQ(rec.ofKind(NvgDrawRecord::Stroke).size(), 2u);
    }
    // The width argument is an upper limit: long text is held to 40 and does not widen the
    // control.
    EXPECT_FLOAT_EQ(qel_ui_dropdown(vg(), &theme, 0, 0, 40, 30, "A much longer text", QelUIStateNormal, 0), 40);

    const struct {
        QelUIState state;
        float fill, outline, text;
    } states[] = {{QelUIStateHover, 0.12f, 0.8f, 1}, {QelUIStatePressed, 0.26f, 0.8f, 1},
                  {QelUIStateDisabled, 0, 0.35f, 0.35f}};
    for (const auto& s : states) {
        rec.clear();
        qel_ui_dropdown(vg(), &theme, 0, 0, 200, 30, "Mid", s.state, 0);
        const auto fills = rec.ofKind(NvgDrawRecord::Fill);
        if (s.fill > 0) {
            ASSERT_EQ(fills.size(), 1u);
            EXPECT_FLOAT_EQ(fills[0].innerColor.a, s.fill);
        } else {
            EXPECT_TRUE(fills.empty());
        }
        const auto strokes = rec.ofKind(NvgDrawRecord::Stroke);
        ASSERT_EQ(strokes.size(), 2u);
        EXPECT_FLOAT_EQ(strokes[0].innerColor.a, s.outline);
        EXPECT_FLOAT_EQ(strokes[0].strokeWidth, 1.5f);
        // The chevron's own alpha of 0.8 is multiplied by the text's, so a disabled drop-down
        // shows it at 0.8 * 0.35 = 0.28. The outline is stroked first and the chevron second.
        EXPECT_NEAR(strokes[1].innerColor.a, 0.8f * s.text, 1e-6f);  // chevron
        EXPECT_NEAR(rec.findText("Mid")->innerColor.a, s.text, 1e-6f);
    }
}

// A selected or switched-on button gets a strong fill and dark text, and pressing it lowers the
// fill to 0.85. Being disabled wins over being on: the fill goes away, the text is light again and
// the outline drops to 0.35.
TEST_F(WidgetFixture, ButtonFillsTextAndRadius) {
    struct Case {
        const char* what;
        QelUIState state;
        int selected, on, enabled;
        float fillAlpha;  // 0: none
        bool darkText;
        float outline;
    } cases[] = {
        {"normal", QelUIStateNormal, 0, 0, 1, 0, false, 0.8f},
        {"hover", QelUIStateHover, 0, 0, 1, 0.12f, false, 0.8f},
        {"pressed", QelUIStatePressed, 0, 0, 1, 0.26f, false, 0.8f},
        {"selected", QelUIStateNormal, 1, 0, 1, 1, true, 0.8f},
        {"on, pressed", QelUIStatePressed, 0, 1, 1, 0.85f, true, 0.8f},
        {"on but disabled", QelUIStateNormal, 0, 1, 0, 0, false, 0.35f},
    };
    for (const Case& c : cases) {
        rec.clear();
        qel_ui_button(vg(), &theme, 5, 5, 80, 30, -1, "ISP", c.state, c.selected, c.on, c.enabled);
        const auto fills = rec.ofKind(NvgDrawRecord::Fill);
        if (c.fillAlpha > 0) {
            ASSERT_EQ(fills.size(), 1u) << c.what;
            EXPECT_FLOAT_EQ(fills[0].innerColor.a, c.fillAlpha) << c.what;
        } else {
            EXPECT_TRUE(fills.empty()) << c.what;
        }
        const auto strokes = rec.ofKind(NvgDrawRecord::Stroke);
        ASSERT_EQ(strokes.size(), 1u);
        EXPECT_FLOAT_EQ(strokes[0].innerColor.a, c.outline) << c.what;
        const NvgDrawRecord* text = rec.findText("ISP");
        ASSERT_NE(text, nullptr);
        // The red channel alone is enough to tell the dark text colour from the light one.
        EXPECT_EQ(text->innerColor.r < 0.5f, c.darkText) << c.what;
        // The text is anchored at the middle of the button: 5 + 80 / 2 = 45.
        EXPECT_FLOAT_EQ(text->textX, 45);
    }
    // Text sizes by height; a button without a font draws no text.
    const std::pair<float, float> sizes[] = {{40, 17}, {30, 15}, {22, 12}, {18, 11}};
    for (const auto& [h, size] : sizes) {
        rec.clear();
        qel_ui_button(vg(), &theme, 0, 0, 200, h, 4, "Wide", QelUIStateNormal, 0, 0, 1);
        // The font size is checked through the width of the text box, measured again at the
        // expected size.
        EXPECT_NEAR(rec.findText("Wide")->bounds.w, boxWidth("Wide", size, theme.fontRegular), 0.01f) << h;
    }
    QelUITheme noFont = theme;
    // The bold id is left in place, so this also shows that the button does not fall back to the
    // bold face.
    noFont.fontRegular = noFont.fontLabel = -1;
    rec.clear();
    qel_ui_button(vg(), &noFont, 0, 0, 80, 30, -1, "ISP", QelUIStateNormal, 0, 0, 1);
    EXPECT_EQ(rec.findText("ISP"), nullptr);
}

#if OSTREL_KIT_GLASS
TEST_F(WidgetFixture, GlassPaneSheenAndCorners) {
    // The gradient along the outline spans the whole pane at height 20 but only 40 units at height
    // 120, so it does not keep growing with the pane.
    for (const auto& [h, sheen] : {std::pair{20.f, 20.f}, {120.f, 40.f}}) {
        rec.clear();
        qel_ui_glass(vg(), &theme, 10, 10, 200, h, 14, 0);
        const auto fills = rec.ofKind(NvgDrawRecord::Fill);
        const auto strokes = rec.ofKind(NvgDrawRecord::Stroke);
        ASSERT_EQ(fills.size(), 1u);
        ASSERT_EQ(strokes.size(), 1u);
        EXPECT_NEAR(fills[0].innerColor.a, 0.78f, 1e-6f);
        EXPECT_FLOAT_EQ(fills[0].innerColor.b, theme.colors[2].b);
        EXPECT_NEAR(strokes[0].innerColor.a, 0.18f, 1e-6f);
        EXPECT_NEAR(strokes[0].outerColor.a, 0.11f, 1e-6f);
        // NanoVG keeps the distance between the end points of a linear gradient in the paint's
        // feather, which is why the length is read from there.
        EXPECT_FLOAT_EQ(strokes[0].feather, sheen) << h;  // the gradient's length
        EXPECT_FLOAT_EQ(strokes[0].strokeWidth, 1);
    }
    rec.clear();
    qel_ui_glass(vg(), &theme, 10, 10, 200, 100, 14, 0);
    // The last argument squares the bottom corners. The vertex count reveals the changed outline,
    // and the equal heights checked below show that the pane keeps its size.
    qel_ui_glass(vg(), &theme, 10, 10, 200, 100, 14, 1);
    const auto fills = rec.ofKind(NvgDrawRecord::Fill);
    ASSERT_EQ(fills.size(), 2u);
    // Square bottom corners need fewer points than round ones.
    EXPECT_LT(fills[1].vertexCount, fills[0].vertexCount);
    EXPECT_FLOAT_EQ(fills[1].bounds.h, fills[0].bounds.h);
}
#endif

TEST_F(WidgetFixture, MeterColumnBarsLampsAndStyles) {
    QelMeterChannel ch[4];
    // All channels get the same levels, so every bar produces the same seven fills and bar i
    // starts at index i * 7. A peak of -20 and an RMS of -30 each fill only zone 0; more zones
    // would break that indexing.
    for (auto& c : ch) c = QelMeterChannel{-20, -30, -10, 0, 0};
    ch[1].clip = 1;
    qel_ui_meter_column(vg(), &theme, 10, 20, 43, 121, ch, 4, 3, -60, 0, 1);
    const auto fills = rec.ofKind(NvgDrawRecord::Fill);
    // Per bar: lamp, background, peak fill (zone 0), RMS fill, peak, reference and hold lines.
    ASSERT_EQ(fills.size(), 4u * 7);
    // Three gaps of 1 unit leave 40 for four bars, so each is 10 wide and they start at x 10, 21,
    // 32 and 43.
    const float bar = (43 - 3) / 4.f;
    for (int i = 0; i < 4; ++i) {
        const NvgDrawRecord& lamp = fills[size_t(i) * 7];
        EXPECT_NEAR(lamp.bounds.x, 10 + i * (bar + 1), 1e-4f);
        EXPECT_NEAR(lamp.bounds.w, bar, 1e-4f);
        EXPECT_NEAR(lamp.bounds.h, 5, 1e-4f);  // taller than 120: a 5-unit lamp
        const NvgDrawRecord& back = fills[size_t(i) * 7 + 1];
        // With four channels the last bar uses the blue side style, recognised by its bluer
        // background.
        const bool side = i == 3;
        EXPECT_NEAR(back.innerColor.b, side ? 42 / 255.f : 9 / 255.f, 1e-6f) << i;
    }
    // Index 7 is the lamp of bar 1, the only channel with its clip flag set. The flag changes the
    // lamp's colour and not the number of fills.
    EXPECT_NEAR(fills[7].innerColor.r, 1, 1e-6f);  // the second lamp is lit
    EXPECT_NEAR(fills[0].innerColor.r, 52 / 255.f, 1e-6f);

    rec.clear();
    qel_ui_meter_column(vg(), &theme, 0, 0, 20, 120, ch, 2, 3, -60, 0, 1);
    const auto two = rec.ofKind(NvgDrawRecord::Fill);
    ASSERT_EQ(two.size(), 2u * 7);
    EXPECT_NEAR(two[0].bounds.h, 4, 1e-4f);
    EXPECT_NEAR(two[8].innerColor.b, 9 / 255.f, 1e-6f);  // two bars: both standard

    rec.clear();
    // A height of 6 is used up by the lamp (4) and the gap (2), so neither bars nor outlines
    // follow.
    qel_ui_meter_column(vg(), &theme, 0, 0, 20, 6, ch, 2, 3, -60, 0, 1);  // span of 2 or less: lamps
    EXPECT_EQ(rec.ofKind(NvgDrawRecord::Fill).size(), 2u);
    EXPECT_TRUE(rec.ofKind(NvgDrawRecord::Stroke).empty());
    rec.clear();
    // The channel array is valid here; the count of 0 alone stops all drawing.
    qel_ui_meter_column(vg(), &theme, 0, 0, 20, 100, ch, 0, 3, -60, 0, 1);
    EXPECT_TRUE(rec.draws().empty());
}

TEST_F(WidgetFixture, MeterColumnZonesAndLines) {
    struct Case {
        const char* what;
        float peak, hold, bottom;
        int zones;         // peak fill segments
        bool redPeakLine;  // or the light colour
        bool redHold;
    } cases[] = {
        {"-20 dB fills zone 0", -20, -120, -60, 1, false, false},
        {"+1 dB fills all four, red", 1, -120, -60, 4, true, false},
        {"a bottom at -12 fills nothing", -5, -120, -12, 0, false, false},
        {"hold at 0 is red", -20, 0, -60, 1, false, true},
        {"hold at -0.1 is not", -20, -0.1f, -60, 1, false, false},
    };
    for (const Case& c : cases) {
        rec.clear();
        // The RMS level of -200 is far below every scale in the table, so the gradients counted
        // below come from the peak fill alone.
        const QelMeterChannel ch{c.peak, -200, c.hold, 0, 0};
        qel_ui_meter_column(vg(), &theme, 0, 0, 10, 200, &ch, 1, 3, c.bottom, 0, 1);
        const auto fills = rec.ofKind(NvgDrawRecord::Fill);
        int gradients = 0;
        for (const auto& f : fills)
            if (f.innerColor.r != f.outerColor.r || f.innerColor.g != f.outerColor.g) ++gradients;
        EXPECT_EQ(gradients, c.zones) << c.what;
        // lamp, back, zones, peak line, reference line (when -18 is inside), hold line
        const size_t peakLine = 2 + size_t(c.zones);
        // Guards the index used next. The tightest row is the one with its bottom at -12: no zones
        // and no reference line, so the peak line at index 2 is the last fill.
        ASSERT_GT(fills.size(), peakLine) << c.what;
        if (c.peak > c.bottom) {
            // Red is recognised by its low green channel, as the light line colour has a high one.
            EXPECT_EQ(fills[peakLine].innerColor.g < 0.5f, c.redPeakLine) << c.what;
        }
        // The hold line is painted last, so it is the final fill. When the hold is below the
        // scale, another part is last and must not be tested.
        if (c.hold > c.bottom) {
            EXPECT_EQ(fills.back().innerColor.g < 0.5f, c.redHold) << c.what;
        }
    }
}

// The return value is the height used: 14 for the label row if there is a label, then the value's
// size (13, or 22 in the large form) plus 2. With an empty label the value moves up to the top, so
// the small form returns 13 + 2 = 15.
TEST_F(WidgetFixture, ReadoutLabelAboveValue) {
    EXPECT_FLOAT_EQ(qel_ui_readout(vg(), &theme, 10, 20, 0, "", "-14.2", 0), 15);
    const NvgDrawRecord* value = rec.findText("-14.2");
    ASSERT_NE(value, nullptr);
    EXPECT_FLOAT_EQ(value->textY, 20);
    rec.clear();
    EXPECT_FLOAT_EQ(qel_ui_readout(vg(), &theme, 10, 20, 0, "LUFS", "-14.2", 1), 14 + 22 + 2);
    const NvgDrawRecord* label = rec.findText("LUFS");
    ASSERT_NE(label, nullptr);
    EXPECT_NEAR(label->innerColor.a, 0.5f, 1e-6f);
    value = rec.findText("-14.2");
    ASSERT_NE(value, nullptr);
    // The label row pushes the value down from 20 to 20 + 14 = 34.
    EXPECT_FLOAT_EQ(value->textY, 34);
    EXPECT_FLOAT_EQ(value->innerColor.r, theme.colors[8].r);  // the value colour
    EXPECT_NEAR(value->bounds.w, boxWidth("-14.2", 22, theme.fontBold), 0.01f);
    QelUITheme noHighlight = theme;
    // An alpha of 0 marks the value colour as not set, and the value is then drawn at an alpha of
    // 0.94 instead of vanishing.
    noHighlight.colors[8].a = 0;
    rec.clear();
    qel_ui_readout(vg(), &noHighlight, 0, 0, 0, "L", "v", 0);
    EXPECT_NEAR(rec.findText("v")->innerColor.a, 0.94f, 1e-6f);
    QelUITheme noFonts = theme;
    noFonts.fontRegular = noFonts.fontLabel = noFonts.fontBold = -1;
    rec.clear();
    // The height stays the same without fonts, so a layout built on it does not shift even though
    // no text is drawn.
    EXPECT_FLOAT_EQ(qel_ui_readout(vg(), &noFonts, 0, 0, 0, "L", "v", 0), 14 + 13 + 2);
    EXPECT_TRUE(rec.texts().empty());
}

}  // namespace
