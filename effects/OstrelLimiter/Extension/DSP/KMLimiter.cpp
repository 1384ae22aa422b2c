/*
 * Describes the limiter's parameters as one constant table and finds rows in it by position or by
 * address. A map worked out at compile time turns an address into a row index, so a lookup needs
 * no search. Both lookups return pointers into static data, which callers must not free, and
 * nullptr when there is no such row. A separate function turns the loudness target choice into a
 * LUFS value.
 */
#include "KMLimiter.h"

#include <array>
#include <cmath>

namespace {

// Value names are split at commas, so a name in any of these lists cannot contain one.
constexpr const char* kOffOn = "Off,On";

// Constant rows: data only, so the table is constant-initialised and never built at run time.
constexpr KMParamInfo kRows[] = {
    {KMLimiterParamGain, "gain", "Gain", KMParamUnitDecibels, 0.f, 30.f, 0.f, 0, nullptr, 0, 1},
    {KMLimiterParamCeiling, "ceiling", "Ceiling", KMParamUnitDecibels, -30.f, 0.f, -0.3f, 0,
     nullptr, 0, 1},
    {KMLimiterParamRelease, "release", "Release", KMParamUnitMilliseconds, 10.f, 2500.f, 100.f, 0,
     nullptr, 1, 1},
    {KMLimiterParamAttack, "attack", "Attack", KMParamUnitMilliseconds, 0.1f, 100.f, 10.f, 0,
     nullptr, 1, 1},
    {KMLimiterParamStyle, "style", "Style", KMParamUnitIndexed, 0.f, 7.f, 0.f, 8,
     "Transparent,Punchy,Aggressive,Safe,Dynamic,Balanced,Loud,Glue", 0, 1},
    {KMLimiterParamLookahead, "lookahead", "Lookahead", KMParamUnitMilliseconds, 0.f, 5.f, 2.f, 0,
     nullptr, 0, 1},
    {KMLimiterParamIsp, "isp", "ISP", KMParamUnitBoolean, 0.f, 1.f, 0.f, 0, nullptr, 0, 1},
    {KMLimiterParamOversampling, "oversampling", "Oversampling", KMParamUnitIndexed, 0.f, 3.f, 0.f,
     4, "Off,2x,4x,8x", 0, 1},
    {KMLimiterParamDither, "dither", "Dither", KMParamUnitIndexed, 0.f, 3.f, 0.f, 4,
     "Off,16 bit,20 bit,24 bit", 0, 1},
    {KMLimiterParamNoiseShaping, "noiseShaping", "Noise Shaping", KMParamUnitIndexed, 0.f, 2.f, 0.f,
     3, "Off,Light,Strong", 0, 1},
    {KMLimiterParamTransientLink, "transientLink", "Transient Link", KMParamUnitPercent, 0.f, 100.f,
     100.f, 0, nullptr, 0, 1},
    {KMLimiterParamReleaseLink, "releaseLink", "Release Link", KMParamUnitPercent, 0.f, 100.f,
     100.f, 0, nullptr, 0, 1},
    {KMLimiterParamDcFilter, "dcFilter", "DC Filter", KMParamUnitIndexed, 0.f, 1.f, 0.f, 2, kOffOn,
     0, 1},
    {KMLimiterParamUnityGain, "unityGain", "Unity Gain", KMParamUnitIndexed, 0.f, 1.f, 0.f, 2,
     kOffOn, 0, 0},
    {KMLimiterParamAudition, "audition", "Audition Limiting", KMParamUnitIndexed, 0.f, 1.f, 0.f, 2,
     kOffOn, 0, 0},
    {KMLimiterParamLoudnessTarget, "loudnessTarget", "Loudness Target", KMParamUnitIndexed, 0.f,
     3.f, 0.f, 4, "-14 LUFS (streaming),-23 LUFS (EBU R128),-24 LUFS (ATSC A/85),Custom", 0, 1},
    {KMLimiterParamCustomTarget, "customTarget", "Custom Target", KMParamUnitGeneric, -40.f, 0.f,
     -16.f, 0, nullptr, 0, 1},
    {KMLimiterParamMeterReset, "meterReset", "Reset Meters", KMParamUnitBoolean, 0.f, 1.f, 0.f, 0,
     nullptr, 0, 0},
    {KMLimiterParamMeterScale, "meterScale", "Meter Scale", KMParamUnitIndexed, 0.f, 2.f, 1.f, 3,
     "16 dB,32 dB,48 dB", 0, 1},
};
constexpr int kRowCount = int(sizeof kRows / sizeof kRows[0]);
// Stops the build when a row is added or removed, a reminder that the unit's tests count 19 rows
// and list their addresses.
static_assert(kRowCount == 19);

// Row of each address below the limit, -1 for none.
constexpr auto kAddressRow = [] {
    std::array<int, KMLimiterAddressLimit> rows{};
    // Zero is a valid row index, so unused addresses need a different mark; left at 0 they would
    // all resolve to the gain row.
    for (int& r : rows) r = -1;
    // Evaluated at compile time, so a row whose address reaches the limit fails to build instead
    // of writing past the array. If two rows shared an address, the later one would win.
    for (int i = 0; i < kRowCount; ++i) rows[kRows[i].address] = i;
    return rows;
}();

}  // namespace

extern "C" {

int KMLimiterParamCountGet(void) { return kRowCount; }

const KMParamInfo* KMLimiterParamInfoAt(uint32_t index)
{
    // A negative index converts to a huge unsigned number and so also gives nullptr.
    return index < uint32_t(kRowCount) ? &kRows[index] : nullptr;
}

const KMParamInfo* KMLimiterParamInfoForAddress(uint32_t address)
{
    // The limit test has to come first, since it guards the array access after it.
    if (address >= KMLimiterAddressLimit || kAddressRow[address] < 0) return nullptr;
    return &kRows[kAddressRow[address]];
}

// An index of 0.6 becomes 1.1, truncates to 1 and gives -23; an index of 3 gives the custom value.
float KMLimiterTargetLufs(float index, float custom)
{
    // Rounded by truncating index + 0.5; NaN and huge values fall to "Custom".
    const float t = index + 0.5f;
    // Converting a float outside int's range is undefined, so the range is tested first. NaN fails
    // both comparisons and takes -1, which has no case of its own.
    const int i = (t > -1e6f && t < 1e6f) ? int(t) : -1;
    switch (i) {
    case 0: return -14.f;
    case 1: return -23.f;
    case 2: return -24.f;
    default: return custom;
    }
}

}  // extern "C"
