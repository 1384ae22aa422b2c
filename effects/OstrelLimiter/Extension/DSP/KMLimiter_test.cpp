#include "KMLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace {

TEST(KMLimiterTable, RowsAndAddressMap)
{
    ASSERT_EQ(KMLimiterParamCountGet(), 19);
    EXPECT_EQ(KMLimiterParamInfoAt(19), nullptr);
    ASSERT_NE(KMLimiterParamInfoAt(18), nullptr);
    EXPECT_STREQ(KMLimiterParamInfoAt(18)->identifier, "meterScale");

    std::set<std::string> identifiers;
    for (uint32_t row = 0; row < 19; ++row) {
        const KMParamInfo* info = KMLimiterParamInfoAt(row);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(KMLimiterParamInfoForAddress(info->address), info) << row;
        EXPECT_TRUE(identifiers.insert(info->identifier).second) << info->identifier;
        EXPECT_LE(info->minValue, info->defaultValue) << info->identifier;
        EXPECT_LE(info->defaultValue, info->maxValue) << info->identifier;
        EXPECT_EQ(info->valueCount == 0, info->valueStrings == nullptr) << info->identifier;
        // Only release and attack move on a logarithmic scale.
        EXPECT_EQ(info->logarithmic != 0, info->address == 2 || info->address == 3)
            << info->identifier;
    }
    for (uint32_t address = 7; address <= 19; ++address)
        EXPECT_EQ(KMLimiterParamInfoForAddress(address), nullptr) << address;
    EXPECT_EQ(KMLimiterParamInfoForAddress(32), nullptr);
    EXPECT_STREQ(KMLimiterParamInfoForAddress(20)->identifier, "oversampling");
}

TEST(KMLimiterTable, RowContents)
{
    struct Case {
        uint32_t address;
        const char* identifier;
        const char* name;
        uint32_t unit;
        float min, max, def;
        int32_t count;
        uint32_t inPresets;
    };
    const Case cases[] = {
        {0, "gain", "Gain", 13, 0, 30, 0, 0, 1},
        {1, "ceiling", "Ceiling", 13, -30, 0, -0.3f, 0, 1},
        {2, "release", "Release", 24, 10, 2500, 100, 0, 1},
        {3, "attack", "Attack", 24, 0.1f, 100, 10, 0, 1},
        {4, "style", "Style", 1, 0, 7, 0, 8, 1},
        {5, "lookahead", "Lookahead", 24, 0, 5, 2, 0, 1},
        {6, "isp", "ISP", 2, 0, 1, 0, 0, 1},
        {20, "oversampling", "Oversampling", 1, 0, 3, 0, 4, 1},
        {21, "dither", "Dither", 1, 0, 3, 0, 4, 1},
        {22, "noiseShaping", "Noise Shaping", 1, 0, 2, 0, 3, 1},
        {23, "transientLink", "Transient Link", 3, 0, 100, 100, 0, 1},
        {24, "releaseLink", "Release Link", 3, 0, 100, 100, 0, 1},
        {25, "dcFilter", "DC Filter", 1, 0, 1, 0, 2, 1},
        {26, "unityGain", "Unity Gain", 1, 0, 1, 0, 2, 0},
        {27, "audition", "Audition Limiting", 1, 0, 1, 0, 2, 0},
        {28, "loudnessTarget", "Loudness Target", 1, 0, 3, 0, 4, 1},
        {29, "customTarget", "Custom Target", 0, -40, 0, -16, 0, 1},
        {30, "meterReset", "Reset Meters", 2, 0, 1, 0, 0, 0},
        {31, "meterScale", "Meter Scale", 1, 0, 2, 1, 3, 1},
    };
    for (const Case& c : cases) {
        const KMParamInfo* info = KMLimiterParamInfoForAddress(c.address);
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
    EXPECT_STREQ(KMLimiterParamInfoForAddress(4)->valueStrings,
                 "Transparent,Punchy,Aggressive,Safe,Dynamic,Balanced,Loud,Glue");
    EXPECT_STREQ(KMLimiterParamInfoForAddress(28)->valueStrings,
                 "-14 LUFS (streaming),-23 LUFS (EBU R128),-24 LUFS (ATSC A/85),Custom");
    EXPECT_STREQ(KMLimiterParamInfoForAddress(20)->valueStrings, "Off,2x,4x,8x");
}

TEST(KMLimiterTable, TargetLufs)
{
    struct Case {
        float index, custom, expected;
    };
    const Case cases[] = {
        {0, -10, -14},    {1, -10, -23},    {2, -10, -24},   {3, -10, -10}, {2.4f, -10, -24},
        {2.6f, -10, -10}, {-0.4f, -10, -14}, {-2, -7, -7},   {9, -5, -5},   {NAN, -8, -8},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(KMLimiterTargetLufs(c.index, c.custom), c.expected) << c.index;
}

}  // namespace
