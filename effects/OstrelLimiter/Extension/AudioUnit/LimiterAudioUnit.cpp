#include "LimiterAudioUnit.h"

#include <cstdio>

namespace ostrel::effects {

const au::AudioComponentDescription LimiterAudioUnit::kComponent{
    au::kAudioUnitType_Effect, au::fourCC("OstL"), au::fourCC("Ostl"), 0, 0};

namespace {

enum : uint64_t {
    kGain = 0, kCeiling = 1, kRelease = 2, kAttack = 3, kStyle = 4, kLookahead = 5, kIsp = 6,
    kOversampling = 20, kDither = 21, kNoiseShaping = 22, kTransientLink = 23, kReleaseLink = 24,
    kDcFilter = 25, kLoudnessTarget = 28, kCustomTarget = 29, kMeterReset = 30,
};

std::string format(const char* fmt, double v)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

constexpr EffectGroup kGroups[] = {
    {"output", "Output"}, {"channelLinking", "Channel Linking"}, {"metering", "Metering"}};

}  // namespace

std::span<const EffectGroup> LimiterTraits::groups() { return kGroups; }

const std::vector<FactoryPreset>& LimiterTraits::factoryPresetTable()
{
    static const std::vector<FactoryPreset> table = {
        {"Default", {}},
        {"Master -0.3",
         {{kGain, 3}, {kCeiling, -0.3f}, {kRelease, 150}, {kAttack, 5}, {kLookahead, 3}, {kIsp, 1}}},
        {"Master -1",
         {{kGain, 3}, {kCeiling, -1}, {kRelease, 150}, {kAttack, 5}, {kLookahead, 3}, {kIsp, 1}}},
        {"Loud",
         {{kGain, 9}, {kCeiling, -0.1f}, {kRelease, 60}, {kAttack, 1}, {kStyle, 2},
          {kLookahead, 1.5f}, {kIsp, 1}}},
        {"Transparent",
         {{kGain, 4}, {kCeiling, -0.5f}, {kRelease, 250}, {kAttack, 10}, {kStyle, 0},
          {kLookahead, 4}}},
        {"Punchy",
         {{kGain, 6}, {kCeiling, -0.3f}, {kRelease, 80}, {kAttack, 2}, {kStyle, 1}, {kLookahead, 2}}},
        {"Streaming -14",
         {{kGain, 6}, {kCeiling, -1}, {kRelease, 120}, {kAttack, 4}, {kStyle, 5}, {kLookahead, 3},
          {kIsp, 1}, {kOversampling, 2}, {kLoudnessTarget, 0}, {kDcFilter, 1}}},
        {"Broadcast -23",
         {{kGain, 0}, {kCeiling, -1}, {kRelease, 200}, {kAttack, 10}, {kStyle, 3}, {kLookahead, 5},
          {kIsp, 1}, {kLoudnessTarget, 1}}},
        {"CD 16 bit",
         {{kGain, 4}, {kCeiling, -0.3f}, {kRelease, 150}, {kAttack, 5}, {kLookahead, 3}, {kIsp, 1},
          {kDither, 1}, {kNoiseShaping, 2}}},
        {"Bus Glue",
         {{kGain, 3}, {kCeiling, -0.5f}, {kRelease, 300}, {kAttack, 15}, {kStyle, 7},
          {kLookahead, 4}, {kTransientLink, 60}}},
    };
    return table;
}

std::string LimiterTraits::stringForAddress(uint64_t address, float value)
{
    const KMParamInfo* row = address <= 31 ? KMLimiterParamInfoForAddress(uint32_t(address)) : nullptr;
    if (row && row->valueCount > 0 && row->valueStrings) {
        const std::vector<std::string> items = au::splitValueStrings(row->valueStrings);
        if (!items.empty()) return items[size_t(clampedIndex(value, 0, long(items.size()) - 1))];
    }
    switch (address) {
    case kGain: return format("%+.1f", value);
    case kRelease: return format(value < 100 ? "%.1f" : "%.0f", value);
    case kAttack: return format(value < 10 ? "%.2f" : "%.1f", value);
    case kLookahead: return format("%.2f", value);
    case kIsp:
    case kMeterReset: return value >= 0.5f ? "On" : "Off";
    case kTransientLink:
    case kReleaseLink: return format("%.0f", value);
    case kCustomTarget: return format("%.1f LUFS", value);
    default: return format("%.1f", value);
    }
}

}  // namespace ostrel::effects
