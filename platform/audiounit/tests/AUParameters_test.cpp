/*
 * Builds one small parameter tree and checks it from the outside: lookups by address lead to
 * parameters whose key paths, text conversions and values are then read back. In the observer test
 * a set value goes first to the implementor's store, then back out through the provider, and the
 * observers are told what the provider answers. Tokens tie both halves together, since one token
 * names the origin of a change and later removes its observer. The string helpers are tested on
 * their own, without a tree.
 */
#include "AUParameters.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ostrel::au;

namespace {
// Address 1 sits at the root and address 2 inside the group "out", so one fixture covers both a
// bare key path and a dotted one.
std::shared_ptr<AUParameterTree> makeTree() {
    auto gain = AUParameterTree::createParameter("gain", "Gain", 1, -24, 24, kAudioUnitParameterUnit_Decibels,
                                                 "", kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable);
    auto mode = AUParameterTree::createParameter("mode", "Mode", 2, 0, 2, kAudioUnitParameterUnit_Indexed, "", 0,
                                                 {"Soft", "Hard", "Brick"});
    auto group = AUParameterTree::createGroup("out", "Output", {mode});
    return AUParameterTree::createTree({gain, group});
}
}  // namespace

TEST(AUParameterTree, AddressesKeyPathsAndDefaultsWithoutCallbacks) {
    auto t = makeTree();
    ASSERT_TRUE(t->parameterWithAddress(2));
    EXPECT_EQ(t->parameterWithAddress(2)->keyPath(), "out.mode");
    EXPECT_EQ(t->parameterWithAddress(1)->keyPath(), "gain");
    EXPECT_FALSE(t->parameterWithAddress(3));
    EXPECT_EQ(t->allParameters().size(), 2u);
    auto mode = t->parameterWithAddress(2);
    // Lies between two indices on purpose: rounding gives 2, "Brick", where truncation would give
    // 1, "Hard".
    float v = 1.6f;
    EXPECT_EQ(mode->stringFromValue(&v), "Brick");
    EXPECT_EQ(mode->valueFromString("hard"), 1.0f);
    auto gain = t->parameterWithAddress(1);
    gain->setValue(-3.5f);
    EXPECT_EQ(gain->value(), -3.5f);
    EXPECT_EQ(gain->stringFromValue(), "-3.50");
    // Leading blanks are skipped and the text after the number is ignored. Text without a number
    // gives 0 rather than an error.
    EXPECT_EQ(gain->valueFromString("  -6 dB"), -6.0f);
    EXPECT_EQ(gain->valueFromString("none"), 0.0f);
}

TEST(AUParameterTree, ObserversHearChangesExceptTheirOwnAndAfterRemovalNothing) {
    auto t = makeTree();
    std::vector<std::string> heard;
    float stored = 0;
    t->setImplementorValueObserver([&](AUParameter&, AUValue v) { stored = v; });
    // The provider clamps, so observers hear the value as the unit holds it.
    t->setImplementorValueProvider([&](const AUParameter& p) { return std::min(stored, p.maxValue()); });
    auto host = t->tokenByAddingParameterObserver(
        [&](AUParameterAddress a, AUValue v) { heard.push_back("host " + std::to_string(a) + "=" + std::to_string(int(v))); });
    auto view = t->tokenByAddingParameterAutomationObserver(
        [&](AUParameterAddress a, AUValue v, AUParameterAutomationEventType type, uint64_t time) {
            heard.push_back("view " + std::to_string(a) + "=" + std::to_string(int(v)) + " type " +
                            std::to_string(type) + " @" + std::to_string(time));
        });
    auto gain = t->parameterWithAddress(1);
    // The store takes the raw 30 and the provider answers min(30, 24), so the host hears 24. The
    // view hears nothing because its own token is the originator.
    gain->setValue(30, view, 7, AUParameterAutomationEventTypeValue);  // the view's own edit
    gain->setValue(5, host, 8, AUParameterAutomationEventTypeTouch);   // plain observers skip touches
    // Without an originator both observers are called, and the view sees the defaults, type 0 and
    // time 0.
    gain->setValue(6);
    EXPECT_EQ(heard, (std::vector<std::string>{"host 1=24", "view 1=5 type 1 @8", "host 1=6",
                                               "view 1=6 type 0 @0"}));
    EXPECT_EQ(gain->value(), 6.0f);
    heard.clear();
    t->removeParameterObserver(host);
    t->removeParameterObserver(view);
    // Removing tokens silences those observers alone; the implementor's observer still runs, which
    // is why stored becomes 1.
    gain->setValue(1);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(stored, 1.0f);
}

TEST(AUParameterTree, ValueStringHelpers) {
    EXPECT_EQ(splitValueStrings("A,B,,C"), (std::vector<std::string>{"A", "B", "", "C"}));
    EXPECT_TRUE(splitValueStrings(nullptr).empty());
    EXPECT_TRUE(splitValueStrings("").empty());
    EXPECT_EQ(indexOfValueString({"Low Cut 24", "Bell"}, "low cut 24"), 0);
    // A prefix is no match: the whole string must agree, apart from case.
    EXPECT_EQ(indexOfValueString({"Bell"}, "Bel"), -1);
    EXPECT_EQ(leadingNumber("12.5k"), 12.5f);
    EXPECT_EQ(leadingNumber(""), 0.0f);
}
