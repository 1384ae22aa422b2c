#pragma once
// Level-meter records and the one-bar drawing shared by the panels' meter columns and the view
// host's meters. Plain C-callable header functions over a nanovg context: no allocation, no state
// kept between calls. Positions and sizes are in the caller's drawing units; `px` is one device
// pixel in those units and sets the width of hairlines.
//
// Level mapping used by every drawing here: the clip lamp is 5 units high when the bar is taller
// than 120, else 4; the bar area starts at y0 = y + lamp + 2 px and is span = h - lamp - 2 px
// high; a level L lies at y0 + clamp((top - L) / (top - bottom), 0, 1) * span.
#include <stdint.h>

#include "nanovg.h"

#ifdef __cplusplus
extern "C" {
#endif

// The look and scale of a meter.
typedef struct QelMeterStyle {
    float topDb;       // level at the top of the scale
    float bottomDb;    // level at the bottom; readings at or below it draw nothing
    float zoneDb[3];   // upper edges of the first three colour zones; the fourth runs to topDb.
                       // Levels at or above zoneDb[2] count as over.
    float refDb;       // reference level: a line, and the highlighted tick
    NVGcolor back;     // bar background
    NVGcolor frame;    // bar outline
    NVGcolor tick;     // scale ticks
    NVGcolor ref;      // reference line and tick
    NVGcolor hold;     // hold line below the over level
    NVGcolor clipOn;   // lit clip lamp; peak and hold lines at or above the over level
    NVGcolor clipOff;  // dark clip lamp
    NVGcolor zone[4];  // fill colour of each zone
    NVGcolor light;    // highlight at the fill's left edge; peak line below the over level
} QelMeterStyle;

// One channel's readings, dB.
typedef struct QelMeterChannel {
    float peakDb;
    float rmsDb;
    float holdDb;
    float holdAge;  // seconds since the hold was set; kept by the meter's owner, not drawn
    int32_t clip;   // non-zero lights the clip lamp
} QelMeterChannel;

// Most ticks qel_meter_ticks gives (the size of its output arrays).
enum { QEL_METER_TICK_COUNT = 9 };
// The fixed scale marks, top to bottom, dB; read them through qel_meter_ticks.
static const float qel_meter__tick_levels[QEL_METER_TICK_COUNT] = {0,   -3,  -6,  -12, -18,
                                                                   -24, -36, -48, -60};

static inline float qel_meter__clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Clip-lamp height of a bar `h` units tall.
static inline float qel_meter_lamp_height(float h) { return h > 120 ? 5.0f : 4.0f; }

// Position of `level` in a bar at (y, h) (the mapping above).
static inline float qel_meter_level_y(const QelMeterStyle* style, float level, float y, float h,
                                      float px) {
    const float lamp = qel_meter_lamp_height(h);
    const float y0 = y + lamp + 2 * px, span = h - lamp - 2 * px;
    return y0 +
           qel_meter__clamp01((style->topDb - level) / (style->topDb - style->bottomDb)) * span;
}

// The scale ticks of a column at (y, h): walks the fixed list 0, -3, -6, -12, -18, -24, -36,
// -48, -60 dB in this order, keeps each level within [bottomDb, topDb], stores its level and
// mapped position (either output may be NULL) and stops at `maxCount` entries (the kit uses
// QEL_METER_TICK_COUNT). Returns the count.
static inline int qel_meter_ticks(const QelMeterStyle* style, float y, float h, float px,
                                  float* outY, float* outDb, int maxCount) {
    int n = 0;
    for (int i = 0; i < QEL_METER_TICK_COUNT && n < maxCount; ++i) {
        const float db = qel_meter__tick_levels[i];
        if (db < style->bottomDb || db > style->topDb) continue;
        if (outY) outY[n] = qel_meter_level_y(style, db, y, h, px);
        if (outDb) outDb[n] = db;
        ++n;
    }
    return n;
}

// The meters' standard style (orange and red zones over dark red) and the side style (blue) for
// the side signal of a left, right, mid, side group.
static inline QelMeterStyle qel_meter_style_standard(float topDb, float bottomDb) {
    QelMeterStyle s;
    s.topDb = topDb;
    s.bottomDb = bottomDb;
    s.zoneDb[0] = -12;
    s.zoneDb[1] = -3;
    s.zoneDb[2] = 0;
    s.refDb = -18;
    s.back = nvgRGBA(52, 9, 9, 255);
    s.frame = nvgRGBAf(1, 1, 1, 0.10f);
    s.tick = nvgRGBAf(1, 1, 1, 0.28f);
    s.ref = nvgRGBAf(1, 1, 1, 0.45f);
    s.hold = nvgRGBA(251, 200, 149, 255);
    s.clipOn = nvgRGBA(255, 42, 30, 255);
    s.clipOff = nvgRGBA(52, 9, 9, 255);
    s.zone[0] = nvgRGBA(255, 132, 0, 255);
    s.zone[1] = nvgRGBA(255, 132, 0, 255);
    s.zone[2] = nvgRGBA(255, 42, 30, 255);
    s.zone[3] = nvgRGBA(255, 42, 30, 255);
    s.light = nvgRGBA(251, 200, 149, 255);
    return s;
}

static inline QelMeterStyle qel_meter_style_side(float topDb, float bottomDb) {
    QelMeterStyle s = qel_meter_style_standard(topDb, bottomDb);
    s.back = nvgRGBA(10, 16, 42, 255);
    s.clipOff = nvgRGBA(10, 16, 42, 255);
    s.zone[0] = nvgRGBA(47, 124, 246, 255);
    s.zone[1] = nvgRGBA(47, 124, 246, 255);
    s.hold = nvgRGBA(184, 212, 255, 255);
    s.light = nvgRGBA(184, 212, 255, 255);
    return s;
}

static inline void qel_meter__rect(NVGcontext* vg, float x, float y, float w, float h, NVGcolor c) {
    nvgBeginPath(vg);
    nvgRect(vg, x, y, w, h);
    nvgFillColor(vg, c);
    nvgFill(vg);
}

static inline NVGcolor qel_meter__alpha(NVGcolor c, float k) {
    c.a *= k;
    return c;
}

// Fills the bar from the bottom up to `level`, zone by zone, each segment a horizontal gradient
// from `light` at x to the zone's colour at x + min(w, 3), both colours' alpha times `alpha`.
// The walk stops at the first segment that would be empty.
static inline void qel_meter__fill(NVGcontext* vg, const QelMeterStyle* s, float level, float alpha,
                                   float x, float y, float w, float h, float px) {
    const float edges[4] = {s->zoneDb[0], s->zoneDb[1], s->zoneDb[2], s->topDb};
    const float g = w < 3 ? w : 3;
    float lower = s->bottomDb;
    for (int k = 0; k < 4; ++k) {
        const float upper = level < edges[k] ? level : edges[k];
        if (!(upper > lower)) break;
        const float yTop = qel_meter_level_y(s, upper, y, h, px);
        const float yBottom = qel_meter_level_y(s, lower, y, h, px);
        nvgBeginPath(vg);
        nvgRect(vg, x, yTop, w, yBottom - yTop);
        nvgFillPaint(vg, nvgLinearGradient(vg, x, 0, x + g, 0, qel_meter__alpha(s->light, alpha),
                                           qel_meter__alpha(s->zone[k], alpha)));
        nvgFill(vg);
        lower = upper;
    }
}

// Draws one vertical level bar at (x, y, w, h): clip lamp, background, peak fill (0.45 alpha),
// RMS fill over it, peak, reference and hold lines, and a hairline outline. A bar whose area
// would be 2 units or less draws only its lamp.
static inline void qel_meter_draw_bar(NVGcontext* vg, float x, float y, float w, float h,
                                      const QelMeterChannel* channel, const QelMeterStyle* style,
                                      float px) {
    const float lamp = qel_meter_lamp_height(h);
    qel_meter__rect(vg, x, y, w, lamp, channel->clip ? style->clipOn : style->clipOff);
    const float y0 = y + lamp + 2 * px, span = h - lamp - 2 * px;
    if (span <= 2) return;
    qel_meter__rect(vg, x, y0, w, span, style->back);
    const float bottom = style->bottomDb, top = style->topDb, over = style->zoneDb[2];
    if (channel->peakDb > bottom)
        qel_meter__fill(vg, style, channel->peakDb, 0.45f, x, y, w, h, px);
    if (channel->rmsDb > bottom) qel_meter__fill(vg, style, channel->rmsDb, 1.0f, x, y, w, h, px);
    if (channel->peakDb > bottom)
        qel_meter__rect(vg, x, qel_meter_level_y(style, channel->peakDb, y, h, px), w, px,
                        channel->peakDb >= over ? style->clipOn : style->light);
    if (bottom < style->refDb && style->refDb < top)
        qel_meter__rect(vg, x, qel_meter_level_y(style, style->refDb, y, h, px), w, px, style->ref);
    if (channel->holdDb > bottom)
        qel_meter__rect(vg, x, qel_meter_level_y(style, channel->holdDb, y, h, px) - px, w, 2 * px,
                        channel->holdDb >= over ? style->clipOn : style->hold);
    nvgBeginPath(vg);
    nvgRect(vg, x + px / 2, y0 + px / 2, w - px, span - px);
    nvgStrokeWidth(vg, px);
    nvgStrokeColor(vg, style->frame);
    nvgStroke(vg);
}

// The scale ticks of a column whose top is y and height h: for each tick of qel_meter_ticks a
// rectangle `px` high centred on its position, from x over |len| (left of x when len < 0), in
// `ref` for the reference level, else `tick`. Nothing is drawn when no tick is in range.
static inline void qel_meter_draw_ticks(NVGcontext* vg, const QelMeterStyle* style, float x, float y,
                                        float h, float len, float px) {
    float ys[QEL_METER_TICK_COUNT], dbs[QEL_METER_TICK_COUNT];
    const int n = qel_meter_ticks(style, y, h, px, ys, dbs, QEL_METER_TICK_COUNT);
    for (int i = 0; i < n; ++i) {
        nvgBeginPath(vg);
        nvgRect(vg, len > 0 ? x : x + len, ys[i] - px / 2, len > 0 ? len : -len, px);
        nvgFillColor(vg, dbs[i] == style->refDb ? style->ref : style->tick);
        nvgFill(vg);
    }
}

#ifdef __cplusplus
}
#endif
