// The master's Audio Unit over its real kernel and table: what differs from the effect frame,
// and A/B compare.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "AUUserPresetStore.h"
#include "EffectUnitChecks.h"
#include "MainQueue.h"
#include "MasterAudioUnit.h"
#include "TempDir.h"

using namespace ostrel::au;
using ostrel::effects::MasterAudioUnit;

namespace {

// The shared test host, stereo: renders in place, handing out input through the pull block.
using Host = ostrel::testing::UnitRenderHost;

std::shared_ptr<MasterAudioUnit> allocated(double rate = 48000)
{
    return ostrel::testing::allocatedUnit<MasterAudioUnit>(rate);
}

// Both helpers go through the parameter tree, the way a host or panel would, and need an address
// that has a parameter.
float value(MasterAudioUnit& u, AUParameterAddress a) { return u.parameterTree()->parameterWithAddress(a)->value(); }
void set(MasterAudioUnit& u, AUParameterAddress a, float v) { u.parameterTree()->parameterWithAddress(a)->setValue(v); }

}  // namespace

TEST(MasterAudioUnit, TreeHasRootSwitchesOutputAndNestedModules)
{
    auto u = std::make_shared<MasterAudioUnit>();
    auto tree = u->parameterTree();
    const auto& root = tree->children();
    // Seven switches and gains (addresses 0 to 6), the two groups, then the eight view options
    // directly at the root. The later indices 7, 8 and 9 + i rest on this order.
    ASSERT_EQ(root.size(), 7u + 2u + 8u);
    for (size_t i = 0; i < 7; ++i) {
        auto p = std::dynamic_pointer_cast<AUParameter>(root[i]);
        ASSERT_TRUE(p) << i;
        EXPECT_EQ(p->address(), i);
    }
    EXPECT_EQ(root[7]->identifier(), "output");
    EXPECT_EQ(root[7]->displayName(), "Output");
    EXPECT_EQ(root[8]->identifier(), "modules");
    EXPECT_EQ(root[8]->displayName(), "Modules");
    auto modules = std::dynamic_pointer_cast<AUParameterGroup>(root[8]);
    ASSERT_TRUE(modules);
    const char* ids[] = {"eq", "glue", "multiband", "imager", "limiter"};
    const char* names[] = {"EQ", "Glue", "Multiband", "Imager", "Limiter"};
    ASSERT_EQ(modules->children().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(modules->children()[i]->identifier(), ids[i]);
        EXPECT_EQ(modules->children()[i]->displayName(), names[i]);
    }
    // The order of the view option table, not of the numbers: 904 comes last.
    const uint32_t views[] = {901, 902, 903, 905, 908, 911, 912, 904};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(std::dynamic_pointer_cast<AUParameter>(root[9 + i])->address(), views[i]);

    // A path follows the group, not the address range. 13 is one of the master's own addresses yet
    // sits under glue beside 2000. 110 and 117 are both fields of band index 0 (110 + 10 * 0 +
    // field), but the threshold goes to multiband and the width to imager. Band index 0 is named
    // "band1".
    const struct {
        AUParameterAddress address;
        const char* keyPath;
    } paths[] = {
        {7, "output.dither"},
        {14, "output.analyserView"},
        {13, "modules.glue.glueStereoMode"},
        {2000, "modules.glue.glueThreshold"},
        {117, "modules.imager.band1Width"},
        {110, "modules.multiband.band1Threshold"},
        {1010, "modules.eq.eqOutputGain"},
        {3005, "modules.limiter.limiterLookahead"},
        {165, "modules.imager.monoBassFrequency"},
    };
    for (const auto& c : paths) EXPECT_EQ(tree->parameterWithAddress(c.address)->keyPath(), c.keyPath);
    // One parameter per table row plus the eight view options, which have no row in the table.
    EXPECT_EQ(tree->allParameters().size(), size_t(KMMasterParamCountGet()) + 8);
    EXPECT_FALSE(u->splitView());
    EXPECT_EQ(u->viewOption(0), -1.f);
    EXPECT_EQ(u->viewOption(3), 1.f);  // Peak Hold on
}

TEST(MasterAudioUnit, DisplayStringsAndTextBack)
{
    auto u = std::make_shared<MasterAudioUnit>();
    auto tree = u->parameterTree();
    // Decimals depend on the parameter and the size of the value: an attack of 5 shows two, 30
    // shows one, and a crossover of 1200 turns into "1.20k". Choice rows take values outside their
    // list too: loudness target 3 is the -24 LUFS entry, while 9 lies beyond "Custom" (6) and
    // still reads "Custom".
    const struct {
        AUParameterAddress address;
        float value;
        const char* text;
    } cases[] = {
        {KMMasterParamCustomTarget, -16, "-16.0 LUFS"},
        {KMMasterGlueAddress(KMCompressorParamAttack), 5, "5.00"},
        {KMMasterGlueAddress(KMCompressorParamAttack), 30, "30.0"},
        {KMMasterBandAddress(0, KMMasterBandAttack), 0.5f, "0.50"},
        {KMMasterParamCrossover1, 1200, "1.20k"}, {KMMasterParamCrossover1, 120, "120"},
        {KMMasterParamInput, -3, "-3.0"}, {KMMasterParamInput, 3, "+3.0"},
        {KMMasterParamLoudnessTarget, 3, "-24 LUFS (ATSC A/85)"},
        {KMMasterParamLoudnessTarget, 9, "Custom"}, {KMMasterParamDither, 1, "16 bit"},
        {KMMasterParamMeterReset, 1, "On"}, {KMMasterParamMeterReset, 0.2f, "Off"},
        {KMMasterBandAddress(0, KMMasterBandWidth), 150, "150"},
        {KMMasterParamImagerBalance, 20, "20.00"},
        {KMMasterBandAddress(0, KMMasterBandRatio), 4, "4.00"},
        {KMMasterLimiterAddress(KMLimiterParamOversampling), 2, "4x"},
        {KMMasterLimiterAddress(KMLimiterParamIsp), 1, "On"}, {KMMasterParamMonitor, 2.5f, "Side"},
        {KMMasterGlueAddress(KMCompressorParamStyle), 0, nullptr}, {904, 1, "Economy (60 Hz)"},
    };
    for (const auto& c : cases) {
        auto p = tree->parameterWithAddress(c.address);
        ASSERT_TRUE(p) << c.address;
        // A null text means that only the parameter's existence is checked, since the wording of
        // that style belongs to the compressor.
        if (c.text) {
            EXPECT_EQ(p->stringFromValue(&c.value), c.text) << c.address << " " << c.value;
        }
    }
    // An address without a row falls back to a plain number with two decimals.
    EXPECT_EQ(MasterAudioUnit::stringForAddress(15, 1.234f), "1.23");  // no row
    // Parsing goes the other way: a choice's name gives its index, in lower case too ("on" for
    // "On"), and a number may have leading space and a trailing unit, so " -3.5 dB" gives -3.5.
    const struct {
        AUParameterAddress address;
        const char* text;
        float value;
    } back[] = {{7, "16 bit", 1}, {11, "on", 1}, {12, "Mono", 5}, {0, " -3.5 dB", -3.5f},
                {10, "-20 LUFS", -20}, {164, "Off", 0}};
    for (const auto& c : back)
        EXPECT_EQ(tree->parameterWithAddress(c.address)->valueFromString(c.text), c.value) << c.text;
}

// Three values are moved off their defaults first, so that a value that is kept can be told from
// one that is reset.
TEST(MasterAudioUnit, FactoryPresetsResetFlipMetersAndKeepAnalyserView)
{
    auto u = std::make_shared<MasterAudioUnit>();
    const auto presets = u->factoryPresets();
    ASSERT_EQ(presets.size(), 7u);
    const char* names[] = {"Default", "Streaming -14", "Club", "Broadcast -23", "CD", "Podcast",
                           "Gentle Polish"};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(presets[i]->name, names[i]);
    set(*u, 14, 3);
    set(*u, 905, 2);
    set(*u, 12, 2);
    // Read again after each choice, because the switch flips relative to its last value and has no
    // fixed result.
    float reset = value(*u, 11);
    for (size_t i : {2u, 0u, 4u, 6u}) {
        u->setCurrentPreset(presets[i]);
        EXPECT_NE(value(*u, 11), reset) << i;  // flipped once per choice
        reset = value(*u, 11);
        EXPECT_EQ(value(*u, 14), 3.f) << i;
        EXPECT_EQ(value(*u, 905), 2.f) << i;
        EXPECT_EQ(value(*u, 12), 0.f) << i;  // Monitor returns to its default
        EXPECT_EQ(u->currentPreset(), presets[i]);
    }
    // Club picks loudness target 4, which is -8 LUFS, and its limiter ceiling of -0.3 is the one
    // KMMasterTargetCeiling pairs with that target. Going back to Default must undo all of it, so
    // a preset also resets what it doesn't name.
    u->setCurrentPreset(presets[2]);  // Club
    EXPECT_EQ(value(*u, 103), 1.f);
    EXPECT_EQ(value(*u, 9), 4.f);
    EXPECT_FLOAT_EQ(value(*u, 3001), -0.3f);
    u->setCurrentPreset(presets[0]);
    EXPECT_EQ(value(*u, 103), 0.f);
    EXPECT_EQ(
        value(*u, 3001),
        KMMasterParamInfoForAddress(KMMasterLimiterAddress(KMLimiterParamCeiling))->defaultValue);
    // Number 7 is one past the last preset (0 to 6): the choice is ignored and the current preset
    // stays.
    u->setCurrentPreset(AUAudioUnitPreset::make(7, "beyond"));
    EXPECT_EQ(u->currentPreset(), presets[0]);
}

TEST(MasterAudioUnit, LatencyAddressesAnnounceOnTheMainQueue)
{
    const struct {
        uint64_t address;
        bool affects;
    } cases[] = {
        {KMMasterParamGlueOn, true},
        {KMMasterParamLimiterOn, true},
        {KMMasterGlueAddress(KMCompressorParamLookahead), true},
        {KMMasterLimiterAddress(KMLimiterParamStyle), true},
        {KMMasterLimiterAddress(KMLimiterParamLookahead), true},
        {KMMasterLimiterAddress(KMLimiterParamIsp), true},
        {KMMasterLimiterAddress(KMLimiterParamOversampling), true},
        {KMMasterParamInput, false},
        {KMMasterParamEqOn, false},
        {KMMasterLimiterAddress(KMLimiterParamGain), false},
        {KMMasterGlueAddress(KMCompressorParamAttack), false},
        {905, false},
    };
    for (const auto& c : cases) EXPECT_EQ(MasterAudioUnit::addressAffectsLatency(c.address), c.affects) << c.address;

    // Latency notices arrive through the main queue, so the test owns a queue it can drain by
    // hand, set up before the unit exists.
    ostrel::platform::ScopedDrainableMainQueue queue;
    auto u = allocated();
    // Clears whatever the allocation queued, so the count below starts from the parameter changes
    // alone.
    queue.drain();
    int notices = 0;
    u->addChangeObserver(kAUKeyLatency, [&] { ++notices; });
    const double before = u->latency();
    // The unit reports seconds and the kernel samples; at 48 kHz the rate links the two.
    EXPECT_DOUBLE_EQ(before, u->kernel().latencySamples() / 48000.0);
    set(*u, 2011, 5);
    queue.drain();
    EXPECT_EQ(notices, 1);
    // 5 ms of Glue lookahead at 48 samples per ms adds 240 samples.
    EXPECT_DOUBLE_EQ(u->latency(), before + 240.0 / 48000.0);
    set(*u, 6, 0);  // the limiter keeps its delay when off
    queue.drain();
    // An address that can affect latency only leads to a notice when the latency really changes,
    // so the count stays at 1.
    EXPECT_EQ(notices, 1);
    EXPECT_DOUBLE_EQ(u->latency(), before + 240.0 / 48000.0);
}

// Finds the delay from where a single impulse comes out, then renders again with an allocation
// count around the call.
TEST(MasterAudioUnit, RenderDelaysByTheReportedLatencyWithoutAllocating)
{
    ostrel::platform::ScopedDrainableMainQueue queue;
    auto u = allocated();
    // Linear and quiet: only delays and the flat multiband are left.
    set(*u, 4, 0);
    queue.drain();
    const int latency = int(std::lround(u->latency() * 48000));
    // With a latency of 0 the position check below would pass without showing any delay.
    ASSERT_GT(latency, 0);
    Host h;
    std::vector<float> l(1024), r(1024), out;
    // An impulse at frame 10, quiet enough to stay clear of the dynamics, so it should come out at
    // 10 + latency with its height unchanged.
    l[10] = r[10] = 0.01f;
    out.reserve(1024);
    ASSERT_EQ(h.renderInPlace(*u, l, r, 0, &out), noErr);
    size_t peak = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    // The largest sample is compared by size without sign, so an inverted impulse would pass here
    // but fail the height check that follows.
    EXPECT_EQ(int(peak), 10 + latency);
    EXPECT_NEAR(out[peak], 0.01f, 1e-4);

    std::vector<float> z(1024, 0.f);
    {
        ostrel::testing::ScopedAllocationCount count;
        u->renderBlock();  // made once, as a host does before rendering
        // The baseline is taken after the block was fetched, because making it may allocate; only
        // the render itself has to add nothing.
        const uint64_t start = count.count();
        // The host's input holds the frames already: copying into it allocates nothing.
        ASSERT_EQ(h.renderInPlace(*u, z, z, 1024), noErr);
        EXPECT_EQ(count.count(), start);
    }
    EXPECT_GT(u->readMeters().blocks, 0u);
    float tap[64];
    // A negative maximum is clamped to 0 before it becomes a size_t; otherwise -5 would turn into
    // a huge count.
    EXPECT_EQ(u->copyTapOutput(true, tap, tap, -5), 0);
    // The right channel may be null: the left is still copied and the full 64 frames are reported.
    EXPECT_EQ(u->copyTapOutput(true, tap, nullptr, 64), 64);
}

// Follows one value, Input, through the slots: A gets 3, B gets -6, then A is overwritten with B's
// -6.
TEST(MasterAudioUnit, CompareToggleAndCopy)
{
    auto u = std::make_shared<MasterAudioUnit>();
    EXPECT_EQ(u->compareSlot(), 0);
    set(*u, 0, 3);
    set(*u, 2000, -20);
    u->compareToggle();  // A saved, B starts as A
    EXPECT_EQ(u->compareSlot(), 1);
    ASSERT_TRUE(u->compareSnapshot(0));
    // The active slot has no snapshot, since the live values are its setting. B was empty at this
    // first switch, so nothing was applied and Input stays 3.
    EXPECT_FALSE(u->compareSnapshot(1));
    EXPECT_EQ(value(*u, 0), 3.f);

    set(*u, 0, -6);  // edit B
    set(*u, 14, 2);  // the analyser view is not part of a setting
    set(*u, 905, 0);
    set(*u, 12, 3);
    // Kept to show that switching slots doesn't restart the meters.
    const float reset = value(*u, 11);
    u->compareToggle();  // back to A
    EXPECT_EQ(u->compareSlot(), 0);
    EXPECT_EQ(value(*u, 0), 3.f);
    EXPECT_EQ(value(*u, 2000), -20.f);
    // The analyser view, the view option and Monitor keep what was set while B was active, unlike
    // Input and the Glue threshold, which return to A's values.
    EXPECT_EQ(value(*u, 14), 2.f);
    EXPECT_EQ(value(*u, 905), 0.f);
    EXPECT_EQ(value(*u, 12), 3.f);
    EXPECT_EQ(value(*u, 11), reset);
    ASSERT_TRUE(u->compareSnapshot(1));
    // A's snapshot was used up when A became active, and B's was saved in the same switch.
    EXPECT_FALSE(u->compareSnapshot(0));
    // Snapshot keys are the parameter addresses written as decimal text.
    EXPECT_EQ(u->compareSnapshot(1)->at("0").toDouble(), -6.0);
    EXPECT_EQ(u->compareSnapshot(1)->count("14"), 0u);
    EXPECT_EQ(u->compareSnapshot(1)->count("11"), 0u);
    EXPECT_EQ(u->compareSnapshot(1)->count("905"), 0u);

    // The saved project holds the live values and the snapshot of the other slot only.
    const PlistDictionary state = u->fullState();
    EXPECT_EQ(state.at(MasterAudioUnit::kStateCompareSlot).toInteger(), 0);
    // No key is written for the active slot; a load takes that setting from the live parameter
    // values instead.
    EXPECT_EQ(state.count("OstrelMusicCompareA"), 0u);
    EXPECT_EQ(state.at("OstrelMusicCompareB")["0"].toDouble(), -6.0);

    u->compareToggle();  // to B
    EXPECT_EQ(value(*u, 0), -6.f);
    u->compareCopy();    // A becomes B's live values
    // Without the copy this switch would bring back 3, the value A was saved with when B became
    // active.
    u->compareToggle();
    EXPECT_EQ(u->compareSlot(), 0);
    EXPECT_EQ(value(*u, 0), -6.f);
}

TEST(MasterAudioUnit, SnapshotEntriesThatAreNotNumbersAreSkipped)
{
    auto u = std::make_shared<MasterAudioUnit>();
    set(*u, 0, 5);
    set(*u, 1, -3);
    set(*u, 160, 4);
    PlistDictionary snap;
    // Not a number, so Input must stay at 5. Letting NaN through would put it into the live
    // parameters.
    snap["0"] = double(NAN);
    snap["1"] = "loud";
    snap["160"] = -2.0;
    // A valid number, but for a row that snapshots leave out, so it is ignored on the way in as
    // well as on saving.
    snap["14"] = 4.0;  // not part of a setting
    u->applySavedValues(snap);
    EXPECT_EQ(value(*u, 0), 5.f);
    EXPECT_EQ(value(*u, 1), -3.f);
    EXPECT_EQ(value(*u, 160), -2.f);
    EXPECT_EQ(value(*u, 14), 0.f);
}

TEST(MasterAudioUnit, StateRestoresCompareSlotAndSnapshots)
{
    // Saves a state with B active: A's snapshot holds Input 2, and the live value is -4.
    auto src = std::make_shared<MasterAudioUnit>();
    set(*src, 0, 2);
    src->compareToggle();
    set(*src, 0, -4);
    set(*src, 11, 1);
    const PlistDictionary saved = src->fullState();

    // A positive slot number selects B, even 5 or 0.5, while a negative, missing or text value
    // falls back to A.
    const struct {
        PlistValue slot;  // none = missing
        int64_t want;
    } cases[] = {{PlistValue(5), 1}, {PlistValue(1), 1}, {PlistValue(-1), 0}, {PlistValue(), 0},
                 {PlistValue("1"), 0}, {PlistValue(0.5), 1}};
    for (const auto& c : cases) {
        auto u = std::make_shared<MasterAudioUnit>();
        // Each case works on its own copy, so an erased or replaced slot doesn't leak into the
        // next one.
        PlistDictionary s = saved;
        if (c.slot.isNone())
            s.erase(MasterAudioUnit::kStateCompareSlot);
        else
            s[MasterAudioUnit::kStateCompareSlot] = c.slot;
        u->setFullState(s);
        EXPECT_EQ(u->compareSlot(), c.want);
        EXPECT_EQ(value(*u, 0), -4.f);
        // Snapshots load whatever the slot says: A's is present even in the cases that end with A
        // active.
        ASSERT_TRUE(u->compareSnapshot(0));
        EXPECT_EQ(u->compareSnapshot(0)->at("0").toDouble(), 2.0);
        EXPECT_FALSE(u->compareSnapshot(1));
        EXPECT_EQ(value(*u, 11), 0.f);  // "Reset Meters" keeps its own value on a state load
    }

    // A state without parameters changes neither the parameters nor A/B (the platform base's
    // own "parameters" entry goes too).
    auto u = std::make_shared<MasterAudioUnit>();
    set(*u, 0, 1);
    u->compareToggle();
    // The A/B keys are still in this state; they are skipped because the parameters are missing.
    PlistDictionary bare = saved;
    bare.erase(ostrel::effects::kStateParameters);
    bare.erase("parameters");
    u->setFullState(bare);
    EXPECT_EQ(u->compareSlot(), 1);
    EXPECT_EQ(value(*u, 0), 1.f);
    ASSERT_TRUE(u->compareSnapshot(0));

    // A snapshot entry that is not a dictionary is dropped.
    PlistDictionary odd = saved;
    odd["OstrelMusicCompareA"] = "junk";
    u->setFullState(odd);
    // This unit already held a snapshot for A, so a load with an unusable entry clears the slot
    // and doesn't keep the older one.
    EXPECT_FALSE(u->compareSnapshot(0));
}

TEST(MasterAudioUnit, UserPresetLeavesCompareAlone)
{
    ostrel::testing::TempDir dir;
    auto u = std::make_shared<MasterAudioUnit>();
    // Keeps the preset file in the temporary folder, away from the user's own presets.
    u->userPresetStore().setFolder((dir / "p").string());
    set(*u, 0, 6);
    // Audio Units give user presets negative numbers; factory presets count from 0.
    auto mine = AUAudioUnitPreset::make(-1, "Mine");
    AUError e;
    ASSERT_TRUE(u->saveUserPreset(*mine, &e)) << e.description;
    set(*u, 0, 1);
    u->compareToggle();  // slot 1, A holds input 1
    // The preset was saved in slot A with no snapshot held. If loading it touched A/B, the slot
    // would go back to 0 or A's Input of 1 would be lost.
    u->setCurrentPreset(mine);
    EXPECT_EQ(value(*u, 0), 6.f);
    EXPECT_EQ(u->compareSlot(), 1);
    ASSERT_TRUE(u->compareSnapshot(0));
    EXPECT_EQ(u->compareSnapshot(0)->at("0").toDouble(), 1.0);
}
