#include "KMCompressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace {

TEST(KMCompressorTable, RowsAndAddressMap)
{
    ASSERT_EQ(KMCompressorParamCountGet(), 23);
    EXPECT_EQ(KMCompressorParamInfoAt(23), nullptr);

    // Every row is found again through its address, and identifiers are unique.
    std::set<std::string> identifiers;
    for (uint32_t row = 0; row < 23; ++row) {
        const KMParamInfo* info = KMCompressorParamInfoAt(row);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(KMCompressorParamInfoForAddress(info->address), info) << row;
        EXPECT_TRUE(identifiers.insert(info->identifier).second) << info->identifier;
        EXPECT_LE(info->minValue, info->defaultValue) << info->identifier;
        EXPECT_LE(info->defaultValue, info->maxValue) << info->identifier;
        EXPECT_EQ(info->valueCount == 0, info->valueStrings == nullptr) << info->identifier;
    }
    for (uint32_t address : {16u, 17u, 18u, 19u, 27u, 1000u})
        EXPECT_EQ(KMCompressorParamInfoForAddress(address), nullptr) << address;
    EXPECT_STREQ(KMCompressorParamInfoForAddress(20)->identifier, "detectorHighPass");
    EXPECT_EQ(KMCompressorParamInfoAt(16)->address, 20u);
}

TEST(KMCompressorTable, RowContents)
{
    struct Case {
        uint32_t address;
        const char* identifier;
        const char* name;
        uint32_t unit;
        float min, max, def;
        int32_t count;
        uint32_t log, inPresets;
    };
    const Case cases[] = {
        {0, "threshold", "Threshold", 13, -60, 0, 0, 0, 0, 1},
        {1, "ratio", "Ratio", 25, 1, 100, 2, 0, 1, 1},
        {2, "attack", "Attack", 24, 0.005f, 250, 10, 0, 1, 1},
        {3, "release", "Release", 24, 5, 2500, 100, 0, 1, 1},
        {6, "mix", "Mix", 3, 0, 200, 100, 0, 0, 1},
        {12, "style", "Style", 1, 0, 7, 0, 8, 0, 1},
        {15, "dryGain", "Dry Gain", 13, -60, 36, -60, 0, 0, 1},
        {21, "detectorHighPassFreq", "Detector High-Pass Freq", 8, 20, 20000, 100, 0, 1, 1},
        {23, "detectorLowPassFreq", "Detector Low-Pass Freq", 8, 20, 20000, 8000, 0, 1, 1},
        {24, "listenDetector", "Listen to Detector", 1, 0, 1, 0, 2, 0, 0},
        {25, "stereoLink", "Stereo Link", 3, 0, 100, 100, 0, 0, 1},
        {26, "detection", "Detection", 1, 0, 4, 0, 5, 0, 1},
    };
    for (const Case& c : cases) {
        const KMParamInfo* info = KMCompressorParamInfoForAddress(c.address);
        ASSERT_NE(info, nullptr) << c.address;
        EXPECT_STREQ(info->identifier, c.identifier);
        EXPECT_STREQ(info->name, c.name);
        EXPECT_EQ(info->unit, c.unit) << c.identifier;
        EXPECT_FLOAT_EQ(info->minValue, c.min) << c.identifier;
        EXPECT_FLOAT_EQ(info->maxValue, c.max) << c.identifier;
        EXPECT_FLOAT_EQ(info->defaultValue, c.def) << c.identifier;
        EXPECT_EQ(info->valueCount, c.count) << c.identifier;
        EXPECT_EQ(info->logarithmic, c.log) << c.identifier;
        EXPECT_EQ(info->inPresets, c.inPresets) << c.identifier;
    }
    EXPECT_STREQ(KMCompressorParamInfoForAddress(12)->valueStrings,
                 "Clean,Classic,Punch,Vocal,Mastering,Bus,Opto,Pump");
    EXPECT_STREQ(KMCompressorParamInfoForAddress(26)->valueStrings,
                 "Stereo,Mid,Side,Mid-biased,Side-biased");
    // "Listen to Detector" is the only row left out of presets.
    for (uint32_t row = 0; row < 23; ++row) {
        const KMParamInfo* info = KMCompressorParamInfoAt(row);
        EXPECT_EQ(info->inPresets == 0, info->address == 24) << info->identifier;
    }
}

TEST(KMCompressorCurve, GainDb)
{
    struct Case {
        float input, threshold, ratio, knee, range, expected;
    };
    const Case cases[] = {
        {-10, -20, 4, 0, 60, -7.5f},     // hard knee, 10 dB over at 4:1
        {-10, -20, 4, 0, 5, -5.f},       // limited by the range
        {-10, -20, 100, 0, 60, -10.f},   // ratio 100 is infinite
        {-10, -20, 99, 0, 60, 10.f * (1.f / 99.f - 1.f)},
        {-20, -20, 2, 6, 60, -0.375f},   // at the threshold, inside a 6 dB knee
        {-26, -20, 4, 12, 60, 0.f},      // knee 12: reduction starts at -26 dB
        {-14, -20, 4, 12, 60, -4.5f},    // and meets the straight line at -14 dB
        {-3, 0, 2, 6, 60, 0.f},          // defaults: nothing below -3 dBFS
        {-30, -20, 4, 0, 60, 0.f},       // below the threshold
        {-10, -20, 4, 0, 0, 0.f},        // range 0 disables reduction
        {-10, -20, 4, 0, -5, 0.f},       // a negative range counts as 0
        {-10, -20, 0.5f, -3, 60, 0.f},   // ratio below 1 counts as 1, negative knee as 0
        {NAN, -20, 4, 0, 60, 0.f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(KMCompressorGainDb(c.input, c.threshold, c.ratio, c.knee, c.range), c.expected,
                    1e-5f)
            << c.input << " " << c.threshold << " " << c.ratio << " " << c.knee << " " << c.range;

    EXPECT_FLOAT_EQ(KMCompressorAutoGainDb(-20, 4, 0, 60), 15.f);
    EXPECT_FLOAT_EQ(KMCompressorAutoGainDb(-20, 4, 0, 10), 10.f);
    EXPECT_FLOAT_EQ(KMCompressorRatioInfinity(), 100.f);
    EXPECT_FLOAT_EQ(KMCompressorDryOffDb(), -60.f);
}

TEST(KMCompressorCurve, StyleCurve)
{
    struct Case {
        int style;
        float ratio, knee, outRatio, outKnee;
    };
    const Case cases[] = {
        {0, 2, 6, 2, 6},  {2, 2, 1, 2, 1},   {3, 2, 66, 2, 72}, {3, 2, 6, 2, 18},
        {4, 2, 3, 2, 6},  {5, 2, 9, 2, 9},   {6, 2, 6, 2, 12},  {7, 2, 6, 4, 6},
        {7, 8, 6, 8, 6},  {8, 2, 0, 2, 0},   {-1, 3, 1, 3, 1},
    };
    for (const Case& c : cases) {
        float ratio = -1, knee = -1;
        KMCompressorStyleCurve(c.style, c.ratio, c.knee, &ratio, &knee);
        EXPECT_FLOAT_EQ(ratio, c.outRatio) << c.style;
        EXPECT_FLOAT_EQ(knee, c.outKnee) << c.style;
    }
    float knee = 0;
    KMCompressorStyleCurve(3, 2, 6, nullptr, &knee);  // null out-pointers are skipped
    EXPECT_FLOAT_EQ(knee, 18.f);
    KMCompressorStyleCurve(7, 2, 6, nullptr, nullptr);
}

}  // namespace
