#pragma once
// The compressor's parameter table, its static curve and its meter record, as a flat C interface.
// Everything here is callable from any thread; the rows are built once on first use and stay
// valid (and unchanged) for the life of the process.
#include <stdint.h>

#include "KMParamInfo.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parameter addresses. They are stored in states and presets: a value never changes.
enum {
    KMCompressorParamThreshold = 0,
    KMCompressorParamRatio = 1,
    KMCompressorParamAttack = 2,
    KMCompressorParamRelease = 3,
    KMCompressorParamKnee = 4,
    KMCompressorParamMakeup = 5,
    KMCompressorParamMix = 6,
    KMCompressorParamInputGain = 7,
    KMCompressorParamOutputGain = 8,
    KMCompressorParamRange = 9,
    KMCompressorParamHold = 10,
    KMCompressorParamLookahead = 11,
    KMCompressorParamStyle = 12,
    KMCompressorParamAutoRelease = 13,
    KMCompressorParamAutoGain = 14,
    KMCompressorParamDryGain = 15,
    KMCompressorParamDetectorHighPass = 20,
    KMCompressorParamDetectorHighPassFreq = 21,
    KMCompressorParamDetectorLowPass = 22,
    KMCompressorParamDetectorLowPassFreq = 23,
    KMCompressorParamListenDetector = 24,
    KMCompressorParamStereoLink = 25,
    KMCompressorParamDetection = 26,
};

// Addresses 0..26 can have rows; 27 and above never do.
enum { KMCompressorAddressLimit = 27 };

// Number of table rows: 23 (addresses 0..15 and 20..26).
int KMCompressorParamCountGet(void);
// Row `row`, or null above 22.
const KMParamInfo* KMCompressorParamInfoAt(uint32_t row);
// Row of `address`, or null above 26 and for 16..19, which have no row.
const KMParamInfo* KMCompressorParamInfoForAddress(uint32_t address);

// Static curve: gain in dB (0 or negative) for an input level in dB, limited to -range.
// A ratio at or above KMCompressorRatioInfinity() is infinite; a negative knee or range counts
// as 0.
float KMCompressorGainDb(float inputDb, float thresholdDb, float ratio, float kneeDb, float rangeDb);
// Automatic makeup in dB: minus the curve gain for an input of 0 dBFS.
float KMCompressorAutoGainDb(float thresholdDb, float ratio, float kneeDb, float rangeDb);
// The ratio and knee a style really uses; null out-pointers are skipped.
void KMCompressorStyleCurve(int style, float ratio, float kneeDb, float* outRatio, float* outKneeDb);
// 100: a ratio at or above it is infinite.
float KMCompressorRatioInfinity(void);
// -60 dB: a dry gain at or below it is off.
float KMCompressorDryOffDb(void);

// Meters of one kernel since the previous read. Peaks and RMS are linear, gain reduction in dB
// (0 or negative), loudness in LUFS (-200 = no value). With one channel the second element of
// each pair repeats the first.
typedef struct KMCompressorMeters {
    float inPeak[2];       // after the input gain
    float outPeak[2];
    float inRms[2];        // smoothed over 0.3 s
    float outRms[2];
    float gainReductionDb; // deepest gain of either detector; 0 when nothing was processed
    float detectorDb;      // detector level of the last processed sample
    float momentary;       // output loudness
    float shortTerm;
    uint32_t blocks;       // process calls made while not bypassed
    float inMsPeak[2];     // mid, side
    float outMsPeak[2];
    float inMsRms[2];
    float outMsRms[2];
} KMCompressorMeters;

#ifdef __cplusplus
}
#endif
