#pragma once
// One parameter row of a plug-in's parameter table, as every KM<Plugin>ParamInfoAt and
// KM<Plugin>ParamInfoForAddress returns it. Rows are owned by the plug-in's static table, are
// read-only to their users and stay valid for the life of the process.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KMParamInfo {
    uint32_t address;
    const char* identifier;    // NUL-terminated
    const char* name;          // NUL-terminated
    uint32_t unit;             // Audio Unit parameter unit: 0 generic, 1 indexed, 2 Boolean,
                               // 3 percent, 8 hertz, 13 decibels, 24 milliseconds, 25 ratio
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
