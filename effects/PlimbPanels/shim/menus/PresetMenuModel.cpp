/*
 * Turns an audio unit's presets and parameters into a tree of plain menu elements, and carries out
 * what those entries do. menuElements() reads the unit on each call and gives the entries closures
 * that select a preset, set a parameter or open an alert, whose actions lead on to save() and
 * remove(). Title changes go to the host through updateTitle(), which also runs on the unit's
 * change notices. The closures reach the model through a weak reference to alive_, which the
 * destructor drops, so a late one does nothing.
 */
#include "PresetMenuModel.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace ostrel::app::panels {

using au::AUParameter;
using au::AUPresetRef;

// Searches depth first, so a match nested in an earlier child wins over a later sibling. The
// element itself is not tested, and the result points into the tree, valid only while its children
// stay unchanged.
const PresetMenuElement* PresetMenuElement::find(const std::string& t) const {
    for (const PresetMenuElement& c : children) {
        if (c.title == t) return &c;
        if (const PresetMenuElement* f = c.find(t)) return f;
    }
    return nullptr;
}

const PresetAlert::Action* PresetAlert::action(const std::string& t) const {
    for (const Action& a : actions)
        if (a.title == t) return &a;
    return nullptr;
}

namespace {

constexpr const char* kNoPresetTitle = "Preset";

PresetMenuElement item(std::string title, std::string symbol, bool checked,
                       std::function<void()> perform) {
    PresetMenuElement e;
    e.kind = PresetMenuElement::action;
    e.title = std::move(title);
    e.symbol = std::move(symbol);
    e.checked = checked;
    e.perform = std::move(perform);
    return e;
}

PresetMenuElement section(std::string title) {
    PresetMenuElement e;
    e.kind = PresetMenuElement::section;
    e.title = std::move(title);
    return e;
}

std::string unitSuffix(au::AudioUnitParameterUnit unit) {
    switch (unit) {
        case au::kAudioUnitParameterUnit_Percent: return " %";
        case au::kAudioUnitParameterUnit_Hertz: return " Hz";
        case au::kAudioUnitParameterUnit_Decibels: return " dB";
        case au::kAudioUnitParameterUnit_Milliseconds: return " ms";
        default: return "";
    }
}

// The value string at round(value), or none when that index lies outside them.
std::optional<std::string> valueStringAt(const AUParameter& p, float value) {
    const auto& strings = p.valueStrings();
    // NaN and infinity have to go before the conversion to an index, which is undefined for them.
    if (!std::isfinite(value)) return std::nullopt;
    const double i = std::round(double(value));
    // With three strings, 2.4 rounds to index 2 and gives the last one, while 2.5 rounds to 3 and
    // gives none.
    if (i < 0 || i >= double(strings.size())) return std::nullopt;
    return strings[size_t(i)];
}

// The match is exact in text and order: a parameter with "On" before "Off" does not count as a
// switch here.
bool isOffOn(const std::vector<std::string>& s) { return s.size() == 2 && s[0] == "Off" && s[1] == "On"; }

bool endsWith(const std::string& s, const std::string& tail) {
    // The length test comes first because the subtraction would wrap round for a string shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The host gets titleChanged() before this constructor returns, so it must cope with that call
// while it does not yet hold the finished model.
PresetMenuModel::PresetMenuModel(std::shared_ptr<au::AUAudioUnit> unit, bool bare,
                                 PresetMenuHost& host)
    : unit_(std::move(unit)), bare_(bare), host_(host),
      alive_(std::make_shared<PresetMenuModel*>(this)) {
    if (unit_) {
        // Change notices arrive on the main queue already.
        std::weak_ptr<PresetMenuModel*> alive = alive_;
        observation_ = unit_->addChangeObserver(au::kAUKeyCurrentPreset, [alive] {
            if (const auto self = alive.lock()) (*self)->updateTitle();
        });
    }
    updateTitle();
}

PresetMenuModel::~PresetMenuModel() {
    // Expiring the token before the observer is removed means a notice in between finds no model.
    // A lock on the token keeps only the pointer alive, not the model, so destroy the model on the
    // thread that runs its actions.
    alive_.reset();
    if (unit_ && observation_) unit_->removeChangeObserver(observation_);
}

void PresetMenuModel::updateTitle() {
    const AUPresetRef current = unit_ ? unit_->currentPreset() : nullptr;
    // value_ carries the preset's name even for a bare menu, whose title stays empty.
    value_ = current ? std::optional(current->name) : std::nullopt;
    title_ = bare_ ? std::string() : current ? current->name : std::string(kNoPresetTitle);
    host_.titleChanged();
}

void PresetMenuModel::setValue(const std::shared_ptr<AUParameter>& p, float value) {
    // A menu choice has no drag, so touch, value and release are sent together as one complete
    // gesture for automation.
    p->setValue(value, 0, 0, au::AUParameterAutomationEventTypeTouch);
    p->setValue(value, 0, 0, au::AUParameterAutomationEventTypeValue);
    p->setValue(value, 0, 0, au::AUParameterAutomationEventTypeRelease);
}

PresetMenuElement PresetMenuModel::presetItem(const AUPresetRef& preset, const AUPresetRef& current) {
    // Number and name must both match, so a preset that shares only its number with the current
    // one gets no tick.
    const bool checked = current && current->number == preset->number && current->name == preset->name;
    std::weak_ptr<PresetMenuModel*> alive = alive_;
    // The closure uses unit_ without a test: presetItem() is reached only from menuElements(),
    // which returns early when there is no unit.
    return item(preset->name, "", checked, [alive, preset] {
        const auto self = alive.lock();
        if (!self) return;
        (*self)->unit_->setCurrentPreset(preset);
        (*self)->updateTitle();
    });
}

// The result is a snapshot: ticks, subtitles and the values that switches will write are fixed at
// this call, so build it anew whenever the menu is to show the current state.
std::vector<PresetMenuElement> PresetMenuModel::menuElements() {
    std::vector<PresetMenuElement> out;
    if (!unit_) return out;
    const AUPresetRef current = unit_->currentPreset();
    std::weak_ptr<PresetMenuModel*> alive = alive_;

    PresetMenuElement factory = section("Factory Presets");
    for (const AUPresetRef& p : unit_->factoryPresets())
        if (p) factory.children.push_back(presetItem(p, current));
    if (!factory.children.empty()) out.push_back(std::move(factory));

    if (unit_->supportsUserPresets()) {
        const std::vector<AUPresetRef> users = unit_->userPresets();
        if (!users.empty()) {
            PresetMenuElement user = section("User Presets");
            for (const AUPresetRef& p : users) user.children.push_back(presetItem(p, current));
            out.push_back(std::move(user));
        }
        // An untitled section groups the commands apart from the preset lists. Saving is offered
        // even when there are no user presets yet; the delete submenu needs at least one.
        PresetMenuElement store = section("");
        store.children.push_back(item("Save Preset\u2026", "square.and.arrow.down", false, [alive] {
            if (const auto self = alive.lock()) (*self)->askName();
        }));
        if (!users.empty()) {
            PresetMenuElement del;
            del.kind = PresetMenuElement::submenu;
            del.title = "Delete Preset";
            del.symbol = "trash";
            del.destructive = true;
            for (const AUPresetRef& p : users) {
                // Choosing an entry only opens the confirmation; the deletion happens in remove()
                // once that is accepted.
                PresetMenuElement e = item(p->name, "", false, [alive, p] {
                    if (const auto self = alive.lock()) (*self)->confirmDelete(p);
                });
                e.destructive = true;
                del.children.push_back(std::move(e));
            }
            store.children.push_back(std::move(del));
        }
        out.push_back(std::move(store));
    }

    const std::shared_ptr<au::AUParameterTree> tree = unit_->parameterTree();
    // Both the parameter sections and the View section read the tree, so without one the menu ends
    // with the presets.
    if (!tree) return out;
    // Only parameters directly inside a top-level group are listed. The casts skip parameters
    // outside a group and groups nested in a group, and a group left with no entries gets no
    // section.
    for (const auto& node : tree->children()) {
        const auto group = std::dynamic_pointer_cast<au::AUParameterGroup>(node);
        if (!group) continue;
        PresetMenuElement s = section(group->displayName());
        for (const auto& child : group->children())
            if (const auto p = std::dynamic_pointer_cast<AUParameter>(child))
                s.children.push_back(menuElement(p));
        if (!s.children.empty()) out.push_back(std::move(s));
    }

    // These parameters are looked up by address, in the order of viewAddresses(). A unit lacking
    // some simply has fewer entries, and one lacking all of them has no View section.
    PresetMenuElement view = section("View");
    for (const au::AUParameterAddress address : viewAddresses()) {
        const std::shared_ptr<AUParameter> p = tree->parameterWithAddress(address);
        if (!p) continue;
        const float value = p->value();
        const auto& strings = p->valueStrings();
        if (!strings.empty()) {
            PresetMenuElement sub;
            sub.kind = PresetMenuElement::submenu;
            sub.title = p->displayName();
            sub.subtitle = valueStringAt(*p, value);
            sub.symbol = viewSymbol(address);
            // The value is rounded to a whole number so that it can be compared exactly with the
            // indices; -1 matches none and leaves the submenu without a tick.
            const double at = std::isfinite(value) ? std::round(double(value)) : -1;
            for (size_t i = 0; i < strings.size(); ++i)
                sub.children.push_back(item(strings[i], "", at == double(i), [alive, p, i] {
                    if (const auto self = alive.lock()) (*self)->setValue(p, float(i));
                }));
            view.children.push_back(std::move(sub));
        } else {
            // The state is captured here, so the entry writes the opposite of what the menu
            // showed, even if the parameter has moved since: a value of 0.7 shows a tick and
            // choosing it writes 0.
            const bool on = value >= 0.5f;
            view.children.push_back(item(p->displayName(), viewSymbol(address), on, [alive, p, on] {
                if (const auto self = alive.lock()) (*self)->setValue(p, on ? 0.f : 1.f);
            }));
        }
    }
    if (!view.children.empty()) out.push_back(std::move(view));
    return out;
}

// Picks the form of a parameter's entry: a reset command, a switch, a list of its value strings,
// or a list of round numbers. The order of the tests matters, since a reset parameter with Off and
// On strings would otherwise appear as a ticked switch.
PresetMenuElement PresetMenuModel::menuElement(const std::shared_ptr<AUParameter>& p) {
    std::weak_ptr<PresetMenuModel*> alive = alive_;
    const float value = p->value();
    const auto& strings = p->valueStrings();
    const bool on = value >= 0.5f;
    // Makes the action that writes `v`. Everything is captured by copy because the action runs
    // long after this call has returned.
    const auto set = [alive, p](float v) {
        return [alive, p, v] {
            if (const auto self = alive.lock()) (*self)->setValue(p, v);
        };
    };

    // A reset flips the parameter between 0 and 1 instead of writing a fixed value, so that each
    // choice from a fresh menu is a change.
    if (endsWith(p->identifier(), "Reset"))
        return item(p->displayName(), "arrow.counterclockwise", false, set(on ? 0.f : 1.f));
    if (isOffOn(strings) || p->unit() == au::kAudioUnitParameterUnit_Boolean)
        return item(p->displayName(), "", on, set(on ? 0.f : 1.f));

    PresetMenuElement sub;
    sub.kind = PresetMenuElement::submenu;
    sub.title = p->displayName();
    if (!strings.empty()) {
        sub.subtitle = valueStringAt(*p, value);
        const double at = std::isfinite(value) ? std::round(double(value)) : -1;
        for (size_t i = 0; i < strings.size(); ++i)
            sub.children.push_back(item(strings[i], "", at == double(i), set(float(i))));
        return sub;
    }
    const std::string suffix = unitSuffix(p->unit());
    // The subtitle shows the exact value, also when it lies between the round ones and no entry
    // below is ticked.
    sub.subtitle = p->stringFromValue(&value) + suffix;
    for (const float v : roundValues(*p)) {
        // The tolerance is a thousandth of the candidate, but at least 0.0001: within 1 of 1000,
        // and within 0.0001 of 0, where a relative margin would vanish.
        const bool checked = std::fabs(v - value) <= std::max(0.001f * std::fabs(v), 0.0001f);
        sub.children.push_back(item(p->stringFromValue(&v) + suffix, "", checked, set(v)));
    }
    return sub;
}

// Gives the values to offer for a range. The logarithmic form lists both ends and the 1, 2 and 5
// of each decade between; the linear form lists multiples of a round step, so an end appears only
// if it is such a multiple. A range that is not finite or runs backwards gives none.
std::vector<float> PresetMenuModel::roundValues(float minimum, float maximum, bool logarithmic) {
    std::vector<float> out;
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || maximum < minimum) return out;
    const double lo = minimum, hi = maximum;
    // A range that starts at zero or below has no logarithm there and takes the linear path
    // despite the flag.
    if (logarithmic && lo > 0) {
        out.push_back(minimum);
        // Starts at the power of ten at or below the minimum. For 20 to 20000 that is 10, and the
        // list becomes 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000.
        for (double p = std::pow(10.0, std::floor(std::log10(lo))); p <= hi; p *= 10)
            for (const double m : {1.0, 2.0, 5.0}) {
                const double v = p * m;
                // The margins keep a round value that practically equals an end from being listed
                // twice.
                if (v > lo * 1.0001 && v < hi * 0.9999) out.push_back(float(v));
            }
        out.push_back(maximum);
        return out;
    }
    // The step is the smallest of 1, 2, 2.5, 5 or 10 times a power of ten that is at least an
    // eighth of the range, which holds the list to about nine entries. For 0 to 100, c is 12.5 and
    // d is 10, so the step is 20; for -60 to 6, c is 8.25 and d is 1, so it is 10 and the list
    // ends at 0.
    const double c = (hi - lo) / 8;
    // An empty range makes c zero; the lower bound keeps the logarithm finite and the step above
    // zero, without which the loop below would not end.
    const double d = std::pow(10.0, std::floor(std::log10(std::max(c, 1e-9))));
    double step = 10 * d;
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * d >= c) {
            step = m * d;
            break;
        }
    const double first = std::ceil(lo / step) * step;
    for (int k = 0;; ++k) {
        // Multiplying from the first value keeps rounding errors from adding up, and the small
        // margin in the next test still admits a maximum that comes out a hair too large.
        const double v = first + k * step;
        if (v > hi + 1e-6 * step) break;
        // Writes a plain zero for a tiny remainder or a negative zero, which could otherwise show
        // up in the entry's text.
        out.push_back(float(std::fabs(v) < 1e-9 * step ? 0.0 : v));
    }
    return out;
}

std::vector<float> PresetMenuModel::roundValues(const AUParameter& p) {
    return roundValues(p.minValue(), p.maxValue(),
                       (p.flags() & au::kAudioUnitParameterFlag_DisplayLogarithmic) != 0);
}

// This is the menu order, not numeric order: 903 follows 909 and 904 comes last. An address added
// here also needs an entry in viewSymbol(), or it appears without a symbol.
const std::vector<au::AUParameterAddress>& PresetMenuModel::viewAddresses() {
    static const std::vector<au::AUParameterAddress> order = {900, 901, 902, 905, 906, 907, 908,
                                                              909, 903, 910, 911, 912, 904};
    return order;
}

std::string PresetMenuModel::viewSymbol(au::AUParameterAddress address) {
    static const std::map<au::AUParameterAddress, std::string> symbols = {
        {900, "rectangle.split.1x2"},
        {901, "clock.arrow.circlepath"},
        {902, "gauge.with.dots.needle.bottom.50percent"},
        {905, "waveform.path.ecg"},
        {906, "chart.bar.xaxis"},
        {907, "line.diagonal"},
        {908, "arrow.up.and.down"},
        {909, "snowflake"},
        {903, "arrow.up.to.line"},
        {910, "pianokeys"},
        {911, "metronome"},
        {912, "pianokeys.inverse"},
        {904, "speedometer"},
    };
    const auto it = symbols.find(address);
    return it == symbols.end() ? std::string() : it->second;
}

void PresetMenuModel::askName() {
    std::weak_ptr<PresetMenuModel*> alive = alive_;
    PresetAlert a;
    a.title = "Save Preset";
    a.message = "Name of the preset";
    a.hasTextField = true;
    a.placeholder = "Preset name";
    // Cancel has a null handler, so the host must test a handler before calling it.
    a.actions.push_back({"Cancel", PresetAlert::cancel, nullptr});
    a.actions.push_back({"Save", PresetAlert::plain, [alive](const std::string& text) {
                             if (const auto self = alive.lock()) (*self)->saveFromAlert(text);
                         }});
    host_.present(std::move(a));
}

// Trims white space at both ends and ignores a name that is blank. For " Pad " b is 1 and e is 3,
// the last character kept, hence the + 1 in the length.
void PresetMenuModel::saveFromAlert(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    const size_t b = text.find_first_not_of(space);
    if (b == std::string::npos) return;
    const size_t e = text.find_last_not_of(space);
    save(text.substr(b, e - b + 1));
}

// A name already in use takes over that preset's number, so saving replaces it instead of adding a
// second one. The new preset becomes current only after the unit has stored it; on failure the
// current one stays and an alert is shown.
bool PresetMenuModel::save(const std::string& name) {
    if (!unit_) return false;
    const std::vector<AUPresetRef> presets = unit_->userPresets();
    int64_t number = newUserPresetNumber(presets);
    for (const AUPresetRef& p : presets)
        if (p->name == name) {
            // User presets carry negative numbers, so a listed number of 0 or more is brought down
            // to -1.
            number = std::min<int64_t>(p->number, -1);
            break;
        }

    const AUPresetRef preset = au::AUAudioUnitPreset::make(number, name);
    au::AUError error;
    if (!unit_->saveUserPreset(*preset, &error)) {
        fail("The preset could not be saved.", error);
        return false;
    }
    unit_->setCurrentPreset(preset);
    updateTitle();
    return true;
}

// Goes one below the lowest number in use: -1 and -4 give -5, leaving the gap unused, and an empty
// list gives -1. Starting from 0 makes positive numbers count for nothing.
int64_t PresetMenuModel::newUserPresetNumber(const std::vector<AUPresetRef>& presets) {
    int64_t lowest = 0;
    for (const AUPresetRef& p : presets) lowest = std::min(lowest, p->number);
    return lowest < 0 ? lowest - 1 : -1;
}

void PresetMenuModel::confirmDelete(const AUPresetRef& preset) {
    std::weak_ptr<PresetMenuModel*> alive = alive_;
    PresetAlert a;
    a.title = "Delete \u00AB" + preset->name + "\u00BB?";
    a.message = "The preset is removed from every app that uses this plugin.";
    a.actions.push_back({"Cancel", PresetAlert::cancel, nullptr});
    // The closure holds its own reference to the preset, since the menu that offered it may be
    // gone by the time the alert is answered.
    a.actions.push_back({"Delete", PresetAlert::destructive, [alive, preset](const std::string&) {
                             if (const auto self = alive.lock()) (*self)->remove(*preset);
                         }});
    host_.present(std::move(a));
}

bool PresetMenuModel::remove(const au::AUAudioUnitPreset& preset) {
    if (!unit_) return false;
    const AUPresetRef current = unit_->currentPreset();
    // Read before the deletion, which may change what the unit reports as current.
    const bool wasCurrent = current && current->number == preset.number;
    au::AUError error;
    if (!unit_->deleteUserPreset(preset, &error)) {
        fail("The preset could not be deleted.", error);
        return false;
    }
    updateTitle();
    // If the unit still reports the deleted preset as current, updateTitle() has just shown its
    // name again, so the title is put back to the placeholder. A bare menu has no title to
    // correct.
    if (wasCurrent && !bare_) {
        title_ = kNoPresetTitle;
        host_.titleChanged();
    }
    return true;
}

void PresetMenuModel::fail(const std::string& title, const au::AUError& error) {
    PresetAlert a;
    a.title = title;
    a.message = error.description;
    a.actions.push_back({"OK", PresetAlert::plain, nullptr});
    host_.present(std::move(a));
}

}  // namespace ostrel::app::panels
