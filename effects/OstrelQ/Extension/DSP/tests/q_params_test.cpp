// Parameter table, address scheme and the note helpers of the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "KMQ.h"

namespace {

// Turns a null pointer into visible text, since building a std::string from null is undefined
// behaviour. The comparisons below then work on content, not pointers, and a missing string shows
// up as an ordinary mismatch.
std::string str(const char* s) { return s ? s : "(null)"; }

// Members are filled by position from the braces in the test, so reordering them means reordering
// every row there too.
struct Row {
    uint32_t index, address;
    const char *identifier, *name;
    uint32_t unit;
    float min, max, def;
    int32_t count;
    uint32_t logarithmic, inPresets;
};

// Index and address follow different patterns. The band rows here fit address 100 + 8 * band +
// offset, with band counted from 0: band 5 starts at 100 + 32 = 132. By index, a band's first five
// fields sit together (band 5 starts at 1 + 5 * 4 = 21), while Placement and Slope come in later
// runs from 41 and 49. New fields therefore must not shift existing rows.
TEST(QParamTable, RowsAsPublished) {
    const Row rows[] = {
        {0, 10, "outputGain", "Output Gain", 13, -24, 24, 0, 0, 0, 1},
        {1, 100, "band1Enabled", "Band 1 Enabled", 2, 0, 1, 1, 0, 0, 1},
        {2, 101, "band1Type", "Band 1 Type", 1, 0, 10, 0, 11, 0, 1},
        {3, 102, "band1Freq", "Band 1 Freq", 8, 10, 30000, 60, 0, 1, 1},
        {4, 103, "band1Gain", "Band 1 Gain", 13, -30, 30, 0, 0, 0, 1},
        {5, 104, "band1Q", "Band 1 Q", 0, 0.025f, 40, 1, 0, 1, 1},
        {6, 108, "band2Enabled", "Band 2 Enabled", 2, 0, 1, 0, 0, 0, 1},
        {21, 132, "band5Enabled", "Band 5 Enabled", 2, 0, 1, 1, 0, 0, 1},
        {23, 134, "band5Freq", "Band 5 Freq", 8, 10, 30000, 2500, 0, 1, 1},
        {38, 158, "band8Freq", "Band 8 Freq", 8, 10, 30000, 16000, 0, 1, 1},
        {40, 160, "band8Q", "Band 8 Q", 0, 0.025f, 40, 1, 0, 1, 1},
        {41, 105, "band1Placement", "Band 1 Placement", 1, 0, 4, 0, 5, 0, 1},
        {48, 161, "band8Placement", "Band 8 Placement", 1, 0, 4, 0, 5, 0, 1},
        {49, 106, "band1Slope", "Band 1 Slope", 1, 0, 6, 0, 7, 0, 1},
        {56, 162, "band8Slope", "Band 8 Slope", 1, 0, 6, 0, 7, 0, 1},
        {57, 11, "phaseInvert", "Phase Invert", 1, 0, 1, 0, 2, 0, 1},
        {58, 12, "outputPan", "Output Pan", 0, -100, 100, 0, 0, 0, 1},
        {59, 13, "panMode", "Pan Mode", 1, 0, 1, 0, 2, 0, 1},
        {60, 14, "gainScale", "Gain Scale", 3, -200, 200, 100, 0, 0, 1},
        {61, 15, "autoGain", "Auto Gain", 1, 0, 1, 0, 2, 0, 1},
        {62, 16, "soloBand", "Solo Band", 1, 0, 8, 0, 9, 0, 0},
        {63, 17, "qFollowsGain", "Q Follows Gain", 1, 0, 1, 0, 2, 0, 1},
    };
    for (const Row& r : rows) {
        const KMParamInfo* p = KMQParamInfoAt(r.index);
        // Stops the test here, because the checks below dereference p.
        ASSERT_NE(p, nullptr) << r.index;
        EXPECT_EQ(p->address, r.address) << r.index;
        EXPECT_EQ(str(p->identifier), r.identifier);
        EXPECT_EQ(str(p->name), r.name);
        EXPECT_EQ(p->unit, r.unit) << r.name;
        // Limits are compared exactly, which is why the table writes 0.025f: the same value as a
        // double would not convert without narrowing.
        EXPECT_EQ(p->minValue, r.min) << r.name;
        EXPECT_EQ(p->maxValue, r.max) << r.name;
        EXPECT_EQ(p->defaultValue, r.def) << r.name;
        EXPECT_EQ(p->valueCount, r.count) << r.name;
        EXPECT_EQ(p->logarithmic, r.logarithmic) << r.name;
        EXPECT_EQ(p->inPresets, r.inPresets) << r.name;
        // Compares pointers: both lookups must yield the same entry, not equal copies.
        EXPECT_EQ(KMQParamInfoForAddress(r.address), p) << r.name;
    }
    // The number of names must agree with valueCount and the range: 0 to 8 gives nine entries,
    // "Off" included.
    EXPECT_EQ(str(KMQParamInfoAt(62)->valueStrings),
              "Off,Band 1,Band 2,Band 3,Band 4,Band 5,Band 6,Band 7,Band 8");
    EXPECT_EQ(str(KMQParamInfoAt(59)->valueStrings), "L / R,M / S");
    EXPECT_EQ(str(KMQParamInfoAt(41)->valueStrings), "Stereo,Left,Right,Mid,Side");
    EXPECT_EQ(str(KMQParamInfoAt(49)->valueStrings),
              "By type,6 dB/oct,12 dB/oct,18 dB/oct,24 dB/oct,36 dB/oct,48 dB/oct");
}

TEST(QParamTable, BandsPresetsAndTypes) {
    int outsidePresets = 0, enabledBands = 0;
    for (uint32_t i = 0; i < KMQParamCountGet(); ++i) {
        const KMParamInfo* p = KMQParamInfoAt(i);
        ASSERT_NE(p, nullptr);
        if (!p->inPresets) ++outsidePresets;
        // The band is found by matching addresses, so this check does not depend on where rows sit
        // in the table.
        for (int32_t b = 0; b < KMQBandCount; ++b) {
            if (p->address == KMQBandAddress(b, KMQBandEnabled) && p->defaultValue == 1)
                ++enabledBands;
            // Every type row offers all eleven types.
            if (p->address == KMQBandAddress(b, KMQBandType)) {
                EXPECT_EQ(str(p->valueStrings),
                          "Bell,Low Shelf,High Shelf,Low Cut 12,Low Cut 24,High Cut 12,High Cut 24,"
                          "Notch,Band Pass,Tilt Shelf,All Pass");
            }
        }
    }
    // The rows add up as 1 for output gain, 8 * 5 band fields, 8 placements, 8 slopes and 7
    // globals. Adding a parameter means updating this number.
    EXPECT_EQ(KMQParamCountGet(), 64u);
    EXPECT_EQ(outsidePresets, 1);  // "Solo Band" only
    EXPECT_EQ(enabledBands, 2);    // bands 1 and 5
}

// The suffix is the distance to the nearest note in rounded cents: 1200 * log2(445 / 440) is about
// 19.6, hence "+20". It is dropped when it rounds to zero. Zero, negative and non-finite
// frequencies give "--".
TEST(QNotes, NoteNames) {
    struct Case { double hz; const char* text; };
    const Case cases[] = {
        {440.0, "A4"}, {445.0, "A4 +20"}, {1000.0, "B5 +21"}, {8.1758, "C-1"},
        {261.6256, "C4"}, {27.5, "A0"}, {435.0, "A4 -20"}, {0.0, "--"}, {-3.0, "--"},
        {std::nan(""), "--"}, {INFINITY, "--"},
    };
    for (const Case& c : cases) {
        char buffer[24];
        // Filling with 'x' keeps a leftover zero byte from passing as the terminator.
        std::memset(buffer, 'x', sizeof buffer);
        const int32_t n = KMQNoteName(buffer, sizeof buffer, c.hz);
        EXPECT_STREQ(buffer, c.text) << c.hz;
        EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.text))) << c.hz;
    }
}

TEST(QNotes, NoteNameIsCutToTheBuffer) {
    // Room for two characters and the terminator, so "A4 +20" is cut to "A4".
    char small[3] = {'x', 'x', 'x'};
    EXPECT_EQ(KMQNoteName(small, 3, 445.0), 6);  // the full length, as snprintf reports it
    EXPECT_STREQ(small, "A4");
    char untouched = 'x';
    // With a size of zero or less not even a terminator may be written. A negative size must not
    // turn into a huge unsigned one.
    KMQNoteName(&untouched, 0, 445.0);
    KMQNoteName(&untouched, -5, 445.0);
    EXPECT_EQ(untouched, 'x');
    KMQNoteName(nullptr, 24, 445.0);  // nothing written, no crash
}

// Snapping picks the nearest semitone by ratio, so the switch from A4 to A#4 lies at 440 *
// 2^(1/24), about 452.9 Hz. Zero and negative input comes back unchanged, as it has no logarithm
// to round.
TEST(QNotes, SnapToNote) {
    EXPECT_NEAR(KMQSnapToNote(1000.0), 987.7666, 1e-3);  // B5
    EXPECT_DOUBLE_EQ(KMQSnapToNote(440.0), 440.0);
    EXPECT_NEAR(KMQSnapToNote(452.0), 440.0, 1e-9);      // 46 cents up: still A4
    EXPECT_NEAR(KMQSnapToNote(454.0), 466.1638, 1e-3);   // 54 cents up: A#4
    EXPECT_EQ(KMQSnapToNote(-5.0), -5.0);
    EXPECT_EQ(KMQSnapToNote(0.0), 0.0);
}

}  // namespace
