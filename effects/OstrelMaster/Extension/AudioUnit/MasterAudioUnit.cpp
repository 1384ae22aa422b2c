/*
 * Gives the mastering effect its parameter groups, latency rules, factory presets and value texts,
 * and adds A/B compare and its saved state to the shared EffectAudioUnit. MasterTraits answers by
 * parameter address from static tables, while MasterAudioUnit works on the live values in the
 * parameter tree. The compare methods share compareSlot_ and compare_: the active slot's sound
 * lives in the parameters, the other slot's in a stored dictionary. Both go into the full state,
 * and applyingUserPreset_ tells setFullState when a load must leave them alone.
 */
#include "MasterAudioUnit.h"

#include <cmath>
#include <cstdio>

#include "EffectAudioUnitImpl.h"

namespace ostrel::effects {

// An explicit instantiation needs the template's member definitions in view, so the include of
// EffectAudioUnitImpl.h has to stay.
template class EffectAudioUnit<MasterTraits>;

// Type, subtype and manufacturer together identify an audio unit to hosts, so changing one of
// these codes makes it a different component to them.
const au::AudioComponentDescription MasterAudioUnit::kComponent{
    au::kAudioUnitType_Effect, au::fourCC("OstM"), au::fourCC("Ostl"), 0, 0};

namespace {

// The format must consume exactly one double. snprintf cuts the text at 47 characters plus the
// terminator.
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

// The array has static lifetime, so the span stays valid. Order matters: groupOf returns positions
// in it, and the third field of a row is the position of its parent, -1 at the top level.
std::span<const EffectGroup> MasterTraits::groups() { return kGroups; }

int MasterTraits::groupOf(uint32_t address)
{
    // Addresses up to and including the limiter's switch stay outside the groups, whatever group
    // their table row names.
    if (address <= KMMasterParamLimiterOn) return -1;
    const KMMasterParamInfo* row = KMMasterParamInfoForAddress(address);
    if (!row) return -1;
    if (row->group == KMMasterGroupOutput) return 0;
    // The 2 skips "output" and "modules": KMMasterGroupEQ gives 2 + 0 = 2, "eq", and a group four
    // above it gives 6, "limiter". This holds only while the group constants run in the same order
    // as kGroups.
    if (row->group >= KMMasterGroupEQ && row->group <= KMMasterGroupLimiter)
        return 2 + int(row->group) - KMMasterGroupEQ;
    return -1;
}

bool MasterTraits::affectsLatency(uint64_t address)
{
    // A parameter that changes the unit's delay has to be listed here, since the default answers
    // false. The case labels must be constant expressions and distinct, which ties them to the
    // address helpers.
    switch (address) {
    case KMMasterParamGlueOn:
    case KMMasterParamLimiterOn:
    case KMMasterGlueAddress(KMCompressorParamLookahead):
    case KMMasterLimiterAddress(KMLimiterParamStyle):
    case KMMasterLimiterAddress(KMLimiterParamLookahead):
    case KMMasterLimiterAddress(KMLimiterParamIsp):
    case KMMasterLimiterAddress(KMLimiterParamOversampling):
        return true;
    default:
        return false;
    }
}

namespace {

// Short names for the preset table: an equalizer band's field, a Glue or limiter parameter and a
// multiband band's field, at the master's addresses.
constexpr uint32_t eqBand(int32_t b, int32_t field)
{
    return KMMasterEQAddress(KMQBandAddress(b, field));
}
constexpr uint32_t glue(uint32_t address) { return KMMasterGlueAddress(address); }
constexpr uint32_t limiter(uint32_t address) { return KMMasterLimiterAddress(address); }
constexpr uint32_t band(int32_t b, int32_t field) { return KMMasterBandAddress(b, field); }

}  // namespace

// The position in this table is the factory preset's number, which setCurrentPreset checks against
// the table's size, so inserting or reordering entries renumbers presets. Each entry pairs a name
// with address and value settings; "Default" lists none.
const std::vector<FactoryPreset>& MasterTraits::factoryPresetTable()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<FactoryPreset> table = {
        {"Default", {}},
        {"Streaming -14",
         {{eqBand(0, KMQBandEnabled), 1}, {eqBand(0, KMQBandType), 4}, {eqBand(0, KMQBandFreq), 25},
          {eqBand(7, KMQBandEnabled), 1}, {eqBand(7, KMQBandType), 2},
          {eqBand(7, KMQBandFreq), 12000}, {eqBand(7, KMQBandGain), 1}, {eqBand(7, KMQBandQ), 0.7f},
          {glue(KMCompressorParamThreshold), -18}, {glue(KMCompressorParamRatio), 2},
          {glue(KMCompressorParamAttack), 30}, {glue(KMCompressorParamRelease), 200},
          {glue(KMCompressorParamStyle), 4}, {glue(KMCompressorParamAutoRelease), 1},
          {band(0, KMMasterBandThreshold), -24}, {band(0, KMMasterBandRatio), 1.5f},
          {band(0, KMMasterBandWidth), 60}, {band(1, KMMasterBandThreshold), -22},
          {band(1, KMMasterBandRatio), 1.5f}, {band(2, KMMasterBandThreshold), -22},
          {band(2, KMMasterBandRatio), 1.5f}, {band(3, KMMasterBandThreshold), -26},
          {band(3, KMMasterBandRatio), 1.5f}, {band(3, KMMasterBandWidth), 115},
          {limiter(KMLimiterParamGain), 6}, {limiter(KMLimiterParamCeiling), -1},
          {limiter(KMLimiterParamRelease), 120}, {limiter(KMLimiterParamAttack), 4},
          {limiter(KMLimiterParamStyle), 5}, {limiter(KMLimiterParamLookahead), 3},
          {limiter(KMLimiterParamIsp), 1}, {limiter(KMLimiterParamOversampling), 2},
          {KMMasterParamMonoBass, 1}, {KMMasterParamMonoBassFrequency, 100},
          {band(3, KMMasterBandSideGain), 1}, {KMMasterParamLoudnessTarget, 0}}},
        {"Club",
         {{eqBand(0, KMQBandEnabled), 1}, {eqBand(0, KMQBandType), 4}, {eqBand(0, KMQBandFreq), 28},
          {eqBand(1, KMQBandEnabled), 1}, {eqBand(1, KMQBandType), 1}, {eqBand(1, KMQBandFreq), 80},
          {eqBand(1, KMQBandGain), 1.5f}, {eqBand(1, KMQBandQ), 0.7f},
          {glue(KMCompressorParamThreshold), -20}, {glue(KMCompressorParamRatio), 3},
          {glue(KMCompressorParamAttack), 10}, {glue(KMCompressorParamRelease), 120},
          {glue(KMCompressorParamStyle), 5}, {band(0, KMMasterBandThreshold), -22},
          {band(0, KMMasterBandRatio), 3}, {band(0, KMMasterBandWidth), 0},
          {band(1, KMMasterBandThreshold), -20}, {band(1, KMMasterBandRatio), 2},
          {band(2, KMMasterBandThreshold), -20}, {band(2, KMMasterBandRatio), 2},
          {band(2, KMMasterBandWidth), 110}, {band(3, KMMasterBandThreshold), -24},
          {band(3, KMMasterBandRatio), 2}, {band(3, KMMasterBandWidth), 125},
          {limiter(KMLimiterParamGain), 10}, {limiter(KMLimiterParamCeiling), -0.3f},
          {limiter(KMLimiterParamRelease), 60}, {limiter(KMLimiterParamAttack), 1},
          {limiter(KMLimiterParamStyle), 6}, {limiter(KMLimiterParamLookahead), 1.5f},
          {limiter(KMLimiterParamIsp), 1}, {limiter(KMLimiterParamOversampling), 2},
          {KMMasterParamMonoBass, 1}, {KMMasterParamMonoBassFrequency, 130},
          {KMMasterParamMultibandStereoMode, 1}, {band(3, KMMasterBandSideGain), 1.5f},
          {KMMasterParamLoudnessTarget, 4}}},
        {"Broadcast -23",
         {{eqBand(0, KMQBandEnabled), 1}, {eqBand(0, KMQBandType), 4}, {eqBand(0, KMQBandFreq), 30},
          {glue(KMCompressorParamThreshold), -24}, {glue(KMCompressorParamRatio), 2},
          {glue(KMCompressorParamAttack), 20}, {glue(KMCompressorParamRelease), 300},
          {glue(KMCompressorParamStyle), 4}, {glue(KMCompressorParamAutoRelease), 1},
          {limiter(KMLimiterParamGain), 0}, {limiter(KMLimiterParamCeiling), -1},
          {limiter(KMLimiterParamRelease), 200}, {limiter(KMLimiterParamAttack), 10},
          {limiter(KMLimiterParamStyle), 3}, {limiter(KMLimiterParamLookahead), 5},
          {limiter(KMLimiterParamIsp), 1}, {limiter(KMLimiterParamOversampling), 1},
          {KMMasterParamMonoBass, 1}, {KMMasterParamMonoBassFrequency, 120},
          {KMMasterParamImagerSideGain, -1}, {KMMasterParamLoudnessTarget, 2}}},
        {"CD",
         {{eqBand(0, KMQBandEnabled), 1}, {eqBand(0, KMQBandType), 4}, {eqBand(0, KMQBandFreq), 22},
          {glue(KMCompressorParamThreshold), -18}, {glue(KMCompressorParamRatio), 2},
          {glue(KMCompressorParamAttack), 25}, {glue(KMCompressorParamRelease), 180},
          {glue(KMCompressorParamStyle), 4}, {band(0, KMMasterBandThreshold), -22},
          {band(0, KMMasterBandRatio), 2}, {band(0, KMMasterBandWidth), 70},
          {band(3, KMMasterBandThreshold), -24}, {band(3, KMMasterBandRatio), 2},
          {limiter(KMLimiterParamGain), 8}, {limiter(KMLimiterParamCeiling), -0.3f},
          {limiter(KMLimiterParamRelease), 150}, {limiter(KMLimiterParamAttack), 5},
          {limiter(KMLimiterParamStyle), 5}, {limiter(KMLimiterParamLookahead), 3},
          {limiter(KMLimiterParamIsp), 1}, {limiter(KMLimiterParamOversampling), 2},
          {KMMasterParamMonoBass, 1}, {KMMasterParamMonoBassFrequency, 70},
          {band(3, KMMasterBandSideGain), 0.5f}, {KMMasterParamDither, 1},
          {KMMasterParamNoiseShaping, 1}, {KMMasterParamLoudnessTarget, 5}}},
        {"Podcast",
         {{eqBand(0, KMQBandEnabled), 1}, {eqBand(0, KMQBandType), 4}, {eqBand(0, KMQBandFreq), 80},
          {eqBand(4, KMQBandEnabled), 1}, {eqBand(4, KMQBandType), 0},
          {eqBand(4, KMQBandFreq), 3000}, {eqBand(4, KMQBandGain), 1.5f},
          {eqBand(4, KMQBandQ), 0.8f}, {glue(KMCompressorParamThreshold), -26},
          {glue(KMCompressorParamRatio), 3}, {glue(KMCompressorParamAttack), 15},
          {glue(KMCompressorParamRelease), 150}, {glue(KMCompressorParamStyle), 3},
          {glue(KMCompressorParamAutoGain), 1}, {band(2, KMMasterBandThreshold), -30},
          {band(2, KMMasterBandRatio), 2}, {limiter(KMLimiterParamGain), 6},
          {limiter(KMLimiterParamCeiling), -1}, {limiter(KMLimiterParamRelease), 150},
          {limiter(KMLimiterParamAttack), 5}, {limiter(KMLimiterParamStyle), 3},
          {limiter(KMLimiterParamLookahead), 3}, {limiter(KMLimiterParamIsp), 1},
          {KMMasterParamMonoBass, 1}, {KMMasterParamMonoBassFrequency, 150},
          {KMMasterParamImagerSideGain, -10}, {KMMasterParamLoudnessTarget, 1}}},
        {"Gentle Polish",
         {{glue(KMCompressorParamThreshold), -16}, {glue(KMCompressorParamRatio), 1.5f},
          {glue(KMCompressorParamAttack), 30}, {glue(KMCompressorParamRelease), 250},
          {glue(KMCompressorParamStyle), 4}, {glue(KMCompressorParamAutoRelease), 1},
          {limiter(KMLimiterParamGain), 3}, {limiter(KMLimiterParamCeiling), -1},
          {limiter(KMLimiterParamStyle), 0}, {limiter(KMLimiterParamLookahead), 4},
          {limiter(KMLimiterParamIsp), 1}}},
    };
    return table;
}

std::string MasterTraits::stringForAddress(uint64_t address, float value)
{
    // The limit is checked on the full 64-bit address before narrowing; otherwise an address such
    // as 2^32 + 1 would wrap to 1 and take another parameter's text.
    const KMMasterParamInfo* row =
        address < KMMasterAddressLimit ? KMMasterParamInfoForAddress(uint32_t(address)) : nullptr;
    if (!row) return format("%.2f", value);
    // Named values win over the unit, so a parameter with a list shows its item's name and never a
    // number.
    if (row->valueCount > 0 && row->valueStrings) {
        const std::vector<std::string> items = au::splitValueStrings(row->valueStrings);
        // The index is clamped to the list, so a value beyond the end shows the last item. An
        // empty list falls through to the unit, as there would be no item to clamp to.
        if (!items.empty()) return items[size_t(clampedIndex(value, 0, long(items.size()) - 1))];
    }
    switch (row->unit) {
    case au::kAudioUnitParameterUnit_Boolean: return value >= 0.5f ? "On" : "Off";
    case au::kAudioUnitParameterUnit_Percent: return format("%.0f", value);
    case au::kAudioUnitParameterUnit_Hertz:
        // 12000 reads "12.00k" and 440 reads "440"; the switch is made on the unrounded value, so
        // 999.7 still reads "1000".
        return value >= 1000 ? format("%.2fk", value / 1000.0) : format("%.0f", value);
    case au::kAudioUnitParameterUnit_Decibels: return format("%+.1f", value);
    // Short times get a second decimal: 1.5 reads "1.50", 30 reads "30.0".
    case au::kAudioUnitParameterUnit_Milliseconds: return format(value < 10 ? "%.2f" : "%.1f", value);
    default: break;
    }
    // Reached only when the row's unit is none of those handled above.
    if (address == KMMasterParamCustomTarget) return format("%.1f LUFS", value);
    return format("%.2f", value);
}

// --- A/B compare ---

bool MasterAudioUnit::snapshotRow(const au::AUParameter& p) const
{
    // Decides what A/B compare covers, for saving and applying alike. View settings are left out
    // so that switching sounds doesn't change what the user is looking at; other parameters need a
    // table row marked for presets.
    const uint64_t a = p.address();
    if (isViewOptionAddress(a) || a == KMMasterParamAnalyserView) return false;
    const KMParamInfo* row = MasterTraits::paramForAddress(uint32_t(a));
    return row && row->inPresets;
}

// Captures the live sound as address key to value, in the form that applySavedValues reads back
// and that fullState can store as it is.
au::PlistDictionary MasterAudioUnit::savedValues() const
{
    au::PlistDictionary s;
    for (const auto& p : parameterTree()->allParameters())
        if (snapshotRow(*p)) s[addressKey(p->address())] = float(p->value());
    return s;
}

void MasterAudioUnit::applySavedValues(const au::PlistDictionary& snapshot)
{
    // Walks the tree and not the snapshot, so stored keys that match no covered parameter are
    // ignored.
    for (const auto& p : parameterTree()->allParameters()) {
        if (!snapshotRow(*p)) continue;
        auto it = snapshot.find(addressKey(p->address()));
        // A parameter the snapshot doesn't hold keeps its present value; it isn't reset to a
        // default.
        if (it == snapshot.end() || !it->second.isNumber()) continue;
        const float v = float(it->second.toDouble());
        // A NaN from a damaged saved state would reach the kernel as "the default" and silently
        // change the setting; it is skipped like any other entry that is not a number.
        if (std::isnan(v)) continue;
        // Only differing values are written, so parameters equal in both sounds see no setValue. A
        // present NaN counts as different and is replaced.
        const float now = p->value();
        if (v != now || std::isnan(now)) p->setValue(v);
    }
}

// Stores the live sound in the active slot, makes the other slot active and applies what it held.
// With slot 0 at gain 6 and slot 1 empty, the first toggle changes nothing audible; set gain 3
// there, and the next toggle stores 3 in slot 1 and brings back 6.
void MasterAudioUnit::compareToggle()
{
    au::PlistDictionary live = savedValues();
    const int other = int(1 - compareSlot_);
    // A moved-from optional still counts as filled, so the reset is needed to leave the newly
    // active slot empty; fullState would otherwise save its leftover.
    std::optional<au::PlistDictionary> taken = std::move(compare_[other]);
    compare_[other].reset();
    compare_[compareSlot_] = live;
    compareSlot_ = other;
    // An empty other slot starts as a copy of the live sound.
    applySavedValues(taken ? *taken : live);
}

// Overwrites the inactive slot with the live sound, so both sides match until a parameter is
// changed.
void MasterAudioUnit::compareCopy() { compare_[1 - compareSlot_] = savedValues(); }

// --- Presets and state ---

void MasterAudioUnit::setCurrentPreset(au::AUPresetRef preset)
{
    if (!preset) return;
    // Negative numbers are user presets. While the flag is up, setFullState leaves both compare
    // slots as they are, so loading a user preset changes only the side being heard. This path
    // returns before the measurement restart below.
    if (preset->number < 0) {
        applyingUserPreset_ = true;
        EffectAudioUnit::setCurrentPreset(preset);
        applyingUserPreset_ = false;
        return;
    }
    // A number past the end of the table is ignored, leaving sound and measurement untouched.
    // Negative numbers have already returned, so the cast can't wrap.
    if (size_t(preset->number) >= MasterTraits::factoryPresetTable().size()) return;
    // The reset parameter below is flipped, 0 to 1 or 1 to 0, because writing the same value each
    // time would be no change after the first selection.
    EffectAudioUnit::setCurrentPreset(preset);
    // A new sound: restart the loudness and true-peak measurement.
    if (auto p = parameterTree()->parameterWithAddress(KMMasterParamMeterReset))
        p->setValue(p->value() >= 0.5f ? 0.f : 1.f);
}

au::PlistDictionary MasterAudioUnit::fullState() const
{
    au::PlistDictionary state = EffectAudioUnit::fullState();
    state[kStateCompareSlot] = compareSlot_;
    // An empty slot writes no key, which setFullState reads back as empty.
    for (int i = 0; i < 2; ++i)
        if (compare_[i]) state[kStateCompareKeys[i]] = *compare_[i];
    return state;
}

void MasterAudioUnit::setFullState(const au::PlistDictionary& state)
{
    // Compare data is replaced only by a state that carries a parameter dictionary and isn't being
    // loaded as a user preset.
    auto it = state.find(kStateParameters);
    if (it != state.end() && it->second.isDictionary() && !applyingUserPreset_) {
        auto slot = state.find(kStateCompareSlot);
        // A number above 0 gives slot 1; a missing entry, another type, zero or a negative gives
        // 0. The slot thus stays a valid index into compare_.
        compareSlot_ = slot != state.end() && slot->second.isNumber() && slot->second.toDouble() > 0 ? 1 : 0;
        // A slot without a stored dictionary is cleared, so a sound from the previous session
        // can't turn up at the next toggle.
        for (int i = 0; i < 2; ++i) {
            auto c = state.find(kStateCompareKeys[i]);
            if (c != state.end() && c->second.isDictionary())
                compare_[i] = c->second.dictionary();
            else
                compare_[i].reset();
        }
    }
    // The base class gets the state in every case, including those where the compare data was
    // kept.
    EffectAudioUnit::setFullState(state);
}

}  // namespace ostrel::effects
