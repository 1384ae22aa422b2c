// The master panel host and the frame of its body: create, draw and destroy over the kit's frame
// driver, the layout of the regions, the order of one frame, the press dispatch, the "OUTPUT"
// dock group with A/B compare, and the match to the loudness target.
#include "MasterPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "PanelTheme.h"

namespace ostrel::app::panels::master {

// Runs the master panel from the C entry points down to one frame. KMMasterPanelDraw stores the
// panel and its data in the two globals, because the frame driver calls drawPanelMaster with
// nothing but the context, and clears them when the driver returns. Within a frame the layout
// comes first, since the measuring, hit tests and drawing all read its rectangles. Pointer
// handling follows, so the drawing after it shows the new state, and the dock cards and meters
// come last.
MasterPanel* gPanel = nullptr;
const KMMasterPanelData* gData = nullptr;

namespace {

// The three compare addresses are accepted besides the parameter table, since the A/B and COPY
// cards read or write them.
bool paramPublished(uint32_t address) {
    return KMMasterParamInfoForAddress(address) != nullptr ||
           address == KMMasterCompareSlotAddress || address == KMMasterCompareToggleAddress ||
           address == KMMasterCompareCopyAddress;
}

constexpr auto paramDefault = tableDefault<KMMasterParamInfoForAddress>;

// Indexed by view option 902. MasterMeters::update takes the chosen value as the peak fall rate
// and derives the RMS rates from it.
constexpr float kFalls[3] = {360, 180, 30};  // "Fast", "Normal", "Slow" dB/s

QelMeterStyle meterStyle() {
    QelMeterStyle s = qel_meter_style_standard(3, -60);
    return s;
}

}  // namespace

MasterPanel::MasterPanel() {
    // The level histories start at -200, the same value accOut and accIn start from, while the
    // reduction history starts at 0 dB, meaning no reduction.
    std::fill(std::begin(historyOut), std::end(historyOut), -200.f);
    std::fill(std::begin(historyIn), std::end(historyIn), -200.f);
    std::fill(std::begin(historyGr), std::end(historyGr), 0.f);
}

NVGcolor colour(int n, float alpha255) {
    // An n outside 1..9 takes the nearest entry, so 0 gives the first colour and 12 the ninth.
    // Alpha is clamped before the cast because converting an out-of-range float to uint8_t is
    // undefined.
    const auto& c = ostreltheme::currentPalette->colors[std::clamp(n, 1, 9) - 1];
    return nvgRGBA(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b),
                   uint8_t(std::clamp(alpha255, 0.f, 255.f)));
}

std::string format(const char* fmt, double value) {
    char s[48];
    // The format must consume exactly one double; integers such as a band number are widened by
    // the parameter type. Text beyond 47 characters is cut, not overrun.
    std::snprintf(s, sizeof s, fmt, value);
    return s;
}

void layoutPanel(PanelContext& ctx, MasterPanel& p) {
    const float W = ctx.width;
    const float H = std::max(60.f, ctx.bottom - p.headerOffset);
    const float s = std::max(0.01f, ctx.scale);
    p.bodyRect = {0, 0, W, H};
    // 188 is the wide layout's own dock inset (118 + 62 + 8), so the test asks whether 380 units
    // remain beside the wide meters. The switch falls at a width of 592; below it the meter column
    // shrinks from 118 to 62.
    p.wide = W - 188 - 24 >= 380;
    const float m = p.wide ? 118.f : 62.f;
    ctx.dockInsetRight = m + 62 + 8;
    ctx.dockInsetBottom = 0;
    const float t = 48 / s + 24;
    const float hc = std::max(30.f, H - 22 - t);
    p.metersRect = {W - m, t, m - 8, hc};
    p.lufsRect = {W - m - 62, t, 56, hc};

    const float x = 14, y = 48 / s + 4;
    const float w = std::max(40.f, p.lufsRect.x - 10 - x);
    // The spectrum and the history end above the dock, or above its handle while it is slid
    // away (the scene lets it slide, so the kit reserves no room for it); the meter columns beside
    // it, kept clear by the dock's right inset, run down to the bottom.
    const float dockPt = p.dock.height <= 0 ? 0.f : p.dock.open ? p.dock.height : 30.f;
    const float b = std::max(y + 60, H - std::max(ctx.dockReserve, dockPt / s)) - 8;
    // The spectrum gets about two thirds, with a 6 unit gap on both sides of the split. With y =
    // 52 and b = 352 the split is 250, the spectrum is 192 high and the history runs from 256 for
    // 96.
    float split = y + (b - y) * 0.66f;
    const KMPanelCallbacks* cb = ctx.callbacks;
    const bool fold = cb && cb->foldTop < cb->foldBottom;
    const float foldTop = fold ? cb->foldTop / s : 0, foldBottom = fold ? cb->foldBottom / s : 0;
    if (fold) {
        const float middle = (foldTop + foldBottom) / 2;
        // The split moves onto the middle of the fold when at least 40 units remain above it and
        // 30 below; otherwise the two-thirds split stays.
        if (foldTop >= y + 40 && foldBottom <= b - 30) split = middle;
    }
    p.spectrumRect = {x, y, w, std::max(30.f, split - y - 6)};
    p.historyRect = {x, split + 6, w, std::max(24.f, b - split - 6)};
    if (fold) {
        ui::Rect& sp = p.spectrumRect;
        // Whichever split was chosen, a region the fold cuts into is trimmed to stop 4 units short
        // of it. The history moves down but keeps its bottom edge, unless its minimum height of 24
        // pushes that edge lower.
        if (y < foldTop && foldTop < y + sp.h) sp.h = std::max(30.f, foldTop - 4 - y);
        ui::Rect& hi = p.historyRect;
        if (hi.y < foldBottom && foldBottom < hi.y + hi.h) {
            const float bottom = hi.y + hi.h;
            hi.y = foldBottom + 4;
            hi.h = std::max(24.f, bottom - hi.y);
        }
    }
}

void applyMatch(PanelContext& ctx, float m) {
    if (!std::isfinite(m) || std::fabs(m) < 0.05f) return;
    float rest = m;
    // With the limiter on, its gain takes as much of the change as its 0..30 range allows and the
    // input takes the remainder. At a gain of 28 and a match of +5, the gain goes to 30 and the
    // input rises by 3.
    if (ctx.value(KMMasterParamLimiterOn) >= 0.5f) {
        const uint32_t gainAddress = KMMasterLimiterAddress(0);
        const float g = ctx.value(gainAddress);
        const float g2 = std::clamp(g + m, 0.f, 30.f);
        ctx.set(gainAddress, g2);
        rest = m - (g2 - g);
    }
    if (std::fabs(rest) >= 0.05f)
        ctx.set(KMMasterParamInput, std::clamp(ctx.value(KMMasterParamInput) + rest, -24.f, 24.f));
    // The reset parameter is flipped between 0 and 1, so each match that gets this far writes a
    // changed value.
    ctx.set(KMMasterParamMeterReset, ctx.value(KMMasterParamMeterReset) >= 0.5f ? 0.f : 1.f);
}

void outputDockItems(PanelContext& ctx, MasterPanel& p) {
    DockItem target = menu(ctx, KMMasterParamLoudnessTarget, "TARGET", 2, true, "master.target");
    ctx.dockItem(std::move(target));
    const float m = p.matchGain;
    ctx.dockItem(button("TO TARGET",
                        std::fabs(m) < 0.05f ? std::string("MATCH") : format("%+.1f dB", m), 2,
                        true, "master.match", [m](PanelContext& c) { applyMatch(c, m); }));
    ctx.dockItem(knob(ctx, KMMasterParamInput, "INPUT", 2, true, "master.input"));
    ctx.dockItem(knob(ctx, KMMasterParamOutputTrim, "TRIM", 2, true, "master.trim"));
    ctx.dockItem(menu(ctx, KMMasterParamAnalyserView, "VIEW", 2, true, "master.view"));
    ctx.dockItem(menu(ctx, KMMasterParamMonitor, "LISTEN", 2, true, "master.listen.out"));
    const bool b = ctx.value(KMMasterCompareSlotAddress) >= 0.5f;
    ctx.dockItem(button("A | B", b ? "B" : "A", 2, true, "master.ab",
                        [](PanelContext& c) { c.set(KMMasterCompareToggleAddress, 1); }));
    ctx.dockItem(button("COPY", b ? "B \xE2\x86\x92 A" : "A \xE2\x86\x92 B", 2, true, "master.copy",
                        [](PanelContext& c) { c.set(KMMasterCompareCopyAddress, 1); }));
}

void drawPanelMaster(PanelContext& ctx) {
    MasterPanel* panel = gPanel;
    if (!panel) return;
    MasterPanel& p = *panel;
    for (int k = 0; k < kModules; ++k)
        if (ctx.dockTab == kModuleShort[k]) p.module = k;
    layoutPanel(ctx, p);
    loudnessFrame(ctx, p, gData);
    spectrumUpdate(ctx, p);

    // Pointer: a running drag first, whatever else this frame brings; then a new press.
    const bool dragging = spectrumDrags(ctx, p);
    if (!dragging && ctx.input.pressed && ctx.hover) {
        // The switch is tested where the previous frame drew it, because the meters are drawn
        // later in this one. Its width is zero when no switch was drawn.
        const ui::Rect& sw = p.meters.switchRect();
        const float px = ctx.pointerX, py = ctx.pointerY - p.headerOffset;
        if (sw.w > 0 && sw.contains(px, py)) {
            p.meterPage = p.meterPage == 1 ? 2 : 1;
        } else if (p.metersRect.contains(px, py)) {
            p.meters.reset();
        } else {
            spectrumPress(ctx, p);
        }
    }

    drawSpectrum(ctx, p);
    drawLoudnessHistory(ctx, p);
    drawLoudnessColumn(ctx, p, gData);

    // p.module is lent to each module in turn while its cards are built under its own group name,
    // then put back. The spectrum is drawn before this loop because it reads the module in focus.
    const int32_t focus = p.module;
    for (int k = 0; k < kModules; ++k) {
        ctx.currentGroup = kModuleShort[k];
        p.module = k;
        moduleDockItems(ctx, p);
    }
    p.module = focus;
    ctx.currentGroup = "OUTPUT";
    outputDockItems(ctx, p);
    ctx.currentGroup.clear();

    const int fallIndex = std::clamp(int(std::lround(ctx.viewOption(902, 1))), 0, 2);
    const bool holdForever = ctx.viewOption(903, 1) >= 0.5f;
    p.meters.update(ctx.meter, gData, ctx.time, kFalls[fallIndex], holdForever);
    const QelMeterStyle style = meterStyle();
    ui::Rect r = p.metersRect;
    r.y += 10;
    r.h -= 10;
    // The page numbers 1 and 2 match the leftRight and midSide values of Pairs, which makes the
    // cast valid.
    p.meters.draw(ctx.vg, r, style, p.wide ? allPairs : Pairs(p.meterPage), 12,
                  nvgRGBA(214, 112, 92, 220), nvgRGBAf(1, 1, 1, 0.94f), nvgRGBAf(1, 1, 1, 0.4f),
                  colour(6, 255), std::max(0.01f, ctx.scale));
    if (p.meters.animating(style) || ctx.meter.valid || (gData && gData->audio))
        ctx.needsRedraw = true;
}

}  // namespace ostrel::app::panels::master

using namespace ostrel::app::panels;
using ostrel::app::panels::master::MasterPanel;

extern "C" KMPanel* KMMasterPanelCreate(void) {
    ostreltheme::currentPalette = &mastertheme::palette;
    auto panel = std::make_unique<MasterPanel>();
    panel->designWidth = 720;
    panel->designHeight = 420;
    panel->headerOffset = 0;
    panel->publishedHook = master::paramPublished;
    panel->defaultHook = master::paramDefault;
    for (int i = 0; i < KMMasterParamCountGet(); ++i)
        if (const KMMasterParamInfo* row = KMMasterParamInfoAt(i))
            panel->metaMap[row->address] = ParamMeta::from(*row);
    // Ownership passes to the caller, who gives the panel back through KMMasterPanelDestroy. Until
    // this point the unique_ptr frees it if filling the map throws.
    return panel.release();
}

extern "C" void KMMasterPanelDestroy(KMPanel* panel) {
    delete static_cast<MasterPanel*>(PanelFrame::from(panel));
}

extern "C" int32_t KMMasterPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                                     const KMPanelCallbacks* callbacks, const KMPanelMeter* meter,
                                     const KMMasterPanelData* data, float width, float height) {
    if (!panel || !vg) return 0;
    auto* p = static_cast<MasterPanel*>(PanelFrame::from(panel));
    master::gPanel = p;
    master::gData = data;
    const bool more = p->draw(vg, width, height, input, callbacks, meter, master::drawPanelMaster,
                              paletteColour(0), paletteColour(1));
    master::gPanel = nullptr;
    master::gData = nullptr;
    // The conditional covers the whole || chain. A held node or crossover keeps frames coming, so
    // spectrumDrags gets to see the release and close the gesture.
    return more || p->dragBand >= 0 || p->dragCrossover >= 0 ? 1 : 0;
}
