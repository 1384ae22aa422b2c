#pragma once
// The kit's header widgets over QelUITheme: the drop-down field and the button of the control
// dock. Plain C-callable header functions drawing immediately into nanovg: no
// allocation, no state kept between calls. Sizes are in the caller's drawing units.
#include <math.h>
#include <stdint.h>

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
static inline float qel_ui_dropdown_width(NVGcontext* vg, const QelUITheme* theme, float w, float h,
                                          const char* text) {
    const float size = h >= 38 ? 17.f : (h >= 28 ? 15.f : 12.f);
    const float inset = h >= 28 ? 10.f : 8.f, chevron = h >= 28 ? 9.f : 7.f;
    const float need =
        ceilf(qel_ui__text_width(vg, qel_ui__label_font(theme), size, text)) + 2 * inset + 8 + chevron;
    return need < w ? need : w;
}

// A drop-down field: a rounded outline as wide as the text needs (at most w), the text at the
// left, a chevron at the right. `reserved` is not used. Returns the width drawn.
static inline float qel_ui_dropdown(NVGcontext* vg, const QelUITheme* theme, float x, float y,
                                    float w, float h, const char* text, QelUIState state,
                                    int reserved) {
    (void)reserved;
    const float size = h >= 38 ? 17.f : (h >= 28 ? 15.f : 12.f);
    const float inset = h >= 28 ? 10.f : 8.f, chevron = h >= 28 ? 9.f : 7.f;
    const float width = qel_ui_dropdown_width(vg, theme, w, h, text);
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

#ifdef __cplusplus
}
#endif
