// The compressor's Audio Unit over its real kernel and table: what differs from the effect frame.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "CompressorAudioUnit.h"
#include "EffectUnitChecks.h"
#include "MainQueue.h"

using namespace ostrel::au;
using ostrel::effects::CompressorAudioUnit;

namespace {

using Host = ostrel::testing::UnitRenderHost;

// Two channels and 1024 frames, the length of the longest block that the tests below render.
std::shared_ptr<CompressorAudioUnit> allocated(double rate = 48000, AUHostMusicalContextBlock context = {})
{
    return ostrel::testing::allocatedUnit<CompressorAudioUnit>(rate, 2, 1024, std::move(context));
}

}  // namespace

// Many cases sit on either side of a format switch: release 80 gives "80.0" but 250 gives "250",
// and the dry gain turns from "Off" to a number between -59.995 and -59.9. Style 9 lies past the
// end of its list and must show the last name. The final two addresses belong to view options, not
// to the compressor's own table.
TEST(CompressorAudioUnit, DisplayStringsByAddress)
{
    auto u = std::make_shared<CompressorAudioUnit>();
    auto tree = u->parameterTree();
    struct Case {
        AUParameterAddress address;
        float value;
        const char* text;
    } cases[] = {
        {KMCompressorParamRatio, 100, "\u221E"}, {KMCompressorParamRatio, 150, "\u221E"},
        {KMCompressorParamRatio, 4, "4.0"}, {KMCompressorParamAttack, 0.005f, "0.005"},
        {KMCompressorParamAttack, 2.5f, "2.50"}, {KMCompressorParamAttack, 25, "25.0"},
        {KMCompressorParamRelease, 80, "80.0"}, {KMCompressorParamRelease, 250, "250"},
        {KMCompressorParamHold, 99.94f, "99.9"}, {KMCompressorParamMix, 130, "130"},
        {KMCompressorParamStereoLink, 80, "80"}, {KMCompressorParamDryGain, -60, "Off"},
        {KMCompressorParamDryGain, -59.995f, "Off"}, {KMCompressorParamDryGain, -59.9f, "-59.9"},
        {KMCompressorParamDetectorHighPassFreq, 120, "120"},
        {KMCompressorParamDetectorLowPassFreq, 12500, "12.50k"},
        {KMCompressorParamStyle, 3, "Vocal"}, {KMCompressorParamStyle, 9, "Pump"},
        {KMCompressorParamDetection, 2.5f, "Side"}, {KMCompressorParamAutoRelease, 1, "On"},
        {KMCompressorParamThreshold, -18, "-18.0"}, {902, 0, "Fast"}, {903, 1, "On"},
    };
    for (const auto& c : cases) {
        auto p = tree->parameterWithAddress(c.address);
        ASSERT_TRUE(p) << c.address;
        EXPECT_EQ(p->stringFromValue(&c.value), c.text) << c.address << " " << c.value;
    }
}

// The way back from text. "Infinite" passes because valueFromStringSpecial compares only the first
// three letters. It declines " 4.5 ", "-12" and the list names, so those cases show that the
// parsing behind it copes with spaces and with "opto" in lower case.
TEST(CompressorAudioUnit, TextReadsBackAsValues)
{
    auto u = std::make_shared<CompressorAudioUnit>();
    auto tree = u->parameterTree();
    struct Case {
        AUParameterAddress address;
        const char* text;
        float value;
    } cases[] = {
        {KMCompressorParamRatio, "\u221E", 100}, {KMCompressorParamRatio, "inf", 100},
        {KMCompressorParamRatio, "Infinite", 100}, {KMCompressorParamRatio, " 4.5 ", 4.5f},
        {KMCompressorParamDryGain, "off", -60}, {KMCompressorParamDryGain, "OFF", -60},
        {KMCompressorParamDryGain, "-12", -12}, {KMCompressorParamStyle, "opto", 6},
        {KMCompressorParamDetection, "Mid-biased", 3}, {KMCompressorParamListenDetector, "On", 1},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(tree->parameterWithAddress(c.address)->valueFromString(c.text), c.value)
            << c.text;
}

TEST(CompressorAudioUnit, TreeHoldsTheTableTheDetectorGroupAndSevenViewOptions)
{
    auto u = std::make_shared<CompressorAudioUnit>();
    auto all = u->parameterTree()->allParameters();
    // 23 parameters of the compressor and 7 view options; the 23 split below into 16 outside the
    // detector group and 7 inside it.
    ASSERT_EQ(all.size(), 23u + 7u);
    std::vector<AUParameterAddress> root, detector, options;
    for (const auto& p : all) {
        // View options are sorted out by address before key paths are looked at, so whatever
        // reaches the last branch is a root parameter.
        if (p->address() >= 900)
            options.push_back(p->address());
        else if (p->keyPath().rfind("detector.", 0) == 0)
            detector.push_back(p->address());
        else
            root.push_back(p->address());
    }
    EXPECT_EQ(root.size(), 16u);
    EXPECT_EQ(detector, (std::vector<AUParameterAddress>{20, 21, 22, 23, 24, 25, 26}));
    // The comparison includes the order, which is the tree's and not numeric: 904 comes after 911
    // and 912.
    EXPECT_EQ(options, (std::vector<AUParameterAddress>{900, 901, 902, 903, 911, 912, 904}));
    EXPECT_EQ(u->viewOption(3), 1.0f);  // Peak Hold defaults to on
    EXPECT_EQ(u->viewOption(5), -1.0f);  // no analyser here
    EXPECT_TRUE(u->parameterTree()->parameterWithAddress(KMCompressorParamListenDetector)->flags() &
                kAudioUnitParameterFlag_OmitFromPresets);
}

// The threshold is changed together with the listen switch, so that a state which leaves out one
// value can be told from a state that holds nothing.
TEST(CompressorAudioUnit, ListenToDetectorNeverTravelsWithPresetsOrState)
{
    auto u = std::make_shared<CompressorAudioUnit>();
    auto tree = u->parameterTree();
    tree->parameterWithAddress(KMCompressorParamListenDetector)->setValue(1);
    tree->parameterWithAddress(KMCompressorParamThreshold)->setValue(-30);
    auto state = PlistValue(u->fullState());
    // State entries are keyed by the address as text: "24" is the listen switch and "0" the
    // threshold.
    EXPECT_TRUE(state["OstrelMusicParameters"]["24"].isNone());
    EXPECT_TRUE(state["OstrelMusicParameters"]["0"].isNumber());
    // The state has no entry for listening, so loading it must switch listening off rather than
    // keep the 1 set above.
    u->setFullState(state.dictionary());
    EXPECT_EQ(tree->parameterWithAddress(KMCompressorParamListenDetector)->value(),
              0.0f);  // back to its default
    EXPECT_EQ(tree->parameterWithAddress(KMCompressorParamThreshold)->value(), -30.0f);

    // Switched on again, or the preset load below would have nothing to clear.
    tree->parameterWithAddress(KMCompressorParamListenDetector)->setValue(1);
    auto presets = u->factoryPresets();
    ASSERT_EQ(presets.size(), 9u);
    u->setCurrentPreset(presets[1]);  // "Vocal"
    EXPECT_EQ(presets[1]->name, "Vocal");
    EXPECT_EQ(tree->parameterWithAddress(KMCompressorParamListenDetector)->value(), 0.0f);
    EXPECT_EQ(tree->parameterWithAddress(KMCompressorParamStyle)->value(), 3.0f);
    EXPECT_EQ(tree->parameterWithAddress(KMCompressorParamDetectorHighPassFreq)->value(), 120.0f);
    // Read from the kernel as well, because a preset that reached the tree alone would not change
    // the sound.
    EXPECT_EQ(u->kernel().parameter(KMCompressorParamDetectorHighPassFreq), 120.0f);
}

TEST(CompressorAudioUnit, LookaheadThroughTheTreeAnnouncesTheLatencyOnTheMainQueue)
{
    ostrel::platform::ScopedDrainableMainQueue queue;
    auto u = allocated();
    // Runs whatever the allocation queued, so that the count below starts with the preset.
    queue.drain();
    int notices = 0;
    u->addChangeObserver(kAUKeyLatency, [&] { ++notices; });
    EXPECT_EQ(u->latency(), 0.0);

    // 5 ms at 48000 Hz are 240 samples. The notice is counted only once the queue has been
    // drained.
    u->setCurrentPreset(u->factoryPresets()[8]);  // "Limiting": lookahead 5 ms
    queue.drain();
    EXPECT_EQ(notices, 1);
    EXPECT_DOUBLE_EQ(u->latency(), 240.0 / 48000.0);

    // A host automation event changes the kernel but announces nothing by itself.
    Host h;
    // Address 11 is the lookahead; 10 ms make 480 samples. The kernel then reports 480 while the
    // unit still announces 240, and the two agree again at 480 / 48000 = 0.01 s after the
    // allocation below.
    h.events.param(0, 11, 10.f);
    ASSERT_EQ(h.renderInPlace(*u, std::vector<float>(256), std::vector<float>(256), 0), noErr);
    queue.drain();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(u->kernel().latencySamples(), 480);
    EXPECT_DOUBLE_EQ(u->latency(), 240.0 / 48000.0);
    ASSERT_TRUE(u->allocateRenderResources());  // the next allocation catches up
    queue.drain();
    EXPECT_EQ(notices, 2);
    EXPECT_DOUBLE_EQ(u->latency(), 0.01);
}

TEST(CompressorAudioUnit, ImpulseArrivesAtTheReportedLatencyAndMetersReadBack)
{
    ostrel::platform::ScopedDrainableMainQueue queue;
    // Both paths must delay alike: the bypassed one sends the dry signal through the same delay
    // line, so switching bypass does not move the audio against the latency the host was told.
    for (bool bypassed : {false, true}) {
        auto u = allocated();
        u->parameterTree()->parameterWithAddress(KMCompressorParamLookahead)->setValue(3.f);
        queue.drain();
        u->setShouldBypassEffect(bypassed);
        // Rounded because the division by the rate and the multiplication back need not give
        // exactly 144.
        const int latency = int(std::lround(u->latency() * 48000));
        EXPECT_EQ(latency, 144);
        std::vector<float> l(1024), r(1024), outL, outR;
        // A single impulse at frame 10, so the largest output sample marks its arrival, expected
        // at 10 + 144 = 154.
        l[10] = r[10] = 0.5f;
        Host h;
        ASSERT_EQ(h.renderInPlace(*u, l, r, 0, &outL, &outR), noErr);
        const auto at = std::max_element(outL.begin(), outL.end()) - outL.begin();
        EXPECT_EQ(at, 10 + latency) << bypassed;
        const KMCompressorMeters m = u->readMeters();
        // A bypassed block leaves the kernel's process before anything is published, so both the
        // block count and the peak stay at 0.
        EXPECT_EQ(m.blocks, bypassed ? 0u : 1u);
        EXPECT_FLOAT_EQ(m.inPeak[0], bypassed ? 0.f : 0.5f);
    }
}

TEST(CompressorAudioUnit, RendersWithEventsWithoutAllocating)
{
    auto u = allocated();
    Host h;
    std::vector<float> l(512), r(512);
    for (int i = 0; i < 512; ++i) l[i] = r[i] = 0.8f * std::sin(0.05f * i);
    h.events.reserve(4);
    ASSERT_EQ(h.renderInPlace(*u, l, r, 0), noErr);  // the helper's own buffers settle first
    // Counting begins after the first render, so it covers just the eight blocks of the loop
    // below.
    ostrel::testing::ScopedAllocationCount count;
    for (int k = 1; k < 9; ++k) {
        // Both events fall inside the block, 100 and 300 frames after its start, so parameter
        // changes are part of what must not allocate.
        h.events.param(512 * k + 100, 0, -30.f);
        h.events.param(512 * k + 300, 1, 8.f, 64);
        ASSERT_EQ(h.renderInPlace(*u, l, r, 512.0 * k), noErr);
    }
    EXPECT_EQ(count.count(), 0u);
    // Rules out a pass in which the blocks were rendered without being compressed.
    EXPECT_LT(u->readMeters().gainReductionDb, -3.f);
}

TEST(CompressorAudioUnit, HostTransportAndMidiClockReachTheBeatRecord)
{
    ostrel::effects::testing::expectHostTransportAndMidiClockReachTheBeatRecord<CompressorAudioUnit>();
}
