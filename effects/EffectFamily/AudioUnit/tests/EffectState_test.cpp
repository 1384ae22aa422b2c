// The effect Audio Unit frame over a spy kernel: factory presets, the full state through JSON,
// user presets.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "AUUserPresetStore.h"
#include "LogCapture.h"
#include "MainQueue.h"
#include "SpyKernel.h"
#include "TempDir.h"

using namespace ostrel::au;
using spy::Call;

// Parameter values, view options and the current preset are carried into a unit by three routes: a
// factory preset, a full-state dictionary and a user preset in a folder. The tests set values
// through the parameter tree, send them along a route and read them back, often on a second unit
// that can only know them from what was saved. Rendering is not needed, so the units stay
// unallocated. Change notices wait on the main queue, and the round trip drains it to see them.
TEST(EffectPresets, FactoryPresetReturnsRowsToDefaultsThenAppliesItsValues) {
    auto u = spy::makeUnit<spy::Unit>(false);
    auto tree = u->parameterTree();
    EXPECT_EQ(u->currentPreset()->name, "Plain");
    tree->parameterWithAddress(20)->setValue(5000);
    tree->parameterWithAddress(12)->setValue(2);
    tree->parameterWithAddress(905)->setValue(0);
    // The second factory preset names values for 10 and 11 only among the rows checked here; 20
    // and 12 must fall back to their defaults, or leftovers of the earlier edits would colour the
    // preset.
    u->setCurrentPreset(u->factoryPresets()[1]);
    EXPECT_EQ(tree->parameterWithAddress(20)->value(), 1000.0f);  // back to its default
    EXPECT_EQ(tree->parameterWithAddress(12)->value(), 0.0f);     // not in presets: default too
    EXPECT_EQ(tree->parameterWithAddress(10)->value(), 6.0f);
    EXPECT_EQ(tree->parameterWithAddress(11)->value(), 2.0f);
    EXPECT_EQ(u->viewOption(5), 0.0f);  // view options keep their values
    EXPECT_EQ(u->currentPreset(), u->factoryPresets()[1]);

    auto before = u->currentPreset();
    // Number 2 has no factory preset behind it. This and null are ignored, so the current preset
    // is not cleared.
    u->setCurrentPreset(AUAudioUnitPreset::make(2, "beyond"));
    u->setCurrentPreset(nullptr);
    EXPECT_EQ(u->currentPreset(), before);
}

TEST(EffectState, RoundTripOntoAFreshUnitThroughJson) {
    ostrel::platform::ScopedDrainableMainQueue queue;
    auto a = spy::makeUnit<spy::Unit>(false);
    auto t = a->parameterTree();
    t->parameterWithAddress(10)->setValue(-6.5f);
    t->parameterWithAddress(11)->setValue(2);
    t->parameterWithAddress(12)->setValue(3);  // not saved
    t->parameterWithAddress(907)->setValue(3);
    // Choosing the preset overwrites the earlier edits to 10, 11 and 12, while option 907 keeps
    // its 3. Parameter 10 is then edited again so that the state differs from the preset it names.
    a->setCurrentPreset(a->factoryPresets()[1]);
    t->parameterWithAddress(10)->setValue(-6.5f);  // edits keep the preset current

    auto json = PlistValue(a->fullState()).toJson();
    auto parsed = PlistValue::fromJson(json);
    ASSERT_TRUE(parsed && parsed->isDictionary());
    const auto& params = (*parsed)["OstrelMusicParameters"];
    EXPECT_TRUE(params["10"].isNumber());
    EXPECT_TRUE(params["907"].isNumber());
    // An unsaved parameter is left out of the dictionary altogether, so its key reads as none.
    EXPECT_TRUE(params["12"].isNone());
    EXPECT_EQ((*parsed)["OstrelMusicPresetNumber"].toInteger(), 1);
    EXPECT_EQ((*parsed)["OstrelMusicPresetName"].string(), "Loud");
    EXPECT_EQ((*parsed)["subtype"].toInteger(), int64_t(spy::kDesc.componentSubType));

    auto b = spy::makeUnit<spy::Unit>(false);
    // The target starts with a value in the unsaved parameter, to show that loading a state resets
    // it and does not merely leave it alone.
    b->parameterTree()->parameterWithAddress(12)->setValue(2);
    // Notices caused by the setup are delivered before the observers are added, so the counts
    // below belong to setFullState.
    queue.drain();
    int presetNotices = 0, bulkNotices = 0;
    b->addChangeObserver(kAUKeyCurrentPreset, [&] { ++presetNotices; });
    b->addChangeObserver(kAUKeyAllParameterValues, [&] { ++bulkNotices; });
    b->setFullState(parsed->dictionary());
    EXPECT_EQ(presetNotices, 0);  // delivered on the main queue only
    queue.drain();
    EXPECT_EQ(presetNotices, 1);
    // One notice covers the whole load, however many parameters it changed.
    EXPECT_EQ(bulkNotices, 1);
    auto bt = b->parameterTree();
    // Parameter 10 must arrive as the edited -6.5 and not as the preset's 6: the state restores
    // the preset's identity without applying its values over the saved ones.
    for (AUParameterAddress addr : {10, 11, 13, 20, 900, 903, 905, 906, 907, 908, 909, 910, 904})
        EXPECT_EQ(bt->parameterWithAddress(addr)->value(), t->parameterWithAddress(addr)->value()) << addr;
    EXPECT_EQ(bt->parameterWithAddress(12)->value(), 0.0f);  // reset to its default
    EXPECT_EQ(b->currentPreset(), b->factoryPresets()[1]);
}

TEST(EffectState, IllTypedOrForeignEntriesAreSkippedAndViewOptionsSanitised) {
    auto u = spy::makeUnit<spy::Unit>(false);
    auto t = u->parameterTree();
    t->parameterWithAddress(10)->setValue(3);
    auto before = u->currentPreset();
    // Both entries have the wrong type, a string for the dictionary and a string for the number.
    // The text "1" is not converted, so the preset stays as it was.
    PlistDictionary noParams{{"OstrelMusicParameters", "nope"}, {"OstrelMusicPresetNumber", "1"}};
    u->setFullState(noParams);
    EXPECT_EQ(t->parameterWithAddress(10)->value(), 3.0f);
    EXPECT_EQ(u->currentPreset(), before);

    // Entries are judged one by one: the string for 10 is skipped and keeps the old 3, while 11
    // beside it is applied. For view options 1e300 is held to the last item, 2, -5 to 0, and true
    // counts as 1.
    PlistDictionary params{{"10", "loud"}, {"11", 1}, {"905", 1e300}, {"906", -5}, {"907", NAN},
                           {"909", true}};
    PlistDictionary state{{"OstrelMusicParameters", params},
                          {"OstrelMusicPresetNumber", 17},
                          {"OstrelMusicPresetName", "From elsewhere"}};
    u->setFullState(state);
    EXPECT_EQ(t->parameterWithAddress(10)->value(), 3.0f);
    EXPECT_EQ(t->parameterWithAddress(11)->value(), 1.0f);
    EXPECT_EQ(u->viewOption(5), 2.0f);  // clamped to the last item
    EXPECT_EQ(u->viewOption(6), 0.0f);
    EXPECT_EQ(u->viewOption(7), 0.0f);  // NaN: the option's default
    EXPECT_EQ(u->viewOption(9), 1.0f);
    ASSERT_TRUE(u->currentPreset());
    EXPECT_EQ(u->currentPreset()->number, 17);
    EXPECT_EQ(u->currentPreset()->name, "From elsewhere");
    // These compare pointers: a number no factory preset has yields a separate preset object with
    // the number and name from the state.
    for (const auto& f : u->factoryPresets()) EXPECT_NE(f, u->currentPreset());
}

class EffectUserPresets : public ::testing::Test {
protected:
    void SetUp() override { unit = spy::makeUnit<spy::Unit>(false); unit->userPresetStore().setFolder((dir / "p").string()); }
    // A second unit over the same folder shares only the files with the first, so what it finds
    // must have been saved there.
    std::shared_ptr<spy::Unit> fresh() {
        auto u = spy::makeUnit<spy::Unit>(false);
        u->userPresetStore().setFolder((dir / "p").string());
        return u;
    }
    // The folder is declared before the unit, so it is destroyed after it.
    ostrel::testing::TempDir dir;
    std::shared_ptr<spy::Unit> unit;
};

TEST_F(EffectUserPresets, UserPresetRestoresParametersAndViewOptionsAndStaysCurrent) {
    auto t = unit->parameterTree();
    t->parameterWithAddress(10)->setValue(9);
    t->parameterWithAddress(908)->setValue(2);
    auto mine = AUAudioUnitPreset::make(-1, "Mine / ../odd");
    AUError e;
    ASSERT_TRUE(unit->saveUserPreset(*mine, &e)) << e.description;
    // User presets have negative numbers; a positive one is refused.
    EXPECT_FALSE(unit->saveUserPreset(AUAudioUnitPreset{3, "positive"}, &e));
    // The slashes and dots in the name must not steer the file out of the preset folder, though
    // the name itself reads back unchanged below.
    for (const auto& f : std::filesystem::directory_iterator(dir / "p"))
        EXPECT_EQ(f.path().parent_path(), dir / "p");

    auto b = fresh();
    auto presets = b->userPresets();
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0]->name, "Mine / ../odd");
    b->setCurrentPreset(presets[0]);
    EXPECT_EQ(b->parameterTree()->parameterWithAddress(10)->value(), 9.0f);
    EXPECT_EQ(b->viewOption(8), 2.0f);
    EXPECT_EQ(b->currentPreset(), presets[0]);  // the object handed in, not one from the state

    // A state saved while the user preset was current finds it again.
    auto c = fresh();
    c->setFullState(b->fullState());
    ASSERT_TRUE(c->currentPreset());
    EXPECT_EQ(c->currentPreset()->number, -1);
    EXPECT_EQ(c->currentPreset()->name, "Mine / ../odd");
}

TEST_F(EffectUserPresets, APresetThatFailsToLoadIsLoggedAndDoesNotBecomeCurrent) {
    ASSERT_TRUE(unit->saveUserPreset(AUAudioUnitPreset{-2, "Broken"}));
    // The saved file is overwritten with valid JSON whose state is a number and not a dictionary,
    // so the preset exists but cannot be loaded.
    std::ofstream(dir / "p" / AUUserPresetStore::fileNameForPreset("Broken")) << "{\"name\": \"Broken\", \"number\": -2, \"state\": 5}";
    ASSERT_TRUE(unit->saveUserPreset(AUAudioUnitPreset{-3, "Fine"}));
    auto before = unit->currentPreset();
    ostrel::log::LogCapture log;
    unit->setCurrentPreset(AUAudioUnitPreset::make(-2, "Broken"));
    EXPECT_EQ(unit->currentPreset(), before);
    // This preset was never saved, so the failure is a missing file and not bad contents.
    unit->setCurrentPreset(AUAudioUnitPreset::make(-9, "Gone"));
    EXPECT_EQ(unit->currentPreset(), before);
    EXPECT_TRUE(log.contains("Broken"));
    EXPECT_TRUE(log.contains("Gone"));
    // Deleting works and the listing skips what it cannot read.
    EXPECT_TRUE(unit->deleteUserPreset(AUAudioUnitPreset{-3, "Fine"}));
    // The file for "Broken" is still in the folder, so an empty list shows that it was skipped.
    EXPECT_TRUE(unit->userPresets().empty());
}
