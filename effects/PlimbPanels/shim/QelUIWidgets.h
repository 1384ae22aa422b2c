#pragma once
// The kit's header widgets over QelUITheme: the drop-down field and the button of the control
// dock, the glass pane of the recorder's look, the multi-channel meter column and the label-and-
// value readout. Plain C-callable header functions drawing immediately into nanovg: no
// allocation, no state kept between calls. Sizes are in the caller's drawing units.
#include <math.h>
#include <stdint.h>

#include "QelMeter.h"
#include "QelUITheme.h"
#include "nanovg.h"

#ifdef __cplusplus
extern "C" {
#endif

static inline NVGcolor qel_ui__alpha(NVGcolor c, float k) {
    c.a *= k;
    return c;
}

// The font a widget labels with: the label font when set, else the regular one (-1: none).
static inline int qel_ui__label_font(const QelUITheme* theme) {
    return theme->fontLabel >= 0 ? theme->fontLabel : theme->fontRegular;
}

// A rounded rectangle's outline of width `line` drawn half the width inside (x, y, w, h).
static inline void qel_ui__inner_outline(NVGcontext* vg, float x, float y, float w, float h,
                                         float radius, float line, NVGcolor colour) {
    const float in = line / 2;
    nvgBeginPath(vg);
    nvgRoundedRect(vg, x + in, y + in, w - line, h - line, radius > in ? radius - in : 0);
    nvgStrokeWidth(vg, line);
    nvgStrokeColor(vg, colour);
    nvgStroke(vg);
}

static inline void qel_ui__fill_rounded(NVGcontext* vg, float x, float y, float w, float h,
                                        float radius, NVGcolor colour) {
    nvgBeginPath(vg);
    nvgRoundedRect(vg, x, y, w, h, radius);
    nvgFillColor(vg, colour);
    nvgFill(vg);
}

// Text advance in `font` at `size` (0 without a font).
static inline float qel_ui__text_width(NVGcontext* vg, int font, float size, const char* text) {
    if (font < 0 || !text || !*text) return 0;
    nvgFontFaceId(vg, font);
    nvgFontSize(vg, size);
    nvgTextLetterSpacing(vg, 0);
    return nvgTextBounds(vg, 0, 0, text, NULL, NULL);
}

// Width a drop-down field of height h would take for `text`, at most w.
static inline float qel_ui__dropdown_size(float h) {
    return h >= 38 ? 17.f : (h >= 28 ? 15.f : 12.f);
}

static inline float qel_ui__dropdown_need(NVGcontext* vg, const QelUITheme* theme, float h,
                                          float size, const char* text) {
    const float inset = h >= 28 ? 10.f : 8.f, chevron = h >= 28 ? 9.f : 7.f;
    return ceilf(qel_ui__text_width(vg, qel_ui__label_font(theme), size, text)) + 2 * inset + 8 +
           chevron;
}

static inline float qel_ui_dropdown_width(NVGcontext* vg, const QelUITheme* theme, float w, float h,
                                          const char* text) {
    const float need = qel_ui__dropdown_need(vg, theme, h, qel_ui__dropdown_size(h), text);
    return need < w ? need : w;
}

// The text size at which `text` shows whole in a drop-down at most w wide: the field's own size,
// or smaller (not below 9) when the text would be cut at its right.
static inline float qel_ui_dropdown_fit_size(NVGcontext* vg, const QelUITheme* theme, float w,
                                             float h, const char* text) {
    const float size = qel_ui__dropdown_size(h);
    const float inset = h >= 28 ? 10.f : 8.f, chevron = h >= 28 ? 9.f : 7.f;
    const float room = w - chevron - inset - 4 - inset - 1;  // a unit for the glyphs' overhang
    const float tw = qel_ui__text_width(vg, qel_ui__label_font(theme), size, text);
    if (!(tw > room) || room <= 0) return size;
    const float fit = floorf(size * room / tw * 2) / 2;
    return fit > 9 ? fit : 9;
}

// A drop-down field with its text at `size`: a rounded outline as wide as the text needs (at most
// w), the text at the left, a chevron at the right. Returns the width drawn.
static inline float qel_ui_dropdown_sized(NVGcontext* vg, const QelUITheme* theme, float x, float y,
                                          float w, float h, const char* text, QelUIState state,
                                          float size) {
    const float inset = h >= 28 ? 10.f : 8.f, chevron = h >= 28 ? 9.f : 7.f;
    const float need = qel_ui__dropdown_need(vg, theme, h, size, text);
    const float width = need < w ? need : w;
    const float radius = floorf(0.27f * h + 0.5f);
    const NVGcolor ink = theme->colors[4];
    const int disabled = state == QelUIStateDisabled;
    if (state == QelUIStateHover || state == QelUIStatePressed)
        qel_ui__fill_rounded(vg, x, y, width, h, radius,
                             nvgRGBAf(1, 1, 1, state == QelUIStatePressed ? 0.26f : 0.12f));
    qel_ui__inner_outline(vg, x, y, width, h, radius, 1.5f,
                          qel_ui__alpha(ink, disabled ? 0.35f : 0.8f));
    const NVGcolor textColour = qel_ui__alpha(ink, disabled ? 0.35f : 1.f);
    const int font = qel_ui__label_font(theme);
    if (font >= 0 && text && *text) {
        const float clip = width - chevron - inset - 4;
        if (clip > 0) {
            nvgSave(vg);
            nvgIntersectScissor(vg, x, y, clip, h);
            nvgFontFaceId(vg, font);
            nvgFontSize(vg, size);
            nvgTextLetterSpacing(vg, 0);
            nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
            nvgFillColor(vg, textColour);
            nvgText(vg, x + inset, y + h / 2 + 0.5f, text, NULL);
            nvgRestore(vg);
        }
    }
    const float cx = x + width - inset - chevron / 2, cy = y + h / 2;
    nvgBeginPath(vg);
    nvgMoveTo(vg, cx - chevron / 2, cy - 0.22f * chevron);
    nvgLineTo(vg, cx, cy + 0.28f * chevron);
    nvgLineTo(vg, cx + chevron / 2, cy - 0.22f * chevron);
    nvgStrokeWidth(vg, 1.5f);
    nvgLineCap(vg, NVG_ROUND);
    nvgLineJoin(vg, NVG_ROUND);
    nvgStrokeColor(vg, qel_ui__alpha(textColour, 0.8f));
    nvgStroke(vg);
    return width;
}

// A drop-down field: a rounded outline as wide as the text needs (at most w), the text at the
// left, a chevron at the right. `reserved` is not used. Returns the width drawn.
static inline float qel_ui_dropdown(NVGcontext* vg, const QelUITheme* theme, float x, float y,
                                    float w, float h, const char* text, QelUIState state,
                                    int reserved) {
    (void)reserved;
    return qel_ui_dropdown_sized(vg, theme, x, y, w, h, text, state, qel_ui__dropdown_size(h));
}

// A button: filled in ink when selected or on (and enabled), else a light fill while hovered or
// pressed; a rounded outline; the text centred. A negative radius means floor(0.27 h + 0.5).
static inline void qel_ui_button(NVGcontext* vg, const QelUITheme* theme, float x, float y, float w,
                                 float h, float radius, const char* text, QelUIState state,
                                 int selected, int on, int enabled) {
    if (!enabled) state = QelUIStateDisabled;
    if (radius < 0) radius = floorf(0.27f * h + 0.5f);
    const NVGcolor ink = theme->colors[4];
    const int disabled = state == QelUIStateDisabled;
    const int filled = (selected || on) && !disabled;
    if (filled)
        qel_ui__fill_rounded(vg, x, y, w, h, radius,
                             qel_ui__alpha(ink, state == QelUIStatePressed ? 0.85f : 1.f));
    else if (state == QelUIStateHover || state == QelUIStatePressed)
        qel_ui__fill_rounded(vg, x, y, w, h, radius,
                             nvgRGBAf(1, 1, 1, state == QelUIStatePressed ? 0.26f : 0.12f));
    qel_ui__inner_outline(vg, x, y, w, h, radius, 1.5f,
                          qel_ui__alpha(ink, disabled ? 0.35f : 0.8f));
    const int font = qel_ui__label_font(theme);
    if (font < 0 || !text || !*text) return;
    nvgFontFaceId(vg, font);
    nvgFontSize(vg, h >= 38 ? 17.f : (h >= 28 ? 15.f : (h >= 22 ? 12.f : 11.f)));
    nvgTextLetterSpacing(vg, 0);
    nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
    nvgFillColor(vg, filled ? theme->colors[5] : qel_ui__alpha(ink, disabled ? 0.35f : 1.f));
    nvgText(vg, x + w / 2, y + h / 2 + 0.5f, text, NULL);
}

#if OSTREL_KIT_GLASS
// The outline of a pane whose top corners have `radius`, the bottom ones too unless topOnly.
static inline void qel_ui__pane(NVGcontext* vg, float x, float y, float w, float h, float radius,
                                int topOnly) {
    nvgRoundedRectVarying(vg, x, y, w, h, radius, radius, topOnly ? 0 : radius,
                          topOnly ? 0 : radius);
}

// A glass pane: the surface colour at alpha 0.78 under a sheen, a hairline whose white fades from
// `sheenAlpha` at the top to 0.11 over the top 40 units (the whole pane when it is lower).
static inline void qel_ui_glass(NVGcontext* vg, const QelUITheme* theme, float x, float y, float w,
                                float h, float radius, int topOnly) {
    nvgBeginPath(vg);
    qel_ui__pane(vg, x, y, w, h, radius, topOnly);
    nvgFillColor(vg, qel_ui__alpha(theme->colors[2], 0.78f));
    nvgFill(vg);
    nvgBeginPath(vg);
    qel_ui__pane(vg, x + 0.5f, y + 0.5f, w - 1, h - 1, radius, topOnly);
    nvgStrokePaint(vg, nvgLinearGradient(vg, x, y, x, y + (h < 40 ? h : 40),
                                         nvgRGBAf(1, 1, 1, theme->sheenAlpha),
                                         nvgRGBAf(1, 1, 1, 0.11f)));
    nvgStrokeWidth(vg, 1);
    nvgStroke(vg);
}
#endif

// `count` level bars side by side in (x, y, w, h), one unit apart, between topDb and bottomDb, in
// the kit's fixed meter styles (the fourth bar of a four-bar column, the side signal of a left,
// right, mid, side column, in the blue side style). `theme` and `option` do not change the
// drawing. `px` is one device pixel in drawing units.
static inline void qel_ui_meter_column(NVGcontext* vg, const QelUITheme* theme, float x, float y,
                                       float w, float h, const QelMeterChannel* channels, int count,
                                       float topDb, float bottomDb, int option, float px) {
    (void)theme;
    (void)option;
    if (count <= 0 || !channels) return;
    const QelMeterStyle standard = qel_meter_style_standard(topDb, bottomDb);
    const QelMeterStyle side = qel_meter_style_side(topDb, bottomDb);
    const float bar = (w - (float)(count - 1)) / (float)count;
    for (int i = 0; i < count; ++i)
        qel_meter_draw_bar(vg, x + (float)i * (bar + 1), y, bar, h, &channels[i],
                           count == 4 && i == 3 ? &side : &standard, px);
}

// A small label above a value, both left- and top-aligned at x: the label (when not empty) in the
// label font, size 11, white at 0.5; the value below it in the bold face at size 22 when `big`,
// else in the label font at 13, in the theme's value colour. `option` does not change the
// drawing. Returns the height taken: 14 with a label, plus the value size + 2.
static inline float qel_ui_readout(NVGcontext* vg, const QelUITheme* theme, float x, float y,
                                   int option, const char* label, const char* value, int big) {
    (void)option;
    const int labelFont = qel_ui__label_font(theme);
    const float labelH = label && *label ? 14.f : 0.f;
    const float valueSize = big ? 22.f : 13.f;
    nvgTextLetterSpacing(vg, 0);
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
    if (labelH > 0 && labelFont >= 0) {
        nvgFontFaceId(vg, labelFont);
        nvgFontSize(vg, 11);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 0.5f));
        nvgText(vg, x, y, label, NULL);
    }
    int valueFont = big ? theme->fontBold : labelFont;
    if (valueFont < 0) valueFont = labelFont;
    if (value && *value && valueFont >= 0) {
        nvgFontFaceId(vg, valueFont);
        nvgFontSize(vg, valueSize);
        nvgFillColor(vg, theme->colors[8].a > 0 ? theme->colors[8] : nvgRGBAf(1, 1, 1, 0.94f));
        nvgText(vg, x, y + labelH, value, NULL);
    }
    return labelH + valueSize + 2;
}

#ifdef __cplusplus
}
#endif
