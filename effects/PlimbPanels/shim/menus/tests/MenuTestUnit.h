/*
 * Builds an in-memory audio unit whose parameter tree and presets give a menu varied cases to
 * show. The constructor creates the nodes, collects the top-level ones in order and installs the
 * tree in one go; its two flags take away the presets or the view options. Tests then read and
 * change parameters by address and can replace the public list of factory presets.
 */
#pragma once
// A unit of the Audio Unit stand-in for the preset menu's tests: two factory presets, user
// presets (point its store somewhere temporary), a group of one parameter of each kind the menu
// tells apart, a nested group, an empty group, a loose parameter and three view options.
#include <memory>
#include <string>
#include <vector>

#include "AUAudioUnit.h"
#include "AUUserPresetStore.h"

namespace ostrel::app::panels::testing {

using namespace ostrel::au;

constexpr AudioComponentDescription kDesc{kAudioUnitType_Effect, fourCC("Menu"), fourCC("Ostl"), 0, 0};

// Each parameter is made writable; flags only add to that, as the logarithmic display of Frequency
// does.
inline std::shared_ptr<AUParameter> param(const char* id, const char* name, AUParameterAddress address,
                                   float min, float max, AudioUnitParameterUnit unit,
                                   std::vector<std::string> strings = {}, uint32_t flags = 0) {
    return AUParameterTree::createParameter(id, name, address, min, max, unit, "",
                                            flags | kAudioUnitParameterFlag_IsWritable,
                                            std::move(strings));
}

class MenuUnit : public AUAudioUnit {
public:
    explicit MenuUnit(bool presets = true, bool viewOptions = true) : AUAudioUnit(kDesc), presets_(presets) {
        std::vector<std::shared_ptr<AUParameterNode>> top;
        // Bypass and True Peak both range from 0 to 1, but one is a Boolean and the other is
        // indexed with the names Off and On.
        top.push_back(AUParameterTree::createGroup("main", "Main", {
            param("gain", "Gain", 1, -30, 0, kAudioUnitParameterUnit_Decibels),
            param("mix", "Mix", 2, 0, 100, kAudioUnitParameterUnit_Percent),
            param("bypass", "Bypass", 3, 0, 1, kAudioUnitParameterUnit_Boolean),
            param("mode", "Mode", 4, 0, 2, kAudioUnitParameterUnit_Indexed, {"Stereo", "Mid", "Side"}),
            param("isp", "True Peak", 5, 0, 1, kAudioUnitParameterUnit_Indexed, {"Off", "On"}),
            param("meterReset", "Reset Meters", 6, 0, 1, kAudioUnitParameterUnit_Generic),
            param("freq", "Frequency", 7, 20, 20000, kAudioUnitParameterUnit_Hertz, {},
                  kAudioUnitParameterFlag_DisplayLogarithmic),
            AUParameterTree::createGroup("inner", "Inner", {param("deep", "Deep", 8, 0, 1,
                                                                  kAudioUnitParameterUnit_Generic)}),
        }));
        top.push_back(AUParameterTree::createGroup("empty", "Empty", {}));
        top.push_back(param("loose", "Loose", 9, 0, 1, kAudioUnitParameterUnit_Generic));
        if (viewOptions) {  // top-level parameters, as the plug-ins keep them
            // The addresses come as 904, 901, 909, so the tree's order is neither rising nor
            // falling, and a menu in tree order can be told from a sorted one.
            top.push_back(param("viewFrameRate", "Frame Rate", 904, 0, 1, kAudioUnitParameterUnit_Boolean));
            top.push_back(param("viewHistory", "History", 901, 0, 3, kAudioUnitParameterUnit_Indexed,
                                {"5 s", "10 s", "30 s", "60 s"}));
            top.push_back(param("viewAnalyserFreeze", "Freeze", 909, 0, 1, kAudioUnitParameterUnit_Boolean));
        }
        setParameterTree(AUParameterTree::createTree(std::move(top)));
    }
    bool supportsUserPresets() const override { return presets_; }
    // Without presets the list is empty, even though factory_ still holds its two.
    std::vector<AUPresetRef> factoryPresets() const override { return presets_ ? factory_ : std::vector<AUPresetRef>{}; }
    std::vector<AUPresetRef> factory_ = {AUAudioUnitPreset::make(0, "Clean"), AUAudioUnitPreset::make(1, "Loud")};
    // The address has to be in the tree, as the parameter found is used at once: 901, 904 and 909
    // exist only with viewOptions.
    float value(AUParameterAddress a) const { return parameterTree()->parameterWithAddress(a)->value(); }
    void set(AUParameterAddress a, float v) { parameterTree()->parameterWithAddress(a)->setValue(v); }

private:
    bool presets_;
};

}  // namespace ostrel::app::panels::testing
