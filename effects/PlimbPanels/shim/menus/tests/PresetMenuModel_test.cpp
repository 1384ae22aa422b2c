// The preset menu against a unit of the Audio Unit stand-in with its user presets in a temporary
// folder, and a fake host that keeps the alerts it is handed.
#include "PresetMenuModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "AUUserPresetStore.h"
#include "MainQueue.h"
#include "MenuTestUnit.h"
#include "TempDir.h"

namespace {

using namespace ostrel::app::panels;
using namespace ostrel::au;
using ostrel::app::panels::testing::MenuUnit;

// Keeps the alerts instead of showing them; the tests then run an action's handler themselves, as
// a click would. A reference into the list holds only until the next alert is added.
struct FakeHost final : PresetMenuHost {
    std::vector<PresetAlert> alerts;
    int titleChanges = 0;
    void present(PresetAlert a) override { alerts.push_back(std::move(a)); }
    void titleChanged() override { ++titleChanges; }
};

std::vector<std::string> titles(const std::vector<PresetMenuElement>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e.title);
    return out;
}

// The result refers into the menu passed in, so that menu must outlive it; a temporary is good
// only within the same statement. When no section matches, the failure is recorded and the static
// empty element gives the caller something valid to refer to.
const PresetMenuElement& section(const std::vector<PresetMenuElement>& menu, const std::string& title) {
    for (const auto& e : menu)
        if (e.kind == PresetMenuElement::section && e.title == title) return e;
    static PresetMenuElement none;
    ADD_FAILURE() << "no section " << title;
    return none;
}

// The model works with the host by reference, so the host is declared before it and destroyed
// after it. The queue comes first and therefore outlives everything that may post to it.
struct PresetMenu : ::testing::Test {
    ostrel::platform::ScopedDrainableMainQueue queue;
    ostrel::testing::TempDir dir;
    std::shared_ptr<MenuUnit> unit = std::make_shared<MenuUnit>();
    FakeHost host;
    std::unique_ptr<PresetMenuModel> model;

    void SetUp() override {
        unit->userPresetStore().setFolder((dir / "presets").string());
        model = std::make_unique<PresetMenuModel>(unit, false, host);
    }
    // Saves straight through the unit, past the model, so that a test can pick the number itself.
    // A failed assertion here ends only this helper, not the test that called it.
    void saveUser(int64_t number, const std::string& name) {
        ASSERT_TRUE(unit->saveUserPreset({number, name}));
    }
    // Keeps the unit's own order, so comparisons with this list check the order as well as the
    // contents.
    std::vector<std::pair<int64_t, std::string>> users() const {
        std::vector<std::pair<int64_t, std::string>> out;
        for (const auto& p : unit->userPresets()) out.emplace_back(p->number, p->name);
        return out;
    }
    // Chooses the action of that title under the element of that title.
    void choose(const std::string& under, const std::string& title) {
        // The menu stays in a local until perform has run, since the element belongs to it. The
        // parent may be a top-level section or lie inside one: for "Delete Preset" and "Cold", no
        // section has the first title, but the untitled section contains it, and "Cold" is then
        // looked up beneath that.
        const auto menu = model->menuElements();
        for (const auto& e : menu)
            if (e.title == under || e.find(under)) {
                const PresetMenuElement* parent = e.title == under ? &e : e.find(under);
                const PresetMenuElement* it = parent->find(title);
                ASSERT_TRUE(it) << under << " / " << title;
                ASSERT_TRUE(it->perform);
                it->perform();
                return;
            }
        FAIL() << "no " << under;
    }
};

TEST_F(PresetMenu, SectionsInOrderWithPresetsGroupsAndViewOptions) {
    saveUser(-1, "Warm");
    unit->setCurrentPreset(unit->factory_[1]);
    const auto menu = model->menuElements();
    // The section with the save and delete items has an empty title, which is how the tests
    // address it.
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Factory Presets", "User Presets", "", "Main", "View"}));

    const auto& factory = section(menu, "Factory Presets");
    EXPECT_EQ(titles(factory.children), (std::vector<std::string>{"Clean", "Loud"}));
    EXPECT_FALSE(factory.children[0].checked);
    EXPECT_TRUE(factory.children[1].checked);
    // Same number, another name: not the same preset.
    unit->setCurrentPreset(AUAudioUnitPreset::make(-1, "Cold"));
    // The stored preset is -1 "Warm" and the current one -1 "Cold", so a match on the number alone
    // would wrongly check it. The menu is built anew for this, because the elements in menu are a
    // snapshot from before the change.
    EXPECT_FALSE(section(model->menuElements(), "User Presets").children[0].checked);

    const auto& store = section(menu, "");
    ASSERT_EQ(store.children.size(), 2u);
    EXPECT_EQ(store.children[0].title, "Save Preset\u2026");
    EXPECT_EQ(store.children[0].symbol, "square.and.arrow.down");
    EXPECT_EQ(store.children[1].title, "Delete Preset");
    EXPECT_EQ(store.children[1].kind, PresetMenuElement::submenu);
    EXPECT_TRUE(store.children[1].destructive);
    EXPECT_EQ(store.children[1].symbol, "trash");
    EXPECT_EQ(titles(store.children[1].children), std::vector<std::string>{"Warm"});

    // The group's own parameters only; the empty group and the loose parameter give nothing.
    EXPECT_EQ(titles(section(menu, "Main").children),
              (std::vector<std::string>{"Gain", "Mix", "Bypass", "Mode", "True Peak", "Reset Meters", "Frequency"}));
    // The view options in the fixed order, not the tree's.
    const auto& view = section(menu, "View");
    EXPECT_EQ(titles(view.children), (std::vector<std::string>{"History", "Freeze", "Frame Rate"}));
    EXPECT_EQ(view.children[0].symbol, "clock.arrow.circlepath");
    EXPECT_EQ(view.children[2].symbol, "speedometer");
}

TEST_F(PresetMenu, AUnitWithoutPresetsShowsOnlyItsGroupsAndView) {
    // The first flag turns the unit's presets off, which removes the save section too; the second,
    // used below, turns off the view options.
    auto bare = std::make_shared<MenuUnit>(false);
    PresetMenuModel m(bare, false, host);
    EXPECT_EQ(titles(m.menuElements()), (std::vector<std::string>{"Main", "View"}));
    auto none = std::make_shared<MenuUnit>(false, false);
    PresetMenuModel n(none, false, host);
    EXPECT_EQ(titles(n.menuElements()), std::vector<std::string>{"Main"});
}

TEST_F(PresetMenu, WithoutUserPresetsOnlySaveIsOffered) {
    const auto menu = model->menuElements();
    // Without user presets both their section and the delete submenu are left out, not shown
    // empty.
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Factory Presets", "", "Main", "View"}));
    EXPECT_EQ(titles(section(menu, "").children), std::vector<std::string>{"Save Preset\u2026"});
}

TEST_F(PresetMenu, ChoosingAFactoryPresetMakesItCurrentAndRetitles) {
    EXPECT_EQ(model->title(), "Preset");
    EXPECT_EQ(model->accessibilityValue(), std::nullopt);
    choose("Factory Presets", "Loud");
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->number, 1);
    // The model retitles itself as part of the choice, so nothing has to be drained here.
    EXPECT_EQ(model->title(), "Loud");
    EXPECT_EQ(model->accessibilityValue(), "Loud");

    // A change made elsewhere reaches the title through the unit's notice.
    unit->setCurrentPreset(unit->factory_[0]);
    // The notice of an outside change waits on the main queue; without this the title would still
    // be "Loud".
    queue.drain();
    EXPECT_EQ(model->title(), "Clean");
}

TEST_F(PresetMenu, SavingNumbersBelowTheLowestReplacesByNameAndStartsAtMinusOne) {
    EXPECT_TRUE(model->save("First"));
    EXPECT_EQ(users(), (std::vector<std::pair<int64_t, std::string>>{{-1, "First"}}));
    // Empties the store again so that the numbering below starts from known presets.
    ASSERT_TRUE(unit->deleteUserPreset({-1, "First"}));

    saveUser(-1, "A");
    // Leaves a gap at -2. The next new preset gets one below the lowest number, -3 - 1 = -4, and
    // the gap is not filled.
    saveUser(-3, "C");
    // The two saves of "Warm" are made with different values, -12 and then -6, to tell which state
    // was kept.
    unit->set(1, -12);
    EXPECT_TRUE(model->save("Warm"));
    EXPECT_EQ(users(), (std::vector<std::pair<int64_t, std::string>>{{-1, "A"}, {-3, "C"}, {-4, "Warm"}}));
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->number, -4);
    EXPECT_EQ(model->title(), "Warm");

    unit->set(1, -6);
    EXPECT_TRUE(model->save("Warm"));  // again: the same number, the new state
    EXPECT_EQ(users(), (std::vector<std::pair<int64_t, std::string>>{{-1, "A"}, {-3, "C"}, {-4, "Warm"}}));
    // Moves the value away first, so that the -6 read below can only come from loading the preset;
    // -12 would mean the second save had not replaced the first.
    unit->set(1, 0);
    unit->setCurrentPreset(AUAudioUnitPreset::make(-4, "Warm"));
    EXPECT_FLOAT_EQ(unit->value(1), -6);
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(PresetMenu, TheSaveAlertTrimsTheNameAndRefusesAnEmptyOne) {
    choose("", "Save Preset\u2026");
    ASSERT_EQ(host.alerts.size(), 1u);
    const PresetAlert& a = host.alerts[0];
    EXPECT_EQ(a.title, "Save Preset");
    EXPECT_EQ(a.message, "Name of the preset");
    EXPECT_TRUE(a.hasTextField);
    EXPECT_EQ(a.placeholder, "Preset name");
    ASSERT_EQ(a.actions.size(), 2u);
    EXPECT_EQ(a.actions[0].title, "Cancel");
    EXPECT_EQ(a.actions[0].style, PresetAlert::cancel);
    EXPECT_EQ(a.actions[1].title, "Save");

    // A name of nothing but white space is dropped without saving, and the same handler can be run
    // again afterwards.
    for (const char* blank : {"", "   ", " \n\t "}) a.action("Save")->handler(blank);
    EXPECT_TRUE(users().empty());
    // Blanks and line breaks go from both ends; the space inside the name stays.
    a.action("Save")->handler("  Warm Pad \n");
    EXPECT_EQ(users(), (std::vector<std::pair<int64_t, std::string>>{{-1, "Warm Pad"}}));
}

TEST_F(PresetMenu, AFailedSaveShowsWhyAndLosesNothing) {
    saveUser(-1, "Kept");
    unit->setCurrentPreset(unit->factory_[1]);
    // Brings the title to "Loud" before the failure, so that the check further down shows it was
    // left alone.
    queue.drain();
    // The store's folder cannot be made: a file stands where its parent should be.
    const auto blocker = dir / "blocker";
    // The temporary stream closes the file at the end of this statement, so the file is in place
    // before the folder is switched.
    std::ofstream(blocker) << "x";
    const std::string good = unit->userPresetStore().folder();
    unit->userPresetStore().setFolder((blocker / "presets").string());
    EXPECT_FALSE(model->save("New"));
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title, "The preset could not be saved.");
    EXPECT_FALSE(host.alerts[0].message.empty());
    ASSERT_EQ(host.alerts[0].actions.size(), 1u);
    EXPECT_EQ(host.alerts[0].actions[0].title, "OK");
    EXPECT_EQ(unit->currentPreset()->name, "Loud");
    EXPECT_EQ(model->title(), "Loud");

    // Back in the first folder, the earlier preset must still be there: the failed save touched
    // neither the stored presets nor the current one.
    unit->userPresetStore().setFolder(good);
    EXPECT_EQ(users(), (std::vector<std::pair<int64_t, std::string>>{{-1, "Kept"}}));
}

TEST_F(PresetMenu, DeletingAsksFirstAndTheCurrentPresetsTitleFallsBackToPreset) {
    saveUser(-1, "Warm");
    saveUser(-2, "Cold");
    unit->setCurrentPreset(AUAudioUnitPreset::make(-1, "Warm"));
    // Takes the title from the unit at once, in place of draining the queue for the notice.
    model->updateTitle();
    EXPECT_EQ(model->title(), "Warm");

    choose("Delete Preset", "Cold");
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title, "Delete \u00ABCold\u00BB?");
    EXPECT_EQ(host.alerts[0].message, "The preset is removed from every app that uses this plugin.");
    EXPECT_EQ(host.alerts[0].action("Delete")->style, PresetAlert::destructive);
    EXPECT_EQ(users().size(), 2u);  // nothing yet
    // A handler receives the text of the alert's field; this alert has no use for one, so it gets
    // an empty string.
    host.alerts[0].action("Delete")->handler("");
    EXPECT_EQ(model->title(), "Warm");  // another preset: the title stays

    choose("Delete Preset", "Warm");
    // The host keeps the earlier alert, so the one for "Warm" is the second in the list.
    host.alerts[1].action("Delete")->handler("");
    EXPECT_TRUE(users().empty());
    // The title falls back although the unit still names "Warm" as its current preset, as checked
    // next, so the title cannot simply be read from the unit after a deletion.
    EXPECT_EQ(model->title(), "Preset");
    ASSERT_TRUE(unit->currentPreset());  // the unit keeps it
    EXPECT_EQ(unit->currentPreset()->name, "Warm");

    // A preset that is gone already: the failure alert.
    EXPECT_FALSE(model->remove({-5, "Gone"}));
    EXPECT_EQ(host.alerts.back().title, "The preset could not be deleted.");
}

TEST_F(PresetMenu, TheBareLookHasNoTitleButKeepsItsValue) {
    PresetMenuModel bare(unit, true, host);
    EXPECT_EQ(bare.title(), "");
    // Without a current preset the value is absent, not an empty string.
    EXPECT_EQ(bare.accessibilityValue(), std::nullopt);
    unit->setCurrentPreset(unit->factory_[0]);
    queue.drain();
    EXPECT_EQ(bare.title(), "");
    EXPECT_EQ(bare.accessibilityValue(), "Clean");
    saveUser(-1, "Warm");
    unit->setCurrentPreset(AUAudioUnitPreset::make(-1, "Warm"));
    queue.drain();
    EXPECT_TRUE(bare.remove({-1, "Warm"}));
    // Deleting the current preset must not bring the fallback "Preset" into the bare look.
    EXPECT_EQ(bare.title(), "");
}

TEST_F(PresetMenu, ParameterElementsByKind) {
    unit->set(1, -10);
    unit->set(2, 40);
    // An indexed parameter is rounded to the nearest entry: 1.4 becomes 1, which is "Mid".
    unit->set(4, 1.4f);
    unit->set(5, 1);
    const auto menu = model->menuElements();
    const auto& main = section(menu, "Main");
    const PresetMenuElement* gain = main.find("Gain");
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->kind, PresetMenuElement::submenu);
    EXPECT_EQ(gain->subtitle, "-10.00 dB");
    ASSERT_EQ(gain->children.size(), 7u);
    // The fifth of the seven round values is -10, as in the -30 to 0 row of the table at the end.
    EXPECT_TRUE(gain->children[4].checked);
    const PresetMenuElement* mix = main.find("Mix");
    EXPECT_EQ(mix->subtitle, "40.00 %");
    ASSERT_EQ(mix->children.size(), 6u);
    // The values run in steps of 20, so entry 2 is 40 and carries the check, while its neighbour
    // 60 does not.
    EXPECT_EQ(mix->children[2].title, "40.00 %");
    EXPECT_TRUE(mix->children[2].checked);
    EXPECT_FALSE(mix->children[3].checked);

    const PresetMenuElement* bypass = main.find("Bypass");
    EXPECT_EQ(bypass->kind, PresetMenuElement::action);
    EXPECT_FALSE(bypass->checked);
    const PresetMenuElement* isp = main.find("True Peak");
    EXPECT_EQ(isp->kind, PresetMenuElement::action);  // "Off", "On": a toggle
    EXPECT_TRUE(isp->checked);
    const PresetMenuElement* mode = main.find("Mode");
    EXPECT_EQ(mode->kind, PresetMenuElement::submenu);
    EXPECT_EQ(mode->subtitle, "Mid");
    EXPECT_TRUE(mode->children[1].checked);
    const PresetMenuElement* reset = main.find("Reset Meters");
    EXPECT_EQ(reset->symbol, "arrow.counterclockwise");
    EXPECT_FALSE(reset->checked);
    // Ten entries, as many as the logarithmic 20 to 20000 row of the table gives; a linear scale
    // would divide the range differently.
    EXPECT_EQ(main.find("Frequency")->children.size(), 10u);

    unit->set(4, 7);  // outside the strings: no subtitle, nothing checked
    const auto later = model->menuElements();
    const PresetMenuElement* far = section(later, "Main").find("Mode");
    EXPECT_EQ(far->subtitle, std::nullopt);
    for (const auto& c : far->children) EXPECT_FALSE(c.checked);
}

TEST_F(PresetMenu, AViewOptionWithValueStringsChecksTheRoundedEntry) {
    // 2.4 rounds to 2, so the third of the four entries, "30 s", is checked and shown as the
    // subtitle.
    unit->set(901, 2.4f);
    const auto menu = model->menuElements();
    const auto& view = section(menu, "View");
    const PresetMenuElement* history = view.find("History");
    ASSERT_TRUE(history);
    EXPECT_EQ(history->kind, PresetMenuElement::submenu);
    EXPECT_EQ(history->subtitle, "30 s");
    ASSERT_EQ(history->children.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(history->children[i].checked, i == 2) << i;

    choose("History", "60 s");
    // The value written is the entry's index, not the seconds in its title: "60 s" is the last of
    // four, so 3.
    EXPECT_FLOAT_EQ(unit->value(901), 3);
    choose("View", "Freeze");
    EXPECT_FLOAT_EQ(unit->value(909), 1);
    EXPECT_TRUE(section(model->menuElements(), "View").find("Freeze")->checked);
    // Each choose builds a fresh menu, so the second choice starts from the value 1 and turns it
    // back to 0.
    choose("View", "Freeze");
    EXPECT_FLOAT_EQ(unit->value(909), 0);
}

TEST_F(PresetMenu, AnEditFromTheMenuIsExactlyTouchValueRelease) {
    struct Event {
        AUParameterAddress address;
        AUValue value;
        AUParameterAutomationEventType type;
        uint64_t hostTime;
    };
    std::vector<Event> events;
    // The observer records every automation event of the tree, so an extra or missing step in an
    // edit changes the count checked below.
    const auto token = unit->parameterTree()->tokenByAddingParameterAutomationObserver(
        [&](AUParameterAddress a, AUValue v, AUParameterAutomationEventType t, uint64_t h) {
            events.push_back({a, v, t, h});
        });
    choose("Mix", "60.00 %");
    ASSERT_EQ(events.size(), 3u);
    const AUParameterAutomationEventType order[] = {AUParameterAutomationEventTypeTouch,
                                                    AUParameterAutomationEventTypeValue,
                                                    AUParameterAutomationEventTypeRelease};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].address, 2u);
        // Touch and release carry the new value too, not the one from before the edit.
        EXPECT_FLOAT_EQ(events[i].value, 60);
        EXPECT_EQ(events[i].type, order[i]);
        EXPECT_EQ(events[i].hostTime, 0u);
    }
    events.clear();
    choose("Main", "Bypass");  // a toggle: off to on
    ASSERT_EQ(events.size(), 3u);
    // Event 1 is the value between touch and release.
    EXPECT_FLOAT_EQ(events[1].value, 1);
    events.clear();
    choose("Main", "Reset Meters");
    EXPECT_FLOAT_EQ(unit->value(6), 1);
    // The observer holds a reference to the local events, while the unit lives on until the
    // fixture is destroyed, so it is removed before the list goes.
    unit->parameterTree()->removeParameterObserver(token);
}

TEST_F(PresetMenu, ItemsOfAGoneMenuModelDoNothing) {
    const auto menu = model->menuElements();
    // The elements were handed out by value and outlive the model, as an open menu may. Their
    // actions must notice that it is gone.
    model.reset();
    // Entry 1 is "Loud"; had the action still worked, the unit would now have a current preset.
    section(menu, "Factory Presets").children[1].perform();
    EXPECT_FALSE(unit->currentPreset());
}

TEST(PresetMenuRoundValues, Tables) {
    // In the linear rows the step is an eighth of the range, rounded up to 2, 2.5 or 5 times a
    // power of ten: 100 / 8 = 12.5 gives 20, and 20000 / 8 = 2500 stays. Only multiples of the
    // step appear, so -12 to 12 runs from -10 to 10 without its ends. The logarithmic rows take 1,
    // 2 and 5 in each decade and include the maximum even when it is not round, as with 2500.
    struct Case {
        float min, max;
        bool log;
        std::vector<float> want;
    } cases[] = {
        {0, 100, false, {0, 20, 40, 60, 80, 100}},
        {-30, 0, false, {-30, -25, -20, -15, -10, -5, 0}},
        {20, 20000, true, {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}},
        {0, 1, false, {0, 0.2f, 0.4f, 0.6f, 0.8f, 1}},  // step 0.125 -> 0.2
        {10, 2500, true, {10, 20, 50, 100, 200, 500, 1000, 2000, 2500}},
        {-12, 12, false, {-10, -5, 0, 5, 10}},  // an eighth is 3: the step 5
        {0, 20000, true, {0, 2500, 5000, 7500, 10000, 12500, 15000, 17500, 20000}},  // minimum 0: linear
    };
    for (const Case& c : cases) {
        const std::vector<float> got = PresetMenuModel::roundValues(c.min, c.max, c.log);
        std::string shown;
        for (float v : got) shown += std::to_string(v) + " ";
        // The sizes must agree before the loop below indexes both lists; the message prints the
        // values obtained.
        ASSERT_EQ(got.size(), c.want.size()) << c.min << ".." << c.max << ": " << shown;
        // The tolerance grows with the expected value but not below 1e-4: 2 at 20000, 0.0001 at
        // 0.2.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-4 * std::max(1.f, std::fabs(c.want[i])))
                << c.min << ".." << c.max << " #" << i;
    }
    // A range whose minimum lies above its maximum gives no values at all.
    EXPECT_TRUE(PresetMenuModel::roundValues(1, 0, false).empty());
    // NaN compares false with everything, so a plain test for minimum above maximum would let it
    // through; it must give an empty list as well.
    EXPECT_TRUE(PresetMenuModel::roundValues(NAN, 1, false).empty());
}

}  // namespace
