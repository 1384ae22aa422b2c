// The recorder panel's object, its flat interface, the layout and the shared drawing routines.
#include "RecorderPanel.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "KRRecorder.h"
#include "RecorderPanelStyle.h"

namespace ostrel::app::panels::recorder {

namespace {

// Installed as the frame's publishedHook by KMRecorderPanelCreate. The address is unsigned, so the
// upper bound alone defines the accepted range, KRParamTrigger included.
bool published(uint32_t address) { return address <= KRParamTrigger; }

constexpr auto defaultOf = tableDefault<KRParamInfoAt>;  // rows stand at their addresses

NVGcolor opaque(const ostreltheme::Rgb& c) {
    return nvgRGBA(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255);
}

float clamp01(float v) { return v > 0 ? std::min(v, 1.f) : 0.f; }  // NaN counts as 0

}  // namespace

using namespace style;

// Both arrays are filled over their whole length, so a lane that appears later starts from the
// same rest values as the first one.
RecorderPanel::RecorderPanel() {
    std::fill(std::begin(activity), std::end(activity), -200.f);
    std::fill(std::begin(meters), std::end(meters), QelMeterChannel{-120, -120, -120, 0, 0});
}

// Controls pass their rectangle in layout units; the host gets view points. With a scale of 1.5, a
// control at x = 100 is reported at 150. The action and owner fields are set only while
// KMRecorderPanelDraw runs, and callers need not test for a null action.
void RecorderPanel::act(PanelContext& ctx, int32_t code, int32_t index, float value,
                        const ui::Rect& r) const {
    if (!action) return;
    const float p = std::max(ctx.scale, 0.01f);
    action(owner, code, index, value, r.x * p, r.y * p, r.w * p, r.h * p);
}

// With a null vg the ids are forgotten but not deleted, which suits ids that belong to another
// context. Resetting each WaveImage also clears its stored size, hash and pixels, so the next
// drawColumnsImage has to create a new image.
void RecorderPanel::releaseImages(NVGcontext* vg) {
    for (WaveImage& image : waveImages) {
        if (vg && image.id != 0) nvgDeleteImage(vg, image.id);
        image = WaveImage{};
    }
    imageContext = nullptr;
}

void RecorderPanel::body(PanelContext& ctx) {
    // Images of another context mean nothing in this one.
    if (ctx.vg != imageContext) {
        // Null on purpose: the ids were handed out by the previous context, and in this one the
        // same number could name an unrelated image.
        releaseImages(nullptr);
        imageContext = ctx.vg;
    }
    // Has to come first: it sets the rectangles and the showRecord, showTakes and tabbed flags
    // that the rest of the body reads. A tab changed later in the frame therefore shows from the
    // next one.
    layout(ctx);
    bool lanesShown = false;
    if (showRecord) {
        recordView(ctx);
        lanesShown = data && data->tracks && data->trackCount > 0;
        dockItems(ctx);
    }
    // A threshold drag whose lanes went away ends with the pointer.
    if (thresholdDragging && !lanesShown && !ctx.input.down) {
        // Lanes that are not drawn cannot handle the release, so the gesture is closed here. A
        // flag left set would also keep KMRecorderPanelDraw asking for frames.
        ctx.endGesture(KRParamThreshold);
        thresholdDragging = false;
    }

    // The divider belongs to the side-by-side layout only. Stacked layouts have takesRect.x = 0,
    // and with a vertical fold the hinge itself separates the views.
    const bool verticalFold = data && data->foldStart < data->foldEnd;
    if (showRecord && showTakes && !tabbed && takesRect.x > 1 && !verticalFold) {
        const float x = std::floor(takesRect.x) + 0.5f;
        nvgBeginPath(ctx.vg);
        nvgMoveTo(ctx.vg, x, 12);
        nvgLineTo(ctx.vg, x, takesRect.bottom() - 12);
        nvgStrokeWidth(ctx.vg, 1);
        nvgStrokeColor(ctx.vg, white(0.08f));
        nvgStroke(ctx.vg);
    }

    if (showTakes) {
        takesList(ctx);
        playerBar(ctx);
    } else {
        // A hidden list cannot finish its drag, and a flag left set would keep requesting frames.
        listDragging = false;
    }
    // Cleared after playerBar has run, so the bar still sees the scrub as active on the frame of
    // the release.
    if (!ctx.input.down) scrubbing = false;
    if (tabbed) tabSwitch(ctx);
    if (data && data->state == 2) ctx.needsRedraw = true;  // the pulsing dot
}

void RecorderPanel::layout(PanelContext& ctx) {
    // Layout works in units; host values in points, such as the fold edges and the 52 point
    // header, are divided by this scale.
    const float P = std::max(ctx.scale, 0.01f);
    // The frame's title header is taller than 52 points when there is a title (the application's
    // "Corvalet" and tagline): the status and the list start below it, not under the title.
    const float W = ctx.width, H = ctx.bottom, D = ctx.dockReserve,
                header = std::max(52 / P, ctx.headerHeight);
    const KMPanelCallbacks* cb = ctx.callbacks;
    const bool verticalFold = data && data->foldStart < data->foldEnd;
    // A horizontal fold counts only with a positive top and a bottom below it. Without hasFoldY it
    // separates takes (above) from record (below); with it, the views stay above the fold in tabs.
    const bool band = cb && cb->foldTop > 0 && cb->foldBottom > cb->foldTop;
    const bool flagged = cb && cb->hasFoldY != 0;
    const bool foldY = band && flagged;  // the dock takes everything below the fold
    const float foldTop = cb ? cb->foldTop / P : 0, foldBottom = cb ? cb->foldBottom / P : 0;

    tabbed = false;
    showRecord = showTakes = true;
    // The branches are tried in order, so a vertical hinge wins over the horizontal fold and the
    // size rules. For W = 900 and a hinge from 440 to 460 at scale 1, record gets 0..440, takes
    // get 460..900, and a right inset of 460 keeps the dock left of the hinge.
    if (verticalFold) {
        recordRect = {0, 0, data->foldStart / P, H - D};
        takesRect = {data->foldEnd / P, 0, W - data->foldEnd / P, H - D};
        ctx.dockInsetRight = W - data->foldStart / P;
    } else if (band && !flagged) {
        takesRect = {0, header, W, foldTop - header};
        recordRect = {0, foldBottom, W, H - D - foldBottom};
    } else if (!foldY && H >= 700 && W >= 460 && W < 760) {
        // Tall windows of medium width stack the views, takes on top. H = 1000 gives s = 400, so
        // takes run from the header to 400 and record from 400 down to the dock.
        const float s = std::floor(0.4f * H);
        takesRect = {0, header, W, s - header};
        recordRect = {0, s, W, H - D - s};
    } else if (!foldY && W >= 760 && H >= 340) {
        // Wide windows put record on the left with 58 percent of the width, rounded down: W = 1001
        // gives 580 for record and 421 for takes.
        const float s = std::floor(0.58f * W);
        recordRect = {0, 0, s, H - D};
        takesRect = {s, 0, W - s, H - D};
    } else {
        // Too little room for both views, or a flagged fold: one view at a time, chosen by tab.
        // recordRect starts at 0 because statusRect adds the header itself, while takesRect
        // already begins below it.
        tabbed = true;
        showRecord = tab == 0;
        showTakes = tab == 1;
        recordRect = {0, 0, W, foldY ? foldTop : H - D};
        takesRect = {0, header, W, (foldY ? H : H - D) - header};
    }
    if (!tabbed && !verticalFold) {
        // Keeps the dock under the record view: 421 in the 1001 wide example, 0 when the record
        // view spans the window. Differences below one unit count as full width.
        const float inset = W - recordRect.w;
        ctx.dockInsetRight = inset < 1 ? 0 : inset;
    }

    const float y0 = recordRect.y;
    // The header is added only when the record view touches the window's top; lower down a margin
    // of 6 is enough. With a header of 52 the status spans 52..128 and the lanes start at 136, 8
    // units below it.
    statusRect = {8, y0 + (y0 < 1 ? header : 6), recordRect.w - 16, 76};
    const float lanesTop = statusRect.y + 84;
    lanesRect = {8, lanesTop, recordRect.w - 16,
                 std::max(30.f, recordRect.bottom() - 8 - lanesTop)};

    const ui::Rect& T = takesRect;
    // 34 units are kept above the list, plus 8 more when the takes view starts at the window's top
    // beside the record view.
    const float listTop = T.y + 34 + (!tabbed && T.y <= 1 ? 8 : 0);
    playerRect = {};
    if (data && data->isPlugin) {
        listRect = {T.x + 8, listTop, T.w - 16, std::max(40.f, T.bottom() - listTop - 4)};
    } else if (tabbed && foldY && H - foldBottom > 0) {
        // With a flagged fold the list ends 6 units above the fold and the player bar moves below
        // it, so neither crosses the band.
        listRect = {8, listTop, W - 16, std::max(40.f, foldTop - 6 - listTop)};
        playerRect = {8, foldBottom + 4, W - 16, H - foldBottom - 12};
    } else {
        // The player's share is 36 percent of the takes view, held within 150..210. A height of
        // 500 gives 180: the list ends 188 above the view's bottom, then come a gap of 8, a bar of
        // 172 and a margin of 8.
        const float p = std::clamp(0.36f * T.h, 150.f, 210.f);
        listRect = {T.x + 8, listTop, T.w - 16, std::max(40.f, T.bottom() - listTop - p - 8)};
        playerRect = {T.x + 8, listRect.bottom() + 8, T.w - 16, p - 8};
    }
}

// ----- texts -----

std::string clock(double seconds) {
    // Written as a negated comparison so that NaN becomes 0 along with negative times.
    if (!(seconds > 0)) seconds = 0;
    seconds = std::min(seconds, 1e12);  // keeps the integer parts in range
    // The tenths are truncated; the nudge keeps 2.3 from reading as 2.2999...
    const long long tenths = (long long)std::floor(seconds * 10 + 1e-6);
    const long long whole = tenths / 10;
    char buffer[48];
    // Tenths show below one hour only: 75.38 s gives 753 tenths and reads 1:15.3, while 3725 s
    // reads 1:02:05.
    if (whole < 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld.%lld", whole / 60, whole % 60,
                      tenths % 10);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    return buffer;
}

// Maps a parameter value to a knob position 0..1 and is the inverse of knobValue apart from its
// rounding; change both together. Index 0 is linear over -80..0 dB, 1 logarithmic over 0.5..30 s,
// 2 linear over 0..10 s and 3 a square root over 0..30 s, which gives short times more travel.
// Values out of range end at the nearest stop.
float knobNorm(int index, float v) {
    switch (index) {
        case 0:
            return clamp01((v + 80) / 80);
        case 1:
            return clamp01(std::log(2 * std::max(v, 0.5f)) / std::log(60.f));
        case 2:
            return clamp01(v / 10);
        case 3:
            return clamp01(std::sqrt(std::max(v, 0.f) / 30));
        default:
            return 0;
    }
}

// Maps a knob position to a value, rounded to whole dB for index 0 and to tenths of a second for
// the others. At x = 0.5 the results are -40 dB, 3.9 s (0.5 times the root of 60 is 3.87), 5 s and
// 7.5 s.
float knobValue(int index, float x) {
    x = clamp01(x);
    switch (index) {
        case 0:
            return std::round(80 * x - 80);
        case 1:
            return std::round(10 * 0.5f * std::pow(60.f, x)) / 10;
        case 2:
            return std::round(100 * x) / 10;
        case 3:
            return std::round(10 * 30 * x * x) / 10;
        default:
            return 0;
    }
}

std::string knobText(int index, float v) {
    char buffer[48];
    // Index 3 reads "Off" where one decimal would print as 0.0 s. Times show a decimal below 10
    // only: "7.5 s" but "12 s".
    if (index == 0) {
        std::snprintf(buffer, sizeof buffer, "%.0f dB", double(v));
    } else if (index == 3 && v < 0.05f) {
        return "Off";
    } else {
        std::snprintf(buffer, sizeof buffer, v < 10 ? "%.1f s" : "%.0f s", double(v));
    }
    return buffer;
}

// ----- drawing routines -----

void pane(NVGcontext* vg, const ui::Rect& r, float radius) {
    nvgBeginPath(vg);
    nvgRoundedRect(vg, r.x, r.y, r.w, r.h, radius);
    nvgFillColor(vg, ink(120));
    nvgFill(vg);
    nvgBeginPath(vg);
    // Insetting by half a unit keeps the whole one-unit stroke inside r, so the outline does not
    // spill over the edge.
    nvgRoundedRect(vg, r.x + 0.5f, r.y + 0.5f, r.w - 1, r.h - 1, radius);
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, white(0.1f));
    nvgStroke(vg);
}

// The counterpart of pane for raised surfaces: instead of a flat ink fill it lays a white gradient
// over the background, stronger at the top.
void glass(NVGcontext* vg, const ui::Rect& r, float radius) {
    nvgBeginPath(vg);
    nvgRoundedRect(vg, r.x, r.y, r.w, r.h, radius);
    nvgFillPaint(vg, nvgLinearGradient(vg, r.x, r.y, r.x, r.bottom(), white(0.1f), white(0.035f)));
    nvgFill(vg);
    nvgBeginPath(vg);
    nvgRoundedRect(vg, r.x + 0.5f, r.y + 0.5f, r.w - 1, r.h - 1, radius);
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, white(0.11f));
    nvgStroke(vg);
}

namespace {

// Extent 0..1 of a level on the wave scale: -72 dB at the centre line, 0 dB at the edge.
float extent(float level) {
    // The negated test sends zero, negative and NaN levels to 0 before the logarithm sees them.
    // Callers pass a minimum with its sign flipped, so a minimum above zero stops at the centre
    // line.
    if (!(level > 1e-6f)) return 0;
    // Examples: 1.0 is 0 dB and gives 1; 0.1 is -20 dB and gives 52/72, about 0.72; 0.001 is -60
    // dB and gives 12/72, about 0.17.
    return clamp01((20 * std::log10(level) + 72) / 72);
}

}  // namespace

void drawColumns(NVGcontext* vg, const ui::Rect& r, const float* mins, const float* maxs,
                 int stride, int count, NVGcolor colour) {
    if (!mins || !maxs || count <= 0) return;
    const float half = r.h / 2, centre = r.y + half, width = r.w / float(count);
    nvgBeginPath(vg);
    for (int i = 0; i < count; ++i) {
        // A stride of 2 lets mins and maxs point into one array of interleaved (minimum, maximum)
        // pairs, with maxs one element further on.
        const size_t at = size_t(i) * size_t(stride);
        const float top = centre - extent(maxs[at]) * half;
        const float bottom = centre + extent(-mins[at]) * half;
        // Columns lower than 0.6 units are left out, so silence draws no line. The extra 0.3 of
        // width overlaps the next column and hides seams; as all columns share one path, the
        // overlap is not blended twice.
        if (bottom - top >= 0.6f)
            nvgRect(vg, r.x + float(i) * width, top, width + 0.3f, bottom - top);
    }
    nvgFillColor(vg, colour);
    nvgFill(vg);
}

// Draws what drawColumns draws with stride 1, but computes the pixels itself and shows them as one
// textured rectangle. It finds the pixel rectangle from the current transform, reuses the image
// when a hash of the inputs matches, and otherwise sweeps the column edges into coverage, turns
// that into RGBA and uploads it if it differs. The image must belong to vg, which
// RecorderPanel::body sees to.
void drawColumnsImage(NVGcontext* vg, WaveImage& image, const ui::Rect& r, const float* mins,
                      const float* maxs, int count, NVGcolor colour, float pixelRatio) {
    if (!mins || !maxs || count <= 0) return;
    float t[6];
    nvgCurrentTransform(vg, t);
    const float ratio = pixelRatio > 0 ? pixelRatio : 1;
    const float sx = t[0] * ratio, sy = t[3] * ratio;
    // One texel per pixel works only for an upright, unmirrored transform. Rotation, skew, a zero
    // or negative scale and NaN take the path route instead.
    if (t[1] != 0 || t[2] != 0 || !(sx > 0) || !(sy > 0)) {
        drawColumns(vg, r, mins, maxs, 1, count, colour);
        return;
    }
    const float ox = t[4] * ratio, oy = t[5] * ratio;
    const float half = r.h / 2, centre = r.y + half, width = r.w / float(count);
    // The image spans the whole pixels the columns can reach (the last one overhangs by 0.3).
    const int x0 = int(std::floor(r.x * sx + ox)), y0 = int(std::floor(r.y * sy + oy));
    // Rounding outward, floor at the start and ceil at the end, keeps partly covered edge pixels
    // inside the image.
    const int x1 = int(std::ceil((r.right() + 0.3f) * sx + ox));
    const int y1 = int(std::ceil(r.bottom() * sy + oy));
    const int w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return;
    // Back to units: the rectangle of exactly those pixels, one texel each.
    const auto place = [&] {
        const float ux = (float(x0) - ox) / sx, uy = (float(y0) - oy) / sy;
        const float uw = float(w) / sx, uh = float(h) / sy;
        nvgBeginPath(vg);
        nvgRect(vg, ux, uy, uw, uh);
        nvgFillPaint(vg, nvgImagePattern(vg, ux, uy, uw, uh, 0, image.id, 1));
        nvgFill(vg);
    };
    // The same columns at the same place make the same pixels (the display ticks faster than
    // columns come).
    uint64_t input = 0xcbf29ce484222325ull;
    // Each call continues from the hash so far, and the multiplication makes the order of the
    // bytes count as well as their values.
    const auto mixIn = [&input](const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t k = 0; k < n; ++k) input = (input ^ p[k]) * 0x100000001b3ull;
    };
    // Together with the count and samples below, this has to hold everything the pixels depend on,
    // including colour and sub-pixel offset. An input added to the drawing but not here would
    // leave a stale image on screen.
    const float shape[] = {r.x, r.y, r.w,      r.h,      sx,       sy,
                           ox,  oy,  colour.r, colour.g, colour.b, colour.a};
    mixIn(shape, sizeof shape);
    mixIn(&count, sizeof count);
    mixIn(mins, sizeof(float) * size_t(count));
    mixIn(maxs, sizeof(float) * size_t(count));
    if (image.id != 0 && image.w == w && image.h == h && image.input == input) {
        place();
        return;
    }

    // Coverage per pixel: for every stretch of x between two column edges, the columns over it
    // (whose spans all contain the centre line, so their union is one span) cover the pixels of
    // that span, in proportion to the stretch's width and the span's share of each pixel row.
    // Rows wholly inside a span go through a running sum per pixel column.
    // Both in rows, as the pixels are: a span touches a few cells of its column, and the pixels
    // are then made row after row.
    static std::vector<float> partial, inside, sums;  // h x w, (h + 1) x w, w; main thread only
    partial.assign(size_t(w) * size_t(h), 0.f);
    // One row more than the image, so that a span reaching the bottom edge has a place for its
    // closing entry.
    inside.assign(size_t(w) * size_t(h + 1), 0.f);
    const auto addSpan = [&](int px, float share, float top, float bottom) {
        const auto cell = [&](int py) -> float& {
            return partial[size_t(py) * size_t(w) + size_t(px)];
        };
        // Example: a span from 2.25 to 5.5 adds 0.75 of the share to row 2 and 0.5 to row 5, then
        // marks +share at row 3 and -share at row 5, so the running sum fills rows 3 and 4.
        // addStretch has clamped the span to 0..h with top below bottom, so a is a valid row.
        const int a = int(std::floor(top)), b = int(std::floor(bottom));
        if (a == b) {
            cell(a) += share * (bottom - top);
            return;
        }
        cell(a) += share * (float(a + 1) - top);
        // A span ending exactly at h has b = h, a row that partial does not have and where nothing
        // is left to add.
        if (b < h) cell(b) += share * (bottom - float(b));
        if (b > a + 1) {
            inside[size_t(a + 1) * size_t(w) + size_t(px)] += share;
            inside[size_t(b) * size_t(w) + size_t(px)] -= share;
        }
    };
    const auto addStretch = [&](float xa, float xb, float top, float bottom) {
        // Also drops stretches without a visible column: their top is still plus infinity and
        // their bottom minus infinity.
        if (!(xb > xa) || !(bottom > top)) return;
        top = std::clamp(top, 0.f, float(h));
        bottom = std::clamp(bottom, 0.f, float(h));
        if (!(bottom > top)) return;
        xa = std::max(xa, 0.f);
        xb = std::min(xb, float(w));
        for (int px = int(std::floor(xa)); px < w && float(px) < xb; ++px) {
            // The part of the pixel's width the stretch covers: from 2.25 to 4.5, pixel 2 gets
            // 0.75, pixel 3 gets 1 and pixel 4 gets 0.5.
            const float share = std::min(xb, float(px + 1)) - std::max(xa, float(px));
            if (share > 0) addSpan(px, share, top, bottom);
        }
    };
    // Column i spans x from left(i) to left(i) + reach, in pixels from the image's corner.
    const auto left = [&](int i) { return (r.x + float(i) * width) * sx + ox - float(x0); };
    const float reach = (width + 0.3f) * sx;
    const auto spanOf = [&](int i, float* top, float* bottom) {
        const float u = extent(maxs[i]), d = extent(-mins[i]);
        const float a = centre - u * half, b = centre + d * half;
        // The same 0.6 limit as in drawColumns, tested in units before scaling, so both routes
        // leave out the same columns.
        if (!(b - a >= 0.6f)) return false;
        *top = a * sy + oy - float(y0);
        *bottom = b * sy + oy - float(y0);
        return true;
    };
    // The edges in order: the columns' left edges and right edges are each increasing.
    int nextLeft = 0, nextRight = 0, first = 0;  // columns [first, nextLeft) have begun
    float x = left(0);
    // Each step handles the stretch up to the next edge. For two columns 4 pixels wide with a
    // reach of 4.3 the edges are 0, 4, 4.3 and 8.3: column 0 alone covers 0..4, both cover 4..4.3,
    // and column 1 alone covers 4.3..8.3.
    while (nextRight < count) {
        // Once every column has begun, infinity leaves only right edges to be picked.
        const float l = nextLeft < count ? left(nextLeft) : HUGE_VALF;
        const float rr = left(nextRight) + reach;
        const float edge = std::min(l, rr);
        if (edge > x) {
            float top = HUGE_VALF, bottom = -HUGE_VALF;
            // Merging the begun columns into one span counts their overlap once, so a translucent
            // colour does not darken at the seams.
            for (int i = first; i < nextLeft; ++i) {
                float a, b;
                if (spanOf(i, &a, &b)) top = std::min(top, a), bottom = std::max(bottom, b);
            }
            addStretch(x, edge, top, bottom);
            x = edge;
        }
        // On a tie the left edge goes first, so a column begins before another ends. The loop ends
        // when the last right edge has passed.
        if (l <= rr)
            ++nextLeft;
        else
            first = ++nextRight;
    }

    const size_t bytes = size_t(w) * size_t(h) * 4;
    static std::vector<uint8_t> pixels;
    pixels.resize(bytes);
    const uint8_t cr = uint8_t(std::lround(clamp01(colour.r) * 255));
    const uint8_t cg = uint8_t(std::lround(clamp01(colour.g) * 255));
    const uint8_t cb = uint8_t(std::lround(clamp01(colour.b) * 255));
    const float alpha = clamp01(colour.a) * 255;
    // The sums carry over from one row to the next, so the rows below must be visited from top to
    // bottom.
    sums.assign(size_t(w), 0.f);  // each column's running sum down to the row
    for (int py = 0; py < h; ++py) {
        const float* cell = &partial[size_t(py) * size_t(w)];
        const float* run = &inside[size_t(py) * size_t(w)];
        uint8_t* p = &pixels[size_t(py) * size_t(w) * 4];
        for (int px = 0; px < w; ++px, p += 4) {
            sums[size_t(px)] += run[px];
            // The clamp absorbs rounding that could push a fully covered pixel slightly above 1.
            const float cover = clamp01(cell[px] + sums[size_t(px)]);
            // The colour is written unscaled even where coverage is 0; coverage goes into alpha
            // alone, as NanoVG expects of images created without the premultiplied flag.
            p[0] = cr;
            p[1] = cg;
            p[2] = cb;
            p[3] = uint8_t(cover * alpha + 0.5f);
        }
    }

    // nvgUpdateImage replaces pixels but cannot change an image's size, so a new size needs a new
    // image.
    if (image.id != 0 && (image.w != w || image.h != h)) {
        nvgDeleteImage(vg, image.id);
        image.id = 0;
    }
    if (image.id == 0) {
        // Nearest sampling keeps the edges as computed, since texels and screen pixels coincide.
        image.id = nvgCreateImageRGBA(vg, w, h, NVG_IMAGE_NEAREST, pixels.data());
        // If creation fails, nothing is drawn in this frame; the id stays 0, so the next draw
        // skips the reuse test and tries again.
        if (image.id == 0) return;
        image.w = w;
        image.h = h;
        image.pixels = pixels;
    } else if (image.pixels != pixels) {
        // Unchanged pixels upload nothing, so the frame comparer sees an unchanged call.
        nvgUpdateImage(vg, image.id, pixels.data());
        image.pixels.swap(pixels);  // the scratch is written whole next time
    }
    // Stored once the image holds the matching pixels; an earlier store could make the reuse test
    // accept old content.
    image.input = input;
    place();
}

void iconStar(NVGcontext* vg, float cx, float cy, float r, bool filled) {
    constexpr float kPi = 3.14159265358979323846f;
    nvgBeginPath(vg);
    // Ten corners, 36 degrees apart, alternate between the outer radius and 0.45 of it.
    // Subtracting a quarter turn puts the first outer corner at the top, as y grows downwards.
    for (int k = 0; k < 10; ++k) {
        const float a = float(k) * kPi / 5 - kPi / 2, radius = k % 2 == 0 ? r : 0.45f * r;
        const float x = cx + radius * std::cos(a), y = cy + radius * std::sin(a);
        if (k == 0)
            nvgMoveTo(vg, x, y);
        else
            nvgLineTo(vg, x, y);
    }
    nvgClosePath(vg);
    if (filled) {
        nvgFillColor(vg, nvgRGBA(236, 200, 120, 255));
        nvgFill(vg);
    } else {
        nvgStrokeWidth(vg, 1.3f);
        nvgStrokeColor(vg, white(0.45f));
        nvgStroke(vg);
    }
}

}  // namespace ostrel::app::panels::recorder

using ostrel::app::panels::PanelContext;
using ostrel::app::panels::PanelFrame;
using ostrel::app::panels::recorder::RecorderPanel;
namespace rp = ostrel::app::panels::recorder;

namespace {

// The cast is unchecked, so the handle must come from KMRecorderPanelCreate and not from another
// kind of KMPanel. Callers test for null first.
RecorderPanel* panelOf(KMPanel* panel) {
    return static_cast<RecorderPanel*>(PanelFrame::from(panel));
}
const RecorderPanel* panelOf(const KMPanel* panel) {
    return static_cast<const RecorderPanel*>(PanelFrame::from(panel));
}

}  // namespace

extern "C" {

KMPanel* KMRecorderPanelCreate(void) {
    namespace panels = ostrel::app::panels;
    panels::ostreltheme::currentPalette = &panels::recordertheme::palette;
    auto* p = new RecorderPanel;
    p->designWidth = 720;
    p->designHeight = 420;
    p->headerOffset = 0;
    p->publishedHook = &rp::published;
    p->defaultHook = rp::defaultOf;
    return p;
}

void KMRecorderPanelDestroy(KMPanel* panel) {
    if (panel) delete panelOf(panel);
}

void KMRecorderPanelReleaseContext(KMPanel* panel, NVGcontext* vg) {
    if (!panel) return;
    RecorderPanel* p = panelOf(panel);
    // Images are deleted only through the context that made them; for another or a null context
    // their ids are just forgotten.
    p->releaseImages(vg && vg == p->imageContext ? vg : nullptr);
}

int32_t KMRecorderPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                            const KMPanelCallbacks* callbacks, const KMRecorderPanelData* data,
                            KMRecorderActionFn action, float width, float height) {
    if (!panel || !vg) return 0;
    RecorderPanel* p = panelOf(panel);
    p->data = data;
    p->action = action;
    p->owner = callbacks ? callbacks->context : nullptr;
    // A copy, so that the preset name can be dropped for this frame without touching the host's
    // record.
    KMPanelCallbacks cb = callbacks ? *callbacks : KMPanelCallbacks{};
    // No preset control over the takes list.
    if (p->tabbed && p->tab == 1) cb.presetName = nullptr;
    const auto& colours = ostrel::app::panels::recordertheme::palette.colors;
    const bool again = p->draw(
        vg, width, height, input, callbacks ? &cb : nullptr, nullptr,
        [p](PanelContext& ctx) { p->body(ctx); }, rp::opaque(colours[0]), rp::opaque(colours[1]));
    // Points per layout unit, kept for the calls that come between draws: a width of 1080 over a
    // layout width of 720 gives 1.5.
    p->pointFactor = p->layoutWidth > 0 ? width / p->layoutWidth : 1;
    // The host's pointers are valid during the call only, so none may outlast it.
    p->data = nullptr;
    p->action = nullptr;
    p->owner = nullptr;
    // An unfinished drag keeps frames coming even when the frame itself asks for none, so that its
    // release is handled.
    return again || p->listDragging || p->thresholdDragging || p->scrubbing ? 1 : 0;
}

int32_t KMRecorderPanelTakeAt(const KMPanel* panel, float x, float y) {
    if (!panel) return -1;
    const RecorderPanel* p = panelOf(panel);
    if (!p->showTakes || !(p->pointFactor > 0)) return -1;
    const float ux = x / p->pointFactor, uy = y / p->pointFactor;
    // Tested before the rows, because a row scrolled partly out of the list may have a rectangle
    // that reaches past the list's edge.
    if (!p->listRect.contains(ux, uy)) return -1;
    for (const rp::RowHit& hit : p->rowHits)
        if (hit.rect.contains(ux, uy)) return hit.index;
    return -1;
}

void KMRecorderPanelScrollBy(KMPanel* panel, float x, float y, float dy) {
    if (!panel) return;
    RecorderPanel* p = panelOf(panel);
    if (!p->showTakes || !(p->pointFactor > 0)) return;
    if (!p->listRect.contains(x / p->pointFactor, y / p->pointFactor)) return;
    // A NaN or infinity added once would stay in scroll through every later addition.
    if (!std::isfinite(dy)) return;
    p->scroll += dy / p->pointFactor;
    p->velocity = 0;
}

int32_t KMRecorderPanelTab(const KMPanel* panel) { return panel ? panelOf(panel)->tab : 0; }

void KMRecorderPanelShowTab(KMPanel* panel, int32_t flag) {
    // Reduced to 0 or 1 because layout compares with exactly these; with another value a tabbed
    // layout would show neither view.
    if (panel) panelOf(panel)->tab = flag != 0 ? 1 : 0;
}

void KMRecorderPanelRevealSelected(KMPanel* panel) {
    if (panel) panelOf(panel)->revealPending = true;
}

void KMRecorderBackgroundColors(float top[3], float bottom[3]) {
    // The same two palette entries that KMRecorderPanelDraw passes to the frame, so the host's
    // background matches the panel. No panel is needed, and either output may be null.
    const auto& colours = ostrel::app::panels::recordertheme::palette.colors;
    const auto put = [](float* out, const ostrel::app::panels::ostreltheme::Rgb& c) {
        if (!out) return;
        out[0] = float(c.r) / 255.f;
        out[1] = float(c.g) / 255.f;
        out[2] = float(c.b) / 255.f;
    };
    put(top, colours[0]);
    put(bottom, colours[1]);
}

}  // extern "C"
