#pragma once
// The recorder panel's object and its drawing pass, behind KMRecorderPanel.h.
//
// One immediate-mode pass per KMRecorderPanelDraw: layout for the space the frame has, the record
// view (status, buttons, lanes with meters, threshold drag and beat grid, dock items), then the
// takes list, the player bar and, in the narrow layout, the tab switch. Geometry is in panel units
// (the kit frame's design space); P is the frame's scale in view points per unit.
//
// Main thread only. The records and the action callback of the running draw are held in the
// panel for the length of that call only.
#include <cstdint>
#include <string>
#include <vector>

#include "KMRecorderPanel.h"
#include "PanelContext.h"
#include "PanelFrame.h"
#include "QelMeter.h"

namespace ostrel::app::panels::recorder {

inline constexpr int kMaxLanes = 32;
inline constexpr float kRowPitch = 62;   // takes rows, units apart
inline constexpr float kRowHeight = 58;  // drawn height, 2 units below the slot's top

struct RowHit {
    int32_t index;
    ui::Rect rect;
};

// A live lane's waveform as one image in device pixels, drawn with one rectangle: the columns
// scroll every frame, and as a path of hundreds of small rectangles they cost the rasterizer a
// stencil pass, a fringe per rectangle and a cover of the whole area; the image is one pass.
struct WaveImage {
    int id = 0;  // nanovg image in the panel's imageContext, 0 for none
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;  // RGBA, as last uploaded
    uint64_t input = 0;           // hash of the columns and placement they were made from
};

struct RecorderPanel : PanelFrame {
    // Kept between frames.
    int32_t tab = 0;  // 0 record, 1 takes (tabbed layout)
    bool showRecord = true, showTakes = false, tabbed = false;
    ui::Rect recordRect, takesRect, statusRect, lanesRect, listRect, playerRect, overviewRect,
        tabRect;
    float scroll = 0;    // list offset, units (0 = top)
    float velocity = 0;  // fling, units per frame
    bool listDragging = false, listMoved = false;
    float pressX = 0, pressY = 0, lastY = 0, scrollAtPress = 0;
    std::vector<RowHit> rowHits;  // rows drawn by the last frame that showed the list
    bool revealPending = true;
    int32_t lastSelected = -2;
    float lastListHeight = 0;    // listRect.h of the last frame that showed the list
    int32_t lastTakeCount = -1;  // takes of the last frame that showed the list
    bool thresholdDragging = false;
    int32_t dragLane = 0;
    bool scrubbing = false;
    float activity[kMaxLanes];          // peak dB falling at 30 dB/s: keeps animating
    QelMeterChannel meters[kMaxLanes];  // per-lane ballistics
    double lastTime = 0;
    float pointFactor = 1;  // view points per unit of the last frame
    WaveImage waveImages[kMaxLanes];
    NVGcontext* imageContext = nullptr;  // the context the wave images belong to

    // The running draw call's records (null outside it).
    const KMRecorderPanelData* data = nullptr;
    KMRecorderActionFn action = nullptr;
    void* owner = nullptr;

    RecorderPanel();

    // The body PanelFrame::draw runs.
    void body(PanelContext& ctx);

    // Reports an action with a rectangle in units (sent in view points).
    void act(PanelContext& ctx, int32_t code, int32_t index, float value,
             const ui::Rect& rect) const;

    // Deletes the wave images in `vg` (their context), or forgets them with a null context.
    void releaseImages(NVGcontext* vg);

private:
    void layout(PanelContext& ctx);
    void recordView(PanelContext& ctx);
    void ballistics(PanelContext& ctx, int n);
    void lanes(PanelContext& ctx, int n);
    void dockItems(PanelContext& ctx);
    void takesList(PanelContext& ctx);
    void playerBar(PanelContext& ctx);
    void tabSwitch(PanelContext& ctx);
};

// Texts and mappings the panel shows, pure.
// "%d:%02d.%d" below an hour (minutes, seconds, tenths truncated), else "%d:%02d:%02d"; negative
// (and NaN) counts as 0.
std::string clock(double seconds);
// Knob position 0..1 of parameter 0..3 for value v (threshold, stop after, pre-roll, minimum take).
float knobNorm(int index, float v);
// The value a knob position x (0..1) sends for parameter 0..3.
float knobValue(int index, float x);
// The knob's value text for parameter 0..3.
std::string knobText(int index, float v);

// Drawing routines on the current nanovg context.
void pane(NVGcontext* vg, const ui::Rect& r, float radius);
void glass(NVGcontext* vg, const ui::Rect& r, float radius);
// Columns of linear levels on the log scale: -72 dB at the centre line, 0 dB at the edge.
void drawColumns(NVGcontext* vg, const ui::Rect& r, const float* mins, const float* maxs,
                 int stride, int count, NVGcolor colour);
// The same columns (stride 1) rendered into `image` at the device pixels the current transform
// and `pixelRatio` give, each pixel covered as much as the columns' area covers it, and drawn as
// one rectangle; the image is uploaded only when its pixels change. Falls back to drawColumns
// under a transform that rotates or mirrors.
void drawColumnsImage(NVGcontext* vg, WaveImage& image, const ui::Rect& r, const float* mins,
                      const float* maxs, int count, NVGcolor colour, float pixelRatio);
void iconStar(NVGcontext* vg, float cx, float cy, float r, bool filled);
// The backing of a label `width` units wide whose middle is at (x .. x + width, y), for a text of
// `size` units: the pane's ink, so that lines behind it do not run through the letters.
void plate(NVGcontext* vg, float x, float y, float width, float size);

}  // namespace ostrel::app::panels::recorder
