// The equalizer's Audio Unit over its real kernel and table.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "QAudioUnit.h"
#include "UnitRenderHost.h"

using namespace ostrel::au;
using ostrel::q::QAudioUnit;

TEST(QAudioUnit, DisplayStringsFollowTheUnitOfEachRow) {
    auto u = std::make_shared<QAudioUnit>();
    auto tree = u->parameterTree();
    // The values sit on edges: 999.6 Hz rounds to 1000 without changing to the "k" form, pan 0.3
    // already reads as centre, type 99 is held to the last name, and 2.25 is an exact tie that
    // rounds to the even digit, 2.2.
    struct Case {
        AUParameterAddress address;
        float value;
        const char* text;
    } cases[] = {
        {KMQBandAddress(0, KMQBandFreq), 12500, "12.50k"},
        {KMQBandAddress(0, KMQBandFreq), 999.6f, "1000"},
        {KMQBandAddress(0, KMQBandFreq), 80, "80"}, {KMQParamOutputGain, -3, "-3.0"},
        {KMQParamOutputGain, 2.25f, "+2.2"}, {KMQParamOutputPan, 0.3f, "C"},
        {KMQParamOutputPan, -30, "30L"}, {KMQParamOutputPan, 45, "45R"},
        {KMQBandAddress(0, KMQBandType), 4, "Low Cut 24"},
        {KMQBandAddress(0, KMQBandType), 99, "All Pass"},
        {KMQBandAddress(0, KMQBandEnabled), 1, "On"},
        {KMQBandAddress(0, KMQBandEnabled), 0.2f, "Off"}, {KMQParamGainScale, 100, "100"},
        {KMQBandAddress(0, KMQBandQ), 0.707f, "0.71"}, {KMQParamSoloBand, 2, "Band 2"},
        {905, 0, "Fast"}, {909, 1, "On"},
    };
    for (const auto& c : cases) {
        auto p = tree->parameterWithAddress(c.address);
        ASSERT_TRUE(p) << c.address;
        EXPECT_EQ(p->stringFromValue(&c.value), c.text) << c.address << " " << c.value;
    }
    // An address without a row still gets a text, the plain number with two decimals.
    EXPECT_EQ(QAudioUnit::stringForAddress(18, 1.5f), "1.50");  // no row
}

TEST(QAudioUnit, TextReadsBackAsValues) {
    auto u = std::make_shared<QAudioUnit>();
    auto tree = u->parameterTree();
    // Reading is more lenient than writing: letter case and surrounding spaces don't matter, a
    // trailing unit such as "dB" is ignored, and text without a number gives 0.
    struct Case {
        AUParameterAddress address;
        const char* text;
        float value;
    } cases[] = {
        {KMQParamOutputPan, "30l", -30}, {KMQParamOutputPan, " c ", 0},
        {KMQParamOutputPan, "25R", 25}, {KMQBandAddress(0, KMQBandType), "Low Cut 24", 4},
        {KMQBandAddress(0, KMQBandType), "tilt shelf", 9}, {903, "on", 1}, {909, "Off", 0},
        {KMQBandAddress(0, KMQBandEnabled), "On", 1}, {KMQBandAddress(0, KMQBandEnabled), "off", 0},
        {KMQParamPanMode, "M / S", 1}, {KMQParamOutputGain, "-4.5 dB", -4.5f},
        {KMQParamOutputGain, "loud", 0},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(tree->parameterWithAddress(c.address)->valueFromString(c.text), c.value) << c.text;
}

TEST(QAudioUnit, TreeHoldsTheTableTheOutputGroupAndNineViewOptions) {
    auto u = std::make_shared<QAudioUnit>();
    auto tree = u->parameterTree();
    auto all = tree->allParameters();
    // The 64 rows are 8 global parameters plus 8 bands of 7 fields; the 9 view options bring the
    // tree to 73.
    ASSERT_EQ(all.size(), 64u + 9u);
    EXPECT_EQ(all[0]->address(), 10u);
    std::vector<AUParameterAddress> group, options;
    for (const auto& p : all) {
        if (p->keyPath().rfind("output.", 0) == 0) group.push_back(p->address());
        if (p->address() >= 900) options.push_back(p->address());
    }
    // Address 10, the output gain, comes first in the tree and is not part of the "output" group.
    EXPECT_EQ(group, (std::vector<AUParameterAddress>{11, 12, 13, 14, 15, 16, 17}));
    // The expected order is that of the tree, not of the addresses: 903 follows 906 and 904 comes
    // last.
    EXPECT_EQ(options, (std::vector<AUParameterAddress>{900, 905, 906, 903, 907, 908, 909, 910, 904}));
    EXPECT_TRUE(tree->parameterWithAddress(KMQParamSoloBand)->flags() &
                kAudioUnitParameterFlag_OmitFromPresets);
    EXPECT_FALSE(tree->parameterWithAddress(KMQBandAddress(0, KMQBandType))->flags() &
                 kAudioUnitParameterFlag_CanRamp);
    EXPECT_TRUE(tree->parameterWithAddress(KMQBandAddress(0, KMQBandFreq))->flags() &
                kAudioUnitParameterFlag_DisplayLogarithmic);
    // viewOption takes the address less 900, and -1 marks an option that this unit lacks.
    EXPECT_EQ(u->viewOption(1), -1.0f);  // 901 is not the equalizer's
    EXPECT_EQ(u->latency(), 0.0);
}

TEST(QAudioUnit, FactoryPresetsStartFromDefaultsAndLeaveViewOptions) {
    auto u = std::make_shared<QAudioUnit>();
    auto tree = u->parameterTree();
    auto presets = u->factoryPresets();
    ASSERT_EQ(presets.size(), 9u);
    EXPECT_EQ(presets[5]->name, "Telephone");
    EXPECT_EQ(presets[8]->name, "Vocal Clarity");
    // Both values are moved off their defaults first, so that loading a preset can show the one
    // being reset and the other being kept.
    tree->parameterWithAddress(KMQParamSoloBand)->setValue(3);
    tree->parameterWithAddress(905)->setValue(2);
    u->setCurrentPreset(presets[5]);
    // Band index 7 is the eighth band, at address 158; type 6 in the next check is High Cut 24.
    EXPECT_EQ(tree->parameterWithAddress(KMQBandAddress(7, KMQBandFreq))->value(), 3400.0f);
    EXPECT_EQ(tree->parameterWithAddress(KMQBandAddress(7, KMQBandType))->value(), 6.0f);
    EXPECT_EQ(tree->parameterWithAddress(KMQParamSoloBand)->value(), 0.0f);
    u->setCurrentPreset(presets[0]);  // "Flat": every row at its default
    for (uint32_t i = 0; i < KMQParamCountGet(); ++i) {
        const KMParamInfo* row = KMQParamInfoAt(i);
        EXPECT_EQ(tree->parameterWithAddress(row->address)->value(), row->defaultValue) << row->name;
    }
    // Still the 2 written to address 905 before two presets were loaded.
    EXPECT_EQ(u->viewOption(5), 2.0f);
    // "Solo Band" never enters the state.
    auto state = PlistValue(u->fullState());
    // The state keys are the decimal parameter addresses, so "16" is KMQParamSoloBand.
    EXPECT_TRUE(state["OstrelMusicParameters"]["16"].isNone());
    EXPECT_TRUE(state["OstrelMusicParameters"]["905"].isNumber());
}

TEST(QAudioUnit, RendersInPlaceWithoutAllocating) {
    auto u = std::make_shared<QAudioUnit>();
    ASSERT_TRUE(u->setMaximumFramesToRender(512));
    ASSERT_TRUE(u->allocateRenderResources());
    ostrel::testing::UnitRenderHost h(2, 512);
    for (int i = 0; i < 512; ++i) h.input[0][i] = h.input[1][i] = 0.25f * std::sin(0.05f * i);
    ostrel::testing::RenderEvents ev;
    ev.param(256, 103, 6);
    const auto& render = u->renderBlock();
    // Counting starts after the unit, the host buffers and the event list exist, so their setup is
    // not measured. The loop below must not allocate either, which is why it changes the one event
    // instead of adding new ones.
    ostrel::testing::ScopedAllocationCount count;
    for (int k = 0; k < 8; ++k) {
        // Event times are absolute, so the event moves along with the block and always splits it
        // at frame 256: for k = 2 the block starts at 1024 and the event is at 1280.
        ev.event(0).parameter.eventSampleTime = int64_t(512.0 * k) + 256;
        ASSERT_EQ(h.render(render, 512, {.sampleTime = 512.0 * k, .inPlace = true, .events = ev.head()}), noErr);
    }
    EXPECT_EQ(count.count(), 0u);
    // The render was in place, so the output pointer must have been filled in by the end of the
    // call.
    ASSERT_NE(h.out.buffers[0].data, nullptr);
    EXPECT_GT(u->tapWritePosition(), 0u);
}
