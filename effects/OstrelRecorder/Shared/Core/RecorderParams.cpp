// The recorder's parameter and factory preset tables: constant data with static lifetime.
#include <cmath>
#include <limits>

#include "KRRecorder.h"

namespace {

// Rows sit at the index given by their first number, and KRParamInfoAt looks up by position alone,
// so a new row must keep the two equal. More rows than KRParamCount will not compile, but fewer
// leave zero-filled entries at the end.
constexpr KRParamInfo kParams[KRParamCount] = {
    {0, "threshold", "Threshold", -80.0f, 0.0f, -40.0f, 0, 0, {nullptr, nullptr}},
    {1, "silence", "Stop After Silence", 0.5f, 30.0f, 5.0f, 1, 0, {nullptr, nullptr}},
    {2, "preroll", "Pre-roll", 0.0f, 10.0f, 2.0f, 1, 0, {nullptr, nullptr}},
    {3, "minTake", "Minimum Take", 0.0f, 30.0f, 1.0f, 1, 0, {nullptr, nullptr}},
    {4, "armed", "Armed", 0.0f, 1.0f, 1.0f, 2, 0, {nullptr, nullptr}},
    {5, "format", "File Format", 0.0f, 1.0f, 0.0f, 3, 2, {"WAV 24-bit", "AIFF 24-bit"}},
    {6, "trigger", "Trigger", 0.0f, 1.0f, 0.0f, 3, 2, {"Any Track Starts All", "Each Track Alone"}},
};

// The four values follow the order of rows 0 to 3 in kParams; armed, format and trigger are not
// part of a preset.
struct Preset {
    const char* name;
    float values[4];  // threshold dB, stop after silence s, pre-roll s, minimum take s
};

// Studio repeats the table's -40, 5, 2 and 1, so change both together.
constexpr Preset kPresets[] = {
    {"Studio", {-40.0f, 5.0f, 2.0f, 1.0f}},
    {"Quiet Room / Acoustic", {-50.0f, 8.0f, 3.0f, 2.0f}},
    {"Band Rehearsal", {-30.0f, 10.0f, 3.0f, 5.0f}},
    {"Drums", {-24.0f, 4.0f, 1.0f, 2.0f}},
    {"Vocals / Voice", {-45.0f, 3.0f, 1.5f, 1.0f}},
    {"Long Pauses (Classical)", {-55.0f, 20.0f, 5.0f, 5.0f}},
};
constexpr uint32_t kPresetCount = sizeof kPresets / sizeof kPresets[0];

}  // namespace

extern "C" {

const KRParamInfo* KRParamInfoAt(uint32_t index) {
    return index < uint32_t(KRParamCount) ? &kParams[index] : nullptr;
}

int32_t KRFactoryPresetCount(void) { return int32_t(kPresetCount); }

const char* KRFactoryPresetName(uint32_t index) { return index < kPresetCount ? kPresets[index].name : ""; }

// NaN marks a bad index or field, since 0 is a legal threshold or pre-roll. Callers must test with
// isnan, as NaN compares unequal even to itself.
float KRFactoryPresetValue(uint32_t index, uint32_t field) {
    // The limit 3 is tied to the size of values and must grow with it.
    if (index >= kPresetCount || field > 3) return std::numeric_limits<float>::quiet_NaN();
    return kPresets[index].values[field];
}

}  // extern "C"
