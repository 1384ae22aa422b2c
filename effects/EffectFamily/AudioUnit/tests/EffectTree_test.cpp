// The effect Audio Unit frame over a spy kernel: the kernel's table as a parameter tree with view
// options, values and their texts.
#include <gtest/gtest.h>

#include <cmath>

#include "SpyKernel.h"

using namespace ostrel::au;
using spy::Call;

// makeUnit(false) leaves render resources unallocated, so the tree has to be complete before any
// allocation. groupOf puts addresses 11 to 13 into the group "more", which is why 20 comes second
// although the table lists it last.
TEST(EffectTree, RowsBecomeParametersWithFlagsGroupsAndViewOptions) {
    auto u = spy::makeUnit<spy::Unit>(false);
    auto tree = u->parameterTree();
    auto all = tree->allParameters();
    // Root rows, then the group, then the view options in publication order.
    ASSERT_EQ(all.size(), 5u + 9u);
    EXPECT_EQ(all[0]->address(), 10u);
    EXPECT_EQ(all[1]->address(), 20u);
    EXPECT_EQ(all[2]->keyPath(), "more.mode");
    EXPECT_EQ(all[5]->address(), 900u);
    EXPECT_EQ(all[6]->address(), 905u);
    // All bits in set must be present and all bits in clear absent; a 0 leaves that side
    // unchecked.
    struct Case {
        AUParameterAddress a;
        uint32_t set, clear;
    } cases[] = {
        {10, kAudioUnitParameterFlag_CanRamp, kAudioUnitParameterFlag_OmitFromPresets},
        {11, 0, kAudioUnitParameterFlag_CanRamp},
        {12, kAudioUnitParameterFlag_OmitFromPresets, kAudioUnitParameterFlag_CanRamp},
        {13, 0, kAudioUnitParameterFlag_CanRamp},
        {20, kAudioUnitParameterFlag_CanRamp | kAudioUnitParameterFlag_DisplayLogarithmic, 0},
        {900, kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable,
         kAudioUnitParameterFlag_CanRamp},
    };
    for (const auto& c : cases) {
        auto p = tree->parameterWithAddress(c.a);
        ASSERT_TRUE(p) << c.a;
        EXPECT_EQ(p->flags() & c.set, c.set) << c.a;
        EXPECT_EQ(p->flags() & c.clear, 0u) << c.a;
    }
    EXPECT_EQ(tree->parameterWithAddress(11)->valueStrings(),
              (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    auto vo = tree->parameterWithAddress(906);
    EXPECT_EQ(vo->unit(), kAudioUnitParameterUnit_Indexed);
    EXPECT_EQ(vo->maxValue(), 2.0f);
    EXPECT_EQ(tree->parameterWithAddress(909)->unit(), kAudioUnitParameterUnit_Boolean);
    // Indices count from address 900, so index 1 asks for 901, which this table does not publish.
    // A missing option and an index outside 0 to 12 both answer -1, distinct from a setting of 0.
    EXPECT_EQ(u->viewOption(0), 0.0f);
    EXPECT_EQ(u->viewOption(1), -1.0f);
    EXPECT_EQ(u->viewOption(-1), -1.0f);
    EXPECT_EQ(u->viewOption(13), -1.0f);
    EXPECT_FALSE(u->splitView());
    // Built with the defaults pushed into the kernel.
    EXPECT_EQ(u->kernel().parameter(13), 1.0f);
}

TEST(EffectTree, ValuesReadBackAsTheKernelHoldsThemAndTextWorksBothWays) {
    auto u = spy::makeUnit<spy::Unit>(false);
    auto tree = u->parameterTree();
    // Row 10 ranges from -24 to 24 and Kernel::store clamps to it, so a tree that merely echoed
    // the 99 would fail here.
    tree->parameterWithAddress(10)->setValue(99);
    EXPECT_EQ(tree->parameterWithAddress(10)->value(), 24.0f);
    tree->parameterWithAddress(900)->setValue(1);
    EXPECT_TRUE(u->splitView());

    // Values off a list stop at its ends: -4 gives the first text, 7 the last. 1e30 fits no
    // integer type, so it must be limited before it is converted to an index.
    struct Case {
        AUParameterAddress a;
        float value;
        const char* text;
    } toText[] = {
        {11, 1, "Beta"}, {11, 2.5f, "Gamma"}, {11, -4, "Alpha"}, {11, NAN, "Alpha"},
        {909, 0.5f, "On"}, {909, 0.4f, "Off"}, {906, 7, "High (4096)"}, {906, 1e30f, "High (4096)"},
    };
    for (const auto& c : toText)
        EXPECT_EQ(tree->parameterWithAddress(c.a)->stringFromValue(&c.value), c.text) << c.a;
    // Names are matched without regard to case or surrounding blanks and become their index, so "
    // gamma " gives 2. A number may carry its unit; text without one gives 0.
    struct Back {
        AUParameterAddress a;
        const char* text;
        float value;
    } fromText[] = {
        {11, "  gamma ", 2}, {909, "on", 1}, {909, "OFF", 0}, {906, "medium (2048)", 1},
        {10, "-3.5 dB", -3.5f}, {10, "loud", 0},
    };
    for (const auto& c : fromText)
        EXPECT_EQ(tree->parameterWithAddress(c.a)->valueFromString(c.text), c.value) << c.text;
}
