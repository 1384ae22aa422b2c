#pragma once
// The flat interface of every panel. A scene fills three plain records each frame (the pointer,
// its callbacks and, for the effects, the meter readings), calls its plug-in's
// KM<Plugin>PanelDraw, and afterwards asks the panel for its menu anchors and its preset button
// rectangle through the common functions below. A panel never opens a native menu: it records
// anchors, the host opens menus over them and hands a choice back with KMPanelMenuChoose, which
// the next draw delivers.
//
// Every panel is an opaque KMPanel made by KM<Plugin>PanelCreate and freed by
// KM<Plugin>PanelDestroy (null is ignored). All functions run on the main thread; the records
// are read during the call only, and texts handed in (NUL-terminated UTF-8) need to stay valid
// for the call only. Texts handed out stay valid until the panel's next draw.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KMPanel KMPanel;
struct QelBeatShared;

// The pointer, written by the scene each frame. Positions are view points from the panel's
// origin.
typedef struct KMPanelInput {
    float x, y;
    int32_t down;       // pointer held
    int32_t pressed;    // a press began this frame
    int32_t released;   // a release happened this frame
    int32_t doubleTap;  // 1 on the press edge that completes a double press
    int32_t fine;       // non-zero: value drags move at a fifth of their speed (scenes write 0)
    int32_t longPress;  // the press has been held still for 0.5 s; once per press
    float scroll;       // scroll or pinch since the last frame
} KMPanelInput;

// What else a scene hands its panel each frame; zero-fill it first.
typedef struct KMPanelCallbacks {
    void* context;  // handed back to every callback
    float (*value)(void* context, uint32_t address);
    // phase 0 begins a gesture, 1 changes the value, 2 ends the gesture
    void (*edit)(void* context, uint32_t address, float value, int32_t phase);
    // copies the newest input (which 0) or output (1) audio, oldest first; returns frames copied.
    // Null when the plug-in has no tap.
    intptr_t (*tap)(void* context, int32_t which, float* left, float* right, intptr_t maxFrames);
    double sampleRate;      // 0 when the scene has no Audio Unit (the panel then uses 48000)
    int32_t splitView;      // split left/right display
    float viewOptions[13];  // view options 900..912; negative: the plug-in has no such option
    const char* presetName; // shown by the dock's preset control; null: no preset control
    float pixelRatio;       // device pixels per point
    float foldTop, foldBottom;  // horizontal fold band, points from the panel origin
    int32_t hasFoldY;           // a horizontal fold is present
    const struct QelBeatShared* beat;  // the Audio Unit's beat record; null without one
    float foldLeft, foldRight;         // vertical fold band, points from the panel origin
    int32_t hasFoldX;                  // a vertical fold is present even when the band is empty
    const char* title;                 // drawn by the frame
    const char* tagline;               // drawn under the title
    float meterColumnWidth;            // points of the host's meter column; 0: the kit's 44
} KMPanelCallbacks;

// Loudness readings a panel shows: LUFS and LU, -200 meaning "no value".
typedef struct KMPanelLoudness {
    int32_t valid;
    float momentary, shortTerm, integrated, range, truePeakDb, truePeakMaxDb, targetLufs;
} KMPanelLoudness;

// Meter readings a scene copies from its Audio Unit: peaks and RMS linear (left, right; mid,
// side), gain reduction in dB (0 or below).
typedef struct KMPanelMeter {
    int32_t valid;
    float inPeak[2], outPeak[2], inRms[2], outRms[2];
    float gainReductionDb;
    KMPanelLoudness loudness;
    int32_t hasMidSide;
    float inMidSidePeak[2], outMidSidePeak[2], inMidSideRms[2], outMidSideRms[2];
} KMPanelMeter;

// The current palette's background colours 0 and 1 as r, g, b in 0..1; the host paints its own
// background with them.
void KMPanelBackgroundColors(float top[3], float bottom[3]);

// Menu anchors of the panel's last frame (0 for null).
int32_t KMPanelMenuAnchorCount(const KMPanel* panel);
// The anchor's id, with its rectangle in panel points, checked item (-1: none) and item count;
// null, outputs untouched, for a null panel or an index outside 0..count - 1. Null outputs are
// skipped.
const char* KMPanelMenuAnchorInfo(const KMPanel* panel, int32_t index, float* x, float* y, float* w,
                                  float* h, int32_t* current, int32_t* itemCount);
// The item's text; null when either index is out of range.
const char* KMPanelMenuAnchorItem(const KMPanel* panel, int32_t anchorIndex, int32_t itemIndex);
// Records the user's choice in the menu of anchor `id` (copied); the next draw hands it to the
// anchor's action when that frame's anchors still hold the id and enough items. Ignored for a
// null panel or id.
void KMPanelMenuChoose(KMPanel* panel, const char* id, int32_t index);
// 1 and the rectangle (panel points) where the host lays its native preset button, once the dock
// has placed its preset control; 0 otherwise and for a null panel.
int32_t KMPanelPresetRect(const KMPanel* panel, float* x, float* y, float* w, float* h);

#ifdef __cplusplus
}
#endif
