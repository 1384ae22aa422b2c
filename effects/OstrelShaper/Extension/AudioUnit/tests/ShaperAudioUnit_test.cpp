// The shaper's Audio Unit over its real kernel: variants, tree and texts, presets, state with the
// custom curve.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "AUUserPresetStore.h"
#include "MainQueue.h"
#include "ShaperCurve.h"
#include "ShaperTestSupport.h"
#include "TempDir.h"

using namespace ostrel::au;
using namespace ostrel::shaper::testing;
using ostrel::shaper::shapeCurve;
using ostrel::shaper::ShaperAudioUnit;

// Builds one unit per component type and compares their lists. The two MIDI presets sit at the
// end, at indices 8 and 9, so presets 0 to 7 keep the same numbers in both variants and a saved
// number means the same sound in either.
TEST(ShaperAudioUnit, VariantsOfferTheirPresets) {
    auto plain = makeUnit(kAudioUnitType_Effect);
    auto music = makeUnit(kAudioUnitType_MusicEffect);
    EXPECT_FALSE(plain->receivesMIDI());
    EXPECT_TRUE(music->receivesMIDI());
    ASSERT_EQ(plain->factoryPresets().size(), 8u);
    ASSERT_EQ(music->factoryPresets().size(), 10u);
    EXPECT_EQ(plain->factoryPresets().back()->name, "Stutter 1/32");
    EXPECT_EQ(music->factoryPresets()[8]->name, "MIDI Trigger Pump");
    EXPECT_EQ(music->factoryPresets()[9]->number, 9);
    ASSERT_TRUE(music->currentPreset());
    EXPECT_EQ(music->currentPreset()->name, "Sidechain 1/4");
    // Setting a MIDI preset by number on the plain effect changes nothing.
    plain->setCurrentPreset(AUAudioUnitPreset::make(8, "MIDI Trigger Pump"));
    // Number 8 is one past the plain effect's last preset, 7, so the whole request is ignored: the
    // trigger stays 0 and the current preset stays number 0.
    EXPECT_EQ(param(*plain, KMShaperParamTrigger), 0.0f);
    EXPECT_EQ(plain->currentPreset()->number, 0);
    // The list is read in pairs of input and output channels: mono to mono, then stereo to stereo.
    EXPECT_EQ(music->channelCapabilities(), (std::vector<int>{1, 1, 2, 2}));
    EXPECT_EQ(music->latency(), 0.0);
    EXPECT_TRUE(sameCurve(music->currentCurve(), shapeCurve(1)));
}

// The 16 entries are the 13 kernel parameters at addresses 0 to 12, followed by the view options
// 900, 911 and 912. Saved states use these addresses as keys, so renumbering one would break
// loading.
TEST(ShaperAudioUnit, TreeHoldsTheTableAndThreeViewOptions) {
    auto u = makeUnit();
    auto all = u->parameterTree()->allParameters();
    ASSERT_EQ(all.size(), 16u);
    for (uint64_t a = 0; a < 13; ++a) EXPECT_EQ(all[a]->address(), a);
    EXPECT_EQ(all[13]->address(), 900u);
    EXPECT_EQ(all[14]->address(), 911u);
    EXPECT_EQ(all[15]->address(), 912u);
    auto tree = u->parameterTree();
    for (uint64_t a : {0, 2, 3})
        EXPECT_TRUE(tree->parameterWithAddress(a)->flags() & kAudioUnitParameterFlag_CanRamp);
    // Switches and choices have no values in between to ramp through. Address 6 is the exception
    // to that reason: it shows a plain number (9.50 below) and still must not offer ramping.
    for (uint64_t a : {1, 4, 6, 8, 900})
        EXPECT_FALSE(tree->parameterWithAddress(a)->flags() & kAudioUnitParameterFlag_CanRamp) << a;
    EXPECT_TRUE(tree->parameterWithAddress(KMShaperParamRate)->flags() &
                kAudioUnitParameterFlag_DisplayLogarithmic);
    // Index 0 is Custom and indices 1 to 11 are the fixed shapes, hence 12 names.
    EXPECT_EQ(tree->parameterWithAddress(KMShaperParamCurve)->valueStrings().size(), 12u);
    EXPECT_EQ(tree->parameterWithAddress(KMShaperParamCurve)->valueStrings()[6], "Reverse Swell");
    EXPECT_EQ(tree->parameterWithAddress(912)->valueStrings()[2], "MIDI Clock");
    EXPECT_EQ(tree->parameterWithAddress(KMShaperParamOutput)->unit(),
              kAudioUnitParameterUnit_Decibels);

    struct Case {
        uint64_t address;
        float value;
        const char* text;
    };
    // A choice can arrive with a fraction. The curve has names 0 to 11, so 11.6 must give a name
    // from the list and not look up index 12. Note 61 reads C#3, which puts C3 at note 60.
    for (const Case& c : {Case{6, 9.5f, "9.50"}, Case{8, 11.6f, "Triangle"}, Case{900, 1, "On"},
                          Case{911, 3, "Off"}, Case{12, 61, "C#3"}, Case{5, 3, "MIDI Clock"}}) {
        EXPECT_EQ(tree->parameterWithAddress(c.address)->stringFromValue(&c.value), c.text);
    }
    // Reading text back ignores letter case and surrounding blanks, so "c#3", " on " and "midi
    // note" all find their values.
    EXPECT_EQ(tree->parameterWithAddress(KMShaperParamNoteLow)->valueFromString("c#3"), 61.0f);
    EXPECT_EQ(tree->parameterWithAddress(900)->valueFromString(" on "), 1.0f);
    EXPECT_EQ(tree->parameterWithAddress(911)->valueFromString("Beats"), 2.0f);
    EXPECT_EQ(tree->parameterWithAddress(KMShaperParamTrigger)->valueFromString("midi note"), 4.0f);

    // View options stay in the unit.
    setParam(*u, 900, 0.7f);
    // gridOption counts from address 911: index 0 reads 911 and index 1 reads 912. Index 2 has no
    // parameter behind it and gives 0.
    setParam(*u, 911, 2);
    setParam(*u, 912, 1);
    EXPECT_TRUE(u->splitView());
    // The switch was set to 0.7 and reads back as a full 1, so it never holds a value between off
    // and on.
    EXPECT_EQ(param(*u, 900), 1.0f);
    EXPECT_EQ(u->gridOption(0), 2.0f);
    EXPECT_EQ(u->gridOption(1), 1.0f);
    EXPECT_EQ(u->gridOption(2), 0.0f);
    // Parameters are clamped by the kernel, which the tree reads back.
    setParam(*u, KMShaperParamDepth, 250);
    EXPECT_EQ(param(*u, KMShaperParamDepth), 100.0f);
}

// Moves some values away from their defaults, picks a preset, and checks that values other than
// the preset's own choices go back: mix from 50 to 100 and phase from 90 to 0. The preset's shape
// is also copied into the custom curve.
TEST(ShaperAudioUnit, FactoryPresetResetsTheRestAndCopiesTheCurve) {
    auto u = makeUnit();
    int changes = 0;
    u->setCurveChanged([&] { ++changes; });
    setParam(*u, KMShaperParamMix, 50);
    setParam(*u, KMShaperParamPhase, 90);
    setParam(*u, 911, 1);
    u->setCurrentPreset(u->factoryPresets()[3]);  // "Gate 1/16"
    EXPECT_EQ(param(*u, KMShaperParamMix), 100.0f);
    EXPECT_EQ(param(*u, KMShaperParamPhase), 0.0f);
    EXPECT_EQ(param(*u, KMShaperParamCurve), 3.0f);
    EXPECT_EQ(param(*u, KMShaperParamSpan), 0.0f);
    EXPECT_EQ(param(*u, KMShaperParamSmooth), 1.0f);
    EXPECT_EQ(u->gridOption(0), 1.0f);  // view options are never touched
    EXPECT_EQ(u->currentPreset(), u->factoryPresets()[3]);
    EXPECT_EQ(changes, 0);  // only on the main queue
    // The callback has only been queued so far and runs during this drain. The check asks for at
    // least one call, not an exact number.
    ostrel::platform::drainDefaultMainQueue();
    EXPECT_GE(changes, 1);
    setParam(*u, KMShaperParamCurve, 0);  // Custom now holds the Gate
    EXPECT_TRUE(sameCurve(u->currentCurve(), shapeCurve(3)));

    u->setCurrentPreset(AUAudioUnitPreset::make(10, "none"));  // outside the list
    // A number outside the list and a null preset are both ignored, so the last valid choice stays
    // current.
    EXPECT_EQ(u->currentPreset(), u->factoryPresets()[3]);
    u->setCurrentPreset(nullptr);
    EXPECT_EQ(u->currentPreset(), u->factoryPresets()[3]);
}

TEST(ShaperAudioUnit, EditingTheCurveSelectsCustomAndIsHeardAtOnce) {
    auto u = makeUnit();
    ShaperHost h(*u);
    ASSERT_TRUE(h.allocate());
    setParam(*u, KMShaperParamCurve, 4);  // Tremolo
    // With smoothing at 0 the gain has no glide, so the new curve must already show at frame 10.
    setParam(*u, KMShaperParamSmooth, 0);
    u->setCustomCurve(silentCurve());
    // The edit moved the curve choice from 4 to 0 by itself; otherwise the Tremolo would keep
    // playing and the edit would not be heard.
    EXPECT_EQ(param(*u, KMShaperParamCurve), 0.0f);
    std::vector<float> out;
    ASSERT_EQ(h.render(*u, 4096, {.output0 = &out}), noErr);
    EXPECT_LT(out[10], 1e-6f);  // depth 100 % of a zero level from the first block on
    EXPECT_LT(out.back(), 1e-6f);
    // Choosing one of the fixed shapes overwrites the custom curve with a copy of it, but choosing
    // Custom must not copy anything.
    setParam(*u, KMShaperParamCurve, 0);  // choosing Custom again keeps the edit
    EXPECT_TRUE(sameCurve(u->currentCurve(), silentCurve()));

    // A bad edit is normalised, never stored as it came.
    KMShaperCurve bad{};
    // The points are clamped and sorted by x. The third, (-4, 3, 2), becomes x 0 and y 1 and moves
    // to the front. The first, (0.7, NaN, 9), ends up last, where its NaN level becomes 1 and its
    // unknown shape 9 becomes 0.
    bad.count = 3;
    bad.points[0] = {0.7f, NAN, 9};
    bad.points[1] = {0.2f, 0.5f, 1};
    bad.points[2] = {-4.0f, 3.0f, 2};
    u->setCustomCurve(bad);
    const KMShaperCurve stored = u->currentCurve();
    ASSERT_EQ(stored.count, 3);
    EXPECT_EQ(stored.points[0].x, 0.0f);
    EXPECT_EQ(stored.points[0].y, 1.0f);
    EXPECT_EQ(stored.points[2].y, 1.0f);
    EXPECT_EQ(stored.points[2].shape, 0);
}

// Saves an edited unit, sends the state through JSON and loads it into a second unit. The preset
// stays number 4 although the curve and other values were changed after choosing it.
TEST(ShaperAudioUnit, FullStateRoundTripsParametersCurveAndPreset) {
    auto a = makeUnit();
    a->setCurrentPreset(a->factoryPresets()[4]);  // Tremolo 1/8
    KMShaperCurve edit = KMShaperCurveWithPoint(shapeCurve(7), 0.6f, 0.3f);
    a->setCustomCurve(edit);
    setParam(*a, 900, 1);
    setParam(*a, 912, 2);
    setParam(*a, KMShaperParamVelocity, 40);
    const PlistDictionary state = a->fullState();
    ASSERT_TRUE(state.at("OstrelMusicParameters").isDictionary());
    // Values are keyed by the parameter address written as a decimal string, so "9" is the
    // velocity. View options share the same dictionary.
    EXPECT_EQ(state.at("OstrelMusicParameters")["9"].toDouble(), 40.0);
    EXPECT_EQ(state.at("OstrelMusicParameters")["912"].toDouble(), 2.0);
    // The curve is one flat array with three entries per point: x, y and shape. The shape, at
    // index 2, is stored as an integer.
    ASSERT_EQ(state.at("OstrelMusicCurve").array().size(), size_t(edit.count) * 3);
    EXPECT_TRUE(state.at("OstrelMusicCurve").array()[2].isInteger());
    EXPECT_EQ(state.at("OstrelMusicPresetNumber").toInteger(), 4);
    EXPECT_EQ(state.at("OstrelMusicPresetName").string(), "Tremolo 1/8");

    // Through JSON, as the host stores it.
    auto json = PlistValue(state).toJson();
    auto back = PlistValue::fromJson(json);
    ASSERT_TRUE(back);
    auto b = makeUnit();
    b->setFullState(back->dictionary());
    EXPECT_TRUE(sameCurve(b->currentCurve(), KMShaperCurveWithPoint(shapeCurve(7), 0.6f, 0.3f)));
    EXPECT_EQ(param(*b, KMShaperParamCurve), 0.0f);
    EXPECT_EQ(param(*b, KMShaperParamVelocity), 40.0f);
    EXPECT_TRUE(b->splitView());
    EXPECT_EQ(b->gridOption(1), 2.0f);
    // The loaded preset must be the entry from b's own list, not a new object that merely has the
    // same number and name.
    EXPECT_EQ(b->currentPreset(), b->factoryPresets()[4]);
}

// View options outside their rows in a saved state (rows from fuzzing the unit's full state) are
// held to them, under either key a state carries them, so saving after loading writes numbers
// and a state saved so loads again to the same values: 911 at 2e126 became +infinity, saved as
// null.
TEST(ShaperAudioUnit, StatedViewOptionsOutsideTheirRowsAreHeldToThem) {
    // The stated value is a double because 1e39 and 2e126 are beyond the largest float, about
    // 3.4e38, and would turn into infinity if narrowed. The rows end at 3 for 911, 2 for 912 and 1
    // for 900; NaN becomes 0 and 2.5 becomes 2.
    const struct {
        const char* key;
        uint64_t address;
        double stated;
        float held;
    } cases[] = {
        {"OstrelMusicParameters", 911, 2e126, 3},  {"OstrelMusicParameters", 912, -1e300, 0},
        {"OstrelMusicParameters", 911, 1e39, 3},   {"OstrelMusicParameters", 912, 7, 2},
        {"OstrelMusicParameters", 911, NAN, 0},    {"OstrelMusicParameters", 900, 1e39, 1},
        {"parameters", 911, 1e300, 3},             {"parameters", 912, -INFINITY, 0},
        {"parameters", 912, 2.5, 2},               {"OstrelMusicParameters", 912, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.address) + " = " + std::to_string(c.stated));
        auto a = makeUnit();
        // Both grid options start at 1, so a held result of 0, 2 or 3 can only come from loading
        // the state.
        setParam(*a, 911, 1);
        setParam(*a, 912, 1);
        PlistDictionary state = a->fullState();
        // Both dictionaries are removed so that the value arrives under the row's key alone and
        // the other key cannot supply it.
        state.erase("parameters");
        state.erase("OstrelMusicParameters");
        state[c.key] = PlistDictionary{{std::to_string(c.address), c.stated}};
        a->setFullState(state);
        EXPECT_EQ(param(*a, c.address), c.held);
        // Address 900 is the split switch, not a grid option; subtracting 911 from it would give
        // no valid index.
        if (c.address != 900) {
            EXPECT_EQ(a->gridOption(int(c.address - 911)), c.held);
        }

        auto saved = PlistValue::fromJson(PlistValue(a->fullState()).toJson());
        ASSERT_TRUE(saved);
        for (const char* key : {"parameters", "OstrelMusicParameters"})
            for (uint64_t address : {900, 911, 912}) {
                EXPECT_TRUE((*saved)[key][std::to_string(address)].isNumber()) << key << " " << address;
            }
        auto b = makeUnit();
        b->setFullState(saved->dictionary());
        for (uint64_t address : {900, 911, 912}) EXPECT_EQ(param(*b, address), param(*a, address)) << address;
    }
}

TEST(ShaperAudioUnit, UserPresetsKeepTheirNumberThroughTheState) {
    ostrel::testing::TempDir dir;
    auto a = makeUnit();
    a->userPresetStore().setFolder((dir / "presets").string());
    setParam(*a, KMShaperParamDepth, 33);
    ASSERT_TRUE(a->saveUserPreset(AUAudioUnitPreset{-1, "Mine"}));
    // Depth moves on to 80 after saving at 33, so reading 33 below proves that the stored preset
    // was loaded.
    setParam(*a, KMShaperParamDepth, 80);
    auto mine = AUAudioUnitPreset::make(-1, "Mine");
    a->setCurrentPreset(mine);
    EXPECT_EQ(param(*a, KMShaperParamDepth), 33.0f);
    EXPECT_EQ(a->currentPreset(), mine);
    const PlistDictionary state = a->fullState();
    EXPECT_EQ(state.at("OstrelMusicPresetNumber").toInteger(), -1);
    EXPECT_EQ(state.at("OstrelMusicPresetName").string(), "Mine");

    auto withStore = makeUnit();
    // This unit shares the folder that holds "Mine"; the one called elsewhere gets a folder
    // without it. Both must report the same number and name.
    withStore->userPresetStore().setFolder((dir / "presets").string());
    withStore->setFullState(state);
    ASSERT_TRUE(withStore->currentPreset());
    EXPECT_EQ(withStore->currentPreset()->number, -1);
    EXPECT_EQ(withStore->currentPreset()->name, "Mine");

    auto elsewhere = makeUnit();
    elsewhere->userPresetStore().setFolder((dir / "empty").string());
    elsewhere->setFullState(state);  // not found: a fresh preset with the stored number and name
    ASSERT_TRUE(elsewhere->currentPreset());
    EXPECT_EQ(elsewhere->currentPreset()->number, -1);
    EXPECT_EQ(elsewhere->currentPreset()->name, "Mine");

    // A missing user preset still becomes the current one, and changes no value.
    elsewhere->setCurrentPreset(AUAudioUnitPreset::make(-7, "Gone"));
    EXPECT_EQ(elsewhere->currentPreset()->number, -7);
}

// Each row loads a damaged curve together with a bad parameter entry and a bad preset number. A
// curve that can be read is repaired and used even though the entries beside it are rejected.
TEST(ShaperAudioUnit, MalformedStatesLoadTheNearestValidCurveOrNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto numbers = [](std::initializer_list<PlistValue> v) { return PlistValue(PlistArray(v)); };

    struct Case {
        const char* what;
        PlistValue curve;
        int expectedCount;  // -1: the custom curve stays as it was
    };
    PlistArray many;
    for (int i = 0; i < 200; ++i) {  // 600 numbers: only 64 points are read
        many.emplace_back(double(i % 50) / 50.0);
        many.emplace_back(0.5);
        many.emplace_back(int64_t(1));
    }
    // Exactly 64 points, the most a curve takes, so nothing may be cut here.
    PlistArray exactly192;
    for (int i = 0; i < 64; ++i) {
        exactly192.emplace_back(double(i) / 64.0);
        exactly192.emplace_back(1.0);
        exactly192.emplace_back(int64_t(0));
    }
    PlistArray skipped = exactly192;  // 65 steps, one of them bad: still 64 points
    // The insert at index 3 falls between two points and keeps the later triples aligned. Of 65
    // triples one is dropped and 64 remain, so the limit counts points kept, not triples read.
    skipped.insert(skipped.begin() + 3,
                   {PlistValue("bad"), PlistValue(0.5), PlistValue(int64_t(1))});
    // An array shorter than one triple, or no array at all, leaves the curve alone. A triple with
    // a string in it is dropped, while NaN counts as a number and is repaired, so that row keeps
    // all 3 points. If no triple survives, a curve of one point is loaded instead.
    const Case cases[] = {
        {"too many", PlistValue(many), 64},
        {"a bad step among 65", PlistValue(skipped), 64},
        {"192 numbers", PlistValue(exactly192), 64},
        {"two numbers", numbers({0.0, 1.0}), -1},
        {"not an array", PlistValue("0,1,0"), -1},
        {"NaN and unsorted", numbers({0.9, nan, 1, 0.4, 0.2, 2, nan, 0.5, 7}), 3},
        {"strings inside", numbers({"x", 0.0, 1, 0.5, 0.5, 1}), 1},
        {"nothing valid", numbers({"a", "b", "c"}), 1},
        {"huge values", numbers({1e300, -1e300, 1e300, -5.0, 5.0, -1e300}), 2},
    };
    for (const Case& c : cases) {
        auto u = makeUnit();
        // Starts from shape 9 so that an untouched curve can be told from a replaced one.
        u->setCustomCurve(shapeCurve(9));
        PlistDictionary state;
        state["OstrelMusicCurve"] = c.curve;
        state["OstrelMusicParameters"] = PlistValue("not a dictionary");
        state["OstrelMusicPresetNumber"] = PlistValue("7");
        u->setFullState(state);
        const KMShaperCurve got = u->currentCurve();
        if (c.expectedCount < 0) {
            EXPECT_TRUE(sameCurve(got, shapeCurve(9))) << c.what;
        } else {
            ASSERT_EQ(got.count, c.expectedCount) << c.what;
            // The first point is always pulled to x 0. In "strings inside" the only survivor has x
            // 0.5 and must still start the cycle.
            EXPECT_EQ(got.points[0].x, 0.0f) << c.what;
            for (int i = 0; i < got.count; ++i) {
                // x stops at 0.9999, just short of 1, where the next cycle begins.
                EXPECT_TRUE(got.points[i].x >= 0 && got.points[i].x <= 0.9999f) << c.what;
                EXPECT_TRUE(got.points[i].y >= 0 && got.points[i].y <= 1) << c.what;
                EXPECT_TRUE(got.points[i].shape >= 0 && got.points[i].shape <= 2) << c.what;
                if (i) {
                    EXPECT_LE(got.points[i - 1].x, got.points[i].x) << c.what;
                }
            }
        }
        // "7" would be a valid preset number, but it is stored as text and not as a number.
        EXPECT_EQ(u->currentPreset()->number, 0) << c.what;  // the bad preset number is ignored
        EXPECT_EQ(param(*u, KMShaperParamDepth), 100.0f) << c.what;
    }
}

// Loading applies the parameters first and the stored curve second. In the other order, the copy
// made by choosing Tremolo would wipe out the user's saved curve.
TEST(ShaperAudioUnit, StatedCurveChoiceComesBeforeTheStoredCurve) {
    auto u = makeUnit();
    PlistDictionary state;
    PlistDictionary params;
    params["8"] = 4.0;  // Tremolo: copies its shape into the custom curve first ...
    state["OstrelMusicParameters"] = params;
    state["OstrelMusicCurve"] = PlistValue(PlistArray{0.0, 0.25, int64_t(2)});  // ... then this
    u->setFullState(state);
    // Loading a curve does not select Custom the way an edit does, so the stated choice 4 remains
    // and the stored point only shows after switching to 0.
    EXPECT_EQ(param(*u, KMShaperParamCurve), 4.0f);
    setParam(*u, KMShaperParamCurve, 0);
    const KMShaperCurve c = u->currentCurve();
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c.points[0].y, 0.25f);
}
