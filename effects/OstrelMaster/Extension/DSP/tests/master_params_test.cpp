// The combined parameter table: own rows, embedded rows under their prefixes, and the helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "KMCompressor.h"
#include "KMLimiter.h"
#include "KMMaster.h"
#include "KMQ.h"

namespace {

// One expected row. With a null identifier the other expectations are ignored and the lookup
// itself must return null.
struct RowCase {
    uint32_t address;
    const char* identifier;  // null: the address has no row
    const char* name;
    uint32_t group;
};

TEST(MasterParams, RowsByAddress) {
    const RowCase cases[] = {
        {0, "input", "Input", KMMasterGroupChain},
        {6, "limiterOn", "Limiter", KMMasterGroupLimiter},
        {14, "analyserView", "Analyser View", KMMasterGroupOutput},
        {15, nullptr, nullptr, 0},
        {99, nullptr, nullptr, 0},
        {112, "band1Attack", "Band 1 Attack", KMMasterGroupMultiband},
        {117, "band1Width", "Band 1 Width", KMMasterGroupImager},
        {122, "band2Attack", "Band 2 Attack", KMMasterGroupMultiband},
        {130, "band3Threshold", "Band 3 Threshold", KMMasterGroupMultiband},
        {149, "band4SideGain", "Band 4 Side Gain", KMMasterGroupMultiband},
        {150, nullptr, nullptr, 0},
        {165, "monoBassFrequency", "Mono Bass Frequency", KMMasterGroupImager},
        {200, nullptr, nullptr, 0},
        {1010, "eqOutputGain", "EQ Output Gain", KMMasterGroupEQ},
        {1005, nullptr, nullptr, 0},
        {2011, "glueLookahead", "Glue Lookahead", KMMasterGroupGlue},
        {2025, "glueStereoLink", "Glue Stereo Link", KMMasterGroupGlue},
        {2026, "glueDetection", "Glue Detection", KMMasterGroupGlue},
        {3005, "limiterLookahead", "Limiter Lookahead", KMMasterGroupLimiter},
        {3020, "limiterOversampling", "Limiter Oversampling", KMMasterGroupLimiter},
        {3021, nullptr, nullptr, 0},
        {3022, nullptr, nullptr, 0},
        {3027, nullptr, nullptr, 0},
        {3028, nullptr, nullptr, 0},
        {3029, nullptr, nullptr, 0},
        {3030, nullptr, nullptr, 0},
        {3031, nullptr, nullptr, 0},
        {3032, nullptr, nullptr, 0},
        {0xFFFFFFFFu, nullptr, nullptr, 0},
    };
    // An address without a row ends its case at the null check. For the rest, the ASSERT stops the
    // test before a null row could be read, and the row must also report the address it was looked
    // up by.
    for (const RowCase& c : cases) {
        const KMMasterParamInfo* r = KMMasterParamInfoForAddress(c.address);
        if (!c.identifier) {
            EXPECT_EQ(r, nullptr) << c.address;
            continue;
        }
        ASSERT_NE(r, nullptr) << c.address;
        EXPECT_STREQ(r->identifier, c.identifier) << c.address;
        EXPECT_STREQ(r->name, c.name) << c.address;
        EXPECT_EQ(r->group, c.group) << c.address;
        EXPECT_EQ(r->address, c.address);
    }
    // The ranges are spot-checked on one band row, band 1 attack. Its scale is logarithmic, so the
    // minimum has to stay above zero, here 0.1 ms.
    const KMMasterParamInfo* attack = KMMasterParamInfoForAddress(112);
    EXPECT_FLOAT_EQ(attack->minValue, 0.1f);
    EXPECT_FLOAT_EQ(attack->maxValue, 200.f);
    EXPECT_EQ(attack->unit, uint32_t(KMParamUnitMilliseconds));
    EXPECT_EQ(attack->logarithmic, 1u);
}

TEST(MasterParams, TableOrderAndCount) {
    // The chain's own rows come first and add up to 65, so index 64 is the last of them, address
    // 165, and index 65 starts the embedded EQ rows at offset 1000.
    const int own = 15 + 4 + 40 + 6;
    // Seven limiter rows are left out of the combined table, so its count is smaller than the
    // plain sum of the four tables. Hiding or showing another limiter row changes this number.
    const int limiterShown = KMLimiterParamCountGet() - 7;
    const int count = KMMasterParamCountGet();
    EXPECT_EQ(count, own + int(KMQParamCountGet()) + KMCompressorParamCountGet() + limiterShown);
    EXPECT_EQ(KMMasterParamInfoAt(-1), nullptr);
    EXPECT_EQ(KMMasterParamInfoAt(0)->address, 0u);
    EXPECT_EQ(KMMasterParamInfoAt(own - 1)->address, 165u);
    EXPECT_EQ(KMMasterParamInfoAt(own)->address, 1000 + KMQParamInfoAt(0)->address);
    // Each index below the count must give a row, and its group must lie below KMMasterGroupCount
    // so that it can serve as an index over the groups.
    for (int i = 0; i < count; ++i)
        EXPECT_LT(KMMasterParamInfoAt(i)->group, uint32_t(KMMasterGroupCount)) << i;
}

TEST(MasterParams, EmbeddedRowsCopyTheirSources) {
    // An embedded table: the offset added to its addresses, its lookup by index and its row count.
    // The master row for a source row is found at offset + source address, not by position, so
    // hidden rows don't shift the comparison.
    struct Source {
        uint32_t offset;
        const KMParamInfo* (*at)(uint32_t);
        int count;
    };
    const Source sources[] = {
        {KMMasterEQOffset, KMQParamInfoAt, int(KMQParamCountGet())},
        {KMMasterGlueOffset, KMCompressorParamInfoAt, KMCompressorParamCountGet()},
        {KMMasterLimiterOffset, KMLimiterParamInfoAt, KMLimiterParamCountGet()},
    };
    for (const Source& s : sources)
        for (int i = 0; i < s.count; ++i) {
            const KMParamInfo* src = s.at(uint32_t(i));
            const KMMasterParamInfo* r = KMMasterParamInfoForAddress(s.offset + src->address);
            if (!r) continue;  // the hidden limiter rows, checked above
            EXPECT_EQ(r->unit, src->unit);
            // Ranges and defaults are compared exactly, with no tolerance, because the embedded
            // rows are meant to be copies and not recomputed values.
            EXPECT_EQ(r->minValue, src->minValue);
            EXPECT_EQ(r->maxValue, src->maxValue);
            EXPECT_EQ(r->defaultValue, src->defaultValue);
            EXPECT_EQ(r->valueCount, src->valueCount);
            // This compares pointers, not text: both rows must refer to the same strings, so equal
            // strings stored elsewhere would fail.
            EXPECT_EQ(r->valueStrings, src->valueStrings);
            EXPECT_EQ(r->inPresets, src->inPresets);
        }
}

TEST(MasterParams, PresetMembership) {
    // Addresses 115, 125, 135 and 145 are the same row in each of the four bands, ten apart, and
    // stay out of presets, while their neighbour 116 is in. Every address listed needs a row,
    // since the loop reads the result without a null check.
    const struct {
        uint32_t address;
        uint32_t inPresets;
    } cases[] = {{11, 0}, {12, 0}, {14, 1}, {115, 0}, {125, 0}, {135, 0}, {145, 0}, {116, 1},
                 {2024, 0}, {3026, 0}, {0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(KMMasterParamInfoForAddress(c.address)->inPresets, c.inPresets) << c.address;
}

TEST(MasterParams, TargetsAndModuleNames) {
    // The index arrives as a float and goes to the nearest entry: 3.4 gives entry 3 with -24 and
    // -2, and 5.6 gives entry 6. Entry 6 and anything out of range, NaN included, return the
    // custom loudness passed in, here -11, and a NaN ceiling meaning that none is set.
    const struct {
        float index, lufs, ceiling;
    } cases[] = {{0, -14, -1}, {1, -16, -1}, {2, -23, -1}, {3.4f, -24, -2}, {4, -8, -0.3f},
                 {5, -9, -0.3f}, {5.6f, -11, NAN}, {6, -11, NAN}, {-5, -11, NAN},
                 {1e30f, -11, NAN}, {NAN, -11, NAN}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(KMMasterTargetLufs(c.index, -11), c.lufs) << c.index;
        // NaN compares unequal to everything, itself included, so the cases without a ceiling need
        // isnan in place of the float comparison.
        if (std::isnan(c.ceiling))
            EXPECT_TRUE(std::isnan(KMMasterTargetCeiling(c.index))) << c.index;
        else
            EXPECT_FLOAT_EQ(KMMasterTargetCeiling(c.index), c.ceiling) << c.index;
    }
    const char* names[] = {"Chain", "EQ", "Glue", "Multiband", "Imager", "Limiter", "Output"};
    // The names follow the order of the module indices. The first index past the end gives an
    // empty string and not null, so a caller can print the result directly.
    for (uint32_t i = 0; i < 7; ++i) EXPECT_STREQ(KMMasterModuleName(i), names[i]);
    EXPECT_STREQ(KMMasterModuleName(7), "");
}

}  // namespace
