#pragma once
// The shaper panel's insides (KMShaperPanel.h is its interface): the panel object, the body and
// its drawing pieces, and the dock cards. For the panel's own files and tests.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KMShaperPanel.h"
#include "PanelFrame.h"
#include "SharedMeters.h"

namespace ostrel::app::panels::shaper {

struct ShaperPanel : PanelFrame {
    ui::Rect cardRect, curveArea, meterRect;  // design units, the last frame's
    int32_t dragIndex = -1;                   // the point being dragged, -1: none
    KMShaperCurve working{};                  // the curve under edit while dragging
    SharedMeters meters{};
    double lastTime = 0;
    float hitScale = 0;  // points per design unit of the last frame, 0 before one
    float waveZoom = 1;
    KMShaperCurve lastDrawn{};
    double gridStartBar;  // NaN while unknown
    double gridSpanBars = 0;
    float gridLastPhase = 0;
    struct Label {
        float x;
        int32_t bar;
    } labels[16] = {};
    int32_t labelCount = 0;
    int32_t hovered = -1;  // the hovered point of the last frame

    ShaperPanel();
};

// The body, run once per frame by the kit's frame.
void drawPanelShaper(PanelContext& ctx);
// Bars and beats of the cycle shown under the curve, from the host or MIDI clock transport.
void drawBeatGrid(PanelContext& ctx, ShaperPanel& panel, const ui::Rect& area, int trigger,
                  double spanBeats, float phase);
// One lane of input min/max bars and output bars; the columns just after the playhead are left
// out while `live` (they still hold the previous cycle).
void drawWaveLane(NVGcontext* vg, const ui::Rect& lane, const float* mins, const float* maxs,
                  const float* output, int columns, float phase, bool live, float zoom);
// The curve's level at phase t, by the kernel's lookup; 1 for an empty curve.
float curveLevel(const KMShaperCurve& curve, float t);

// The dock: cards of the timing, MIDI and shape groups.
void dockItems(PanelContext& ctx, int trigger, int span, bool receivesMIDI);
DockItem knobItem(PanelContext& ctx, uint32_t address, int group, bool alignRight);
DockItem menuItem(const char* id, const char* label, const std::string& text,
                  std::vector<std::string> items, int current, int group,
                  std::function<void(PanelContext&, int32_t)> onChoose);
std::string knobText(uint32_t address, float value);
float knobNorm(uint32_t address, float value);   // knob position 0..1 of a value
float knobValue(uint32_t address, float norm);   // the value of a knob position
std::string noteName(int note);                  // "C-2" .. "G8"
inline constexpr int32_t kVel[5] = {0, 25, 50, 75, 100};

}  // namespace ostrel::app::panels::shaper
