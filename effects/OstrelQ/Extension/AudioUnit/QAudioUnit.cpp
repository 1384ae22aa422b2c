#include "QAudioUnit.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace ostrel::q {

const au::AudioComponentDescription QAudioUnit::kComponent{
    au::kAudioUnitType_Effect, au::fourCC("OstQ"), au::fourCC("Ostl"), 0, 0};

namespace {
const effects::EffectGroup kGroups[] = {{"output", "Output"}};

std::string format(const char* fmt, double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}
}  // namespace

std::span<const effects::EffectGroup> QTraits::groups() { return kGroups; }

const std::vector<effects::FactoryPreset>& QTraits::factoryPresetTable() {
    // Band n's fields are at 100 + 8 (n - 1) + field: 0 enabled, 1 type, 2 frequency, 3 gain,
    // 4 Q, 6 slope. 15 is Auto Gain, 17 Q Follows Gain.
    static const std::vector<effects::FactoryPreset> table = {
        {"Flat", {}},
        {"Low Cut 80", {{100, 1}, {101, 4}, {102, 80}, {104, 0.707f}}},
        {"Presence", {{132, 1}, {133, 0}, {134, 4000}, {135, 3}, {136, 0.8f}}},
        {"Air", {{156, 1}, {157, 2}, {158, 10000}, {159, 3}, {160, 0.7f}}},
        {"De-mud", {{116, 1}, {117, 0}, {118, 300}, {119, -3}, {120, 1.2f}}},
        {"Telephone", {{100, 1}, {101, 4}, {102, 400}, {104, 0.707f}, {132, 1}, {133, 0}, {134, 1500},
                       {135, 4}, {136, 1}, {156, 1}, {157, 6}, {158, 3400}, {160, 0.707f}}},
        {"Steep Low Cut 30", {{100, 1}, {101, 3}, {102, 30}, {106, 6}}},
        {"Tilt Bright", {{132, 1}, {133, 9}, {134, 1000}, {135, 3}, {136, 0.7f}, {15, 1}}},
        {"Vocal Clarity", {{100, 1}, {101, 3}, {102, 90}, {106, 3}, {116, 1}, {117, 0}, {118, 250},
                           {119, -2.5f}, {120, 1}, {132, 1}, {133, 0}, {134, 3000}, {135, 3},
                           {136, 0.9f}, {156, 1}, {157, 2}, {158, 12000}, {159, 2}, {160, 0.7f},
                           {17, 1}, {15, 1}}},
    };
    return table;
}

std::string QTraits::stringForAddress(uint64_t address, float value) {
    const KMParamInfo* row = address <= 0xFFFFFFFFu ? KMQParamInfoForAddress(uint32_t(address)) : nullptr;
    const double v = value;
    if (!row) return format("%.2f", v);
    if (row->valueCount > 0 && row->valueStrings) {
        auto items = au::splitValueStrings(row->valueStrings);
        if (!items.empty()) return items[size_t(effects::clampedIndex(v, 0, long(items.size()) - 1))];
    }
    switch (row->unit) {
        case au::kAudioUnitParameterUnit_Boolean: return v >= 0.5 ? "On" : "Off";
        case au::kAudioUnitParameterUnit_Percent: return format("%.0f", v);
        case au::kAudioUnitParameterUnit_Hertz: return v >= 1000 ? format("%.2fk", v / 1000) : format("%.0f", v);
        case au::kAudioUnitParameterUnit_Decibels: return format("%+.1f", v);
        default: break;
    }
    if (address == 12) {
        if (std::fabs(v) < 0.5) return "C";
        return format("%.0f", std::fabs(v)) + (v < 0 ? "L" : "R");
    }
    return format("%.2f", v);
}

bool QTraits::valueFromStringSpecial(uint64_t address, const std::string& text, float* value) {
    if (address != 12) return false;
    if (text.size() == 1 && std::toupper(static_cast<unsigned char>(text[0])) == 'C') {
        *value = 0;
        return true;
    }
    if (!text.empty() && std::toupper(static_cast<unsigned char>(text.back())) == 'L') {
        *value = -std::fabs(au::leadingNumber(text));
        return true;
    }
    return false;
}

}  // namespace ostrel::q
