/*
 * Checks the limiter's parameter table and its loudness-target helper through the flat C
 * interface, with no kernel involved. One test looks rows up by address and compares them field by
 * field with literal values, then walks the table by index for a property that concerns every row.
 * The other feeds choice values to the helper, including fractional, out-of-range and NaN ones.
 * The tests share no state and can run in either order.
 */
#include "KMLimiter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The rows whose values a user meets or a stored file relies on: the level controls, the choices
// (a stored index means its text) and the rows left out of presets.
TEST(KMLimiterTable, RowContents)
{
    struct Case {
        uint32_t address;
        const char* identifier;
        const char* name;
        uint32_t unit;
        float min, max, def;
        // Number of choices, 0 for a row without a list. Zero alone does not mean continuous: isp
        // and meterReset have it too, which is why Kernel::rampParameter also looks at the unit.
        int32_t count;
        uint32_t inPresets;
    };
    const Case cases[] = {
        {KMLimiterParamGain, "gain", "Gain", 13, 0, 30, 0, 0, 1},
        {KMLimiterParamCeiling, "ceiling", "Ceiling", 13, -30, 0, -0.3f, 0, 1},
        {KMLimiterParamStyle, "style", "Style", 1, 0, 7, 0, 8, 1},
        {KMLimiterParamIsp, "isp", "ISP", 2, 0, 1, 0, 0, 1},
        {KMLimiterParamOversampling, "oversampling", "Oversampling", 1, 0, 3, 0, 4, 1},
        {KMLimiterParamDither, "dither", "Dither", 1, 0, 3, 0, 4, 1},
        {KMLimiterParamNoiseShaping, "noiseShaping", "Noise Shaping", 1, 0, 2, 0, 3, 1},
        {KMLimiterParamDcFilter, "dcFilter", "DC Filter", 1, 0, 1, 0, 2, 1},
        {KMLimiterParamUnityGain, "unityGain", "Unity Gain", 1, 0, 1, 0, 2, 0},
        {KMLimiterParamAudition, "audition", "Audition Limiting", 1, 0, 1, 0, 2, 0},
        {KMLimiterParamLoudnessTarget, "loudnessTarget", "Loudness Target", 1, 0, 3, 0, 4, 1},
        {KMLimiterParamCustomTarget, "customTarget", "Custom Target", 0, -40, 0, -16, 0, 1},
        {KMLimiterParamMeterReset, "meterReset", "Reset Meters", 2, 0, 1, 0, 0, 0},
        {KMLimiterParamMeterScale, "meterScale", "Meter Scale", 1, 0, 2, 1, 3, 1},
    };
    for (const Case& c : cases) {
        const KMParamInfo* info = KMLimiterParamInfoForAddress(c.address);
        // Stops the test here on a null row, since the lines below dereference it.
        ASSERT_NE(info, nullptr) << c.address;
        EXPECT_STREQ(info->identifier, c.identifier);
        EXPECT_STREQ(info->name, c.name);
        EXPECT_EQ(info->unit, c.unit) << c.identifier;
        EXPECT_FLOAT_EQ(info->minValue, c.min) << c.identifier;
        EXPECT_FLOAT_EQ(info->maxValue, c.max) << c.identifier;
        EXPECT_FLOAT_EQ(info->defaultValue, c.def) << c.identifier;
        EXPECT_EQ(info->valueCount, c.count) << c.identifier;
        EXPECT_EQ(info->inPresets, c.inPresets) << c.identifier;
    }
    // The order matters as much as the words: the kernel uses the index to pick from kStyles,
    // where 3 is Safe and 6 is Loud.
    EXPECT_STREQ(KMLimiterParamInfoForAddress(KMLimiterParamStyle)->valueStrings,
                 "Transparent,Punchy,Aggressive,Safe,Dynamic,Balanced,Loud,Glue");
    EXPECT_STREQ(KMLimiterParamInfoForAddress(KMLimiterParamLoudnessTarget)->valueStrings,
                 "-14 LUFS (streaming),-23 LUFS (EBU R128),-24 LUFS (ATSC A/85),Custom");
    // Same order as the kernel's factorFor, which turns 0, 1, 2, 3 into factors 1, 2, 4, 8.
    EXPECT_STREQ(KMLimiterParamInfoForAddress(KMLimiterParamOversampling)->valueStrings,
                 "Off,2x,4x,8x");
    // Must hold before the index lookups below, which use their rows without a null check.
    ASSERT_EQ(KMLimiterParamCountGet(), 19);
    EXPECT_STREQ(KMLimiterParamInfoAt(18)->identifier, "meterScale");  // the last row
    for (int row = 0; row < KMLimiterParamCountGet(); ++row) {
        const KMParamInfo* info = KMLimiterParamInfoAt(uint32_t(row));
        // Only release and attack move on a logarithmic scale.
        EXPECT_EQ(info->logarithmic != 0, info->address == KMLimiterParamRelease ||
                                              info->address == KMLimiterParamAttack)
            << info->identifier;
    }
}

TEST(KMLimiterTable, TargetLufs)
{
    struct Case {
        float index, custom, expected;
    };
    // A custom value unlike the fixed targets shows which branch answered: 2.4 rounds to 2 and
    // gives -24, 2.6 rounds to 3 and gives the custom -10, while -0.4 still rounds to 0 and gives
    // -14.
    const Case cases[] = {
        {0, -10, -14},    {1, -10, -23},    {2, -10, -24},   {3, -10, -10}, {2.4f, -10, -24},
        {2.6f, -10, -10}, {-0.4f, -10, -14}, {-2, -7, -7},   {9, -5, -5},   {NAN, -8, -8},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(KMLimiterTargetLufs(c.index, c.custom), c.expected) << c.index;
}

}  // namespace
