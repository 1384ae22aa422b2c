// The view-option rows 900..912 and each plug-in kind's list.
#include "KMViewOptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The count starts at -1, so a call that never writes it gives an empty list here, which then
// fails the comparison with the expected rows.
std::vector<uint32_t> addresses(int32_t kind) {
    int32_t count = -1;
    const KMViewOption* rows = KMViewOptions(kind, count);
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(rows[i].address);
    return out;
}

TEST(KMViewOptions, EachKindsRowsInPublicationOrder) {
    using V = std::vector<uint32_t>;
    EXPECT_EQ(addresses(KMViewOptionKindEqualizer), (V{900, 905, 906, 903, 907, 908, 909, 910, 904}));
    EXPECT_EQ(addresses(KMViewOptionKindCompressor), (V{900, 901, 902, 903, 911, 912, 904}));
    EXPECT_EQ(addresses(KMViewOptionKindLimiter), (V{900, 901, 902, 903, 911, 912, 904}));
    EXPECT_EQ(addresses(KMViewOptionKindMaster), (V{901, 902, 903, 905, 908, 911, 912, 904}));
    // The count goes in as 7, so the 0 checked below must have been written by the call for an
    // unknown kind.
    for (int32_t kind : {0, 5, -1}) {
        int32_t count = 7;
        EXPECT_EQ(KMViewOptions(kind, count), nullptr);
        EXPECT_EQ(count, 0);
    }
}

TEST(KMViewOptions, RowsHoldTheirValuesAndDefaults) {
    // Stepping with ++ relies on the kind constants being consecutive integers.
    for (int32_t kind = KMViewOptionKindEqualizer; kind <= KMViewOptionKindMaster; ++kind) {
        int32_t count = 0;
        const KMViewOption* rows = KMViewOptions(kind, count);
        for (int32_t i = 0; i < count; ++i) {
            const KMViewOption& r = rows[i];
            EXPECT_GE(r.address, uint32_t(KMViewOptionFirst));
            EXPECT_LT(r.address, uint32_t(KMViewOptionFirst + KMViewOptionCount));
            ASSERT_NE(r.identifier, nullptr);
            ASSERT_NE(r.name, nullptr);
            EXPECT_LE(r.valueCount, 4);
            // Labels fill the array from the front and the rest stay null: with a valueCount of 3,
            // entries 0 to 2 are set and entry 3 is null.
            for (int v = 0; v < 4; ++v) EXPECT_EQ(r.values[v] != nullptr, v < r.valueCount) << r.identifier;
            EXPECT_GE(r.defaultValue, 0);
            // The default is an index into the labels, so four labels allow 0 to 3; a row without
            // labels may only go up to 1.
            EXPECT_LE(r.defaultValue, r.valueCount > 0 ? float(r.valueCount - 1) : 1.f) << r.identifier;
            if (r.address == 903) {  // "Peak Hold": off in the equalizer, on elsewhere
                EXPECT_EQ(r.defaultValue, kind == KMViewOptionKindEqualizer ? 0 : 1);
            }
        }
    }
    int32_t count = 0;
    const KMViewOption* master = KMViewOptions(KMViewOptionKindMaster, count);
    // Indexes are positions in the master list checked above, not addresses: 0 is row 901, 5 is
    // 911, 6 is 912 and 7 is 904. Reordering that list breaks these lines too.
    EXPECT_STREQ(master[0].identifier, "viewHistory");
    EXPECT_STREQ(master[0].values[3], "20 s");
    EXPECT_EQ(master[0].defaultValue, 1);
    EXPECT_STREQ(master[5].name, "Grid");
    EXPECT_STREQ(master[6].values[2], "MIDI Clock");
    EXPECT_STREQ(master[7].values[1], "Economy (60 Hz)");
}

// The table is a constant expression, so the units can hold their lists at compile time.
constexpr int32_t equalizerCount() {
    int32_t count = 0;
    KMViewOptions(KMViewOptionKindEqualizer, count);
    return count;
}
static_assert(equalizerCount() == 9);

}  // namespace
