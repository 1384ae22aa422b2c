#pragma once
// The preset menu of an Audio Unit's view, free of any toolkit: factory and user presets, saving,
// replacing and deleting user presets, one section per parameter group and the "View" options.
// qt/PresetMenuButton.h shows it as a QToolButton with a QMenu.
//
// The menu keeps no state: menuElements() reads the unit's presets, parameters and values each
// time it is called (each time the menu opens), and choosing acts on the unit at once. User
// presets go through the unit's user-preset store, numbered -1, -2, ... Every parameter change
// from the menu reaches the unit as one whole gesture: touch, value, release, each with the new
// value, no originator and host time 0.
//
// Alerts (the name to save under, the delete confirmation, failures) are handed to a
// PresetMenuHost as records; the host shows them, or drops them when it has no window to show
// them over. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AUAudioUnit.h"

namespace ostrel::app::panels {

// One element of the menu. A section is inline: its title (may be empty) heads its children.
struct PresetMenuElement {
    enum Kind { action, submenu, section };
    Kind kind = action;
    std::string title;
    std::optional<std::string> subtitle;  // submenus: the current choice
    std::string symbol;                   // the design's symbol name; empty: none
    bool checked = false;
    bool destructive = false;
    std::vector<PresetMenuElement> children;  // submenus and sections
    std::function<void()> perform;            // actions

    // The child titled `title` (first match, depth first), for callers that look items up.
    const PresetMenuElement* find(const std::string& title) const;
};

// An alert to show over the button's window.
struct PresetAlert {
    enum Style { plain, cancel, destructive };
    struct Action {
        std::string title;
        Style style = plain;
        // Called with the text field's text (empty without a field) when the action is chosen.
        std::function<void(const std::string& text)> handler;
    };
    std::string title, message;
    bool hasTextField = false;
    std::string placeholder;
    std::vector<Action> actions;

    // The action of that title, or null.
    const Action* action(const std::string& title) const;
};

class PresetMenuHost {
public:
    virtual ~PresetMenuHost() = default;
    // Shows the alert; a host without a window to show it over drops it.
    virtual void present(PresetAlert alert) = 0;
    // The title or the accessibility value changed.
    virtual void titleChanged() = 0;
};

class PresetMenuModel {
public:
    // `bare`: the look without a title (a hit area over a preset field the panel draws).
    // Observes the unit's current preset; each change updates the title.
    PresetMenuModel(std::shared_ptr<au::AUAudioUnit> unit, bool bare, PresetMenuHost& host);
    ~PresetMenuModel();
    PresetMenuModel(const PresetMenuModel&) = delete;
    PresetMenuModel& operator=(const PresetMenuModel&) = delete;

    const std::shared_ptr<au::AUAudioUnit>& audioUnit() const { return unit_; }
    bool bare() const { return bare_; }

    // The menu as it stands now; empty sections are left out.
    std::vector<PresetMenuElement> menuElements();

    // The button's title ("" in the bare look) and accessibility value.
    const std::string& title() const { return title_; }
    const std::optional<std::string>& accessibilityValue() const { return value_; }
    // Reads the current preset again: value its name (none without one); title the same, or
    // "Preset" without one; then tells the host.
    void updateTitle();

    // Saves the unit's state as a user preset of that name: the number of the user preset of
    // exactly that name when there is one (it is replaced), else one below the lowest, else -1.
    // On success the preset becomes current; on failure the host gets the failure alert and
    // nothing changes. False on failure.
    bool save(const std::string& name);
    // The number a new user preset takes beside `presets`: one below the lowest negative one,
    // else -1, so it never takes (and so never replaces or shadows) a number in use.
    static int64_t newUserPresetNumber(const std::vector<au::AUPresetRef>& presets);
    // "Save" of the name alert: the text trimmed of white space and newlines; empty does nothing.
    void saveFromAlert(const std::string& text);
    // Deletes the user preset; when it was the current one, the normal look's title becomes
    // "Preset" (the unit's current preset itself stays). Failures go to the host.
    bool remove(const au::AUAudioUnitPreset& preset);

    // The values a continuous parameter's submenu offers. Logarithmic with a minimum above 0:
    // the minimum, each 1, 2 and 5 times a power of ten strictly inside the range, the maximum.
    // Otherwise multiples of the first of d, 2d, 2.5d, 5d, 10d (d a power of ten) that is at
    // least an eighth of the range, from the minimum up to the maximum. Empty for a range that
    // is not finite or runs backwards.
    static std::vector<float> roundValues(float minimum, float maximum, bool logarithmic);
    static std::vector<float> roundValues(const au::AUParameter& parameter);
    // The menu element of one parameter of a group.
    PresetMenuElement menuElement(const std::shared_ptr<au::AUParameter>& parameter);

    // The "View" section's order of view-option addresses, and each one's symbol.
    static const std::vector<au::AUParameterAddress>& viewAddresses();
    static std::string viewSymbol(au::AUParameterAddress address);

private:
    void setValue(const std::shared_ptr<au::AUParameter>& parameter, float value);
    PresetMenuElement presetItem(const au::AUPresetRef& preset, const au::AUPresetRef& current);
    void askName();
    void confirmDelete(const au::AUPresetRef& preset);
    void fail(const std::string& title, const au::AUError& error);

    std::shared_ptr<au::AUAudioUnit> unit_;
    bool bare_;
    PresetMenuHost& host_;
    au::AUAudioUnit::ChangeObserverToken observation_ = 0;
    std::shared_ptr<PresetMenuModel*> alive_;  // what menu items and alerts hold (weakly)
    std::string title_;
    std::optional<std::string> value_;
};

}  // namespace ostrel::app::panels
