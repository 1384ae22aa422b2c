// The Inputs menu and the preset button's menu as tables: groups, labels, switches and what
// choosing them does.
#include <gtest/gtest.h>

#include "ModelWorld.h"
#include "RecorderModel.h"

namespace ostrel::recorder {
namespace {

using testing::ModelWorld;

// "title|subtitle [x]" per entry, sections as "# title" with their children indented.
std::vector<std::string> table(const std::vector<MenuEntry>& entries, const std::string& indent = "") {
    // The tree is flattened depth first, each level two spaces further in, so a row's indent tells
    // where it sits: "    10 s [x]" is a checked choice in a submenu of a section.
    std::vector<std::string> out;
    for (const MenuEntry& e : entries) {
        // Sections and submenus give a heading row and then their children; their own checked and
        // enabled states are not shown.
        if (e.kind == MenuEntry::Kind::section || e.kind == MenuEntry::Kind::submenu) {
            out.push_back(indent + (e.kind == MenuEntry::Kind::section ? "# " : "> ") + e.title +
                          (e.subtitle.empty() ? "" : "|" + e.subtitle));
            for (auto& r : table(e.children, indent + "  ")) out.push_back(r);
            continue;
        }
        std::string row = indent + e.title;
        if (!e.subtitle.empty()) row += "|" + e.subtitle;
        // A switch that is off still gets "[ ]", which tells it apart from an entry that cannot be
        // checked.
        if (e.checkable) row += e.checked ? " [x]" : " [ ]";
        if (!e.enabled) row += " (disabled)";
        out.push_back(row);
    }
    return out;
}

// Each test gets its own world. The model belongs to `w`, so the reference that `make` returns is
// valid only until `w.model` is reset or replaced.
class Menus : public ::testing::Test {
protected:
    ModelWorld w;
    RecorderModel& make(std::vector<MacInputDevice> devices) {
        // The devices are put in place before the model is made and probed, so that the probe
        // finds them.
        w.input->devices = std::move(devices);
        RecorderModel& m = w.make();
        m.probe();
        return m;
    }
};

TEST_F(Menus, InputsWithoutAnyChannel) {
    RecorderModel& m = make({});
    const auto rows = table(m.inputsMenu().entries);
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[1], "# Devices (several record together)");
    // A heading straight after the Devices heading shows that the device group is empty; the
    // untitled heading in the next row shows the same for the tracks.
    EXPECT_EQ(rows[2], "# Track");
    EXPECT_EQ(rows[3], "# ");
    EXPECT_EQ(rows[4], "  0 tracks armed: each records its own file (disabled)");
    EXPECT_EQ(rows[5], "  Track Names… (disabled)");
}

TEST_F(Menus, InputsByChannelCount) {
    // Channels by number; the menu names them by channelName (here "Desk Mic 1" …).
    struct Case {
        int channels;
        std::vector<std::string> stereo, mono;
    };
    // Stereo choices are neighbouring pairs that do not overlap, and an odd last channel is
    // offered only as mono: 3 channels give "1 + 2" but no "2 + 3". A single channel goes by the
    // device name without a number.
    const Case cases[] = {
        {1, {}, {"Desk Mic"}},
        {2, {"1 + 2"}, {"1", "2"}},
        {3, {"1 + 2"}, {"1", "2", "3"}},
        {5, {"1 + 2", "3 + 4"}, {"1", "2", "3", "4", "5"}},
    };
    // Expands the short labels of the table: "1 + 2" is split at its first and last space into
    // "Desk Mic 1 + Desk Mic 2".
    auto named = [](std::vector<std::string> labels, int channels) {
        if (channels == 1) return labels;
        for (auto& l : labels) {
            if (l.find('+') != std::string::npos)
                l = "Desk Mic " + l.substr(0, l.find(' ')) + " + Desk Mic " + l.substr(l.rfind(' ') + 1);
            else
                l = "Desk Mic " + l;
        }
        return labels;
    };
    for (const Case& c : cases) {
        // A new world for each case keeps the choices of one device from reaching the next.
        ModelWorld world;
        world.input->devices = {{"dev", "Desk Mic", c.channels, true}};
        RecorderModel& m = world.make();
        m.probe();
        const Menu menu = m.inputsMenu();
        const auto& groups = menu.entries;
        ASSERT_EQ(groups[1].children.size(), 1u);
        EXPECT_EQ(groups[1].children[0].title, "Desk Mic \u00B7 " + std::to_string(c.channels) + " ch");
        EXPECT_TRUE(groups[1].children[0].checked);
        // Index of the group expected next. Stereo Tracks exists only from two channels up and
        // pushes the mono group from 2 to 3.
        size_t next = 2;
        if (c.channels >= 2) {
            EXPECT_EQ(groups[next].title, "Stereo Tracks") << c.channels;
            std::vector<std::string> labels;
            for (const auto& e : groups[next].children) labels.push_back(e.title);
            EXPECT_EQ(labels, named(c.stereo, c.channels)) << c.channels;
            ++next;
        }
        EXPECT_EQ(groups[next].title, c.channels >= 2 ? "Mono Tracks" : "Track");
        std::vector<std::string> labels;
        for (const auto& e : groups[next].children) labels.push_back(e.title);
        EXPECT_EQ(labels, named(c.mono, c.channels)) << c.channels;
        // After the mono group comes just the closing group with the track count: 4 groups for one
        // channel, 5 for more.
        EXPECT_EQ(groups.size(), next + 2) << c.channels;
    }
}

TEST_F(Menus, ATrackSwitchTogglesItsChoiceAndTheLineCountsTracks) {
    RecorderModel& m = make({{"dev", "Duo", 2, true}});
    Menu menu = m.inputsMenu();
    // With two channels the groups include Stereo Tracks at 2, so 3 is Mono Tracks and its second
    // child is the channel with index 1.
    const MenuEntry& monoTwo = menu.entries[3].children[1];
    // Remembered so that the test holds whichever tracks the model selects at first.
    const bool wasOn = monoTwo.checked;
    monoTwo.action();
    EXPECT_NE(m.isSelected({1, 1, std::nullopt}), wasOn);
    const size_t n = m.tracks().size();
    // The count is read from a menu built after the switch, since its text depends on the tracks
    // now armed.
    const std::string line = m.inputsMenu().entries.back().children[0].title;
    EXPECT_EQ(line, std::to_string(n) + (n == 1 ? " track armed" : " tracks armed") + ": each records its own file");
}

TEST_F(Menus, PresetMenuShowsPresetsViewOptionsAndOptions) {
    RecorderModel& m = make({});
    m.setViewOption(901, 1.6f);
    m.setViewOption(912, 5);
    // The view options are set first because the rows are text taken at this moment; later changes
    // need a new table.
    const auto rows = table(m.presetMenu().entries);
    // Matches whole rows, indent included, so an entry at the wrong depth is not found.
    auto has = [&](const std::string& r) { return std::find(rows.begin(), rows.end(), r) != rows.end(); };
    EXPECT_EQ(rows[0], "# Presets");
    // A submenu's subtitle repeats the current choice, so it must agree with the item marked [x]
    // inside it.
    EXPECT_TRUE(has("  > History|10 s"));
    EXPECT_TRUE(has("    10 s [x]"));
    EXPECT_TRUE(has("  > Grid Source|MIDI Clock"));
    EXPECT_TRUE(has("    MIDI Clock [x]"));
    EXPECT_TRUE(has("  > Frame Rate|Full"));
    EXPECT_TRUE(has("  Re-arm on Launch|Open listening, ready to record [ ]"));
    EXPECT_TRUE(has("  Support…"));
    EXPECT_EQ(m.presetMenu().entries[2].children[1].role, "support");

    // With -1 stored the subtitle falls back to "2 s", yet no item is ticked, not even "2 s".
    m.setViewOption(901, -1);
    const auto unset = table(m.presetMenu().entries);
    EXPECT_NE(std::find(unset.begin(), unset.end(), "  > History|2 s"), unset.end());
    for (const char* item : {"    2 s [ ]", "    5 s [ ]", "    10 s [ ]", "    20 s [ ]"})
        EXPECT_NE(std::find(unset.begin(), unset.end(), item), unset.end()) << item;

    // Re-arm twice leaves the stored value as it was.
    const bool stored = w.defaults.boolForKey("rearmOnLaunch");
    // The menu is fetched anew for each press, so the second acts on the state the first one left.
    m.presetMenu().entries[2].children[0].action();
    EXPECT_NE(w.defaults.boolForKey("rearmOnLaunch"), stored);
    m.presetMenu().entries[2].children[0].action();
    EXPECT_EQ(w.defaults.boolForKey("rearmOnLaunch"), stored);

    // A preset checked by name; choosing one applies it.
    m.presetMenu().entries[0].children.back().action();
    // The check mark is read from a rebuilt menu, which shows that the choice reached the model.
    EXPECT_TRUE(m.presetMenu().entries[0].children.back().checked);
}

TEST_F(Menus, ActionsDoNothingOnceTheModelIsGone) {
    RecorderModel& m = make({});
    const Menu menu = m.presetMenu();
    // The menu outlives the model it came from, so its actions must cope with the model being
    // gone. `m` dangles from here on and only `menu` may be used.
    w.model.reset();
    menu.entries[0].children[0].action();  // no crash, nothing to change
    SUCCEED();
}

}  // namespace
}  // namespace ostrel::recorder
