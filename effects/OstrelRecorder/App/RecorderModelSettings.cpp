// The model's saved view options and the factory presets.
#include <cmath>

#include "RecorderModel.h"
#include "UserDefaults.h"

namespace ostrel::recorder {

void RecorderModel::setViewOption(uint32_t address, float value) {
    switch (address) {
        case 901: history_ = value; defaults_.setFloat("view.history", value); break;
        case 904: frameRate_ = value; defaults_.setFloat("view.frameRate", value); break;
        case 911: beatGrid_ = value; defaults_.setFloat("view.beatGrid", value); break;
        case 912: beatSource_ = value; defaults_.setFloat("view.beatSource", value); break;
        default: break;
    }
    ++revision_;
    redraw();
    changed();
}

std::string RecorderModel::matchingPreset() const {
    const int32_t n = KRFactoryPresetCount();
    for (int32_t i = 0; i < n; ++i) {
        bool matches = true;
        for (uint32_t j = 0; j < 4 && matches; ++j) {
            const float v = KRFactoryPresetValue(uint32_t(i), j);
            // A NaN field matches anything.
            if (!std::isnan(v) && !(std::fabs(v - settings_[j]) < 0.05f)) matches = false;
        }
        if (matches) return KRFactoryPresetName(uint32_t(i));
    }
    return "Custom";
}

void RecorderModel::applyPreset(int32_t index) {
    // A preset sets the four trigger values only: never armed, the format or the trigger.
    for (uint32_t j = 0; j < uint32_t(KRParamCount); ++j) {
        const float v = KRFactoryPresetValue(uint32_t(index), j);
        if (!std::isnan(v)) setValue(j, v, 2);
    }
    presetName_ = KRFactoryPresetName(uint32_t(index));
    defaults_.setString("presetName", presetName_);
    changed();
}

}  // namespace ostrel::recorder
