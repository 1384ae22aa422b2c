/*
 * Supplies what the generic effect unit needs to become the compressor: the component identity,
 * the parameter group, the factory presets and the conversion between values and text. Formatting
 * looks first for a list of names in the parameter's table row and only then picks a number format
 * by address. Parsing takes just the words that stand for a number and reports everything else as
 * not handled. The group and preset tables are static data, handed out without copying.
 */
#include "CompressorAudioUnit.h"

#include <cctype>
#include <cstdio>

#include "EffectAudioUnitImpl.h"

namespace ostrel::effects {

// The header declares this instantiation extern, so the template's code is emitted here and
// nowhere else.
template class EffectAudioUnit<CompressorTraits>;

const au::AudioComponentDescription CompressorAudioUnit::kComponent{
    au::kAudioUnitType_Effect, au::fourCC("OstC"), au::fourCC("Ostl"), 0, 0};

namespace {

std::string format(const char* fmt, double v)
{
    char buf[48];
    // snprintf cuts text that does not fit at 47 characters and a terminator, so a huge value
    // cannot overrun the buffer.
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string lower(std::string s)
{
    // The cast is needed because tolower is undefined for negative values, which the UTF-8 bytes
    // of "∞" are where char is signed.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

constexpr EffectGroup kGroups[] = {{"detector", "Detector"}};

}  // namespace

std::span<const EffectGroup> CompressorTraits::groups() { return kGroups; }

const std::vector<FactoryPreset>& CompressorTraits::factoryPresetTable()
{
    // Built on the first call and shared afterwards. A preset is chosen by its position (the tests
    // take "Vocal" as 1 and "Limiting" as 8), so inserting or reordering entries changes what an
    // index selects.
    static const std::vector<FactoryPreset> table = {
        {"Default", {}},
        {"Vocal",
         {{KMCompressorParamThreshold, -18}, {KMCompressorParamRatio, 3},
          {KMCompressorParamAttack, 5}, {KMCompressorParamRelease, 80}, {KMCompressorParamKnee, 9},
          {KMCompressorParamStyle, 3}, {KMCompressorParamAutoGain, 1},
          {KMCompressorParamDetectorHighPass, 1}, {KMCompressorParamDetectorHighPassFreq, 120}}},
        {"Drums",
         {{KMCompressorParamThreshold, -20}, {KMCompressorParamRatio, 4},
          {KMCompressorParamAttack, 15}, {KMCompressorParamRelease, 60}, {KMCompressorParamKnee, 3},
          {KMCompressorParamStyle, 2}, {KMCompressorParamAutoGain, 1}, {KMCompressorParamMix, 75}}},
        {"Bass",
         {{KMCompressorParamThreshold, -20}, {KMCompressorParamRatio, 4},
          {KMCompressorParamAttack, 20}, {KMCompressorParamRelease, 120},
          {KMCompressorParamKnee, 6}, {KMCompressorParamStyle, 6}, {KMCompressorParamAutoGain, 1}}},
        {"Bus Glue",
         {{KMCompressorParamThreshold, -12}, {KMCompressorParamRatio, 2},
          {KMCompressorParamAttack, 30}, {KMCompressorParamRelease, 200},
          {KMCompressorParamKnee, 6}, {KMCompressorParamStyle, 5}, {KMCompressorParamRange, 6},
          {KMCompressorParamMakeup, 1.5f}, {KMCompressorParamDetectorHighPass, 1},
          {KMCompressorParamDetectorHighPassFreq, 60}}},
        {"Mastering",
         {{KMCompressorParamThreshold, -10}, {KMCompressorParamRatio, 1.5f},
          {KMCompressorParamAttack, 20}, {KMCompressorParamRelease, 250},
          {KMCompressorParamKnee, 12}, {KMCompressorParamStyle, 4}, {KMCompressorParamRange, 4},
          {KMCompressorParamAutoGain, 1}, {KMCompressorParamStereoLink, 80}}},
        {"Pump",
         {{KMCompressorParamThreshold, -24}, {KMCompressorParamRatio, 8},
          {KMCompressorParamAttack, 2}, {KMCompressorParamRelease, 150}, {KMCompressorParamKnee, 0},
          {KMCompressorParamStyle, 7}, {KMCompressorParamMakeup, 6}, {KMCompressorParamMix, 130}}},
        {"Wide Mix",
         {{KMCompressorParamThreshold, -20}, {KMCompressorParamRatio, 3},
          {KMCompressorParamAttack, 10}, {KMCompressorParamRelease, 120},
          {KMCompressorParamKnee, 6}, {KMCompressorParamDetection, 3},
          {KMCompressorParamAutoGain, 1}}},
        {"Limiting",
         {{KMCompressorParamThreshold, -6}, {KMCompressorParamRatio, 20},
          {KMCompressorParamAttack, 0.5f}, {KMCompressorParamRelease, 50},
          {KMCompressorParamKnee, 0}, {KMCompressorParamStyle, 2}, {KMCompressorParamLookahead, 5},
          {KMCompressorParamMakeup, 3}}},
    };
    return table;
}

std::string CompressorTraits::stringForAddress(uint64_t address, float value)
{
    // The limit is checked before the address is narrowed; otherwise 2^32 would become 0 and find
    // another parameter's row.
    const KMParamInfo* row = address < KMCompressorAddressLimit
                                 ? KMCompressorParamInfoForAddress(uint32_t(address))
                                 : nullptr;
    if (row && row->valueCount > 0 && row->valueStrings) {
        const std::vector<std::string> items = au::splitValueStrings(row->valueStrings);
        // The index is clamped to the list, so style 9 shows the last of the eight names instead
        // of reading past the end.
        if (!items.empty()) return items[size_t(clampedIndex(value, 0, long(items.size()) - 1))];
    }
    switch (address) {
    case KMCompressorParamRatio:
        return value >= KMCompressorRatioInfinity() ? std::string("\u221E") : format("%.1f", value);
    case KMCompressorParamAttack:
        // Decimals shrink as the value grows: 0.005, 2.50, 25.0. The format is picked before
        // rounding, so 9.999 prints as "10.00".
        return format(value < 1 ? "%.3f" : value < 10 ? "%.2f" : "%.1f", value);
    case KMCompressorParamRelease:
    case KMCompressorParamHold:
        return format(value < 100 ? "%.1f" : "%.0f", value);
    case KMCompressorParamMix:
    case KMCompressorParamStereoLink:
        return format("%.0f", value);
    case KMCompressorParamDryGain:
        // The 0.01 dB of slack lets a value just above the limit still read "Off": with the limit
        // at -60, -59.995 is off and -59.9 is printed.
        return value <= KMCompressorDryOffDb() + 0.01f ? std::string("Off") : format("%.1f", value);
    case KMCompressorParamDetectorHighPassFreq:
    case KMCompressorParamDetectorLowPassFreq:
        return value < 1000 ? format("%.0f", value) : format("%.2fk", value / 1000.0);
    default:
        return format("%.1f", value);
    }
}

bool CompressorTraits::valueFromStringSpecial(uint64_t address, const std::string& text,
                                              float* value)
{
    // Only the beginning has to match, so "inf" and "Infinite" both work. Leading spaces are not
    // skipped here.
    if (address == KMCompressorParamRatio &&
        (text.rfind("\u221E", 0) == 0 || lower(text).rfind("inf", 0) == 0)) {
        *value = KMCompressorRatioInfinity();
        return true;
    }
    if (address == KMCompressorParamDryGain && lower(text).rfind("off", 0) == 0) {
        *value = KMCompressorDryOffDb();
        return true;
    }
    // *value is left unwritten, so the caller must not use it after false.
    return false;
}

}  // namespace ostrel::effects
