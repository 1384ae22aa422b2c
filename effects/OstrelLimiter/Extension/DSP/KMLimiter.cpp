#include "KMLimiter.h"

#include <cmath>

namespace {

constexpr uint32_t kGeneric = 0, kIndexed = 1, kBoolean = 2, kPercent = 3, kDecibels = 13,
                   kMilliseconds = 24;
constexpr const char* kOffOn = "Off,On";

// Constant rows: data only, so the table is constant-initialised and never built at run time.
constexpr KMParamInfo kRows[] = {
    {0, "gain", "Gain", kDecibels, 0.f, 30.f, 0.f, 0, nullptr, 0, 1},
    {1, "ceiling", "Ceiling", kDecibels, -30.f, 0.f, -0.3f, 0, nullptr, 0, 1},
    {2, "release", "Release", kMilliseconds, 10.f, 2500.f, 100.f, 0, nullptr, 1, 1},
    {3, "attack", "Attack", kMilliseconds, 0.1f, 100.f, 10.f, 0, nullptr, 1, 1},
    {4, "style", "Style", kIndexed, 0.f, 7.f, 0.f, 8,
     "Transparent,Punchy,Aggressive,Safe,Dynamic,Balanced,Loud,Glue", 0, 1},
    {5, "lookahead", "Lookahead", kMilliseconds, 0.f, 5.f, 2.f, 0, nullptr, 0, 1},
    {6, "isp", "ISP", kBoolean, 0.f, 1.f, 0.f, 0, nullptr, 0, 1},
    {20, "oversampling", "Oversampling", kIndexed, 0.f, 3.f, 0.f, 4, "Off,2x,4x,8x", 0, 1},
    {21, "dither", "Dither", kIndexed, 0.f, 3.f, 0.f, 4, "Off,16 bit,20 bit,24 bit", 0, 1},
    {22, "noiseShaping", "Noise Shaping", kIndexed, 0.f, 2.f, 0.f, 3, "Off,Light,Strong", 0, 1},
    {23, "transientLink", "Transient Link", kPercent, 0.f, 100.f, 100.f, 0, nullptr, 0, 1},
    {24, "releaseLink", "Release Link", kPercent, 0.f, 100.f, 100.f, 0, nullptr, 0, 1},
    {25, "dcFilter", "DC Filter", kIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 1},
    {26, "unityGain", "Unity Gain", kIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 0},
    {27, "audition", "Audition Limiting", kIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 0},
    {28, "loudnessTarget", "Loudness Target", kIndexed, 0.f, 3.f, 0.f, 4,
     "-14 LUFS (streaming),-23 LUFS (EBU R128),-24 LUFS (ATSC A/85),Custom", 0, 1},
    {29, "customTarget", "Custom Target", kGeneric, -40.f, 0.f, -16.f, 0, nullptr, 0, 1},
    {30, "meterReset", "Reset Meters", kBoolean, 0.f, 1.f, 0.f, 0, nullptr, 0, 0},
    {31, "meterScale", "Meter Scale", kIndexed, 0.f, 2.f, 1.f, 3, "16 dB,32 dB,48 dB", 0, 1},
};
constexpr int kRowCount = int(sizeof kRows / sizeof kRows[0]);
static_assert(kRowCount == 19);

// Row of each address 0..31, -1 for none.
constexpr int kAddressRow[32] = {0,  1,  2,  3,  4,  5,  6,  -1, -1, -1, -1,
                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, 7,  8,
                                 9,  10, 11, 12, 13, 14, 15, 16, 17, 18};

}  // namespace

extern "C" {

int KMLimiterParamCountGet(void) { return kRowCount; }

const KMParamInfo* KMLimiterParamInfoAt(uint32_t index)
{
    return index < uint32_t(kRowCount) ? &kRows[index] : nullptr;
}

const KMParamInfo* KMLimiterParamInfoForAddress(uint32_t address)
{
    if (address >= 32 || kAddressRow[address] < 0) return nullptr;
    return &kRows[kAddressRow[address]];
}

float KMLimiterTargetLufs(float index, float custom)
{
    // Rounded by truncating index + 0.5; NaN and huge values fall to "Custom".
    const float t = index + 0.5f;
    const int i = (t > -1e6f && t < 1e6f) ? int(t) : -1;
    switch (i) {
    case 0: return -14.f;
    case 1: return -23.f;
    case 2: return -24.f;
    default: return custom;
    }
}

}  // extern "C"
