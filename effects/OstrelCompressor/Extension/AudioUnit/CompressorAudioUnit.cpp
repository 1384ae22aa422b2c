#include "CompressorAudioUnit.h"

#include <cctype>
#include <cstdio>

namespace ostrel::effects {

const au::AudioComponentDescription CompressorAudioUnit::kComponent{
    au::kAudioUnitType_Effect, au::fourCC("OstC"), au::fourCC("Ostl"), 0, 0};

namespace {

enum : uint64_t {
    kThreshold = 0, kRatio = 1, kAttack = 2, kRelease = 3, kKnee = 4, kMakeup = 5, kMix = 6,
    kRange = 9, kHold = 10, kLookahead = 11, kStyle = 12, kAutoGain = 14, kDryGain = 15,
    kHighPass = 20, kHighPassFreq = 21, kLowPassFreq = 23, kStereoLink = 25, kDetection = 26,
};

std::string format(const char* fmt, double v)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

constexpr EffectGroup kGroups[] = {{"detector", "Detector"}};

}  // namespace

std::span<const EffectGroup> CompressorTraits::groups() { return kGroups; }

const std::vector<FactoryPreset>& CompressorTraits::factoryPresetTable()
{
    static const std::vector<FactoryPreset> table = {
        {"Default", {}},
        {"Vocal",
         {{kThreshold, -18}, {kRatio, 3}, {kAttack, 5}, {kRelease, 80}, {kKnee, 9}, {kStyle, 3},
          {kAutoGain, 1}, {kHighPass, 1}, {kHighPassFreq, 120}}},
        {"Drums",
         {{kThreshold, -20}, {kRatio, 4}, {kAttack, 15}, {kRelease, 60}, {kKnee, 3}, {kStyle, 2},
          {kAutoGain, 1}, {kMix, 75}}},
        {"Bass",
         {{kThreshold, -20}, {kRatio, 4}, {kAttack, 20}, {kRelease, 120}, {kKnee, 6}, {kStyle, 6},
          {kAutoGain, 1}}},
        {"Bus Glue",
         {{kThreshold, -12}, {kRatio, 2}, {kAttack, 30}, {kRelease, 200}, {kKnee, 6}, {kStyle, 5},
          {kRange, 6}, {kMakeup, 1.5f}, {kHighPass, 1}, {kHighPassFreq, 60}}},
        {"Mastering",
         {{kThreshold, -10}, {kRatio, 1.5f}, {kAttack, 20}, {kRelease, 250}, {kKnee, 12},
          {kStyle, 4}, {kRange, 4}, {kAutoGain, 1}, {kStereoLink, 80}}},
        {"Pump",
         {{kThreshold, -24}, {kRatio, 8}, {kAttack, 2}, {kRelease, 150}, {kKnee, 0}, {kStyle, 7},
          {kMakeup, 6}, {kMix, 130}}},
        {"Wide Mix",
         {{kThreshold, -20}, {kRatio, 3}, {kAttack, 10}, {kRelease, 120}, {kKnee, 6},
          {kDetection, 3}, {kAutoGain, 1}}},
        {"Limiting",
         {{kThreshold, -6}, {kRatio, 20}, {kAttack, 0.5f}, {kRelease, 50}, {kKnee, 0}, {kStyle, 2},
          {kLookahead, 5}, {kMakeup, 3}}},
    };
    return table;
}

std::string CompressorTraits::stringForAddress(uint64_t address, float value)
{
    const KMParamInfo* row = address <= 26 ? KMCompressorParamInfoForAddress(uint32_t(address)) : nullptr;
    if (row && row->valueCount > 0 && row->valueStrings) {
        const std::vector<std::string> items = au::splitValueStrings(row->valueStrings);
        if (!items.empty()) return items[size_t(clampedIndex(value, 0, long(items.size()) - 1))];
    }
    switch (address) {
    case kRatio:
        return value >= KMCompressorRatioInfinity() ? std::string("\u221E") : format("%.1f", value);
    case kAttack:
        return format(value < 1 ? "%.3f" : value < 10 ? "%.2f" : "%.1f", value);
    case kRelease:
    case kHold:
        return format(value < 100 ? "%.1f" : "%.0f", value);
    case kMix:
    case kStereoLink:
        return format("%.0f", value);
    case kDryGain:
        return value <= KMCompressorDryOffDb() + 0.01f ? std::string("Off") : format("%.1f", value);
    case kHighPassFreq:
    case kLowPassFreq:
        return value < 1000 ? format("%.0f", value) : format("%.2fk", value / 1000.0);
    default:
        return format("%.1f", value);
    }
}

bool CompressorTraits::valueFromStringSpecial(uint64_t address, const std::string& text,
                                              float* value)
{
    if (address == kRatio &&
        (text.rfind("\u221E", 0) == 0 || lower(text).rfind("inf", 0) == 0)) {
        *value = KMCompressorRatioInfinity();
        return true;
    }
    if (address == kDryGain && lower(text).rfind("off", 0) == 0) {
        *value = KMCompressorDryOffDb();
        return true;
    }
    return false;
}

}  // namespace ostrel::effects
