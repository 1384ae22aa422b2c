#include "MasterAudioUnit.h"

#include <cmath>
#include <cstdio>

namespace ostrel::effects {

const au::AudioComponentDescription MasterAudioUnit::kComponent{
    au::kAudioUnitType_Effect, au::fourCC("OstM"), au::fourCC("Ostl"), 0, 0};

namespace {

constexpr uint64_t kMeterReset = 11;
constexpr uint64_t kAnalyserView = 14;
constexpr uint64_t kCustomTarget = 10;

std::string format(const char* fmt, double v)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Group indices: 0 "output", 1 "modules", 2..6 the modules EQ..Limiter inside "modules".
constexpr EffectGroup kGroups[] = {
    {"output", "Output", -1},      {"modules", "Modules", -1},     {"eq", "EQ", 1},
    {"glue", "Glue", 1},           {"multiband", "Multiband", 1}, {"imager", "Imager", 1},
    {"limiter", "Limiter", 1},
};

}  // namespace

std::span<const EffectGroup> MasterTraits::groups() { return kGroups; }

int MasterTraits::groupOf(uint32_t address)
{
    if (address < 7) return -1;
    const KMMasterParamInfo* row = KMMasterParamInfoForAddress(address);
    if (!row) return -1;
    if (row->group == KMMasterGroupOutput) return 0;
    if (row->group >= KMMasterGroupEQ && row->group <= KMMasterGroupLimiter)
        return 2 + int(row->group) - KMMasterGroupEQ;
    return -1;
}

bool MasterTraits::affectsLatency(uint64_t address)
{
    switch (address) {
    case 3:     // Glue on
    case 6:     // Limiter on
    case 2011:  // Glue lookahead
    case 3004:  // limiter style
    case 3005:  // limiter lookahead
    case 3006:  // limiter ISP
    case 3020:  // limiter oversampling
        return true;
    default:
        return false;
    }
}

const std::vector<FactoryPreset>& MasterTraits::factoryPresetTable()
{
    static const std::vector<FactoryPreset> table = {
        {"Default", {}},
        {"Streaming -14",
         {{1100, 1}, {1101, 4}, {1102, 25}, {1156, 1}, {1157, 2}, {1158, 12000}, {1159, 1},
          {1160, 0.7f}, {2000, -18}, {2001, 2}, {2002, 30}, {2003, 200}, {2012, 4}, {2013, 1},
          {110, -24}, {111, 1.5f}, {117, 60}, {120, -22}, {121, 1.5f}, {130, -22}, {131, 1.5f},
          {140, -26}, {141, 1.5f}, {147, 115}, {3000, 6}, {3001, -1}, {3002, 120}, {3003, 4},
          {3004, 5}, {3005, 3}, {3006, 1}, {3020, 2}, {164, 1}, {165, 100}, {149, 1}, {9, 0}}},
        {"Club",
         {{1100, 1}, {1101, 4}, {1102, 28}, {1108, 1}, {1109, 1}, {1110, 80}, {1111, 1.5f},
          {1112, 0.7f}, {2000, -20}, {2001, 3}, {2002, 10}, {2003, 120}, {2012, 5}, {110, -22},
          {111, 3}, {117, 0}, {120, -20}, {121, 2}, {130, -20}, {131, 2}, {137, 110}, {140, -24},
          {141, 2}, {147, 125}, {3000, 10}, {3001, -0.3f}, {3002, 60}, {3003, 1}, {3004, 6},
          {3005, 1.5f}, {3006, 1}, {3020, 2}, {164, 1}, {165, 130}, {103, 1}, {149, 1.5f}, {9, 4}}},
        {"Broadcast -23",
         {{1100, 1}, {1101, 4}, {1102, 30}, {2000, -24}, {2001, 2}, {2002, 20}, {2003, 300},
          {2012, 4}, {2013, 1}, {3000, 0}, {3001, -1}, {3002, 200}, {3003, 10}, {3004, 3},
          {3005, 5}, {3006, 1}, {3020, 1}, {164, 1}, {165, 120}, {163, -1}, {9, 2}}},
        {"CD",
         {{1100, 1}, {1101, 4}, {1102, 22}, {2000, -18}, {2001, 2}, {2002, 25}, {2003, 180},
          {2012, 4}, {110, -22}, {111, 2}, {117, 70}, {140, -24}, {141, 2}, {3000, 8},
          {3001, -0.3f}, {3002, 150}, {3003, 5}, {3004, 5}, {3005, 3}, {3006, 1}, {3020, 2},
          {164, 1}, {165, 70}, {149, 0.5f}, {7, 1}, {8, 1}, {9, 5}}},
        {"Podcast",
         {{1100, 1}, {1101, 4}, {1102, 80}, {1132, 1}, {1133, 0}, {1134, 3000}, {1135, 1.5f},
          {1136, 0.8f}, {2000, -26}, {2001, 3}, {2002, 15}, {2003, 150}, {2012, 3}, {2014, 1},
          {130, -30}, {131, 2}, {3000, 6}, {3001, -1}, {3002, 150}, {3003, 5}, {3004, 3},
          {3005, 3}, {3006, 1}, {164, 1}, {165, 150}, {163, -10}, {9, 1}}},
        {"Gentle Polish",
         {{2000, -16}, {2001, 1.5f}, {2002, 30}, {2003, 250}, {2012, 4}, {2013, 1}, {3000, 3},
          {3001, -1}, {3004, 0}, {3005, 4}, {3006, 1}}},
    };
    return table;
}

std::string MasterTraits::stringForAddress(uint64_t address, float value)
{
    const KMMasterParamInfo* row =
        address < KMMasterAddressLimit ? KMMasterParamInfoForAddress(uint32_t(address)) : nullptr;
    if (!row) return format("%.2f", value);
    if (row->valueCount > 0 && row->valueStrings) {
        const std::vector<std::string> items = au::splitValueStrings(row->valueStrings);
        if (!items.empty()) return items[size_t(clampedIndex(value, 0, long(items.size()) - 1))];
    }
    switch (row->unit) {
    case au::kAudioUnitParameterUnit_Boolean: return value >= 0.5f ? "On" : "Off";
    case au::kAudioUnitParameterUnit_Percent: return format("%.0f", value);
    case au::kAudioUnitParameterUnit_Hertz:
        return value >= 1000 ? format("%.2fk", value / 1000.0) : format("%.0f", value);
    case au::kAudioUnitParameterUnit_Decibels: return format("%+.1f", value);
    case au::kAudioUnitParameterUnit_Milliseconds: return format(value < 10 ? "%.2f" : "%.1f", value);
    default: break;
    }
    if (address == kCustomTarget) return format("%.1f LUFS", value);
    return format("%.2f", value);
}

// --- A/B compare ---

bool MasterAudioUnit::snapshotRow(const au::AUParameter& p) const
{
    const uint64_t a = p.address();
    if (isViewOptionAddress(a) || a == kAnalyserView) return false;
    const KMParamInfo* row = MasterTraits::paramForAddress(uint32_t(a));
    return row && row->inPresets;
}

au::PlistDictionary MasterAudioUnit::savedValues() const
{
    au::PlistDictionary s;
    for (const auto& p : parameterTree()->allParameters())
        if (snapshotRow(*p)) s[addressKey(p->address())] = float(p->value());
    return s;
}

void MasterAudioUnit::applySavedValues(const au::PlistDictionary& snapshot)
{
    for (const auto& p : parameterTree()->allParameters()) {
        if (!snapshotRow(*p)) continue;
        auto it = snapshot.find(addressKey(p->address()));
        if (it == snapshot.end() || !it->second.isNumber()) continue;
        const float v = float(it->second.toDouble());
        // A NaN from a damaged saved state would reach the kernel as "the default" and silently
        // change the setting; it is skipped like any other entry that is not a number.
        if (std::isnan(v)) continue;
        const float now = p->value();
        if (v != now || std::isnan(now)) p->setValue(v);
    }
}

void MasterAudioUnit::compareToggle()
{
    au::PlistDictionary live = savedValues();
    const int other = int(1 - compareSlot_);
    std::optional<au::PlistDictionary> taken = std::move(compare_[other]);
    compare_[other].reset();
    compare_[compareSlot_] = live;
    compareSlot_ = other;
    applySavedValues(taken ? *taken : live);
}

void MasterAudioUnit::compareCopy() { compare_[1 - compareSlot_] = savedValues(); }

// --- Presets and state ---

void MasterAudioUnit::setCurrentPreset(au::AUPresetRef preset)
{
    if (!preset) return;
    if (preset->number < 0) {
        applyingUserPreset_ = true;
        EffectAudioUnit::setCurrentPreset(preset);
        applyingUserPreset_ = false;
        return;
    }
    if (size_t(preset->number) >= MasterTraits::factoryPresetTable().size()) return;
    EffectAudioUnit::setCurrentPreset(preset);
    // A new sound: restart the loudness and true-peak measurement.
    if (auto p = parameterTree()->parameterWithAddress(kMeterReset))
        p->setValue(p->value() >= 0.5f ? 0.f : 1.f);
}

au::PlistDictionary MasterAudioUnit::fullState() const
{
    au::PlistDictionary state = EffectAudioUnit::fullState();
    state[kStateCompareSlot] = compareSlot_;
    for (int i = 0; i < 2; ++i)
        if (compare_[i]) state[kStateCompareKeys[i]] = *compare_[i];
    return state;
}

void MasterAudioUnit::setFullState(const au::PlistDictionary& state)
{
    auto it = state.find(kStateParameters);
    if (it != state.end() && it->second.isDictionary() && !applyingUserPreset_) {
        auto slot = state.find(kStateCompareSlot);
        compareSlot_ = slot != state.end() && slot->second.isNumber() && slot->second.toDouble() > 0 ? 1 : 0;
        for (int i = 0; i < 2; ++i) {
            auto c = state.find(kStateCompareKeys[i]);
            if (c != state.end() && c->second.isDictionary())
                compare_[i] = c->second.dictionary();
            else
                compare_[i].reset();
        }
    }
    EffectAudioUnit::setFullState(state);
}

}  // namespace ostrel::effects
