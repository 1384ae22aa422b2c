// The model's saved settings, its view options and the factory presets.
#include <algorithm>
#include <cmath>

#include "Log.h"
#include "RecorderModel.h"
#include "UserDefaults.h"

namespace ostrel::recorder {

namespace {

const ostrel::log::Logger kLog("org.ostrel.recorder", "Settings");

// The view options the model keeps: index values 0…max, as the panel's menus offer them.
struct ViewOptionRow {
    const char* key;
    float max;
    float defaultValue;
};
constexpr ViewOptionRow kHistoryRow{"view.history", 3, 2};
constexpr ViewOptionRow kFrameRateRow{"view.frameRate", 1, 0};
constexpr ViewOptionRow kBeatGridRow{"view.beatGrid", 3, 0};
constexpr ViewOptionRow kBeatSourceRow{"view.beatSource", 2, 0};

// A value read from the settings file, which anyone may have edited: held to its row, NaN (or no
// value) the row's default.
float heldToRow(float value, float lo, float hi, float defaultValue) {
    return std::isnan(value) ? defaultValue : std::clamp(value, lo, hi);
}

}  // namespace

void RecorderModel::loadSettings() {
    for (uint32_t i = 0; i < uint32_t(KRParamCount); ++i) {
        const KRParamInfo* row = KRParamInfoAt(i);
        float v = row->defaultValue;
        const std::string key = std::string("param.") + row->key;
        if (defaults_.hasObject(key))
            v = heldToRow(defaults_.floatForKey(key), row->minValue, row->maxValue, v);
        if (i == KRParamArmed) v = 0;  // the recorder never starts armed
        settings_[i] = v;
        KRRecorderSetParam(recorder_, i, v);
    }
    auto viewOption = [this](const ViewOptionRow& row) {
        if (!defaults_.hasObject(row.key)) return row.defaultValue;
        return heldToRow(defaults_.floatForKey(row.key), 0, row.max, row.defaultValue);
    };
    history_ = viewOption(kHistoryRow);
    frameRate_ = viewOption(kFrameRateRow);
    beatGrid_ = viewOption(kBeatGridRow);
    beatSource_ = viewOption(kBeatSourceRow);
    presetName_ = matchingPreset();

    if (auto data = defaults_.dataForKey("tracks")) {
        std::string why;
        if (auto decoded = decodeTracks(*data, &why))
            tracks_ = std::move(*decoded);
        else {
            // Gone from the store too, so that the tracks are fitted as when none were saved
            // (a kept, unreadable list would read as one the user emptied).
            kLog.error("Saved tracks ignored: %s; the input's first channels are recorded",
                       why.c_str());
            defaults_.removeObject("tracks");
        }
    }
}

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
