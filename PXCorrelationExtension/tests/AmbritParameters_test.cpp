// The analyzer's parameter specification as the factory turns it into a tree, the display texts a
// host shows, and the factory preset table.
#include "AmbritParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "PXCorrelationExtensionFactory.h"

namespace {

using namespace ostrel::ambrit;
namespace au = ostrel::au;

// Builds the tree from the factory's own specification and checks it against a table written out
// by hand. A changed range, default, identifier or order in the specification therefore fails here
// until the table is changed to match.
TEST(AmbritParameters, TreeHasOneGlobalGroupOfSixteenDefaults) {
    auto tree = au::AUParameterTree::createTree(
        createAUParameterNodes(PXCorrelationExtensionParameterSpecs().children));
    // Stops the test unless there is exactly one child, since the next line indexes it. The cast
    // then yields null if that child is a plain parameter and not a group.
    ASSERT_EQ(tree->children().size(), 1u);
    auto group = std::dynamic_pointer_cast<au::AUParameterGroup>(tree->children()[0]);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->identifier(), "global");
    EXPECT_EQ(group->displayName(), "Global");

    // One expected parameter. `names` is the number of value strings, and 0 means the parameter
    // has none, which also holds for some indexed ones such as Banks and Time.
    struct Row {
        const char* identifier;
        const char* name;
        float min, max, def;
        au::AudioUnitParameterUnit unit;
        size_t names;
    };
    using U = au::AudioUnitParameterUnit;
    // Row order is address order: the loop below compares row i with the parameter at position i
    // and also expects its address to be i. A new parameter needs its row at the matching index.
    const Row rows[16] = {
        {"au_banks_id", "Banks", 4, 256, 16, au::kAudioUnitParameterUnit_Indexed, 0},
        {"au_time_id", "Time", 2, 600, 100, au::kAudioUnitParameterUnit_Indexed, 0},
        {"au_spacing", "Spacing", 0, 3, 0, au::kAudioUnitParameterUnit_Indexed, 4},
        {"au_freq_lo", "Low Frequency", 10, 1000, 20, au::kAudioUnitParameterUnit_Hertz, 0},
        {"au_freq_hi", "High Frequency", 500, 24000, 20000, au::kAudioUnitParameterUnit_Hertz, 0},
        {"au_band_width", "Band Width", 0.5f, 2, 1, au::kAudioUnitParameterUnit_Generic, 0},
        {"au_view", "View", 0, 3, 0, au::kAudioUnitParameterUnit_Indexed, 4},
        {"au_source", "Source", 0, 1, 0, au::kAudioUnitParameterUnit_Indexed, 2},
        {"au_scale", "Scale", 0, 3, 0, au::kAudioUnitParameterUnit_Indexed, 4},
        {"au_hold", "Hold", 0, 4, 2, au::kAudioUnitParameterUnit_Indexed, 5},
        {"au_hold_decay", "Hold Fall", 0.05f, 2, 0.5f, au::kAudioUnitParameterUnit_Generic, 0},
        {"au_warn", "Mono Warning", -1, 0.5f, 0, au::kAudioUnitParameterUnit_Generic, 0},
        {"au_show_history", "History", 0, 1, 1, au::kAudioUnitParameterUnit_Boolean, 0},
        {"au_history_len", "History Length", 2, 60, 10, U(au::kAudioUnitParameterUnit_Seconds), 0},
        {"au_beat_grid", "Beat Grid", 0, 3, 0, au::kAudioUnitParameterUnit_Indexed, 4},
        {"au_show_values", "Band Values", 0, 1, 1, au::kAudioUnitParameterUnit_Boolean, 0},
    };
    const auto params = tree->allParameters();
    // Must hold before the loop, which indexes `params` up to 15.
    ASSERT_EQ(params.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const auto& p = *params[i];
        EXPECT_EQ(p.address(), i);
        EXPECT_EQ(p.identifier(), rows[i].identifier);
        EXPECT_EQ(p.displayName(), rows[i].name);
        // Compared exactly, with no tolerance, so a fraction such as 0.05f must be the same float
        // in the table and in the tree.
        EXPECT_EQ(p.minValue(), rows[i].min);
        EXPECT_EQ(p.maxValue(), rows[i].max);
        EXPECT_EQ(p.value(), rows[i].def);
        EXPECT_EQ(p.unit(), rows[i].unit);
        EXPECT_EQ(p.valueStrings().size(), rows[i].names);
        // Equality and not a bit test: any further flag on a parameter fails as well.
        EXPECT_EQ(p.flags(),
                  au::kAudioUnitParameterFlag_IsReadable | au::kAudioUnitParameterFlag_IsWritable);
        EXPECT_TRUE(p.unitName().empty());
        EXPECT_TRUE(p.dependentParameters().empty());
        EXPECT_EQ(p.keyPath(), std::string("global.") + rows[i].identifier);
    }
}

TEST(AmbritParameters, DisplayTexts) {
    struct Case {
        uint64_t address;
        float value;
        const char* text;
    };
    // Time counts sixtieths of a second: 18 / 60 gives 300 ms, 59 / 60 rounds to 983 ms, and from
    // 60 on the text changes to seconds. Mono Warning reads "Off" at -0.99 and below, while -0.98
    // is already a number. Switches turn on at 0.5. Address 99 has no parameter and falls back to
    // the rounded value, 2.6 to "3".
    const Case cases[] = {
        {kParamHold, 2.4f, "3 s"},     // nearest name
        {kParamHold, -3, "Off"},       // below the first
        {kParamHold, 17, "Infinite"},  // beyond the last
        {kParamSpacing, 3, "Third Octave"},
        {kParamScale, 0, "Full \u22121\u2026+1"},
        {kParamScale, 3, "Fine \u00B10.25"},
        {kParamSource, 1, "Mid / Side Input"},
        {kParamView, 3, "Mono Loss"},
        {kParamBeatGrid, 2, "Beats"},
        {kParamTime, 60, "1.00 s"},
        {kParamTime, 59, "983 ms"},
        {kParamTime, 18, "300 ms"},
        {kParamTime, 600, "10.00 s"},
        {kParamWarn, -0.99f, "Off"},
        {kParamWarn, -1, "Off"},
        {kParamWarn, -0.98f, "-0.98"},
        {kParamWarn, 0.3f, "+0.30"},
        {kParamFreqLo, 999, "999 Hz"},
        {kParamFreqHi, 20000, "20.0 kHz"},
        {kParamFreqLo, 1000, "1.0 kHz"},
        {kParamBandWidth, 1.5f, "\u00D71.50"},
        {kParamHoldDecay, 0.5f, "0.50 / s"},
        {kParamShowHistory, 0.5f, "On"},
        {kParamShowValues, 0.49f, "Off"},
        {kParamHistoryLength, 10, "10 s"},
        {kParamBanks, 16.4f, "16"},
        {99, 2.6f, "3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ambritDisplayText(c.address, c.value), c.text) << c.address << " " << c.value;
}

// Pins the names at both ends of the table by index, then checks each row against the
// specification, so narrowing a parameter's range also shows which presets no longer fit.
TEST(AmbritParameters, FactoryPresetTable) {
    EXPECT_STREQ(kAmbritPresets[0].name, "Default");
    EXPECT_STREQ(kAmbritPresets[11].name, "Detail around zero (\u00B10.25)");
    // Every value lies in its parameter's range ("Low end mono check" analyses up to 500 Hz,
    // where the High Frequency range begins).
    for (int i = 0; i < kAmbritPresetCount; ++i) {
        SCOPED_TRACE(kAmbritPresets[i].name);
        const AmbritPreset& row = kAmbritPresets[i];
        ASSERT_GT(row.count, 0);
        // Asserted before the inner loop, because `count` decides how far `pairs` is read.
        ASSERT_LE(row.count, 10);
        // Starts empty for each preset: an address may recur in other rows but not within one.
        // `insert` reports false in `second` when the address is already there.
        std::set<uint64_t> seen;
        for (int k = 0; k < row.count; ++k) {
            const ParameterSpec* spec = ambritParameterSpec(row.pairs[k].address);
            // The lookup gives a pointer, which has to be checked before the range is read through
            // it.
            ASSERT_NE(spec, nullptr);
            EXPECT_TRUE(seen.insert(row.pairs[k].address).second) << "address twice";
            // Both ends are inclusive, so a High Frequency of exactly 500 passes.
            EXPECT_GE(row.pairs[k].value, spec->minValue) << spec->identifier;
            EXPECT_LE(row.pairs[k].value, spec->maxValue) << spec->identifier;
        }
    }
    // The default row restores every parameter's default.
    for (int k = 0; k < kAmbritPresets[0].count; ++k)
        EXPECT_EQ(kAmbritPresets[0].pairs[k].value,
                  ambritParameterSpec(kAmbritPresets[0].pairs[k].address)->defaultValue);
}

// The Hold value indexes both lists, so they must stay equally long and in the same order. Value 3
// means 10 seconds, and value 4, shown as "Infinite", is a real floating-point infinity and not a
// large number.
TEST(AmbritParameters, HoldSecondsMatchTheNames) {
    const auto& s = AmbritParam::holdSeconds();
    ASSERT_EQ(s.size(), AmbritParam::holdNames().size());
    EXPECT_EQ(s[1], 1);
    EXPECT_EQ(s[3], 10);
    EXPECT_TRUE(std::isinf(s[4]));
}

// Takes the description from the factory's own component list for the accepted case, then alters a
// copy of it for the refused one.
TEST(AmbritFactory, CreatesTheUnitWithItsTreeAndRefusesOthers) {
    PXCorrelationExtensionFactory factory;
    ASSERT_EQ(factory.components().size(), 1u);
    au::AUError error;
    auto unit = factory.createAudioUnit(factory.components()[0].description, &error);
    ASSERT_TRUE(unit);
    ASSERT_TRUE(unit->parameterTree());
    EXPECT_EQ(unit->parameterTree()->allParameters().size(), 16u);
    // Hold defaults to 2, whose name is "3 s", so this shows that the unit's tree carries both the
    // default and the display texts.
    EXPECT_EQ(unit->parameterTree()->parameterWithAddress(kParamHold)->stringFromValue(), "3 s");

    au::AudioComponentDescription other = factory.components()[0].description;
    // Only the subtype differs from the accepted description, so the refusal can come from nothing
    // else.
    other.componentSubType = au::fourCC("XXXX");
    EXPECT_FALSE(factory.createAudioUnit(other, &error));
    // A refusal has two parts that callers can rely on: an empty pointer and this code in `error`.
    EXPECT_EQ(error.code, au::kAudioUnitErr_InvalidPropertyValue);
}

}  // namespace
