/*
 * Gives the generic effect frame what is particular to the equalizer: its identity, its parameter
 * group, its factory presets and the conversion between values and text. Display text is chosen
 * from the parameter's table row, first by its value names and then by its unit, with output pan
 * handled apart. The parser takes only the pan forms it knows and reports false for everything
 * else. Groups and presets live in static storage, so the views and references handed out stay
 * valid while the program runs.
 */
#include "QAudioUnit.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "EffectAudioUnitImpl.h"

// The header declares this instantiation extern, so other sources rely on the code generated here.
// Without this line they would fail to link.
template class ostrel::effects::EffectAudioUnit<ostrel::q::QTraits>;

namespace ostrel::q {

// Hosts find an Audio Unit by its type, subtype and manufacturer codes, so changing one makes
// saved sessions lose the plug-in.
const au::AudioComponentDescription QAudioUnit::kComponent{
    au::kAudioUnitType_Effect, au::fourCC("OstQ"), au::fourCC("Ostl"), 0, 0};

namespace {
// Entry 0 is the index that groupOf() returns, so the position matters as much as the name.
const effects::EffectGroup kGroups[] = {{"output", "Output"}};

// The format must take exactly one double. Text beyond 47 characters is cut off, not written past
// the buffer.
std::string format(const char* fmt, double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}
}  // namespace

std::span<const effects::EffectGroup> QTraits::groups() { return kGroups; }

// Built on the first call and shared afterwards. An entry lists only the addresses it sets, and
// Flat lists none. Band types are plain numbers that must agree with the parameter table: the
// bands of type 3 here set a slope and no Q, those of type 4 a Q and no slope.
const std::vector<effects::FactoryPreset>& QTraits::factoryPresetTable() {
    static const std::vector<effects::FactoryPreset> table = {
        {"Flat", {}},
        {"Low Cut 80",
         {{KMQBandAddress(0, KMQBandEnabled), 1}, {KMQBandAddress(0, KMQBandType), 4},
          {KMQBandAddress(0, KMQBandFreq), 80}, {KMQBandAddress(0, KMQBandQ), 0.707f}}},
        {"Presence",
         {{KMQBandAddress(4, KMQBandEnabled), 1}, {KMQBandAddress(4, KMQBandType), 0},
          {KMQBandAddress(4, KMQBandFreq), 4000}, {KMQBandAddress(4, KMQBandGain), 3},
          {KMQBandAddress(4, KMQBandQ), 0.8f}}},
        {"Air",
         {{KMQBandAddress(7, KMQBandEnabled), 1}, {KMQBandAddress(7, KMQBandType), 2},
          {KMQBandAddress(7, KMQBandFreq), 10000}, {KMQBandAddress(7, KMQBandGain), 3},
          {KMQBandAddress(7, KMQBandQ), 0.7f}}},
        {"De-mud",
         {{KMQBandAddress(2, KMQBandEnabled), 1}, {KMQBandAddress(2, KMQBandType), 0},
          {KMQBandAddress(2, KMQBandFreq), 300}, {KMQBandAddress(2, KMQBandGain), -3},
          {KMQBandAddress(2, KMQBandQ), 1.2f}}},
        {"Telephone",
         {{KMQBandAddress(0, KMQBandEnabled), 1}, {KMQBandAddress(0, KMQBandType), 4},
          {KMQBandAddress(0, KMQBandFreq), 400}, {KMQBandAddress(0, KMQBandQ), 0.707f},
          {KMQBandAddress(4, KMQBandEnabled), 1}, {KMQBandAddress(4, KMQBandType), 0},
          {KMQBandAddress(4, KMQBandFreq), 1500}, {KMQBandAddress(4, KMQBandGain), 4},
          {KMQBandAddress(4, KMQBandQ), 1}, {KMQBandAddress(7, KMQBandEnabled), 1},
          {KMQBandAddress(7, KMQBandType), 6}, {KMQBandAddress(7, KMQBandFreq), 3400},
          {KMQBandAddress(7, KMQBandQ), 0.707f}}},
        {"Steep Low Cut 30",
         {{KMQBandAddress(0, KMQBandEnabled), 1}, {KMQBandAddress(0, KMQBandType), 3},
          {KMQBandAddress(0, KMQBandFreq), 30}, {KMQBandAddress(0, KMQBandSlope), 6}}},
        {"Tilt Bright",
         {{KMQBandAddress(4, KMQBandEnabled), 1}, {KMQBandAddress(4, KMQBandType), 9},
          {KMQBandAddress(4, KMQBandFreq), 1000}, {KMQBandAddress(4, KMQBandGain), 3},
          {KMQBandAddress(4, KMQBandQ), 0.7f}, {KMQParamAutoGain, 1}}},
        {"Vocal Clarity",
         {{KMQBandAddress(0, KMQBandEnabled), 1}, {KMQBandAddress(0, KMQBandType), 3},
          {KMQBandAddress(0, KMQBandFreq), 90}, {KMQBandAddress(0, KMQBandSlope), 3},
          {KMQBandAddress(2, KMQBandEnabled), 1}, {KMQBandAddress(2, KMQBandType), 0},
          {KMQBandAddress(2, KMQBandFreq), 250}, {KMQBandAddress(2, KMQBandGain), -2.5f},
          {KMQBandAddress(2, KMQBandQ), 1}, {KMQBandAddress(4, KMQBandEnabled), 1},
          {KMQBandAddress(4, KMQBandType), 0}, {KMQBandAddress(4, KMQBandFreq), 3000},
          {KMQBandAddress(4, KMQBandGain), 3}, {KMQBandAddress(4, KMQBandQ), 0.9f},
          {KMQBandAddress(7, KMQBandEnabled), 1}, {KMQBandAddress(7, KMQBandType), 2},
          {KMQBandAddress(7, KMQBandFreq), 12000}, {KMQBandAddress(7, KMQBandGain), 2},
          {KMQBandAddress(7, KMQBandQ), 0.7f}, {KMQParamQFollowsGain, 1}, {KMQParamAutoGain, 1}}},
    };
    return table;
}

std::string QTraits::stringForAddress(uint64_t address, float value) {
    // The range check comes before the cast, which would otherwise wrap a 64-bit address onto a
    // real parameter: 0x100000005 would become 5.
    const KMParamInfo* row = address <= 0xFFFFFFFFu ? KMQParamInfoForAddress(uint32_t(address)) : nullptr;
    const double v = value;
    if (!row) return format("%.2f", v);
    if (row->valueCount > 0 && row->valueStrings) {
        // The index is held between the first and last name, 0 to 2 for three names. An empty list
        // falls through to the unit, as it has no last index.
        auto items = au::splitValueStrings(row->valueStrings);
        if (!items.empty()) return items[size_t(effects::clampedIndex(v, 0, long(items.size()) - 1))];
    }
    // For example, 400 Hz reads "400", 3400 Hz "3.40k", and a gain of 3 dB "+3.0". The unit's name
    // is not part of the text.
    switch (row->unit) {
        case au::kAudioUnitParameterUnit_Boolean: return v >= 0.5 ? "On" : "Off";
        case au::kAudioUnitParameterUnit_Percent: return format("%.0f", v);
        case au::kAudioUnitParameterUnit_Hertz: return v >= 1000 ? format("%.2fk", v / 1000) : format("%.0f", v);
        case au::kAudioUnitParameterUnit_Decibels: return format("%+.1f", v);
        default: break;
    }
    // Pan gets here only while its row has no value names and none of the units above. A value of
    // -30 reads "30L" and 30 reads "30R".
    if (address == KMQParamOutputPan) {
        if (std::fabs(v) < 0.5) return "C";
        return format("%.0f", std::fabs(v)) + (v < 0 ? "L" : "R");
    }
    return format("%.2f", v);
}

// Returns true only after writing *value; on false the output is untouched and the text is left to
// the caller, as with "30R".
bool QTraits::valueFromStringSpecial(uint64_t address, const std::string& text, float* value) {
    if (address != KMQParamOutputPan) return false;
    // The cast to unsigned char is needed because toupper is undefined for negative char values,
    // which non-ASCII text can produce.
    if (text.size() == 1 && std::toupper(static_cast<unsigned char>(text[0])) == 'C') {
        *value = 0;
        return true;
    }
    // The letter alone decides the side: any sign on the number is dropped, so "30L" and "-30L"
    // both give -30.
    if (!text.empty() && std::toupper(static_cast<unsigned char>(text.back())) == 'L') {
        *value = -std::fabs(au::leadingNumber(text));
        return true;
    }
    return false;
}

}  // namespace ostrel::q
