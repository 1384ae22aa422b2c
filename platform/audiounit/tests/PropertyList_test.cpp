/*
 * Puts property-list values through JSON text and files and checks what comes back. A value is
 * built in memory, written with toJson() or writePlistFile(), read again and compared, so writer
 * and reader are tested as a pair. Failures are reported through empty results, false and a reason
 * string, and wrong-kind access yields empty contents.
 */
#include "PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "TempDir.h"

using namespace ostrel::au;

TEST(PropertyList, JsonRoundTripKeepsEveryKind) {
    PlistDictionary d{
        {"int", int64_t(-42)}, {"big", int64_t(1) << 60}, {"real", 0.1}, {"flag", true},
        {"text", "grüße \"quoted\""}, {"bytes", PlistData{0, 1, 2, 253, 254, 255, 7}},
        {"empty", PlistData{}}, {"list", PlistArray{1, "two", PlistArray{}}},
        {"nested", PlistDictionary{{"k", 3.5}}},
    };
    PlistValue v(d);
    auto back = PlistValue::fromJson(v.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    // JSON has a single number kind, so the text itself must keep integers and reals apart for
    // this to hold.
    EXPECT_TRUE((*back)["int"].isInteger());
    EXPECT_FALSE((*back)["real"].isInteger());
    EXPECT_TRUE((*back)["flag"].isNumber());  // bools count as numbers, as the platform's do
    EXPECT_TRUE((*back)["bytes"].isData());
}

// Reals are cut toward zero, so -2.9 gives -2. Casting NaN or 1e300 to int64 is undefined in C++,
// which is why NaN becomes 0 and large values stop at the limits. Text is not parsed: "12" gives
// 0.
TEST(PropertyList, ConversionsNeverMisbehaveOnOddValues) {
    struct Case {
        PlistValue v;
        int64_t integer;
        double real;
    } cases[] = {
        {PlistValue(2.9), 2, 2.9},
        {PlistValue(-2.9), -2, -2.9},
        {PlistValue(std::nan("")), 0, std::nan("")},
        {PlistValue(1e300), std::numeric_limits<int64_t>::max(), 1e300},
        {PlistValue(-1e300), std::numeric_limits<int64_t>::min(), -1e300},
        {PlistValue("12"), 0, 0},
        {PlistValue(true), 1, 1},
        {PlistValue(), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.toInteger(), c.integer);
        // NaN is unequal to itself, so an equality check would fail even on the right result.
        if (std::isnan(c.real))
            EXPECT_TRUE(std::isnan(c.v.toDouble()));
        else
            EXPECT_EQ(c.v.toDouble(), c.real);
    }
    // Wrong-kind access gives empty contents, never a throw.
    PlistValue n(5);
    EXPECT_TRUE(n.dictionary().empty());
    EXPECT_TRUE(n["x"].isNone());
    EXPECT_EQ(n.string(), "");
}

// Strings that are not UTF-8 (a host's preset name in a state) are written with U+FFFD in place
// of each bad byte instead of throwing.
TEST(PropertyList, TextThatIsNotUtf8IsWrittenRepaired) {
    // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
    // The key ends in a lead byte without its continuation, so keys need the same repair as
    // values.
    PlistValue v(PlistDictionary{{"name", "a\xff" "b"}, {"bad\xc3", 1}});
    std::string json;
    ASSERT_NO_THROW(json = v.toJson());
    auto back = PlistValue::fromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["name"].string(), "a\xef\xbf\xbd" "b");
    EXPECT_EQ((*back)["bad\xef\xbf\xbd"].toInteger(), 1);
    EXPECT_TRUE(isValidUtf8("plain \u00e9\u2713\U0001F3B9"));
    // The first two bytes of a three-byte sequence: a character cut short at the end is invalid
    // too.
    EXPECT_FALSE(isValidUtf8("\xe2\x9c"));
}

TEST(PropertyList, MalformedJsonIsRefusedWithAReason) {
    // The brackets balance, so the nesting depth is the one thing left to refuse.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    for (const std::string& text : {std::string("{\"a\": "), std::string("nope"), deep,
                                    std::string("{\"$data\": \"@@@\"}")}) {
        // Declared inside the loop so that a reason left by an earlier text cannot pass for this
        // one.
        std::string why;
        EXPECT_FALSE(PlistValue::fromJson(text, &why)) << text;
        EXPECT_FALSE(why.empty());
    }
    // Non-finite reals cannot be written as JSON numbers: they come back as absent.
    auto back = PlistValue::fromJson(PlistValue(PlistDictionary{{"x", INFINITY}}).toJson());
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back)["x"].isNone());
}

TEST(PropertyList, FilesAreReplacedWhole) {
    ostrel::testing::TempDir dir;
    auto path = (dir / "state.json").string();
    ASSERT_TRUE(writePlistFile(path, PlistValue(PlistDictionary{{"a", 1}})));
    ASSERT_TRUE(writePlistFile(path, PlistValue(PlistDictionary{{"b", 2}})));
    auto v = readPlistFile(path);
    ASSERT_TRUE(v);
    // The second write replaces the file and does not merge into it, so the first key is gone.
    EXPECT_TRUE((*v)["a"].isNone());
    EXPECT_EQ((*v)["b"].toInteger(), 2);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary left behind
    std::string why;
    EXPECT_FALSE(readPlistFile((dir / "missing.json").string(), &why));
    // Parent directories are not created; the write reports failure by returning false.
    EXPECT_FALSE(writePlistFile((dir / "no" / "such" / "x.json").string(), PlistValue(1), &why));
}
