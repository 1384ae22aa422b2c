// The limiter's Audio Unit over its real kernel and table: what differs from the effect frame.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "EffectUnitChecks.h"
#include "LimiterAudioUnit.h"
#include "MainQueue.h"

using namespace ostrel::au;
using ostrel::effects::LimiterAudioUnit;

namespace {

using Host = ostrel::testing::UnitRenderHost;

// The 1024 covers the largest block rendered in these tests, the impulse test's.
std::shared_ptr<LimiterAudioUnit> allocated(double rate = 48000, AUHostMusicalContextBlock context = {})
{
    return ostrel::testing::allocatedUnit<LimiterAudioUnit>(rate, 2, 1024, std::move(context));
}

}  // namespace

// Goes through the parameter tree, as a host would, so it also covers the path from a parameter to
// the traits' stringForAddress.
TEST(LimiterAudioUnit, DisplayStringsByAddress)
{
    auto u = std::make_shared<LimiterAudioUnit>();
    auto tree = u->parameterTree();
    // The values sit on both sides of each format switch: release 60.5 and 150 around 100, attack
    // 5 and 15 around 10, ISP 0.4 below the 0.5 threshold. Noise shaping at 2.5 checks that a
    // value past the last index still names the last item.
    struct Case {
        AUParameterAddress address;
        float value;
        const char* text;
    } cases[] = {
        {KMLimiterParamGain, 3, "+3.0"}, {KMLimiterParamGain, 0, "+0.0"},
        {KMLimiterParamCeiling, -0.3f, "-0.3"}, {KMLimiterParamRelease, 150, "150"},
        {KMLimiterParamRelease, 60.5f, "60.5"}, {KMLimiterParamAttack, 5, "5.00"},
        {KMLimiterParamAttack, 15, "15.0"}, {KMLimiterParamLookahead, 1.5f, "1.50"},
        {KMLimiterParamIsp, 1, "On"}, {KMLimiterParamIsp, 0.4f, "Off"},
        {KMLimiterParamMeterReset, 1, "On"}, {KMLimiterParamTransientLink, 60, "60"},
        {KMLimiterParamCustomTarget, -16, "-16.0 LUFS"}, {KMLimiterParamStyle, 6, "Loud"},
        {KMLimiterParamOversampling, 2, "4x"}, {KMLimiterParamDither, 1, "16 bit"},
        {KMLimiterParamLoudnessTarget, 3, "Custom"}, {KMLimiterParamMeterScale, 0, "16 dB"},
        {KMLimiterParamNoiseShaping, 2.5f, "Strong"}, {911, 3, "Off"},
    };
    for (const auto& c : cases) {
        auto p = tree->parameterWithAddress(c.address);
        ASSERT_TRUE(p) << c.address;
        EXPECT_EQ(p->stringFromValue(&c.value), c.text) << c.address << " " << c.value;
    }
    // The reverse direction: "8x" is the fourth of "Off,2x,4x,8x", so index 3. The ceiling below
    // shows that a typed unit suffix is accepted.
    EXPECT_FLOAT_EQ(tree->parameterWithAddress(KMLimiterParamOversampling)->valueFromString("8x"),
                    3.f);
    EXPECT_FLOAT_EQ(tree->parameterWithAddress(KMLimiterParamCeiling)->valueFromString("-1.5 dB"),
                    -1.5f);
}

TEST(LimiterAudioUnit, TreeGroupsOutputLinkingAndMetering)
{
    auto u = std::make_shared<LimiterAudioUnit>();
    auto all = u->parameterTree()->allParameters();
    // The limiter's own 19 table rows, plus the 7 parameters at addresses from 900 up.
    ASSERT_EQ(all.size(), 19u + 7u);
    std::vector<AUParameterAddress> order;
    std::vector<std::string> groupOf;
    for (const auto& p : all) {
        order.push_back(p->address());
        const std::string key = p->keyPath();
        // A grouped parameter's key path is "group.name", so the text before the dot is the group;
        // a path without a dot means no group.
        groupOf.push_back(key.find('.') == std::string::npos ? "" : key.substr(0, key.find('.')));
    }
    // Tree order is not address order: ungrouped rows come first, then each group in turn. That
    // puts 25 to 27 (output) ahead of 23 and 24 (channel linking).
    EXPECT_EQ(order, (std::vector<AUParameterAddress>{0, 1, 2, 3, 4, 5, 6, 20, 21, 22, 25, 26, 27,
                                                      23, 24, 28, 29, 30, 31, 900, 901, 902, 903,
                                                      911, 912, 904}));
    // Indices count into the order above: 7 is address 20, 12 is 27, 13 is 23 and 15 is 28, so
    // these check both ends of the output group and the start of the next two.
    EXPECT_EQ(groupOf[7], "output");
    EXPECT_EQ(groupOf[12], "output");
    EXPECT_EQ(groupOf[13], "channelLinking");
    EXPECT_EQ(groupOf[15], "metering");
    EXPECT_EQ(groupOf[6], "");
    EXPECT_FALSE(u->parameterTree()->parameterWithAddress(KMLimiterParamIsp)->flags() &
                 kAudioUnitParameterFlag_CanRamp);  // Boolean
    EXPECT_TRUE(u->parameterTree()->parameterWithAddress(KMLimiterParamCeiling)->flags() &
                kAudioUnitParameterFlag_CanRamp);
}

// Covers three kinds of parameter: the meter reset, which is neither saved nor moved, other
// unsaved rows, which fall back to their defaults on a load, and saved rows, which come back as
// stored.
TEST(LimiterAudioUnit, ResetMetersSurvivesPresetsAndStateWhileOtherUnsavedRowsReset)
{
    auto u = std::make_shared<LimiterAudioUnit>();
    auto tree = u->parameterTree();
    tree->parameterWithAddress(KMLimiterParamMeterReset)->setValue(1);
    tree->parameterWithAddress(KMLimiterParamUnityGain)->setValue(1);
    tree->parameterWithAddress(KMLimiterParamAudition)->setValue(1);
    // Differs from the default of 1, so a kept value and a reset one can be told apart below.
    tree->parameterWithAddress(KMLimiterParamMeterScale)->setValue(2);
    auto state = PlistValue(u->fullState());
    // Unity gain, audition and meter reset, the rows whose last table field is 0.
    for (const char* absent : {"26", "27", "30"})
        EXPECT_TRUE(state["OstrelMusicParameters"][absent].isNone()) << absent;
    EXPECT_TRUE(state["OstrelMusicParameters"]["31"].isNumber());
    // The loudness target was not touched, so a saved row is written even at its default.
    EXPECT_TRUE(state["OstrelMusicParameters"]["28"].isNumber());

    // Loading the unit's own state resets the two absent rows to 0, while keepOnStateLoad holds
    // the meter reset at 1.
    u->setFullState(state.dictionary());
    EXPECT_EQ(tree->parameterWithAddress(KMLimiterParamUnityGain)->value(), 0.f);
    EXPECT_EQ(tree->parameterWithAddress(KMLimiterParamAudition)->value(), 0.f);
    EXPECT_EQ(tree->parameterWithAddress(KMLimiterParamMeterReset)->value(), 1.f);
    EXPECT_EQ(tree->parameterWithAddress(KMLimiterParamMeterScale)->value(), 2.f);

    auto presets = u->factoryPresets();
    ASSERT_EQ(presets.size(), 10u);
    // The other tests pick presets by index, so a moved preset shows up here by name.
    EXPECT_EQ(presets[6]->name, "Streaming -14");
    EXPECT_EQ(presets[9]->name, "Bus Glue");
    u->setCurrentPreset(presets[9]);
    EXPECT_EQ(tree->parameterWithAddress(KMLimiterParamMeterReset)->value(), 1.f);  // untouched
    EXPECT_EQ(tree->parameterWithAddress(KMLimiterParamMeterScale)->value(),
              1.f);  // back to its default
    EXPECT_EQ(tree->parameterWithAddress(KMLimiterParamTransientLink)->value(), 60.f);
    // Read from the kernel, not the tree, to show that the preset's value got as far as the signal
    // processing.
    EXPECT_EQ(u->kernel().parameter(KMLimiterParamStyle), 7.f);
}

TEST(LimiterAudioUnit, StreamingPresetAnnouncesOneLatencyChange)
{
    // Holds queued main-thread work until drain is called, so each expectation below sees a known
    // set of notices.
    ostrel::platform::ScopedDrainableMainQueue queue;
    auto u = allocated();
    queue.drain();  // the allocation's own notice (44.1 kHz to 48 kHz)
    int notices = 0;
    u->addChangeObserver(kAUKeyLatency, [&] { ++notices; });
    // The default lookahead of 2 ms is 96 frames at 48 kHz.
    EXPECT_DOUBLE_EQ(u->latency(), 96.0 / 48000.0);

    // Style, Lookahead, ISP and Oversampling each queue a check; one notice in all.
    u->setCurrentPreset(u->factoryPresets()[6]);
    queue.drain();
    EXPECT_EQ(notices, 1);
    // Lookahead of 3 ms gives 144 frames, and 4x oversampling adds 15.
    EXPECT_DOUBLE_EQ(u->latency(), (144.0 + 15.0) / 48000.0);

    // The same preset again changes nothing, so nothing is announced.
    u->setCurrentPreset(u->factoryPresets()[6]);
    queue.drain();
    EXPECT_EQ(notices, 1);

    u->parameterTree()
        ->parameterWithAddress(KMLimiterParamOversampling)
        ->setValue(0);  // off: ISP now adds 8 instead
    queue.drain();
    EXPECT_EQ(notices, 2);
    EXPECT_DOUBLE_EQ(u->latency(), (144.0 + 8.0) / 48000.0);
}

TEST(LimiterAudioUnit, ImpulseArrivesAtTheReportedLatencyAndMetersReadBack)
{
    ostrel::platform::ScopedDrainableMainQueue queue;
    for (bool bypassed : {false, true}) {
        // A new unit for each pass, so the meters read at the end hold this pass alone.
        auto u = allocated();
        u->setCurrentPreset(u->factoryPresets()[6]);
        queue.drain();
        u->setShouldBypassEffect(bypassed);
        // Latency is in seconds. Rounding matters because the product may land just under a whole
        // number, and truncation would then lose a frame. This preset gives 159.
        const int latency = int(std::lround(u->latency() * 48000));
        std::vector<float> l(1024), r(1024), outL, outR;
        // Low enough to stay under the ceiling: 6 dB of gain brings 0.25 to about 0.5, against
        // about 0.89 at -1 dB.
        l[10] = r[10] = 0.25f;
        Host h;
        ASSERT_EQ(h.renderInPlace(*u, l, r, 0, &outL, &outR), noErr);
        // The filters can spread the impulse over several samples, so its position is taken from
        // the largest one.
        const auto at = std::max_element(outL.begin(), outL.end()) - outL.begin();
        // Frame 169 in both passes: bypass has to keep the delay, or a host's latency compensation
        // would shift the track.
        EXPECT_EQ(at, 10 + latency) << bypassed;
        const KMLimiterMeters m = u->readMeters();
        // A bypassed block is not metered, so the block count stays 0 and the true peak stays at
        // its floor of -200.
        EXPECT_EQ(m.blocks, bypassed ? 0u : 1u);
        EXPECT_EQ(m.truePeakDb > -200.f, !bypassed);
    }
}

TEST(LimiterAudioUnit, RendersWithEventsWithoutAllocating)
{
    auto u = allocated();
    u->setCurrentPreset(u->factoryPresets()[8]);  // dither and noise shaping on
    Host h;
    std::vector<float> l(512), r(512);
    // A peak of 1.5 is about 3.5 dB over full scale, so the limiter has to work in each block.
    for (int i = 0; i < 512; ++i) l[i] = r[i] = 1.5f * std::sin(0.05f * i);
    h.events.reserve(4);
    ASSERT_EQ(h.renderInPlace(*u, l, r, 0), noErr);  // the helper's own buffers settle first
    ostrel::testing::ScopedAllocationCount count;
    // Starts at 1 because the block at sample time 0 was the warm-up. Each block gets an immediate
    // gain change at frame 100 and a ceiling ramp from frame 300 to 364, so both kinds of event
    // fall inside the block.
    for (int k = 1; k < 9; ++k) {
        h.events.param(512 * k + 100, 0, float(k));
        h.events.param(512 * k + 300, 1, -3.f, 64);
        ASSERT_EQ(h.renderInPlace(*u, l, r, 512.0 * k), noErr);
    }
    EXPECT_EQ(count.count(), 0u);
    // Confirms that limiting took place, so the zero count above was not measured on an idle path.
    EXPECT_LT(u->readMeters().gainReductionDb, -1.f);
}

TEST(LimiterAudioUnit, HostTransportAndMidiClockReachTheBeatRecord)
{
    ostrel::effects::testing::expectHostTransportAndMidiClockReachTheBeatRecord<LimiterAudioUnit>();
}
