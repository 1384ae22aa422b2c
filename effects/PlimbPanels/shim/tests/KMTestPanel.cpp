/*
 * Builds a small panel out of a five-row parameter table and draws it frame by frame. Creation
 * sets the current palette, installs the two parameter hooks and fills the metadata map, all of
 * which later drawing relies on. Each draw hands drawBody to the frame, which lays out the
 * history, the meters and the dock from the context it receives. drawBody also stores where things
 * went, so a test can draw a frame, ask for the layout and probe pixels there.
 */
#include "KMTestPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "PanelBeatGrid.h"
#include "PanelFrame.h"
#include "PanelTheme.h"
#include "QelUIWidgets.h"

namespace {

using namespace ostrel::app::panels;

// Rows stand in address order, 0 to 4, because defaults() uses the address as an index. A new
// parameter goes at the end, and the upper bound in published() and defaults() moves with it.
const KMParamInfo kRows[] = {
    {KMTestParamGain, "gain", "Gain", KMParamUnitDecibels, -12, 12, 0, 0, nullptr, 0, 1},
    {KMTestParamMix, "mix", "Mix", KMParamUnitPercent, 0, 100, 100, 0, nullptr, 0, 1},
    {KMTestParamTruePeak, "isp", "True Peak", KMParamUnitBoolean, 0, 1, 0, 0, nullptr, 0, 1},
    {KMTestParamMode, "mode", "Mode", KMParamUnitIndexed, 0, 2, 0, 3, "Stereo,Mid,Side", 0, 1},
    {KMTestParamRelease, "release", "Release", KMParamUnitMilliseconds, 10, 2500, 200, 0, nullptr, 1, 1},
};

bool published(uint32_t address) { return address <= KMTestParamRelease; }
float defaults(uint32_t address) {
    return address <= KMTestParamRelease ? kRows[address].defaultValue : 0.f;
}

// Keeps the last frame's rectangles with the panel, so they can still be read once drawing has
// returned.
struct TestPanel : PanelFrame {
    KMTestPanelLayout layout{};
};

// The floor meets the curve at 1e-6, which is exactly -120 dB, so there is no jump. Zero and NaN
// both take the floor instead of reaching log10; 0.5 gives about -6.02.
float toDb(float linear) { return linear > 1e-6f ? 20 * std::log10(linear) : -120.f; }

DockItem knobFor(PanelContext& ctx, uint32_t address, const char* id, const char* label) {
    const ParamMeta& m = ctx.meta(address);
    DockItem it;
    it.kind = DockItem::knob;
    it.id = id;
    it.label = label;
    it.valueText = m.display(ctx.value(address));
    it.value = ctx.normalized(address);
    // Without metadata there is no default to mark, and -1 lies outside the normalized range.
    it.reference = m.present ? m.normalize(m.defaultValue) : -1;
    it.addresses = {address};
    // The address is captured by value because the returned item outlives this call.
    it.onChange = [address](PanelContext& c, float v) { c.nudgeNormalized(address, v); };
    return it;
}

void drawBody(TestPanel& panel, PanelContext& ctx) {
    NVGcontext* vg = ctx.vg;
    const QelUITheme theme = kit::theme(vg);
    // One device pixel in design units: scale 2 at pixel ratio 2 gives 0.25. The floor prevents a
    // division by zero.
    const float px = 1 / std::max(ctx.scale * ctx.pixelRatio, 0.01f);
    const float top = ctx.headerHeight + 4;
    const float bottom = ctx.bottom - ctx.dockReserve - 12;
    const float meterW = theme::gMeterColumnPt * theme::gDesignPerPt;
    const float meterX = ctx.width - 16 - meterW;
    // A very small view could make these sizes negative, so both stop at 10.
    const float hx = 16, hw = std::max(meterX - 24 - hx, 10.f), hh = std::max(bottom - top, 10.f);

    // History display with the beat grid behind it: one column per 3 units, 100 a second.
    nvgBeginPath(vg);
    nvgRoundedRect(vg, hx, top, hw, hh, 6);
    nvgFillColor(vg, nvgRGBA(0, 0, 0, 90));
    nvgFill(vg);
    PanelBeatGrid& grid = ctx.local<PanelBeatGrid>("test.grid");
    grid.begin(ctx);
    // Rounding, not truncating, keeps a time just under a whole hundredth from losing a column.
    const long long count = std::llround(ctx.time * 100);
    grid.stamp(count, 0.01);
    // The newest column is count - 1, at the right edge. A history 600 units wide asks for 200
    // columns, or two seconds.
    grid.draw(vg, count - 1, (long long)(hw / 3), hx + hw, 3, hx, hx + hw, top, hh, 1.6f,
              nvgRGBA(255, 255, 255, 255), top + 4, nvgRGBAf(1, 1, 1, 0.6f), true);

    // Meter column: left, right (and mid, side) of the output, its scale and the readout.
    const PluginInstance::InsertMeter& m = ctx.meter;
    QelMeterChannel ch[4];
    const int n = m.hasMidSide ? 4 : 2;
    for (int i = 0; i < n; ++i) {
        // Channels 2 and 3 read entries 0 and 1 of the mid/side arrays.
        const float peak = i < 2 ? m.outPeak[i] : m.outMidSidePeak[i - 2];
        const float rms = i < 2 ? m.outRms[i] : m.outMidSideRms[i - 2];
        // The last field is set from a linear peak of 1 upwards, which is 0 dB.
        ch[i] = QelMeterChannel{toDb(peak), toDb(rms), toDb(peak), 0, peak >= 1 ? 1 : 0};
    }
    // Leaves 40 units below the bars, where the readout starts after a gap of 6.
    const float meterH = std::max(hh - 40, 10.f);
    const QelMeterStyle scale = qel_meter_style_standard(3, -60);
    qel_meter_draw_ticks(vg, &scale, meterX - 2, top, meterH, -4, px);
    qel_ui_meter_column(vg, &theme, meterX, top, meterW, meterH, ch, n, 3, -60, 0, px);
    char readout[16];
    // Shows the louder of left and right only: peaks of 0.5 and 0.25 print "-6.0".
    std::snprintf(readout, sizeof readout, "%.1f", double(std::max(ch[0].peakDb, ch[1].peakDb)));
    qel_ui_readout(vg, &theme, meterX, top + meterH + 6, 0, "OUT", readout, 0);

    const float s = ctx.scale;
    // Converts design units to view points. The header offset comes off before scaling: top 60,
    // offset 10 and scale 2 give 100.
    panel.layout = {hx * s, (top - panel.headerOffset) * s, hw * s, hh * s, meterX * s,
                    (top - panel.headerOffset) * s, meterW * s, meterH * s, n};

    // Dock: the main controls, and a second page with a sectioned knob and a button.
    ctx.groupByKey = {{0, "MAIN"}};
    DockItem gain = knobFor(ctx, KMTestParamGain, "test.gain", "GAIN");
    gain.leftText = "-12";
    gain.rightText = "+12";
    ctx.dockItem(gain);
    ctx.dockItem(knobFor(ctx, KMTestParamMix, "test.mix", "MIX"));
    DockItem isp;
    isp.kind = DockItem::toggle;
    isp.id = "test.isp";
    isp.label = "TRUE PEAK";
    isp.valueText = "ISP";
    isp.on = ctx.value(KMTestParamTruePeak) >= 0.5f;
    isp.onTap = [](PanelContext& c) {
        // Reads the value at the moment of the tap, so the flip doesn't depend on what was drawn.
        c.set(KMTestParamTruePeak, c.value(KMTestParamTruePeak) >= 0.5f ? 0.f : 1.f);
    };
    ctx.dockItem(isp);
    const ParamMeta& mode = ctx.meta(KMTestParamMode);
    DockItem menu;
    menu.kind = DockItem::menu;
    menu.id = "test.mode";
    menu.label = "MODE";
    menu.items = mode.valueNames;
    menu.selected = mode.index(ctx.value(KMTestParamMode));
    // The text comes from the same index as the selection, so the two can't disagree.
    menu.valueText = mode.label(menu.selected);
    menu.onChoose = [](PanelContext& c, int32_t i) { c.set(KMTestParamMode, float(i)); };
    ctx.dockItem(menu);

    DockItem release = knobFor(ctx, KMTestParamRelease, "test.release", "RELEASE");
    release.key = 1;
    release.page = "TIMING";
    release.section = "ENVELOPE";
    ctx.dockItem(release);
    DockItem reset;
    reset.kind = DockItem::button;
    reset.key = 1;
    reset.id = "test.reset";
    reset.label = "RESET";
    reset.valueText = "RESET";
    reset.page = "TIMING";
    ctx.dockItem(reset);
}

}  // namespace

extern "C" {

KMPanel* KMTestPanelCreate(void) {
    // This pointer is process-wide and stays set after the panel is destroyed; PaletteScope in the
    // test support puts the former one back.
    ostreltheme::currentPalette = &ostreltheme::ostrel;
    auto* p = new TestPanel;
    p->designWidth = 720;
    p->designHeight = 420;
    p->publishedHook = &published;
    p->defaultHook = &defaults;
    for (const KMParamInfo& row : kRows) p->metaMap[row.address] = ParamMeta::from(row);
    return p;
}

int32_t KMTestPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                        const KMPanelCallbacks* callbacks, const KMPanelMeter* meter, float width,
                        float height) {
    if (!panel || !vg) return 0;
    // The cast holds only for panels made by KMTestPanelCreate.
    auto* p = static_cast<TestPanel*>(PanelFrame::from(panel));
    return p->draw(vg, width, height, input, callbacks, meter,
                   [p](PanelContext& ctx) { drawBody(*p, ctx); }, paletteColour(0), paletteColour(1))
               ? 1
               : 0;
}

void KMTestPanelDestroy(KMPanel* panel) { delete static_cast<TestPanel*>(PanelFrame::from(panel)); }

// A null panel and one not yet drawn both give an all-zero layout.
KMTestPanelLayout KMTestPanelLastLayout(const KMPanel* panel) {
    return panel ? static_cast<const TestPanel*>(PanelFrame::from(panel))->layout : KMTestPanelLayout{};
}

}  // extern "C"
