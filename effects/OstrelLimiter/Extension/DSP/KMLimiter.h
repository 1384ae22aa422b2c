#pragma once
// The limiter's parameter table, its loudness-target helper and its meter record, as a flat C
// interface. Callable from any thread; the rows stay valid and unchanged for the whole process.
#include <stdint.h>

#include "KMParamInfo.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parameter addresses. They are stored in states and presets: a value never changes.
enum {
    KMLimiterParamGain = 0,
    KMLimiterParamCeiling = 1,
    KMLimiterParamRelease = 2,
    KMLimiterParamAttack = 3,
    KMLimiterParamStyle = 4,
    KMLimiterParamLookahead = 5,
    KMLimiterParamIsp = 6,
    KMLimiterParamOversampling = 20,
    KMLimiterParamDither = 21,
    KMLimiterParamNoiseShaping = 22,
    KMLimiterParamTransientLink = 23,
    KMLimiterParamReleaseLink = 24,
    KMLimiterParamDcFilter = 25,
    KMLimiterParamUnityGain = 26,
    KMLimiterParamAudition = 27,
    KMLimiterParamLoudnessTarget = 28,
    KMLimiterParamCustomTarget = 29,
    KMLimiterParamMeterReset = 30,
    KMLimiterParamMeterScale = 31,
};

// Addresses 0..31 can have rows; 32 and above never do.
enum { KMLimiterAddressLimit = 32 };

// Number of rows: 19 (addresses 0..6 and 20..31).
int KMLimiterParamCountGet(void);
// Row `index`, or null above 18.
const KMParamInfo* KMLimiterParamInfoAt(uint32_t index);
// Row of `address`, or null above 31 and for 7..19, which have no row.
const KMParamInfo* KMLimiterParamInfoForAddress(uint32_t address);
// The loudness target in LUFS for the `loudnessTarget` choice (rounded to nearest): -14, -23,
// -24, and `custom` for "Custom" or any value out of range.
float KMLimiterTargetLufs(float index, float custom);

// Meters of one kernel since the previous read. Peaks and RMS linear; dB and LUFS values use
// -200 for "no value". With one channel the second element of each pair repeats the first.
typedef struct KMLimiterMeters {
    float inPeak[2];
    float outPeak[2];
    float inRms[2];         // smoothed over 0.3 s
    float outRms[2];
    float gainReductionDb;  // deepest since the last read, 0 or negative (-120 at most)
    float truePeakDb;       // largest output true peak since the last read, dBTP
    float truePeakMaxDb;    // held output true peak since the last meter reset, dBTP
    float momentary;        // LUFS
    float shortTerm;        // LUFS
    float integrated;       // LUFS
    float range;            // LU
    uint32_t blocks;        // process calls that ran the meters
    float inMsPeak[2];      // mid, side
    float outMsPeak[2];
    float inMsRms[2];
    float outMsRms[2];
} KMLimiterMeters;

#ifdef __cplusplus
}
#endif
