/*
 * Holds the colour tables of the panels and turns the selected one into a widget theme, and draws
 * the text, dashes and backdrop that panels share. The theme builder reads whatever currentPalette
 * points to at the time of the call, so the pointer has to be set first; a theme built earlier
 * keeps its old colours. Text drawing reads the fold bands on each call, and they must be in the
 * same base coordinates as the context's transform. Dashes and hue turns get their arithmetic from
 * the pure functions of PanelParams.
 */
#include "PanelTheme.h"

#include <cmath>

#include "PanelParams.h"

namespace ostrel::app::panels {

namespace ostreltheme {

namespace {
// Only the negative red channel marks a colour as unset; isSet ignores green and blue, so black
// (0, 0, 0) still counts as a set colour.
constexpr Rgb kUnset{-1, 0, 0};
}

const Palette ostrel{{{24, 33, 56}, {8, 12, 22}, {4, 7, 14}, {42, 58, 92}, {28, 39, 66},
                      {212, 178, 118}, {76, 136, 172}, {118, 178, 158}, {196, 82, 112}},
                     1.0f, 0.5f, kUnset, kUnset};
const Palette red{{{50, 45, 53}, {28, 25, 30}, {16, 14, 18}, {120, 128, 148}, {46, 42, 55},
                   {206, 62, 74}, {150, 152, 172}, {208, 210, 224}, {214, 70, 82}},
                  1.0f, 0.5f, {204, 210, 230}, {214, 218, 234}};
const Palette greyBrown{{{64, 58, 52}, {23, 21, 19}, {12, 11, 10}, {94, 85, 76}, {58, 53, 47},
                         {194, 176, 148}, {136, 123, 108}, {198, 186, 166}, {196, 122, 98}},
                        0.5f, 0.5f, kUnset, kUnset};

// Points at a palette with static storage and owns nothing, so whatever replaces it must outlive
// every later theme call. It is dereferenced without a null check.
const Palette* currentPalette = &ostrel;

const Palette& paletteFor(Accent accent) {
    switch (accent) {
        case Accent::red: return red;
        case Accent::greyBrown: return greyBrown;
        case Accent::ostrel: break;
    }
    // Reached for Accent::ostrel and also for a number outside the enum cast to Accent, so a valid
    // palette comes back either way.
    return ostrel;
}

}  // namespace ostreltheme

namespace recordertheme {
const ostreltheme::Palette palette{{{22, 47, 50}, {7, 19, 21}, {3, 11, 12}, {52, 96, 94},
                                    {26, 54, 56}, {136, 204, 186}, {58, 136, 128}, {170, 208, 162},
                                    {214, 86, 82}},
                                   1.0f, 0.5f, {-1, 0, 0}, {-1, 0, 0}};
}
namespace mastertheme {
// The first two colours are equal, so a background gradient between them comes out flat.
const ostreltheme::Palette palette{{{30, 30, 32}, {30, 30, 32}, {9, 9, 10}, {96, 92, 84},
                                    {44, 44, 46}, {204, 172, 112}, {122, 118, 108}, {222, 204, 160},
                                    {200, 92, 74}},
                                   0.55f, 0.5f, {196, 192, 184}, {216, 186, 128}};
}
namespace shapertheme {
const ostreltheme::Palette palette{{{40, 29, 62}, {13, 9, 23}, {7, 5, 13}, {80, 62, 116},
                                    {46, 34, 72}, {192, 168, 232}, {124, 104, 196}, {206, 120, 184},
                                    {214, 112, 172}},
                                   1.0f, 0.5f, {-1, 0, 0}, {-1, 0, 0}};
}

namespace {

// Test optional colours with isSet first: the -1 of an unset one would wrap to 255 in the uint8_t
// cast and come out as full red.
NVGcolor colourOf(ostreltheme::Rgb c) { return nvgRGBA(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255); }
bool isSet(ostreltheme::Rgb c) { return c.r >= 0; }

}  // namespace

namespace kit {

QelUITheme theme(NVGcontext* vg) {
    const ostreltheme::Palette& p = *ostreltheme::currentPalette;
    QelUITheme t{};
    t.colors[0] = colourOf(p.colors[0]);
    t.colors[1] = colourOf(p.colors[1]);
    t.colors[2] = colourOf(p.colors[2]);
    // Theme slots and palette entries are numbered differently: slot 3 takes the accent, palette
    // entry 5.
    t.colors[3] = colourOf(p.colors[5]);
    t.colors[4] = nvgRGBA(255, 255, 255, 255);
    t.colors[5] = nvgRGBA(20, 20, 22, 255);
    // An unset override becomes fully transparent black, whereas an unset highlight falls back to
    // the accent below.
    t.colors[6] = isSet(p.overrideColor) ? colourOf(p.overrideColor) : nvgRGBA(0, 0, 0, 0);
    t.colors[7] = t.colors[6];
    t.colors[8] = isSet(p.highlightColor) ? colourOf(p.highlightColor) : colourOf(p.colors[5]);
    t.fontRegular = vg ? nvgFindFont(vg, "sans") : -1;
    t.fontLabel = t.fontRegular;
    const int bold = vg ? nvgFindFont(vg, "sans-bold") : -1;
    // nvgFindFont gives -1 for an unregistered name, so a missing bold face falls back to the
    // regular one; the result is still -1 when neither exists or vg is null.
    t.fontBold = bold >= 0 ? bold : t.fontRegular;
    t.style = 1;
#if OSTREL_KIT_GLASS
    t.cornerRadius = 0;
    t.sheenAlpha = 0.18f;
#endif
    return t;
}

}  // namespace kit

namespace theme {

float gDesignPerPt = 1.0f;
float gFoldTop = 0, gFoldBottom = 0;
float gFoldLeft = 0, gFoldRight = 0;
float gMeterColumnPt = kDefaultMeterColumnPt;

namespace {

// Selects the face, size and spacing; false when no usable face is registered.
bool setFont(NVGcontext* vg, float size, bool bold, float letterSpacing) {
    // Starting at -1 sends both a regular request and a failed bold lookup through the same "sans"
    // lookup. On failure the context's font settings are left untouched.
    int font = bold ? nvgFindFont(vg, "sans-bold") : -1;
    if (font < 0) font = nvgFindFont(vg, "sans");
    if (font < 0) return false;
    nvgFontFaceId(vg, font);
    nvgFontSize(vg, size);
    nvgTextLetterSpacing(vg, letterSpacing);
    return true;
}

// How far a text box from lo to hi (base coordinates) moves to clear a fold band: to the side
// of the band nearer its centre; 0 when it does not overlap.
float clearOfBand(float lo, float hi, float bandLo, float bandHi) {
    // Boxes that only touch the band do not overlap, and a NaN edge also gives 0. For a box
    // 90..110 and a band 100..120, the centres are 100 and 110, so the shift is 100 - 110 = -10
    // and the box ends at 80..100. Equal centres move it past the high edge.
    if (!(hi > bandLo && bandHi > lo)) return 0;
    return (lo + hi) / 2 < (bandLo + bandHi) / 2 ? bandLo - hi : bandHi - lo;
}

}  // namespace

void text(NVGcontext* vg, std::string_view s, float x, float y, float size, bool bold,
          NVGcolor colour, int align, float letterSpacing) {
    if (s.empty() || !vg) return;
    if (setFont(vg, size, bold, letterSpacing)) {
        nvgTextAlign(vg, align);
        const char* start = s.data();
        const char* end = s.data() + s.size();
        float xf[6];
        nvgCurrentTransform(vg, xf);
        float box[4];
        // The bands are in base coordinates but x and y are local, so the box is mapped through
        // scale d and offset f, and the shift is divided by d to come back: a base shift of -10 at
        // scale 2 moves y by -5. Only scale and translation are considered; rotation or skew is
        // ignored, and a zero or negative scale skips the step, which also keeps the division
        // valid.
        if (gFoldBottom > gFoldTop && xf[3] > 0) {
            nvgTextBounds(vg, x, y, start, end, box);
            const float d = xf[3], f = xf[5];
            y += clearOfBand(box[1] * d + f, box[3] * d + f, gFoldTop, gFoldBottom) / d;
        }
        if (gFoldRight > gFoldLeft && xf[0] > 0) {
            nvgTextBounds(vg, x, y, start, end, box);
            const float a = xf[0], e = xf[4];
            x += clearOfBand(box[0] * a + e, box[2] * a + e, gFoldLeft, gFoldRight) / a;
        }
        nvgFillColor(vg, colour);
        nvgText(vg, x, y, start, end);
    }
    // Runs even when no font was found, so spacing never leaks into text drawn later by other
    // code.
    nvgTextLetterSpacing(vg, 0);
}

float measure(NVGcontext* vg, std::string_view s, float size, bool bold, float letterSpacing) {
    if (s.empty() || !vg) return 0;
    float advance = 0;
    if (setFont(vg, size, bold, letterSpacing))
        advance = nvgTextBounds(vg, 0, 0, s.data(), s.data() + s.size(), nullptr);
    nvgTextLetterSpacing(vg, 0);
    return advance;
}

void dashedSegment(NVGcontext* vg, float x0, float y0, float x1, float y1, float dash, float gap) {
    const float dx = x1 - x0, dy = y1 - y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Guards the division below: a zero length would give NaN directions.
    if (length < 0.001f) return;
    const float ux = dx / length, uy = dy / length;
    // Dashes come as distances along the line, which the unit vector turns into points. From (0,
    // 0) to (30, 40) the length is 50 and the direction (0.6, 0.8), so a dash over 0..5 runs to
    // (3, 4).
    for (const auto& [a, b] : dashSegments(length, dash, gap)) {
        nvgMoveTo(vg, x0 + ux * a, y0 + uy * a);
        nvgLineTo(vg, x0 + ux * b, y0 + uy * b);
    }
}

void dashedRect(NVGcontext* vg, float x, float y, float w, float h, float dash, float gap,
                float strokeWidth, NVGcolor colour) {
    // The half-unit inset keeps a stroke of width 1 inside the rectangle: for x = 0 and w = 10 the
    // sides lie at 0.5 and 9.5. All four sides share one path and one stroke, and the dash pattern
    // restarts at each corner.
    const float l = x + 0.5f, t = y + 0.5f, r = x + w - 0.5f, b = y + h - 0.5f;
    nvgBeginPath(vg);
    dashedSegment(vg, l, t, r, t, dash, gap);
    dashedSegment(vg, r, t, r, b, dash, gap);
    dashedSegment(vg, r, b, l, b, dash, gap);
    dashedSegment(vg, l, b, l, t, dash, gap);
    nvgStrokeWidth(vg, strokeWidth);
    nvgStrokeColor(vg, colour);
    // Round or square caps would lengthen each dash into its gaps. The cap, stroke width and
    // colour stay set in the context afterwards.
    nvgLineCap(vg, NVG_BUTT);
    nvgStroke(vg);
}

namespace {

NVGcolor turned(int r, int g, int b, float alpha, float degrees) {
    const Rgba c = rotateHue({r / 255.f, g / 255.f, b / 255.f, alpha}, degrees);
    return nvgRGBAf(c.r, c.g, c.b, c.a);
}

}  // namespace

void drawBackground(NVGcontext* vg, float w, float h, float hueDegrees) {
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, w, h);
    // The gradient starts at y = 36, so the strip above it has the plain top colour.
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 36, 0, h, turned(58, 79, 208, 1, hueDegrees),
                                       turned(42, 56, 150, 1, hueDegrees)));
    nvgFill(vg);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0.55f * h, w, 0.45f * h);
    // The band starts at alpha 0, so its upper edge shows no seam, and reaches about 0.35 at the
    // bottom. For h = 600 it covers 330..600.
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0.55f * h, 0, h, turned(16, 22, 80, 0, hueDegrees),
                                       turned(16, 22, 80, 90 / 255.f, hueDegrees)));
    nvgFill(vg);
}

}  // namespace theme

void panelHeader(PanelContext&, const char*, const char*, float) {}

}  // namespace ostrel::app::panels
