#pragma once
// The shaper panel's flat interface: the curve editor with its waveform lanes, playhead, beat
// grid, status line and meter column, and the dock of the shaper's controls (KMPanel.h tells
// the common rules: main thread, records read during the call only).
//
// The panel never talks to the Audio Unit. Parameter values come through KMPanelCallbacks,
// every curve edit leaves through the set-curve callback, everything else arrives in
// KMShaperPanelData.
#include <stdint.h>

#include "KMPanel.h"
#include "KMShaper.h"
#include "nanovg.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the scene hands the panel every frame. Column arrays hold `columns` entries (512) of one
// cycle of the kernel's display; any of them may be null.
typedef struct KMShaperPanelData {
    KMShaperCurve curve;  // shown while no point drag is under way
    const float* minL;
    const float* maxL;
    const float* minR;
    const float* maxR;
    const float* output;  // largest absolute output sample per column
    int32_t columns;
    float phase;          // curve phase 0..1 of the last processed sample
    int32_t audioActive;  // audio blocks arrived less than 0.5 s ago
    float inPeak[2], outPeak[2];  // linear, since the previous frame
    float inRms[2], outRms[2];
    int32_t hasMidSide;
    float inMsPeak[2], outMsPeak[2];
    float inMsRms[2], outMsRms[2];
    float tempo;  // BPM in use
    int32_t hostTimed;
    int32_t clockRunning;
    int32_t gateOpen;
    int32_t lastNote;      // -1: none
    int32_t receivesMIDI;  // shows the MIDI cards of the dock
} KMShaperPanelData;

// Every curve edit, with the complete curve as it should now be: phase 0 begins an edit, 1
// changes it, 2 ends it. `context` is KMPanelCallbacks.context. Called during the draw.
typedef void (*KMShaperSetCurveFn)(void* context, const KMShaperCurve* curve, int32_t phase);

// Makes the shaper's palette the kit's current one and returns a new panel.
KMPanel* KMShaperPanelCreate(void);
// Null is ignored.
void KMShaperPanelDestroy(KMPanel* panel);
// One frame of width x height view points; 0 at once for a null panel or input. 1 when another
// frame is wanted (the frame asks for one, or a point drag is under way).
int32_t KMShaperPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                          const KMPanelCallbacks* callbacks, const KMShaperPanelData* data,
                          KMShaperSetCurveFn setCurve, float width, float height);

// The curve editor's hit test against the last frame, (x, y) in view points from the panel's
// top-left corner: the index of the nearest point of the drawn curve within 22 points (the later
// one on equal distance), -1 for an empty place on the curve area (grown by 8 design units), -2
// for anything else (null panel, no frame yet, the dock). outX and outY (may be null) receive the
// position as curve phase 0..0.9999 and level 0..1 either way.
int32_t KMShaperPanelHit(const KMPanel* panel, float x, float y, float* outX, float* outY);

#ifdef __cplusplus
}
#endif
