/*
 * Builds the analyzer's parameter description once and derives everything else in the code below
 * from it. The tree specification is a function-local static made on first use; lookup by address
 * indexes straight into its single group, so a parameter's place in the list has to equal its
 * address. Node creation walks such specifications recursively and turns them into Audio Unit
 * nodes set to their defaults. Display texts go through the same lookup, taking a value name where
 * the specification has names and a formatted number otherwise. The preset table refers to
 * parameters by bare address and value, so it depends on the same numbering and name order.
 */
#include "AmbritParameters.h"

#include <cmath>
#include <cstdio>

namespace ostrel::ambrit {

namespace {

constexpr uint32_t kFlags =
    au::kAudioUnitParameterFlag_IsReadable | au::kAudioUnitParameterFlag_IsWritable;

// Makes one parameter record, which callers can then only read through a pointer to const. With no
// name list, `valueStrings` stays unset, and that is what sends the display text to its formatting
// by address.
std::shared_ptr<const NodeSpec> param(const char* identifier, const char* name,
                                      au::AUParameterAddress address, float min, float max,
                                      float def, au::AudioUnitParameterUnit unit,
                                      const std::vector<std::string>* names = nullptr) {
    auto p = std::make_shared<ParameterSpec>();
    p->identifier = identifier;
    p->name = name;
    p->address = address;
    p->minValue = min;
    p->maxValue = max;
    p->defaultValue = def;
    p->units = unit;
    p->flags = kFlags;
    if (names) p->valueStrings = *names;
    return p;
}

// `fmt` must consume exactly one double. Output beyond 63 characters is cut off by snprintf, not
// written past the buffer.
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

// A value is an index into its name list, so order carries meaning: inserting a name in the middle
// would shift what presets and the parameter's default select. The parameter's maximum has to stay
// at the list size minus one, here 3 for four names.
const std::vector<std::string>& AmbritParam::spacingNames() {
    static const std::vector<std::string> v{"Log", "Linear", "Octave", "Third Octave"};
    return v;
}
const std::vector<std::string>& AmbritParam::viewNames() {
    static const std::vector<std::string> v{"Correlation", "Width", "Balance", "Mono Loss"};
    return v;
}
const std::vector<std::string>& AmbritParam::sourceNames() {
    static const std::vector<std::string> v{"Stereo L / R", "Mid / Side Input"};
    return v;
}
const std::vector<std::string>& AmbritParam::scaleNames() {
    // U+2212 minus, U+2026 ellipsis, U+00B1 plus-minus.
    static const std::vector<std::string> v{"Full \u22121\u2026+1", "Positive \u22120.25\u2026+1",
                                            "Negative \u22121\u20260", "Fine \u00B10.25"};
    return v;
}
const std::vector<std::string>& AmbritParam::holdNames() {
    static const std::vector<std::string> v{"Off", "1 s", "3 s", "10 s", "Infinite"};
    return v;
}
const std::vector<std::string>& AmbritParam::gridNames() {
    static const std::vector<std::string> v{"Auto", "Bars", "Beats", "Off"};
    return v;
}
// Runs parallel to `holdNames()`: the same index picks the name and the time, so index 2 is "3 s"
// and 3 seconds. Change both lists together.
const std::vector<double>& AmbritParam::holdSeconds() {
    static const std::vector<double> v{0, 1, 3, 10, std::numeric_limits<double>::infinity()};
    return v;
}

const ParameterTreeSpec& PXCorrelationExtensionParameterSpecs() {
    static const ParameterTreeSpec spec = [] {
        using P = AmbritParam;
        auto group = std::make_shared<ParameterGroupSpec>();
        group->identifier = "global";
        group->name = "Global";
        // Keep the entries in address order without gaps, since `ambritParameterSpec()` uses the
        // address as the index into this list.
        group->children = {
            param("au_banks_id", "Banks", 0, 4, 256, 16, au::kAudioUnitParameterUnit_Indexed),
            param("au_time_id", "Time", 1, 2, 600, 100, au::kAudioUnitParameterUnit_Indexed),
            param("au_spacing", "Spacing", 2, 0, 3, 0, au::kAudioUnitParameterUnit_Indexed,
                  &P::spacingNames()),
            param("au_freq_lo", "Low Frequency", 3, 10, 1000, 20,
                  au::kAudioUnitParameterUnit_Hertz),
            // From 500 Hz: "Low end mono check" analyses up to there.
            param("au_freq_hi", "High Frequency", 4, 500, 24000, 20000,
                  au::kAudioUnitParameterUnit_Hertz),
            param("au_band_width", "Band Width", 5, 0.5f, 2, 1,
                  au::kAudioUnitParameterUnit_Generic),
            param("au_view", "View", 6, 0, 3, 0, au::kAudioUnitParameterUnit_Indexed,
                  &P::viewNames()),
            param("au_source", "Source", 7, 0, 1, 0, au::kAudioUnitParameterUnit_Indexed,
                  &P::sourceNames()),
            param("au_scale", "Scale", 8, 0, 3, 0, au::kAudioUnitParameterUnit_Indexed,
                  &P::scaleNames()),
            param("au_hold", "Hold", 9, 0, 4, 2, au::kAudioUnitParameterUnit_Indexed,
                  &P::holdNames()),
            param("au_hold_decay", "Hold Fall", 10, 0.05f, 2, 0.5f,
                  au::kAudioUnitParameterUnit_Generic),
            param("au_warn", "Mono Warning", 11, -1, 0.5f, 0, au::kAudioUnitParameterUnit_Generic),
            param("au_show_history", "History", 12, 0, 1, 1, au::kAudioUnitParameterUnit_Boolean),
            param("au_history_len", "History Length", 13, 2, 60, 10,
                  au::kAudioUnitParameterUnit_Seconds),
            param("au_beat_grid", "Beat Grid", 14, 0, 3, 0, au::kAudioUnitParameterUnit_Indexed,
                  &P::gridNames()),
            param("au_show_values", "Band Values", 15, 0, 1, 1,
                  au::kAudioUnitParameterUnit_Boolean),
        };
        ParameterTreeSpec tree;
        tree.children = {group};
        return tree;
    }();
    return spec;
}

// The unchecked casts rely on the tree's first child being the group and on each of its children
// coming from `param()`. A nested group among them would make the second cast invalid.
const ParameterSpec* ambritParameterSpec(au::AUParameterAddress address) {
    if (address >= kAmbritParameterCount) return nullptr;
    const auto& group = static_cast<const ParameterGroupSpec&>(
        *PXCorrelationExtensionParameterSpecs().children.front());
    return static_cast<const ParameterSpec*>(group.children[size_t(address)].get());
}

// Depth first: a group's children are built by the recursive call before the group itself. The
// result has one node per entry, in the same order.
std::vector<std::shared_ptr<au::AUParameterNode>> createAUParameterNodes(
    const std::vector<std::shared_ptr<const NodeSpec>>& specs) {
    std::vector<std::shared_ptr<au::AUParameterNode>> nodes;
    nodes.reserve(specs.size());
    for (const auto& node : specs) {
        // A null entry fails both casts and so ends up in the last branch as well.
        if (auto p = dynamic_cast<const ParameterSpec*>(node.get())) {
            auto made = au::AUParameterTree::createParameter(
                p->identifier, p->name, p->address, p->minValue, p->maxValue, p->units,
                p->unitName.value_or(""), p->flags,
                p->valueStrings.value_or(std::vector<std::string>{}),
                p->dependentParameters.value_or(std::vector<au::AUParameterAddress>{}));
            // The creation call takes no default, so the value is set in a separate step.
            made->setValue(p->defaultValue);
            nodes.push_back(std::move(made));
        } else if (auto g = dynamic_cast<const ParameterGroupSpec*>(node.get())) {
            nodes.push_back(au::AUParameterTree::createGroup(g->identifier, g->name,
                                                             createAUParameterNodes(g->children)));
        } else {
            // A node of no known kind still takes its place, as a bare parameter.
            nodes.push_back(au::AUParameterTree::createParameter(
                "", "", 0, 0, 1, au::kAudioUnitParameterUnit_Generic, "", 0));
        }
    }
    return nodes;
}

// An unknown address yields a null spec, skips the names and reaches the switch's default.
std::string ambritDisplayText(au::AUParameterAddress address, float v) {
    if (const ParameterSpec* spec = ambritParameterSpec(address);
        spec && spec->valueStrings && !spec->valueStrings->empty()) {
        const auto& names = *spec->valueStrings;
        // NaN has to be replaced here: it would pass both range comparisons below, and converting
        // it to an index is undefined. For Spacing, 2.6 rounds to 3 and gives "Third Octave"; 7 is
        // held to the last index, 3.
        const double r = std::isnan(v) ? 0.0 : std::round(double(v));
        const double last = double(names.size() - 1);
        return names[size_t(r < 0 ? 0 : r > last ? last : r)];
    }
    switch (address) {
        // The value counts sixtieths of a second: 18 gives "300 ms", 100 gives "1.67 s".
        case kParamTime: {
            const double ms = double(v) * 1000.0 / 60.0;
            return ms >= 1000 ? format("%.2f s", ms / 1000.0) : format("%.0f ms", ms);
        }
        case kParamFreqLo:
        case kParamFreqHi:
            return v >= 1000 ? format("%.1f kHz", double(v) / 1000.0)
                             : format("%.0f Hz", double(v));
        case kParamBandWidth:
            return format("\u00D7%.2f", double(v));
        case kParamHoldDecay:
            return format("%.2f / s", double(v));
        // The sign is always printed, so 0.3 reads "+0.30".
        case kParamWarn:
            return v <= -0.99f ? "Off" : format("%+.2f", double(v));
        case kParamShowHistory:
        case kParamShowValues:
            return v >= 0.5f ? "On" : "Off";
        case kParamHistoryLength:
            return format("%.0f s", double(v));
        // Of the valid addresses only Banks gets here, shown as a whole number such as "16".
        default:
            return format("%.f", double(v));
    }
}

// The second field must equal the number of pairs written. Unused pairs are zero-filled and would
// otherwise read as address 0 with value 0. Time is in sixtieths here too, so 180 is the 3 s of
// "Mastering", and Hold values are indices, so 4 means "Infinite". Parameters a row leaves out
// have no value in that preset: "Octave bands" says nothing about Banks.
const AmbritPreset kAmbritPresets[kAmbritPresetCount] = {
    {"Default",
     9,
     {{0, 16}, {1, 100}, {2, 0}, {3, 20}, {4, 20000}, {5, 1}, {6, 0}, {8, 0}, {9, 2}}},
    {"Mixing (32 bands, 1 s)",
     9,
     {{0, 32}, {1, 60}, {2, 0}, {3, 20}, {4, 20000}, {5, 1}, {6, 0}, {8, 0}, {9, 2}}},
    {"Mastering (slow, 3 s)",
     9,
     {{0, 32}, {1, 180}, {2, 0}, {3, 20}, {4, 20000}, {5, 1}, {6, 0}, {8, 0}, {9, 4}}},
    {"Fast (300 ms)",
     9,
     {{0, 16}, {1, 18}, {2, 0}, {3, 20}, {4, 20000}, {5, 1}, {6, 0}, {8, 0}, {9, 1}}},
    {"Octave bands", 6, {{2, 2}, {1, 60}, {3, 20}, {4, 20000}, {5, 1}, {6, 0}}},
    {"Third-octave bands", 6, {{2, 3}, {1, 60}, {3, 20}, {4, 20000}, {5, 1}, {6, 0}}},
    {"Low end mono check",
     9,
     {{0, 16}, {1, 60}, {2, 0}, {3, 20}, {4, 500}, {5, 1}, {6, 3}, {11, 0.3f}, {9, 4}}},
    {"High resolution (128 bands)", 6, {{0, 128}, {1, 60}, {2, 0}, {3, 20}, {4, 20000}, {5, 1}}},
    {"Stereo width", 4, {{6, 1}, {0, 32}, {2, 0}, {1, 60}}},
    {"Balance L / R", 4, {{6, 2}, {0, 32}, {2, 0}, {1, 60}}},
    {"Mid / Side input", 3, {{7, 1}, {6, 0}, {1, 60}}},
    {"Detail around zero (\u00B10.25)", 3, {{8, 3}, {6, 0}, {1, 100}}},
};

}  // namespace ostrel::ambrit
