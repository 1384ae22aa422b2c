#pragma once
// The correlation analyzer's sixteen Audio Unit parameters, declared once as constant
// specification records, their value names, display texts and the twelve factory presets.
// Everything else in the analyzer (the factory that builds the parameter tree, the Audio Unit,
// the user interface) takes the parameters from here.
//
// Threads: the records are built on first use (thread-safe statics) and read-only afterwards, so
// any thread may read them. Nothing here is for the render thread (the texts allocate).
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AUParameters.h"

namespace ostrel::ambrit {

// --- Description records -------------------------------------------------------------------

// A node of the tree description: a parameter or a group.
struct NodeSpec {
    virtual ~NodeSpec() = default;
};

struct ParameterSpec final : NodeSpec {
    std::string identifier;
    std::string name;
    au::AUParameterAddress address = 0;
    float minValue = 0, maxValue = 1, defaultValue = 0;
    au::AudioUnitParameterUnit units = au::kAudioUnitParameterUnit_Generic;
    std::optional<std::string> unitName;
    uint32_t flags = 0;
    std::optional<std::vector<std::string>> valueStrings;
    std::optional<std::vector<au::AUParameterAddress>> dependentParameters;
};

struct ParameterGroupSpec final : NodeSpec {
    std::string identifier;
    std::string name;
    std::vector<std::shared_ptr<const NodeSpec>> children;
};

struct ParameterTreeSpec {
    std::vector<std::shared_ptr<const NodeSpec>> children;
};

// Addresses the user interface names parameters by.
enum PXCorrelationExtensionParameterAddress : au::AUParameterAddress {
    kParamBanks = 0,
    kParamTime = 1,       // sixtieths of a second
    kParamSpacing = 2,    // 0 Log, 1 Linear, 2 Octave, 3 Third Octave
    kParamFreqLo = 3,     // Hz
    kParamFreqHi = 4,     // Hz
    kParamBandWidth = 5,  // factor
    kParamView = 6,
    kParamSource = 7,  // 0 left/right, 1 mid/side input
    kParamScale = 8,
    kParamHold = 9,
    kParamHoldDecay = 10,  // per second
    kParamWarn = 11,       // correlation; -0.99 and below is off
    kParamShowHistory = 12,
    kParamHistoryLength = 13,  // seconds
    kParamBeatGrid = 14,
    kParamShowValues = 15,
};
inline constexpr int kAmbritParameterCount = 16;

// The analyzer's one tree specification: the group "global" ("Global") with the sixteen
// parameters in address order.
const ParameterTreeSpec& PXCorrelationExtensionParameterSpecs();

// The parameter spec of an address 0..15, or null.
const ParameterSpec* ambritParameterSpec(au::AUParameterAddress address);

// The Audio Unit nodes for a list of specification nodes, in order: a ParameterSpec becomes a
// parameter whose value is then set to its default, a group a group of its children's nodes.
// Hand the result for the tree spec's children to AUParameterTree::createTree.
std::vector<std::shared_ptr<au::AUParameterNode>> createAUParameterNodes(
    const std::vector<std::shared_ptr<const NodeSpec>>& specs);

// --- Value names -----------------------------------------------------------------------------

struct AmbritParam {
    static const std::vector<std::string>& spacingNames();
    static const std::vector<std::string>& viewNames();
    static const std::vector<std::string>& sourceNames();
    static const std::vector<std::string>& scaleNames();
    static const std::vector<std::string>& holdNames();
    static const std::vector<std::string>& gridNames();
    // Hold times in seconds for the five "Hold" values: 0, 1, 3, 10, infinity.
    static const std::vector<double>& holdSeconds();
};

// The text a host shows for value `v` of the parameter at `address`: the value string at the
// rounded index (clamped) when the parameter has value strings, otherwise a text by address.
// Unknown addresses give "%.f".
std::string ambritDisplayText(au::AUParameterAddress address, float v);

// --- Factory presets -------------------------------------------------------------------------

struct AmbritPresetPair {
    uint64_t address;
    float value;
};
struct AmbritPreset {
    const char* name;
    int32_t count;  // pairs in use
    AmbritPresetPair pairs[10];
};
inline constexpr int kAmbritPresetCount = 12;
// The preset number is the row index; pairs apply in row order.
extern const AmbritPreset kAmbritPresets[kAmbritPresetCount];

}  // namespace ostrel::ambrit
