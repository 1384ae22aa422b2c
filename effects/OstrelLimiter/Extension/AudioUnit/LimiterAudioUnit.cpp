/*
 * Supplies what the effect frame asks of the limiter's traits: group names, factory presets and
 * display text, along with the component's identity. Display text takes one of two paths. An
 * address whose table row carries value names picks one of them by index, and any other address
 * goes through a switch that sets the number format. The presets and groups are plain data whose
 * order matters, because other code refers to both by position.
 */
#include "LimiterAudioUnit.h"

#include <cstdio>

#include "EffectAudioUnitImpl.h"

namespace ostrel::effects {

// Pairs with the extern template declaration in the header. Without this definition, files that
// include the header would have no frame code to link against.
template class EffectAudioUnit<LimiterTraits>;

// Hosts identify an Audio Unit by type, subtype and manufacturer, so changing any of these codes
// makes saved sessions lose the plug-in.
const au::AudioComponentDescription LimiterAudioUnit::kComponent{
    au::kAudioUnitType_Effect, au::fourCC("OstL"), au::fourCC("Ostl"), 0, 0};

namespace {

// The format must consume exactly one double, since a float argument arrives widened.
std::string format(const char* fmt, double v)
{
    // Even the largest float fits: a sign, 39 digits, ".0" and " LUFS" make 47 characters plus the
    // terminator. Anything longer would be cut, not overrun.
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// The position here is the index that groupOf returns: 0, 1 or 2, with -1 for a parameter outside
// the groups. Reordering this list means changing groupOf too.
constexpr EffectGroup kGroups[] = {
    {"output", "Output"}, {"channelLinking", "Channel Linking"}, {"metering", "Metering"}};

}  // namespace

std::span<const EffectGroup> LimiterTraits::groups() { return kGroups; }

// Built on the first call and kept, so the returned reference stays valid. A preset lists only the
// addresses it sets; the rest go back to their defaults, apart from those keepOnFactoryPreset
// holds. Presets are chosen by index, so a new one belongs at the end.
const std::vector<FactoryPreset>& LimiterTraits::factoryPresetTable()
{
    static const std::vector<FactoryPreset> table = {
        {"Default", {}},
        {"Master -0.3",
         {{KMLimiterParamGain, 3}, {KMLimiterParamCeiling, -0.3f}, {KMLimiterParamRelease, 150},
          {KMLimiterParamAttack, 5}, {KMLimiterParamLookahead, 3}, {KMLimiterParamIsp, 1}}},
        {"Master -1",
         {{KMLimiterParamGain, 3}, {KMLimiterParamCeiling, -1}, {KMLimiterParamRelease, 150},
          {KMLimiterParamAttack, 5}, {KMLimiterParamLookahead, 3}, {KMLimiterParamIsp, 1}}},
        {"Loud",
         {{KMLimiterParamGain, 9}, {KMLimiterParamCeiling, -0.1f}, {KMLimiterParamRelease, 60},
          {KMLimiterParamAttack, 1}, {KMLimiterParamStyle, 2}, {KMLimiterParamLookahead, 1.5f},
          {KMLimiterParamIsp, 1}}},
        {"Transparent",
         {{KMLimiterParamGain, 4}, {KMLimiterParamCeiling, -0.5f}, {KMLimiterParamRelease, 250},
          {KMLimiterParamAttack, 10}, {KMLimiterParamStyle, 0}, {KMLimiterParamLookahead, 4}}},
        {"Punchy",
         {{KMLimiterParamGain, 6}, {KMLimiterParamCeiling, -0.3f}, {KMLimiterParamRelease, 80},
          {KMLimiterParamAttack, 2}, {KMLimiterParamStyle, 1}, {KMLimiterParamLookahead, 2}}},
        {"Streaming -14",
         {{KMLimiterParamGain, 6}, {KMLimiterParamCeiling, -1}, {KMLimiterParamRelease, 120},
          {KMLimiterParamAttack, 4}, {KMLimiterParamStyle, 5}, {KMLimiterParamLookahead, 3},
          {KMLimiterParamIsp, 1}, {KMLimiterParamOversampling, 2},
          {KMLimiterParamLoudnessTarget, 0}, {KMLimiterParamDcFilter, 1}}},
        {"Broadcast -23",
         {{KMLimiterParamGain, 0}, {KMLimiterParamCeiling, -1}, {KMLimiterParamRelease, 200},
          {KMLimiterParamAttack, 10}, {KMLimiterParamStyle, 3}, {KMLimiterParamLookahead, 5},
          {KMLimiterParamIsp, 1}, {KMLimiterParamLoudnessTarget, 1}}},
        {"CD 16 bit",
         {{KMLimiterParamGain, 4}, {KMLimiterParamCeiling, -0.3f}, {KMLimiterParamRelease, 150},
          {KMLimiterParamAttack, 5}, {KMLimiterParamLookahead, 3}, {KMLimiterParamIsp, 1},
          {KMLimiterParamDither, 1}, {KMLimiterParamNoiseShaping, 2}}},
        {"Bus Glue",
         {{KMLimiterParamGain, 3}, {KMLimiterParamCeiling, -0.5f}, {KMLimiterParamRelease, 300},
          {KMLimiterParamAttack, 15}, {KMLimiterParamStyle, 7}, {KMLimiterParamLookahead, 4},
          {KMLimiterParamTransientLink, 60}}},
    };
    return table;
}

std::string LimiterTraits::stringForAddress(uint64_t address, float value)
{
    // The limit is tested on the full 64-bit address before narrowing; otherwise 0x100000000 would
    // wrap to 0 and find the first parameter's row.
    const KMParamInfo* row =
        address < KMLimiterAddressLimit ? KMLimiterParamInfoForAddress(uint32_t(address)) : nullptr;
    if (row && row->valueCount > 0 && row->valueStrings) {
        const std::vector<std::string> items = au::splitValueStrings(row->valueStrings);
        // The clamp keeps an out-of-range value on a real item: 2.5 on the three noise shaping
        // names still gives "Strong". An empty list is skipped because its upper bound would be
        // -1.
        if (!items.empty()) return items[size_t(clampedIndex(value, 0, long(items.size()) - 1))];
    }
    // Reached by rows without value names and by addresses without a row.
    switch (address) {
    case KMLimiterParamGain: return format("%+.1f", value);
    // Small times keep a decimal and long ones drop it: 60.5 gives "60.5", 150 gives "150".
    case KMLimiterParamRelease: return format(value < 100 ? "%.1f" : "%.0f", value);
    case KMLimiterParamAttack: return format(value < 10 ? "%.2f" : "%.1f", value);
    case KMLimiterParamLookahead: return format("%.2f", value);
    case KMLimiterParamIsp:
    // These Boolean rows carry no value names in the table, so their text is made here.
    case KMLimiterParamMeterReset: return value >= 0.5f ? "On" : "Off";
    case KMLimiterParamTransientLink:
    case KMLimiterParamReleaseLink: return format("%.0f", value);
    case KMLimiterParamCustomTarget: return format("%.1f LUFS", value);
    default: return format("%.1f", value);
    }
}

}  // namespace ostrel::effects
