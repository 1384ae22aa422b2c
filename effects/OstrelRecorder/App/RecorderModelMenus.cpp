// The menus the window builds from the model each time they open: the strip's Inputs menu and
// the preset button's menu.
#include <algorithm>
#include <cmath>

#include "RecorderModel.h"

namespace ostrel::recorder {
namespace {

// The tick is copied in while the menu is built, so it shows the model as it was then. An action
// that depends on the current state has to read the model again.
MenuEntry toggleEntry(std::string title, bool on, std::function<void()> action) {
    MenuEntry e = MenuEntry::command(std::move(title), "", std::move(action));
    e.checkable = true;
    e.checked = on;
    return e;
}

// NaN and infinities become 0, the first item, because std::lround has no defined result for them.
// Halves round away from zero, so 0.5 gives 1.
int rounded(float v) { return std::isfinite(v) ? int(std::lround(v)) : 0; }
int clampIndex(int i, int last) { return i < 0 ? 0 : (i > last ? last : i); }

}  // namespace

Menu RecorderModel::inputsMenu() {
    std::weak_ptr<RecorderModel*> weak = self_;
    // Wraps an action on the model so that the menu holds only a weak handle to it. A menu may
    // outlive the model; choosing an entry then finds the handle expired and does nothing.
    auto with = [weak](auto f) {
        return [weak, f] {
            if (auto s = weak.lock()) f(**s);
        };
    };
    Menu menu;
    menu.entries.push_back(MenuEntry::group(inputSummary(), {}));

    std::vector<MenuEntry> devices;
    const std::vector<MacInputDevice> active = macActiveDevices();
    for (const MacInputDevice& d : macDevices_) {
        // Devices compare by every field, not by UID alone, so an entry is ticked only if the
        // active list holds an equal copy, with the same name, channel count and default flag.
        const bool on = std::find(active.begin(), active.end(), d) != active.end();
        devices.push_back(toggleEntry(d.name + " \u00B7 " + std::to_string(d.channels) + " ch", on,
                                      with([d](RecorderModel& m) { m.toggleMacDevice(d); })));
    }
    menu.entries.push_back(MenuEntry::group("Devices (several record together)", std::move(devices)));

    auto trackSwitch = [&](int first, int count, std::string label) {
        // The choice is made again when chosen: only its two numbers travel.
        const bool on = isSelected(TrackChoice{first, count, std::nullopt});
        return toggleEntry(std::move(label), on, with([first, count](RecorderModel& m) {
                               m.toggle(TrackChoice{first, count, std::nullopt});
                           }));
    };
    if (inputChannels_ >= 2) {
        std::vector<MenuEntry> stereo;
        // Pairs start at even channels and need both halves. With 5 channels the loop offers 0+1
        // and 2+3, and channel 4 appears only among the mono tracks.
        for (int first = 0; first + 1 < inputChannels_; first += 2)
            stereo.push_back(trackSwitch(first, 2, channelName(first) + " + " + channelName(first + 1)));
        menu.entries.push_back(MenuEntry::group("Stereo Tracks", std::move(stereo)));
    }
    std::vector<MenuEntry> mono;
    for (int channel = 0; channel < inputChannels_; ++channel) mono.push_back(trackSwitch(channel, 1, channelName(channel)));
    menu.entries.push_back(MenuEntry::group(inputChannels_ >= 2 ? "Mono Tracks" : "Track", std::move(mono)));

    const size_t armed = tracks_.size();
    MenuEntry names = MenuEntry::command("Track Names…", "pencil", with([](RecorderModel& m) { m.askTrackNames(); }));
    names.enabled = !tracks_.empty();
    menu.entries.push_back(MenuEntry::group(
        "", {MenuEntry::line(std::to_string(armed) + " track" + (armed == 1 ? "" : "s") +
                             " armed: each records its own file"),
             std::move(names)}));
    return menu;
}

Menu RecorderModel::presetMenu() {
    std::weak_ptr<RecorderModel*> weak = self_;
    auto with = [weak](auto f) {
        return [weak, f] {
            if (auto s = weak.lock()) f(**s);
        };
    };
    Menu menu;

    std::vector<MenuEntry> presets;
    for (int32_t i = 0; i < KRFactoryPresetCount(); ++i) {
        const std::string name = KRFactoryPresetName(uint32_t(i));
        // The tick goes by name while the action carries the index. After matchingPreset() has
        // returned "Custom", no entry is ticked unless a factory preset has that very name.
        presets.push_back(toggleEntry(name, name == presetName_, with([i](RecorderModel& m) { m.applyPreset(i); })));
    }
    menu.entries.push_back(MenuEntry::group("Presets", std::move(presets)));

    struct Choice {
        const char* title;
        const char* symbol;
        std::vector<std::string> items;
        uint32_t option;
        int current;  // the subtitle's item
        int checked;  // the checked item, −1 for none
    };
    // The options are kept as floats but index the item lists below, so they are rounded once
    // here. `current` must stay a valid index, since the subtitle reads items[current] directly;
    // `checked` may be -1. A history of 7 would show "20 s" as subtitle with nothing ticked.
    const int h = rounded(history_), g = rounded(beatGrid_), b = rounded(beatSource_), f = rounded(frameRate_);
    const Choice choices[] = {
        {"History", "clock", {"2 s", "5 s", "10 s", "20 s"}, 901, clampIndex(h, 3), h >= 0 && h <= 3 ? h : -1},
        {"Grid", "metronome", {"Auto", "Bars", "Beats", "Off"}, 911, clampIndex(g, 3), clampIndex(g, 3)},
        {"Grid Source", "pianokeys.inverse", {"Auto", "Host", "MIDI Clock"}, 912, clampIndex(b, 2),
         b < 1 ? 0 : (b == 1 ? 1 : 2)},
        {"Frame Rate", "speedometer", {"Full", "Economy (60 Hz)"}, 904, frameRate_ >= 0.5f ? 1 : 0,
         f == 0 ? 0 : (f == 1 ? 1 : -1)},
    };
    std::vector<MenuEntry> view;
    for (const Choice& c : choices) {
        MenuEntry sub;
        sub.kind = MenuEntry::Kind::submenu;
        sub.title = c.title;
        sub.symbol = c.symbol;
        sub.subtitle = c.items[size_t(c.current)];
        for (size_t i = 0; i < c.items.size(); ++i) {
            // Copied out of `c` because `choices` is a local array, gone by the time the user
            // picks an item. The item's position is the value stored, so the order of items is
            // part of the settings format, and a longer list also needs a larger max in its
            // ViewOptionRow, or loadSettings() clamps the new value.
            const uint32_t option = c.option;
            const float value = float(i);
            sub.children.push_back(toggleEntry(c.items[i], int(i) == c.checked,
                                               with([option, value](RecorderModel& m) { m.setViewOption(option, value); })));
        }
        view.push_back(std::move(sub));
    }
    menu.entries.push_back(MenuEntry::group("View", std::move(view)));

    MenuEntry rearm = toggleEntry("Re-arm on Launch", rearmOnLaunch_,
                                  with([](RecorderModel& m) { m.setRearmOnLaunch(!m.rearmOnLaunch()); }));
    rearm.subtitle = "Open listening, ready to record";
    rearm.symbol = "arrow.clockwise.circle";
    // This entry carries an empty action; its role is what tells it apart from the other commands.
    MenuEntry support = MenuEntry::command("Support…", "bubble.left.and.bubble.right", {});
    support.role = "support";
    menu.entries.push_back(MenuEntry::group("Options", {std::move(rearm), std::move(support)}));
    return menu;
}

}  // namespace ostrel::recorder
