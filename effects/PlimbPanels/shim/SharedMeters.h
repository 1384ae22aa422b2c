#pragma once
// The input/output level meters of the effect panels (equalizer, compressor, shaper): a small
// model that turns each frame's meter readings into falling peak and RMS bars, peak holds, clip
// marks and a gain-reduction value, and its drawing as two meter columns with a dB scale between
// them, an optional gain-reduction bar, read-outs and labels.
//
// A panel keeps one as a local state object (PanelContext::local<SharedMeters>, zero-filled on
// first use), calls update once per frame, draws it, asks animating() whether to ask for another
// frame and hands presses on the meter area to tap(). Main thread only; the readings are copies,
// so the model never touches audio state. Nothing here allocates.
#include "PanelContext.h"
#include "QelMeter.h"
#include "nanovg.h"

namespace ostrel::app::panels {

struct SharedMeters {
    QelMeterChannel in[2];          // input left, right
    QelMeterChannel inMidSide[2];   // input mid, side (right after `in`: four records in a row)
    QelMeterChannel out[2];         // output left, right
    QelMeterChannel outMidSide[2];  // output mid, side
    float grDb;                     // shown gain reduction, dB, 0 or positive
    float grHoldDb;                 // held gain reduction, dB
    double lastTime;                // seconds of the previous update, 0 before the first
    bool ready;                     // the channel records hold their start values
    bool hasMidSide;                // the last update carried mid/side readings

    // One step of the ballistics at `time` (the context's seconds): peaks fall at
    // fallDbPerSecond, RMS at half that, gain reduction at 0.27 times that; holds wait 2 s and
    // then fall at a quarter of it, or stay until tap() with holdForever. A step is at most
    // 0.25 s (1/120 s for the first).
    void update(const PluginInstance::InsertMeter& meter, double time, float fallDbPerSecond,
                bool holdForever);
    // Draws into rect (design units): input column, scale, output column and, when
    // showGainReduction, the gain-reduction bar over gainReductionRangeDb (read-outs above, labels
    // below).
    void draw(NVGcontext* vg, const ui::Rect& rect, const QelMeterStyle& style,
              bool showGainReduction, float gainReductionRangeDb, NVGcolor gainReductionColour,
              NVGcolor valueColour, NVGcolor labelColour) const;
    // The least width (design units) of a draw() rectangle that holds both columns at the host's
    // meter-column width (sized in points), the scale between them and, withGainReduction, the
    // bar, at `scale` view points per design unit; 0 without a host column (draw then shares the
    // rectangle out instead).
    static float columnsWidth(float scale, bool withGainReduction = false);
    // True while a shown bar is above style.bottomDb or the gain reduction above 0.01 dB.
    bool animating(const QelMeterStyle& style) const;
    // Resets the holds to the current peaks and clears the clip marks. The position is not used.
    void tap(float x, float y);
};

}  // namespace ostrel::app::panels
