// The pill menus: presets, view, bands, integration time and More, and saving a user preset. The
// menus are rebuilt whenever what they show may have changed, so their checks, titles and
// enabled states always match the unit and the mirror.
#include <cmath>

#include "AmbritScene.h"
#include "PXCorrelationExtensionAudioUnit.h"
#include "PresetMenuModel.h"

namespace ostrel::ambrit {

namespace {

// An entry that runs `perform` when chosen. The check is a fixed value taken while building, not a
// live state.
AmbritMenuItem action(std::string title, std::string symbol, bool checked,
                      std::function<void()> perform) {
    AmbritMenuItem item;
    item.title = std::move(title);
    item.symbol = std::move(symbol);
    item.checked = checked;
    item.perform = std::move(perform);
    return item;
}

// An entry that holds others; inline groups without a title serve as sections of the menu around
// them.
AmbritMenuItem menu(std::string title, bool inlineMenu, std::vector<AmbritMenuItem> children) {
    AmbritMenuItem item;
    item.kind = AmbritMenuItem::menu;
    item.title = std::move(title);
    item.inlineMenu = inlineMenu;
    item.children = std::move(children);
    return item;
}

}  // namespace

// Searches depth first, the entry itself included, and returns the first match, so a title used
// twice yields the earlier one. The pointer goes into this tree and is invalid once updateMenus()
// replaces it.
const AmbritMenuItem* AmbritMenuItem::find(const std::string& t) const {
    if (title == t) return this;
    for (const AmbritMenuItem& c : children)
        if (const AmbritMenuItem* f = c.find(t)) return f;
    return nullptr;
}

// Builds the five menus from the unit's presets, the parameter mirror and the model, then assigns
// them to the pills. Without a unit the old menus stay. Checks, titles and disabled states are
// computed here, so a change to any of them needs another call; the handlers themselves read the
// scene's state when they run.
void AmbritScene::updateMenus() {
    const auto unit = audioUnit();
    if (!unit) return;
    // A menu may outlive the scene, so handlers hold the token weakly: they neither keep the scene
    // alive nor reach for one that is gone.
    std::weak_ptr<AmbritScene*> alive = self_;
    // Each handler finds the scene through the token, or does nothing.
    auto withScene = [alive](std::function<void(AmbritScene&)> f) {
        return [alive, f = std::move(f)] {
            if (const auto self = alive.lock()) f(**self);
        };
    };
    const au::AUPresetRef current = unit->currentPreset();
    // Presets are matched by number, so two with the same name aren't both checked; with no
    // current preset nothing is.
    auto isCurrent = [&](const au::AUPresetRef& p) { return current && current->number == p->number; };

    // Presets.
    std::vector<AmbritMenuItem> presets;
    // The handler captures the preset but asks for the unit again when it runs, as the unit may
    // have gone since the menu was built. Choosing a factory preset also starts the holds afresh.
    for (const au::AUPresetRef& p : unit->factoryPresets())
        presets.push_back(action(p->name, "", isCurrent(p), withScene([p](AmbritScene& s) {
                                     if (auto u = s.audioUnit()) u->setCurrentPreset(p);
                                     s.model.resetHolds();
                                     s.changed();
                                 })));
    if (unit->supportsUserPresets()) {
        std::vector<AmbritMenuItem> user;
        for (const au::AUPresetRef& p : unit->userPresets())
            user.push_back(action(p->name, "", isCurrent(p), withScene([p](AmbritScene& s) {
                                      // A user preset leaves the holds alone.
                                      if (auto u = s.audioUnit()) u->setCurrentPreset(p);
                                      s.changed();
                                  })));
        // Left out when there are no user presets, so no empty section appears above the save
        // entry.
        if (!user.empty()) presets.push_back(menu("", true, std::move(user)));
        presets.push_back(menu("", true,
                               {action("Save as New Preset\xE2\x80\xA6", "plus", false,
                                       withScene([](AmbritScene& s) { s.saveUserPreset(); }))}));
    }

    // Bands.
    std::vector<AmbritMenuItem> counts;
    // From 2 up the spacing sets the bands itself, so no count is checked then, whatever the banks
    // parameter holds.
    const int spacing = params.intValue(kParamSpacing);
    for (int n : {4, 8, 16, 32, 64, 128, 256})
        counts.push_back(action(std::to_string(n) + " bands", "",
                                spacing < 2 && int(std::lround(params.values[kParamBanks])) == n,
                                withScene([n](AmbritScene& s) {
                                    // Octave and third-octave spacing fix their own bands.
                                    if (s.params.intValue(kParamSpacing) > 1)
                                        s.params.set(kParamSpacing, 0);
                                    s.params.set(kParamBanks, float(n));
                                    s.changed();
                                })));

    // Integration time.
    struct Time {
        const char* title;
        float value;
    };
    // The values are in sixtieths of a second: 18 is 0.3 s, 180 is 3 s and 100 is 1.67 s. A new
    // entry must use the same unit.
    static const Time times[] = {{"Fast \xC2\xB7 300 ms", 18}, {"Medium \xC2\xB7 1 s", 60},
                                 {"Slow \xC2\xB7 3 s", 180},   {"100 ms", 6},
                                 {"1.67 s (default)", 100},    {"10 s", 600}};
    std::vector<AmbritMenuItem> integration;
    // The check allows for a value between entries: 100.4 still marks the default, while 101 marks
    // none.
    for (const Time& t : times)
        integration.push_back(action(t.title, "", std::fabs(params.values[kParamTime] - t.value) < 0.5f,
                                     withScene([v = t.value](AmbritScene& s) {
                                         s.params.set(kParamTime, v);
                                         s.changed();
                                     })));

    // More.
    std::vector<AmbritMenuItem> more;
    // Title and symbol name what choosing the entry will do, the opposite of the present state.
    // The handler flips the flag as it is then, not as it was when the menu was built.
    more.push_back(action(frozen ? "Unfreeze" : "Freeze", frozen ? "play" : "pause", false,
                          withScene([](AmbritScene& s) {
                              s.frozen = !s.frozen;
                              s.changed();
                          })));
    more.push_back(action("Capture Reference", "square.on.square", false,
                          withScene([](AmbritScene& s) {
                              // The view is asked for at the moment of choosing, because the
                              // reference is valid for that one view only.
                              s.model.captureReference(s.currentView());
                              s.changed();
                          })));
    AmbritMenuItem clear = action("Clear Reference", "square.slash", false,
                                  withScene([](AmbritScene& s) {
                                      s.model.reference.reset();
                                      s.changed();
                                  }));
    // Tested while building, which is why both reference handlers call changed() after their work.
    clear.disabled = !model.reference;
    more.push_back(std::move(clear));
    more.push_back(action("Export PNG\xE2\x80\xA6", "square.and.arrow.up", false,
                          withScene([](AmbritScene& s) { s.exportImage(); })));
    more.push_back(action("Reset Holds and History", "arrow.counterclockwise", false,
                          withScene([](AmbritScene& s) { s.clearAll(); })));
    more.push_back(
        menu("", true,
             {choiceMenu("Scale", AmbritParam::scaleNames(), kParamScale,
                         params.intValue(kParamScale), false),
              choiceMenu("Hold", AmbritParam::holdNames(), kParamHold, params.intValue(kParamHold),
                         false),
              choiceMenu("Source", AmbritParam::sourceNames(), kParamSource,
                         params.intValue(kParamSource), false)}));

    // The slots are fixed: presets, view, bands, integration, more. The callback comes last, so a
    // listener finds all five already replaced.
    pillButtons[0].menu = menu("Presets", false, std::move(presets));
    pillButtons[1].menu = choiceMenu("View", AmbritParam::viewNames(), kParamView,
                                     params.intValue(kParamView), false);
    // Two inline sections in one menu, band count and spacing, because choosing a count can also
    // change the spacing.
    pillButtons[2].menu =
        menu("", false,
             {menu("Bands", true, std::move(counts)),
              choiceMenu("Spacing", AmbritParam::spacingNames(), kParamSpacing, spacing, true)});
    pillButtons[3].menu = menu("Integration", false, std::move(integration));
    pillButtons[4].menu = menu("", false, std::move(more));
    if (onPillButtonsChanged) onPillButtonsChanged();
}

// A menu of named choices in which an entry's index is the value written to the parameter. The
// names must therefore stand in the order of the parameter's values, and an index outside the list
// checks nothing.
AmbritMenuItem AmbritScene::choiceMenu(const std::string& title,
                                       const std::vector<std::string>& names,
                                       au::AUParameterAddress address, int current,
                                       bool inlineMenu) {
    std::weak_ptr<AmbritScene*> alive = self_;
    std::vector<AmbritMenuItem> items;
    for (size_t i = 0; i < names.size(); ++i)
        items.push_back(action(names[i], "", int(i) == current, [alive, address, i] {
            const auto self = alive.lock();
            if (!self) return;
            (*self)->params.set(address, float(i));
            (*self)->changed();
        }));
    return menu(title, inlineMenu, std::move(items));
}

// Needs a unit, a view and somebody to ask for the name. The answer may come after the scene has
// gone, so the callback goes through the token too.
void AmbritScene::saveUserPreset() {
    if (!audioUnit() || !view() || !askPresetName) return;
    std::weak_ptr<AmbritScene*> alive = self_;
    askPresetName([alive](const std::string& text) {
        if (const auto self = alive.lock()) (*self)->saveUserPresetNamed(text);
    });
}

// Returns false without saving when there is no unit or the name is blank; otherwise the result is
// the unit's own.
bool AmbritScene::saveUserPresetNamed(const std::string& text) {
    const auto unit = audioUnit();
    if (!unit) return false;
    // Trims spaces and tabs at both ends: "  My mix " is saved as "My mix". The blank case must
    // leave before the substr, which would throw on a start of npos.
    const size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return false;
    const std::string name = text.substr(b, text.find_last_not_of(" \t") - b + 1);
    // Below every user preset there is, as the panels' preset button numbers them: a count
    // would take the number of an existing preset once one below it was deleted.
    const au::AUPresetRef preset = au::AUAudioUnitPreset::make(
        app::panels::PresetMenuModel::newUserPresetNumber(unit->userPresets()), name);
    // The preset becomes current only once it is stored, so a failed save leaves the selection as
    // it was; changed() is called either way.
    const bool saved = unit->saveUserPreset(*preset);
    if (saved) unit->setCurrentPreset(preset);
    changed();
    return saved;
}

}  // namespace ostrel::ambrit
