#pragma once
// The recorder panel's flat interface: the record view (state, status lines, REC and ARM, one lane
// per track with its live waveform, meter and threshold, the control dock) and the takes view (the
// list of takes and the player bar of the selected one), drawn with the glass variant of the kit.
//
// The scene fills KMRecorderPanelData (with its track and take records) before every draw and
// calls KMRecorderPanelDraw. The panel never touches the engine: it reads state from the records
// and parameter values through KMPanelCallbacks.value, reports parameter edits through
// KMPanelCallbacks.edit (addresses 0..6 of the recorder's parameter table) and everything else
// through the one action callback, synchronously during the draw, in the order the controls are
// drawn. The callback must not call back into the panel; a host queues the actions and performs
// them after the draw returns.
//
// The panel is a KMPanel, so the common KMPanel* functions (menu anchors of the dock's menus, the
// preset rectangle) apply to it. Every function runs on the thread that draws (the main thread);
// null handles are ignored (0 or -1 returned as stated). Records and their texts (NUL-terminated
// UTF-8, any length) are read during the call only; the panel keeps no pointer into them.
#include <stdint.h>

#include "KMPanel.h"
#include "nanovg.h"

#ifdef __cplusplus
extern "C" {
#endif

// One lane of the record view.
typedef struct KMRecorderTrackView {
    const char* label;  // lane title; null draws nothing
    float peak;         // linear peak since the previous frame, 1.0 = full scale
    float rms;          // linear RMS since the previous frame
    int32_t recording;  // non-zero while this lane's track group records a take
    const float* mins;  // waveColumns values, oldest first, negative sample values; may be null
    const float* maxs;  // waveColumns values, oldest first, positive sample values; may be null
} KMRecorderTrackView;

// One row of the takes list. Null texts draw nothing.
typedef struct KMRecorderTakeView {
    const char* name;
    const char* info;
    const char* detail;
    const char* badge;  // small pill at the row's right; null or empty: none
    int32_t starred;
    int32_t checked;       // ticked for a multi-take action
    const float* thumb;    // thumbColumns (minimum, maximum) pairs; may be null
    int32_t thumbColumns;  // the scene uses 64
} KMRecorderTakeView;

// Everything the panel shows besides parameter values, filled before every draw.
typedef struct KMRecorderPanelData {
    // Inside the recorder plug-in: other texts; no checkboxes, stars, trigger menu or player bar.
    int32_t isPlugin;
    int32_t state;            // 0 idle, 1 armed (listening for the trigger), 2 recording
    double takeSeconds;       // length of the running take
    int32_t takeNumber;       // number of the running take
    int32_t recordingCount;   // track groups recording at once
    const char* storageText;  // free space and recording time left; may be null
    const char* noteText;     // an engine error or a hint; null or empty when there is none
    int32_t trackCount;       // lanes, 0..32 (more are not shown)
    const KMRecorderTrackView* tracks;
    int32_t waveColumns;  // columns in every lane's mins and maxs, at most 1024
    int32_t takeCount;
    const KMRecorderTakeView* takes;  // takeCount rows in list order
    int32_t selected;                 // selected row, -1 when none
    int32_t overviewCount;  // overview lanes of the selected take, 0..32 (0 while loading)
    // overviewCount lanes of overviewColumns (minimum, maximum) pairs; a null lane is skipped.
    const float* const* overview;
    int32_t overviewColumns;  // pairs per overview lane (the scene uses 600)
    double duration;          // seconds of the selected take; 0 when none
    double position;          // play position in seconds within the selected take
    int32_t playing;          // non-zero while the selected take plays
    // A vertical hinge band, view points from the panel's left edge; used only when
    // foldEnd > foldStart.
    float foldStart;
    float foldEnd;
    // Wave columns the engine produced since it was configured (one per 0.02 s); ties the lanes'
    // newest column to the bar/beat grid.
    int64_t columnsWritten;
} KMRecorderPanelData;

// What the panel asks its host to do. `owner` is the context of the KMPanelCallbacks passed to the
// same draw (null without one); (x, y, w, h) is the rectangle of the control that caused the
// action, in view points from the panel's origin, for anchoring a popover or share sheet.
typedef void (*KMRecorderActionFn)(void* owner, int32_t action, int32_t index, float value, float x,
                                   float y, float w, float h);

// Action codes. Index and value:
enum {
    KMRecorderActionArm = 1,     // 0; 1 to arm, 0 to disarm (arm parameter, address 4, >= 0.5)
    KMRecorderActionRecord = 2,  // 0; 1 to start a take by hand, 0 to stop (state 2)
    KMRecorderActionSelect = 3,  // row; 0. A row released without dragging (anywhere in the
                                 // plug-in, else pressed in its middle part)
    KMRecorderActionCheck = 4,   // row; 0. Pressed within 30 units of the row's left edge
    KMRecorderActionPlay = 5,    // selected; 1 to play, 0 to pause
    KMRecorderActionScrub = 6,   // selected; position 0..1 of the overview's width, every frame
                                 // while held and once more on the release
    KMRecorderActionRewind = 7,  // selected; 0
    KMRecorderActionShare = 8,   // selected; 0
    KMRecorderActionDelete = 9,  // selected; 0
    KMRecorderActionStar = 10,   // row (pressed within its last 40 units) or selected (player
                                 // bar's star); 0
    KMRecorderActionTab = 11,    // 0; the new tab, 0 record, 1 takes (only on a change)
};

// Makes the recorder palette ("teal") the kit's current palette (process-wide) and creates the
// panel: record tab, list at the top, the selection to be revealed, meters at rest.
KMPanel* KMRecorderPanelCreate(void);
// Frees the panel; null is ignored.
void KMRecorderPanelDestroy(KMPanel* panel);
// Before the context the panel draws into is destroyed: frees the images the panel keeps in it
// (the live waves). The next draw makes them again in whichever context it is given.
void KMRecorderPanelReleaseContext(KMPanel* panel, NVGcontext* vg);

// Draws one frame into vg over (0, 0, width, height) points in the current transform and handles
// this frame's pointer input. input, callbacks, data and action may be null (a null data record
// draws the idle record view and an empty takes list; a null action swallows every action).
// Returns 1 when the panel wants another frame, else 0 (also for a null panel or context).
int32_t KMRecorderPanelDraw(KMPanel* panel, NVGcontext* vg, const KMPanelInput* input,
                            const KMPanelCallbacks* callbacks, const KMRecorderPanelData* data,
                            KMRecorderActionFn action, float width, float height);

// The take row at (x, y) (view points from the panel's origin) among the rows the last frame
// drew; -1 when the list was not shown, the point lies outside the list or on no row.
int32_t KMRecorderPanelTakeAt(const KMPanel* panel, float x, float y);
// Scroll-wheel input at (x, y) points: when it lies over the shown takes list, the list scrolls
// by dy points (positive moves the content up) and a fling stops.
void KMRecorderPanelScrollBy(KMPanel* panel, float x, float y, float dy);

// The current tab: 0 record, 1 takes (0 for null). The tabs show in narrow layouts only.
int32_t KMRecorderPanelTab(const KMPanel* panel);
// Selects the takes tab for a non-zero flag, else the record tab; reports no action.
void KMRecorderPanelShowTab(KMPanel* panel, int32_t flag);
// Asks the next frame to scroll the selected row into view.
void KMRecorderPanelRevealSelected(KMPanel* panel);

// The window background the host paints behind the panel, r, g, b in 0..1.
void KMRecorderBackgroundColors(float top[3], float bottom[3]);

#ifdef __cplusplus
}
#endif
