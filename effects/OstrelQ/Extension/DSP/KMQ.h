#pragma once
// The equalizer's flat C interface: its parameter addresses and table of 64 rows, the band
// response and auto gain for the panels, and the note helpers of the frequency readout.
//
// Every function may be called from any thread. The table is built on first use and immutable
// afterwards; its rows and texts stay valid until the process ends.
#include <stdint.h>

#include "KMParamInfo.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parameter addresses. They are stored in states and presets: a value never changes.
enum {
    KMQParamOutputGain = 10,
    KMQParamPhaseInvert = 11,
    KMQParamOutputPan = 12,
    KMQParamPanMode = 13,
    KMQParamGainScale = 14,
    KMQParamAutoGain = 15,
    KMQParamSoloBand = 16,
    KMQParamQFollowsGain = 17,
};

// The eight bands, each with seven fields at KMQBandAddress(band, field).
enum { KMQBandCount = 8, KMQBandFieldCount = 7 };
enum {
    KMQBandEnabled = 0,
    KMQBandType = 1,
    KMQBandFreq = 2,
    KMQBandGain = 3,
    KMQBandQ = 4,
    KMQBandPlacement = 5,
    KMQBandSlope = 6,
};

// Address of a band's field: 100 + 8 band + field, for band 0..7 (the rows "band1…" to
// "band8…") and a KMQBand… field.
KM_CONSTEXPR static inline uint32_t KMQBandAddress(int32_t band, int32_t field) {
    return 100u + 8u * (uint32_t)band + (uint32_t)field;
}

// Number of rows: 64.
uint32_t KMQParamCountGet(void);

// The row at an index (0..63), or null for 64 and above.
const KMParamInfo* KMQParamInfoAt(uint32_t index);

// The row of a parameter address, or null for an address without a row.
const KMParamInfo* KMQParamInfoForAddress(uint32_t address);

// Response of one band in dB (never below -240) at atHz, after the kernel's mapping: gain scaled
// for Bell, shelves and tilt; Q following gain for a Bell when qFollowsGain is non-zero; Q held to
// 0.025..40, frequency to 1..40000 Hz, gain to -60..+60 dB; sampleRate <= 0 means 48000.
double KMQBandResponseDb(int type, int slope, int qFollowsGain, double frequencyHz, double gainDb,
                         double q, double gainScalePercent, double sampleRate, double atHz);

// Automatic gain in dB of a whole setting of eight bands (arrays of 8), with the same mapping;
// sampleRate <= 0 means 48000. Returns 0 when any array is null.
double KMQAutoGainDb(const int32_t on[8], const int32_t type[8], const int32_t slope[8],
                     const double frequencyHz[8], const double gainDb[8], const double q[8],
                     double gainScalePercent, double sampleRate, int32_t qFollowsGain);

// Writes the note name of a frequency ("A4", "A4 +20", "--" when not above 0) into buffer, cut to
// size as snprintf does; returns the length of the full text. Writes nothing when buffer is null
// or size <= 0.
int32_t KMQNoteName(char* buffer, int32_t size, double frequencyHz);

// The frequency of the nearest equal-tempered note (A4 = 440 Hz); 0 or less is returned unchanged.
double KMQSnapToNote(double frequencyHz);

#ifdef __cplusplus
}
#endif
