// The parameter mirror against a unit made by the extension's factory: binding, rounding, setting
// with the mirror as originator, changes from elsewhere arriving once on the main queue, and the
// unit's bulk-change pass, which must not feed itself.
#include "AmbritParams.h"

#include <gtest/gtest.h>

#include "AmbritSceneTestSupport.h"

namespace {

using namespace ambrit_test;

struct Mirror : ::testing::Test {
    ostrel::platform::ScopedDrainableMainQueue mainQueue;
    std::shared_ptr<PXCorrelationExtensionAudioUnit> unit = makeUnit();
    AmbritParams params;
    int changes = 0;

    void SetUp() override {
        params.onChange = [this] { ++changes; };
        params.bind(*unit);
        mainQueue.drain();
    }
    AUParameter& parameter(AUParameterAddress a) {
        return *unit->parameterTree()->parameterWithAddress(a);
    }
};

TEST(AmbritParamsDefaults, MatchTheSpecification) {
    const std::array<float, 16> expected = {16, 100, 0, 20, 20000, 1, 0, 0,
                                            0,  2,   0.5f, 0, 1, 10, 0, 1};
    EXPECT_EQ(AmbritParams::defaults(), expected);
}

TEST_F(Mirror, BindReadsEveryValueAndRanges) {
    EXPECT_EQ(params.values, AmbritParams::defaults());
    EXPECT_EQ(params.range(kParamFreqHi).lo, 500);
    EXPECT_EQ(params.range(kParamFreqHi).hi, 24000);
    params.values[kParamBanks] = 15.5f;
    params.values[kParamSource] = 0.49f;
    EXPECT_EQ(params.intValue(kParamBanks), 16);
    EXPECT_EQ(params.intValue(kParamSource), 0);
}

TEST_F(Mirror, SetClampsSendsOnceAndNotBackToItself) {
    int seen = 0;
    AUValue last = 0;
    unit->parameterTree()->tokenByAddingParameterObserver([&](AUParameterAddress a, AUValue v) {
        if (a == kParamBanks) ++seen, last = v;
    });
    params.set(kParamBanks, 1000);  // above the range
    EXPECT_EQ(params.values[kParamBanks], 256);
    EXPECT_EQ(parameter(kParamBanks).value(), 256);
    EXPECT_EQ(unit->kernel().parameter(kParamBanks), 256);  // through the tree's value observer
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(last, 256);
    params.set(kParamBanks, 256);  // the current value: nothing is sent
    EXPECT_EQ(seen, 1);
    mainQueue.drain();
    EXPECT_EQ(changes, 0);  // its own change does not come back
}

TEST_F(Mirror, ChangesFromElsewhereArriveOnceOnTheMainQueue) {
    // "Low end mono check" sets nine parameters; five differ from the defaults.
    unit->setCurrentPreset(unit->factoryPresets()[6]);
    EXPECT_EQ(params.values[kParamView], 0);  // nothing before the main queue runs
    mainQueue.drain();
    EXPECT_EQ(params.values[kParamView], 3);
    EXPECT_EQ(params.values[kParamFreqHi], 500);
    EXPECT_FLOAT_EQ(params.values[kParamWarn], 0.3f);
    EXPECT_EQ(params.values[kParamHold], 4);
    EXPECT_EQ(params.values[kParamTime], 60);
    EXPECT_EQ(changes, 5);
}

TEST_F(Mirror, BulkChangesPassOnceWithoutFeedingThemselves) {
    int bulkNotices = 0;
    unit->addChangeObserver(kAUKeyAllParameterValues, [&] { ++bulkNotices; });
    PlistDictionary state = unit->fullState();
    PlistDictionary& values = state["parameters"].mutableDictionary();
    values[parameterStateKey(kParamBanks)] = 64.0;
    values[parameterStateKey(kParamScale)] = 3.0;
    unit->setFullState(state);
    // The notice, then the unit setting every parameter to its own value, then the mirror's
    // queued observations: and then nothing more.
    mainQueue.drain();
    EXPECT_EQ(bulkNotices, 1);
    EXPECT_EQ(mainQueue.queue().pending(), 0u);
    EXPECT_EQ(params.values[kParamBanks], 64);
    EXPECT_EQ(params.values[kParamScale], 3);
    EXPECT_EQ(changes, 2);  // the second pass repeats values the mirror already has
    EXPECT_EQ(unit->kernel().parameter(kParamBanks), 64);
}

TEST_F(Mirror, RebindingDropsTheOldObserverAndAUnitWithoutTreeKeepsTheValues) {
    auto other = makeUnit();
    params.bind(*other);
    parameter(kParamView).setValue(2);  // the first unit: no longer observed
    mainQueue.drain();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(params.values[kParamView], 0);

    class Bare : public AUAudioUnit {
    public:
        Bare() : AUAudioUnit(PXCorrelationExtensionAudioUnit::kComponent) {}
    } bare;
    params.values[kParamView] = 1;
    params.bind(bare);
    EXPECT_EQ(params.values[kParamView], 1);
    other->parameterTree()->parameterWithAddress(kParamView)->setValue(3);
    mainQueue.drain();
    EXPECT_EQ(changes, 0);  // the old observer is gone all the same
    EXPECT_FALSE(params.tree.expired());  // the tree it had stays
}

TEST_F(Mirror, ObservationsForAMirrorThatIsGoneAreDropped) {
    auto mirror = std::make_unique<AmbritParams>();
    int late = 0;
    mirror->onChange = [&] { ++late; };
    mirror->bind(*unit);
    parameter(kParamView).setValue(2);
    mirror.reset();  // before the main queue runs
    mainQueue.drain();
    EXPECT_EQ(late, 0);
}

TEST(AmbritParamsUnbound, StoreLocallyWithTheUnitRange) {
    AmbritParams params;
    EXPECT_EQ(params.range(kParamBanks).lo, 0);
    EXPECT_EQ(params.range(kParamBanks).hi, 1);
    params.set(kParamBanks, 16);
    EXPECT_EQ(params.values[kParamBanks], 1);
}

TEST(AmbritParamsTree, ATreeThatWentAwayIsNeverTouched) {
    ostrel::platform::ScopedDrainableMainQueue mainQueue;
    AmbritParams params;
    {
        auto unit = makeUnit();
        params.bind(*unit);
    }
    EXPECT_TRUE(params.tree.expired());
    params.set(kParamView, 1);  // stored, nothing sent
    EXPECT_EQ(params.values[kParamView], 1);
}

}  // namespace
