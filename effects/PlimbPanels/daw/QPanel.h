#pragma once
// The body of the equalizer panel's frames (drawPanelQ): the bands read from the parameters, the
// pointer on the response graph (select, drag, add, switch on and off, Q by scroll or pinch), the
// two spectrum analysers, the graph, the band level read-outs, the input/output meters and the
// dock's cards. Every edit goes through the context's gesture calls; nothing of a parameter is
// kept between frames. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "PanelContext.h"
#include "QGraph.h"

namespace ostrel::app::panels::q {

// The panel's interaction record, the local "q.ui".
struct QUi {
    int32_t selected = -1;  // band 0..7, -1 none
    int32_t hover = -1;     // band under the pointer while no drag runs
    int32_t range = 2;      // index into kDbRanges
    int32_t drag = 0;       // 0 none, 1 band drag
    int32_t dragBand = -1;
    float lastX = 0, lastY = 0;  // design units, last applied to the drag / last body press
    std::vector<uint32_t> dragAddresses;  // gestures the drag holds open
    int32_t scrollBand = -1;  // band whose Q gesture a scroll holds open
    double scrollTime = 0;    // context seconds of the last scroll step
    float bandLevel[8] = {};
    float bandHold[8] = {};
    double bandHoldTime[8] = {};
    double levelTime = 0;  // 0: no read-out update yet
};

inline constexpr double kScrollTimeoutSeconds = 0.35;

void drawPanelQ(PanelContext& ctx);
void dockItems(PanelContext& ctx, QUi& ui, const BandState* bands);
DockItem knobFor(PanelContext& ctx, uint32_t address, const std::string& id,
                 const std::string& label, const std::string& valueText, int32_t group,
                 bool enabled);
// The value printed with a one-value printf format, at most 47 characters.
std::string format(const char* fmt, double value);
// The nearest note's frequency while "Snap to Notes" (view option 910) is on, else hz.
double snapFrequency(const PanelContext& ctx, double hz);
void endScrollGesture(PanelContext& ctx, QUi& ui);
// The width of the meter area: 58 units, or what two host meter columns and the scale between
// them take at the frame's scale (they are sized in points), whichever is more.
float meterAreaWidth(float scale);

}  // namespace ostrel::app::panels::q
