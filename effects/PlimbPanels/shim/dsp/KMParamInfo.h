#pragma once
// One parameter row of a plug-in's parameter table, as every KM<Plugin>ParamInfoAt and
// KM<Plugin>ParamInfoForAddress returns it. Rows are owned by the plug-in's static table, are
// read-only to their users and stay valid for the life of the process.
#include <stdint.h>

// The address helpers of the KM… headers are constant expressions in C++ (case labels, array
// sizes) and plain static inline functions in C.
#ifdef __cplusplus
#define KM_CONSTEXPR constexpr
#else
#define KM_CONSTEXPR
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Units of a row: the Audio Unit parameter unit codes, so a row's unit passes to its parameter
// as it stands.
enum {
    KMParamUnitGeneric = 0,
    KMParamUnitIndexed = 1,
    KMParamUnitBoolean = 2,
    KMParamUnitPercent = 3,
    KMParamUnitSeconds = 4,
    KMParamUnitHertz = 8,
    KMParamUnitCents = 9,
    KMParamUnitRelativeSemiTones = 10,
    KMParamUnitMidiNoteNumber = 11,
    KMParamUnitDecibels = 13,
    KMParamUnitDegrees = 15,
    KMParamUnitAbsoluteCents = 20,
    KMParamUnitOctaves = 21,
    KMParamUnitBPM = 22,
    KMParamUnitBeats = 23,
    KMParamUnitMilliseconds = 24,
    KMParamUnitRatio = 25,
};

typedef struct KMParamInfo {
    uint32_t address;
    const char* identifier;    // NUL-terminated
    const char* name;          // NUL-terminated
    uint32_t unit;             // a KMParamUnit… code
    float minValue;
    float maxValue;
    float defaultValue;
    int32_t valueCount;        // number of value strings, 0 when none
    const char* valueStrings;  // names of the indexed values separated by commas, or null
    uint32_t logarithmic;      // 1 when the control moves on a logarithmic scale
    uint32_t inPresets;        // 0 when the row is left out of presets and of the saved state
} KMParamInfo;

#ifdef __cplusplus
}
#endif
