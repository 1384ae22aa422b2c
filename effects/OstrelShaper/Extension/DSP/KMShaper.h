#pragma once
// The shaper's flat C interface: its parameter table of 13 rows, the span and trigger names, the
// curve record shared by panel, scene, Audio Unit and kernel, the curve edit functions and the
// kernel's meter read-out.
//
// The view options 900 (split L / R), 911 (grid) and 912 (grid source) live only in the Audio
// Unit.
//
// Every function may be called from any thread; they read only static data or their arguments.
#include <stdint.h>

#include "KMParamInfo.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parameter addresses; the address is also the row's index. They are stored in states and
// presets: a value never changes.
enum {
    KMShaperParamDepth = 0,
    KMShaperParamSmooth = 1,
    KMShaperParamMix = 2,
    KMShaperParamOutput = 3,
    KMShaperParamSpan = 4,
    KMShaperParamTrigger = 5,
    KMShaperParamRate = 6,
    KMShaperParamPhase = 7,
    KMShaperParamCurve = 8,
    KMShaperParamVelocity = 9,
    KMShaperParamMidiChannel = 10,
    KMShaperParamNoteLow = 11,
    KMShaperParamNoteHigh = 12,
};

// Addresses 0..12 have rows; 13 and above never do.
enum { KMShaperAddressLimit = 13 };

enum { KMShaperMaxPoints = 64, KMShaperTableSize = 1024, KMShaperDisplayColumns = 512 };

// Segment shapes: the shape of the segment that starts at a point.
enum { KMShaperLinear = 0, KMShaperSmooth = 1, KMShaperHold = 2 };

typedef struct KMShaperPoint {
    float x;        // position in the cycle, 0 ... 0.9999
    float y;        // level, 0 ... 1 (1 leaves the signal untouched)
    int32_t shape;  // KMShaperLinear, KMShaperSmooth or KMShaperHold
} KMShaperPoint;

// A curve of `count` points; entries at `count` and beyond are ignored. Passed by value.
typedef struct KMShaperCurve {
    int32_t count;
    KMShaperPoint points[KMShaperMaxPoints];
} KMShaperCurve;

// The kernel's read-out (index 0 left or mid, 1 right or side; levels linear). Peaks and `blocks`
// count since the previous read.
typedef struct KMShaperMeters {
    float inPeak[2], outPeak[2];
    float inRms[2], outRms[2];
    float inMsPeak[2], outMsPeak[2];
    float inMsRms[2], outMsRms[2];
    float gain;            // curve gain of the last sample, before mix and output, 0 ... 1
    float phase;           // curve phase of the last sample, offset included, 0 ... 1
    float tempo;           // BPM: 0 in Free, the clock tempo in MIDI Clock, else the tempo in use
    int32_t hostTimed;     // 1 once the host gave a valid tempo since the last prepare
    int32_t clockRunning;  // MIDI clock started or continued and not stopped
    int32_t gateOpen;      // at least one note held
    int32_t lastNote;      // last accepted note-on, -1 before any
    uint32_t blocks;       // process calls with frames since the previous read
} KMShaperMeters;

// ---- Parameter table -------------------------------------------------------------------------

// Number of rows: 13.
int32_t KMShaperParamCountGet(void);

// The row of an index 0...12 (index = address), or null above 12. Row 8 (curve) comes with the
// twelve curve names as its value strings.
const KMParamInfo* KMShaperParamInfoAt(uint32_t index);

// Length of a span in quarter-note beats (0.25 ... 16); the index is clamped to 0...6.
double KMShaperSpanBeats(int32_t index);

// "1/16" ... "4 bars"; the index is clamped to 0...6.
const char* KMShaperSpanName(int32_t index);

// "Host Sync" ... "MIDI Gate"; the index is clamped to 0...5.
const char* KMShaperTriggerName(int32_t index);

// ---- Curves ----------------------------------------------------------------------------------

// The curve with a point added at (x, y): x held to 0.001 ... 0.9999, y to 0 ... 1; the new point
// continues the segment it splits. A curve of 64 points comes back unchanged. Result normalised.
KMShaperCurve KMShaperCurveWithPoint(KMShaperCurve curve, float x, float y);

// The curve without the point at index 1 ... count - 1; index 0 and any other index change
// nothing.
KMShaperCurve KMShaperCurveWithoutPoint(KMShaperCurve curve, int32_t index);

// The curve with the point's segment shape replaced; an index outside 0 ... count - 1 or a shape
// outside 0 ... 2 changes nothing.
KMShaperCurve KMShaperCurveWithSegmentShape(KMShaperCurve curve, int32_t index, int32_t shape);

// The point's segment shape, 0 for an index outside 0 ... count - 1.
int32_t KMShaperCurvePointShape(KMShaperCurve curve, int32_t index);

// Built-in curve names for 0 ... 11 ("Custom", "Duck", ... "Triangle"); "" otherwise.
const char* KMShaperCurveShapeName(int32_t index);

// "Smooth" for 1, "Hold" for 2, "Linear" for anything else.
const char* KMShaperSegmentShapeName(int32_t shape);

#ifdef __cplusplus
}
#endif
