#pragma once
// The master plug-in's flat C interface: one parameter table over its own parameters (0..199)
// and, under address offsets, those of the embedded equalizer (1000 + a), Glue compressor
// (2000 + a) and limiter (3000 + a); the loudness-target helpers; the module names; and the
// chain kernel's meter record.
//
// Every function may be called from any thread. The table is built once, on first use, and is
// immutable afterwards; rows and texts stay valid until the process ends.
#include <stdint.h>

#include "KMCompressor.h"
#include "KMLimiter.h"
#include "KMParamInfo.h"
#include "KMQ.h"

#ifdef __cplusplus
// One row: the KMParamInfo fields, then the module group (0 Chain, 1 EQ, 2 Glue, 3 Multiband,
// 4 Imager, 5 Limiter, 6 Output). In C++ the row is a KMParamInfo, so the generic code that
// builds trees and panels takes it as one.
struct KMMasterParamInfo : KMParamInfo {
    uint32_t group;
};
extern "C" {
#else
typedef struct KMMasterParamInfo {
    uint32_t address;
    const char* identifier;
    const char* name;
    uint32_t unit;
    float minValue;
    float maxValue;
    float defaultValue;
    int32_t valueCount;
    const char* valueStrings;
    uint32_t logarithmic;
    uint32_t inPresets;
    uint32_t group;
} KMMasterParamInfo;
#endif

enum {
    KMMasterGroupChain = 0,
    KMMasterGroupEQ = 1,
    KMMasterGroupGlue = 2,
    KMMasterGroupMultiband = 3,
    KMMasterGroupImager = 4,
    KMMasterGroupLimiter = 5,
    KMMasterGroupOutput = 6,
    KMMasterGroupCount = 7,
};

// The master's own parameter addresses (below KMMasterOwnAddressLimit). They are stored in
// states and presets: a value never changes.
enum {
    KMMasterParamInput = 0,
    KMMasterParamOutputTrim = 1,
    KMMasterParamEqOn = 2,
    KMMasterParamGlueOn = 3,
    KMMasterParamMultibandOn = 4,
    KMMasterParamImagerOn = 5,
    KMMasterParamLimiterOn = 6,
    KMMasterParamDither = 7,
    KMMasterParamNoiseShaping = 8,
    KMMasterParamLoudnessTarget = 9,
    KMMasterParamCustomTarget = 10,
    KMMasterParamMeterReset = 11,
    KMMasterParamMonitor = 12,
    KMMasterParamGlueStereoMode = 13,
    KMMasterParamAnalyserView = 14,
    KMMasterParamCrossover1 = 100,
    KMMasterParamCrossover2 = 101,
    KMMasterParamCrossover3 = 102,
    KMMasterParamMultibandStereoMode = 103,
    KMMasterParamImagerWidth = 160,
    KMMasterParamImagerBalance = 161,
    KMMasterParamImagerMidGain = 162,
    KMMasterParamImagerSideGain = 163,
    KMMasterParamMonoBass = 164,
    KMMasterParamMonoBassFrequency = 165,
};

// The four multiband bands, each with ten fields at KMMasterBandAddress(band, field).
enum { KMMasterBandCount = 4, KMMasterBandFieldCount = 10 };
enum {
    KMMasterBandThreshold = 0,
    KMMasterBandRatio = 1,
    KMMasterBandAttack = 2,
    KMMasterBandRelease = 3,
    KMMasterBandGain = 4,
    KMMasterBandSolo = 5,
    KMMasterBandBypass = 6,
    KMMasterBandWidth = 7,
    KMMasterBandMidGain = 8,
    KMMasterBandSideGain = 9,
};

// Address of a multiband band's field: 110 + 10 band + field, for band 0..3 (the rows
// "band1…" to "band4…") and a KMMasterBand… field.
KM_CONSTEXPR static inline uint32_t KMMasterBandAddress(int32_t band, int32_t field) {
    return 110u + 10u * (uint32_t)band + (uint32_t)field;
}

// The embedded modules' parameters: their own address (KMQ…, KMCompressor…, KMLimiter…) plus
// the module's offset, as the three functions below give it. The master's own addresses lie
// below KMMasterOwnAddressLimit.
enum {
    KMMasterOwnAddressLimit = 200,
    KMMasterEQOffset = 1000,
    KMMasterGlueOffset = 2000,
    KMMasterLimiterOffset = 3000,
};

// The master's address of the equalizer's parameter at `address` (a KMQ… address).
KM_CONSTEXPR static inline uint32_t KMMasterEQAddress(uint32_t address) {
    return KMMasterEQOffset + address;
}
// The master's address of the Glue compressor's parameter at `address` (a KMCompressor… one).
KM_CONSTEXPR static inline uint32_t KMMasterGlueAddress(uint32_t address) {
    return KMMasterGlueOffset + address;
}
// The master's address of the limiter's parameter at `address` (a KMLimiter… address).
KM_CONSTEXPR static inline uint32_t KMMasterLimiterAddress(uint32_t address) {
    return KMMasterLimiterOffset + address;
}

// Addresses 0..3031 can have rows; 3032 and above never do.
enum { KMMasterAddressLimit = 3032 };

// Number of rows.
int KMMasterParamCountGet(void);
// The row at an index, or null for a negative index or one at or beyond the count.
const KMMasterParamInfo* KMMasterParamInfoAt(int index);
// The row of an address, or null for an address without a row (and for 3032 and above).
const KMMasterParamInfo* KMMasterParamInfoForAddress(uint32_t address);

// The loudness target in LUFS of a `loudnessTarget` choice (rounded to nearest): -14, -16, -23,
// -24, -8, -9; `custom` for "Custom" (6) and for anything out of range or not a number.
float KMMasterTargetLufs(float index, float custom);
// The true-peak ceiling in dBTP that goes with a target: -1, -1, -1, -2, -0.3, -0.3; NaN for
// "Custom" and for anything out of range (a custom target has no ceiling).
float KMMasterTargetCeiling(float index);
// "Chain", "EQ", "Glue", "Multiband", "Imager", "Limiter", "Output" for 0..6; "" otherwise.
const char* KMMasterModuleName(uint32_t index);

// Meters of the chain since the previous read (ostrel::master::Kernel::readMeters). Peaks and RMS
// are linear; gain reductions in dB (0 or below); dBTP and LUFS values use -200 for "no value".
// With one channel the second element of each channel pair repeats the first.
typedef struct KMMasterMeters {
    float inPeak[2];       // after the input gain
    float outPeak[2];      // before the monitor
    float inRms[2];        // smoothed over 0.3 s
    float outRms[2];
    float glueGrDb;        // Glue compressor
    float limiterGrDb;
    float bandGrDb[4];     // deepest per multiband band
    float truePeakDb;      // largest output true peak since the last read
    float truePeakMaxDb;   // held since the last meter reset
    float momentary;       // output loudness, LUFS
    float shortTerm;
    float integrated;
    float range;           // LU
    float inShortTermLufs; // input loudness
    float correlation;     // -1..1, 1 for mono and silence
    uint32_t blocks;       // processed (not bypassed) process calls
    float inMsPeak[2];     // mid, side
    float outMsPeak[2];
    float inMsRms[2];
    float outMsRms[2];
    float width;           // side share of the output's mid/side energy, 0..1
    float monoLossDb;      // <= 0; 0 for silence
} KMMasterMeters;

#ifdef __cplusplus
}
#endif
