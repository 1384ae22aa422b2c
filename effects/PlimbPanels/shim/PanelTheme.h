#pragma once
// The panels' look: the per-plug-in palettes and the current-palette selection, the widget theme
// built from them, the shared design state PanelFrame::draw sets each frame, and the text and
// backdrop primitives every panel draws with.
//
// The current palette and the design state are process-wide on purpose: one plug-in runs per
// process and each deliverable links the kit statically with hidden visibility, so no other
// panel's state is ever in sight. They are touched only on the main thread, inside a panel's
// create or draw call.
//
// Fonts: the kit draws with two faces the host registers in the nanovg context, "sans" and
// "sans-bold"; they are looked up by name on every call.
#include <cstdint>
#include <string_view>

#include "QelUITheme.h"
#include "nanovg.h"

namespace ostrel::app::panels {

struct PanelContext;

namespace ostreltheme {

struct Rgb {
    int32_t r, g, b;  // 0..255; r = -1 means "not set"
};

struct Palette {
    Rgb colors[9];          // 0 background top, 1 background bottom, 2 panel surface, 5 accent;
                            // the others are read by the plug-in panels
    float curveSaturation;  // saturation of the equalizer's curve colours
    float scaleAlpha;       // alpha of the white scale lines of meter drawings
    Rgb overrideColor;      // theme slots 6 and 7 when set
    Rgb highlightColor;     // theme slot 8 when set
};

// The palettes the kit selects by accent; the plug-ins' own are below.
enum class Accent : int32_t { ostrel = 0, red = 1, greyBrown = 2 };
const Palette& paletteFor(Accent accent);

extern const Palette ostrel;     // default; the compressor
extern const Palette red;        // the limiter
extern const Palette greyBrown;  // the equalizer

// The palette in use: starts as `ostrel`, replaced by each KM<Plugin>PanelCreate before it builds
// its panel, so the panel created last decides for every panel drawn afterwards in the process.
extern const Palette* currentPalette;

}  // namespace ostreltheme

namespace recordertheme {
extern const ostreltheme::Palette palette;  // teal
}
namespace mastertheme {
extern const ostreltheme::Palette palette;  // graphite
}
namespace shapertheme {
extern const ostreltheme::Palette palette;  // purple
}

namespace kit {
// The widget theme of the current palette and the fonts registered in `vg`.
QelUITheme theme(NVGcontext* vg);
}  // namespace kit

namespace theme {

// Shared design state, rewritten at the start of every panel frame.
extern float gDesignPerPt;  // design units per point: 1 / max(scale, 0.01); 1 before any frame
extern float gFoldTop, gFoldBottom;  // horizontal fold band in nanovg base coordinates (0, 0: none)
extern float gFoldLeft, gFoldRight;  // vertical fold band in nanovg base coordinates (0, 0: none)
// Width in points of the host view's meter column: what the host reports, 44 when it reports
// none (the view host's column).
extern float gMeterColumnPt;
inline constexpr float kDefaultMeterColumnPt = 44;

// One line of text at (x, y) with nanovg alignment flags, in "sans-bold" when bold (falling back
// to "sans"), else "sans". Nothing for an empty text. When the text box would overlap a fold band
// it moves to the nearer side of it, first across the horizontal band, then the vertical one.
// Leaves the context's letter spacing at 0.
void text(NVGcontext* vg, std::string_view text, float x, float y, float size, bool bold,
          NVGcolor colour, int align, float letterSpacing);
// The advance of the text in the same settings (0 when empty). Leaves letter spacing at 0.
float measure(NVGcontext* vg, std::string_view text, float size, bool bold, float letterSpacing);

// Appends one move-to/line-to per dash along the segment to the current path; the caller
// strokes. Nothing for a segment shorter than 0.001.
void dashedSegment(NVGcontext* vg, float x0, float y0, float x1, float y1, float dash, float gap);
// Strokes a dashed rectangle on the half-pixel outline of (x, y, w, h), sides in the order top,
// right, bottom, left, with butt caps.
void dashedRect(NVGcontext* vg, float x, float y, float w, float h, float dash, float gap,
                float strokeWidth, NVGcolor colour);
// A blue gradient backdrop over (0, 0, w, h) with a darker bottom band, turned in hue.
void drawBackground(NVGcontext* vg, float w, float h, float hueDegrees);

}  // namespace theme

// Header hook of the panels. Draws nothing: PanelFrame::draw draws the title and tagline.
void panelHeader(PanelContext& ctx, const char* title, const char* tagline, float y);

}  // namespace ostrel::app::panels
