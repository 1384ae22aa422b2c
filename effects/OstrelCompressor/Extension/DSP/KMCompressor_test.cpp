/*
 * Pins down the parameter table, the static gain curve and the style adjustments through the
 * public C functions alone. Each test walks a list of cases with expected values written out as
 * literals, so an edit to the table or the curve has to be repeated here deliberately. The
 * streamed values after a check name the case that failed.
 */
#include "KMCompressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The rows whose values a user meets or a stored file relies on.
TEST(KMCompressorTable, RowContents)
{
    // The unit is a plain number, not the named constant, so renumbering a unit fails the test as
    // well.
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
        {KMCompressorParamThreshold, "threshold", "Threshold", 13, -60, 0, 0, 0, 0, 1},
        {KMCompressorParamRatio, "ratio", "Ratio", 25, 1, 100, 2, 0, 1, 1},
        {KMCompressorParamAttack, "attack", "Attack", 24, 0.005f, 250, 10, 0, 1, 1},
        {KMCompressorParamRelease, "release", "Release", 24, 5, 2500, 100, 0, 1, 1},
        {KMCompressorParamMix, "mix", "Mix", 3, 0, 200, 100, 0, 0, 1},
        {KMCompressorParamStyle, "style", "Style", 1, 0, 7, 0, 8, 0, 1},
        {KMCompressorParamDryGain, "dryGain", "Dry Gain", 13, -60, 36, -60, 0, 0, 1},
        {KMCompressorParamDetectorHighPassFreq, "detectorHighPassFreq", "Detector High-Pass Freq",
         8, 20, 20000, 100, 0, 1, 1},
        {KMCompressorParamDetectorLowPassFreq, "detectorLowPassFreq", "Detector Low-Pass Freq", 8,
         20, 20000, 8000, 0, 1, 1},
        {KMCompressorParamListenDetector, "listenDetector", "Listen to Detector", 1, 0, 1, 0, 2, 0,
         0},
        {KMCompressorParamStereoLink, "stereoLink", "Stereo Link", 3, 0, 100, 100, 0, 0, 1},
        {KMCompressorParamDetection, "detection", "Detection", 1, 0, 4, 0, 5, 0, 1},
    };
    for (const Case& c : cases) {
        const KMParamInfo* info = KMCompressorParamInfoForAddress(c.address);
        // Fatal on purpose: the checks below dereference the pointer.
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
    // The position of a label is the parameter's value, so reordering the list would change what a
    // stored number selects.
    EXPECT_STREQ(KMCompressorParamInfoForAddress(KMCompressorParamStyle)->valueStrings,
                 "Clean,Classic,Punch,Vocal,Mastering,Bus,Opto,Pump");
    EXPECT_STREQ(KMCompressorParamInfoForAddress(KMCompressorParamDetection)->valueStrings,
                 "Stereo,Mid,Side,Mid-biased,Side-biased");
    // Must stop the test on a mismatch, since the lines below read rows by index and don't test
    // for null.
    ASSERT_EQ(KMCompressorParamCountGet(), 23);
    EXPECT_EQ(KMCompressorParamInfoAt(16)->address, 20u);  // the detector rows follow row 15
    // "Listen to Detector" is the only row left out of presets.
    for (int row = 0; row < KMCompressorParamCountGet(); ++row) {
        const KMParamInfo* info = KMCompressorParamInfoAt(uint32_t(row));
        // Comparing two truth values checks both directions: the listening row must be out of
        // presets, and no other row may be.
        EXPECT_EQ(info->inPresets == 0, info->address == KMCompressorParamListenDetector)
            << info->identifier;
    }
}

TEST(KMCompressorCurve, GainDb)
{
    struct Case {
        float input, threshold, ratio, knee, range, expected;
    };
    // Above the knee the expected gain is over * (1/ratio - 1): 10 dB over at 4:1 gives 10 * (0.25
    // - 1) = -7.5. Inside the knee it is (over + knee/2)^2 / (2 * knee) * (1/ratio - 1): at the
    // threshold with knee 6 and ratio 2 that is 9/12 * -0.5 = -0.375. The pair at 99 and 100 shows
    // the jump to the infinite ratio, from about -9.9 to exactly -10. A NaN input must come out as
    // 0 and not spread.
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

    // An input of 0 dBFS is 20 dB over the threshold, and 20 * (1 - 1/4) = 15. The next check
    // repeats it with a range of 10, which caps the makeup too.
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
    // Covers both sides of each limit: style 3 adds 12 to the knee but stops at 72, style 5 leaves
    // a knee of 9 above its floor of 6, and style 7 raises a ratio of 2 to 4 but keeps 8. Styles 8
    // and -1 lie outside the table and must pass both values through.
    const Case cases[] = {
        {0, 2, 6, 2, 6},  {2, 2, 1, 2, 1},   {3, 2, 66, 2, 72}, {3, 2, 6, 2, 18},
        {4, 2, 3, 2, 6},  {5, 2, 9, 2, 9},   {6, 2, 6, 2, 12},  {7, 2, 6, 4, 6},
        {7, 8, 6, 8, 6},  {8, 2, 0, 2, 0},   {-1, 3, 1, 3, 1},
    };
    for (const Case& c : cases) {
        // No case expects -1, so an output the function failed to write shows up as a mismatch.
        float ratio = -1, knee = -1;
        KMCompressorStyleCurve(c.style, c.ratio, c.knee, &ratio, &knee);
        EXPECT_FLOAT_EQ(ratio, c.outRatio) << c.style;
        EXPECT_FLOAT_EQ(knee, c.outKnee) << c.style;
    }
    float knee = 0;
    KMCompressorStyleCurve(3, 2, 6, nullptr, &knee);  // null out-pointers are skipped
    EXPECT_FLOAT_EQ(knee, 18.f);
    // Passes by returning without a crash; there is no result to compare.
    KMCompressorStyleCurve(7, 2, 6, nullptr, nullptr);
}

}  // namespace
