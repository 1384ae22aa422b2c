// The shaper's parameter table, its name tables and the value texts.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KMShaper.h"
#include "ShaperText.h"

namespace {

// The curve row carries its value count but no strings: the names come with the copy
// KMShaperParamInfoAt hands out, so the table and the curve names cannot drift apart.
constexpr KMParamInfo kParams[KMShaperAddressLimit] = {
    {KMShaperParamDepth, "depth", "Depth", KMParamUnitPercent, 0.0f, 100.0f, 100.0f, 0, nullptr, 0,
     0},
    {KMShaperParamSmooth, "smooth", "Smooth", KMParamUnitMilliseconds, 0.0f, 50.0f, 2.0f, 0,
     nullptr, 0, 0},
    {KMShaperParamMix, "mix", "Mix", KMParamUnitPercent, 0.0f, 100.0f, 100.0f, 0, nullptr, 0, 0},
    {KMShaperParamOutput, "output", "Output", KMParamUnitDecibels, -24.0f, 12.0f, 0.0f, 0, nullptr,
     0, 0},
    {KMShaperParamSpan, "span", "Span", KMParamUnitIndexed, 0.0f, 6.0f, 2.0f, 7,
     "1/16,1/8,1/4,1/2,1 bar,2 bars,4 bars", 0, 0},
    {KMShaperParamTrigger, "trigger", "Trigger", KMParamUnitIndexed, 0.0f, 5.0f, 0.0f, 6,
     "Host Sync,Restart on Play,Free,MIDI Clock,MIDI Note,MIDI Gate", 0, 0},
    {KMShaperParamRate, "rate", "Rate", KMParamUnitHertz, 0.05f, 20.0f, 2.0f, 0, nullptr, 1, 0},
    {KMShaperParamPhase, "phase", "Phase", KMParamUnitDegrees, 0.0f, 360.0f, 0.0f, 0, nullptr, 0,
     0},
    {KMShaperParamCurve, "curve", "Curve", KMParamUnitIndexed, 0.0f, 11.0f, 1.0f, 12, nullptr, 0,
     0},
    {KMShaperParamVelocity, "velocity", "Velocity", KMParamUnitPercent, 0.0f, 100.0f, 0.0f, 0,
     nullptr, 0, 0},
    {KMShaperParamMidiChannel, "midiChannel", "MIDI Channel", KMParamUnitIndexed, 0.0f, 16.0f, 0.0f,
     17, "Omni,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 0, 0},
    {KMShaperParamNoteLow, "noteLow", "Note Low", KMParamUnitMidiNoteNumber, 0.0f, 127.0f, 0.0f, 0,
     nullptr, 0, 0},
    {KMShaperParamNoteHigh, "noteHigh", "Note High", KMParamUnitMidiNoteNumber, 0.0f, 127.0f,
     127.0f, 0, nullptr, 0, 0},
};

// The position of a name in this list is the curve's index, so it must keep the same twelve names
// in the same order as kCurveNames. The text conversions split this list at its commas, while
// KMShaperCurveShapeName reads the array. A name containing a comma would become two items and
// shift every index after it.
constexpr const char* kCurveNameList =
    "Custom,Duck,Pump,Gate,Tremolo,Swell,Reverse Swell,Stutter,Flat,Saw Down,Saw Up,Triangle";
constexpr const char* kCurveNames[12] = {"Custom",  "Duck",     "Pump",          "Gate",
                                         "Tremolo", "Swell",    "Reverse Swell", "Stutter",
                                         "Flat",    "Saw Down", "Saw Up",        "Triangle"};
constexpr const char* kSpanNames[7] = {"1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars", "4 bars"};
// Quarter notes for each entry of kSpanNames, index by index. A bar counts as four beats whatever
// the time signature, so "2 bars" is 8.
constexpr double kSpanBeats[7] = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0};
constexpr const char* kTriggerNames[6] = {"Host Sync",  "Restart on Play", "Free",
                                          "MIDI Clock", "MIDI Note",       "MIDI Gate"};
constexpr const char* kNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};
constexpr const char* kGridNames[4] = {"Auto", "Bars", "Beats", "Off"};
constexpr const char* kGridSourceNames[3] = {"Auto", "Host", "MIDI Clock"};

int32_t clampIndex(int32_t i, int32_t last) { return i < 0 ? 0 : (i > last ? last : i); }

// The terminating zero closes an item just as a comma does, so the last name is kept without a
// trailing comma. An empty string gives one empty item; only a null list gives an empty vector.
std::vector<std::string> split(const char* list) {
    std::vector<std::string> out;
    if (!list) return out;
    std::string item;
    for (const char* p = list;; ++p) {
        if (*p == ',' || *p == 0) {
            out.push_back(item);
            item.clear();
            if (*p == 0) break;
        } else {
            item.push_back(*p);
        }
    }
    return out;
}

// Round to nearest, ties to even, as the host-facing texts do.
long roundEven(float v) { return std::lrint(double(v)); }

// The 64 bytes hold any finite float in the formats used here: the largest has 39 integer digits,
// plus a sign, the point and up to two decimals.
std::string format(const char* fmt, float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, double(value));
    return buf;
}

// The casts to unsigned char are required because tolower is undefined for negative char values,
// which bytes outside ASCII can be. The comparison is bytewise, and the size test keeps the loop
// inside both views.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

// The leading decimal number of a text ([+-]digits[.digits][e[+-]digits]), 0 when there is none.
// Only plain decimals: strtof alone would also take "nan", "inf" and hexadecimal.
float leadingNumber(std::string_view t) {
    // digits counts both sides of the point, so ".5" and "5." are numbers while "-" and "." alone
    // are not.
    size_t i = 0, digits = 0;
    auto isDigit = [&](size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    while (isDigit(i)) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (isDigit(i)) ++i, ++digits;
    }
    if (digits == 0) return 0.0f;
    // The exponent is taken only when a digit follows it. "1e3" reads 1000, but "2e" and "2e+"
    // stop after the 2.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t k = i + 1;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        if (isDigit(k)) {
            while (isDigit(k)) ++k;
            i = k;
        }
    }
    // A string_view need not end in a zero, which strtof needs. The copy also ends at the scanned
    // length, so "0x10" reaches strtof as "0".
    const std::string s(t.substr(0, i));
    const float v = std::strtof(s.c_str(), nullptr);
    // A well-formed number can still overflow: "1e99" becomes infinity in a float and is returned
    // as 0.
    return std::isfinite(v) ? v : 0.0f;
}

}  // namespace

extern "C" {

int32_t KMShaperParamCountGet(void) { return KMShaperAddressLimit; }

const KMParamInfo* KMShaperParamInfoAt(uint32_t index) {
    if (index >= KMShaperAddressLimit) return nullptr;
    if (index == KMShaperParamCurve) {
        // A function-local static: built once, safely, by whichever caller comes first.
        static const KMParamInfo curveRow = [] {
            KMParamInfo row = kParams[KMShaperParamCurve];
            row.valueStrings = kCurveNameList;
            return row;
        }();
        return &curveRow;
    }
    // Callers pass a parameter address as the index, so the rows of kParams must stay in address
    // order without gaps.
    return &kParams[index];
}

// Out-of-range indices take the nearest end here and in the two name lookups below: -1 gives the
// 1/16 span, 9 gives 4 bars.
double KMShaperSpanBeats(int32_t index) { return kSpanBeats[clampIndex(index, 6)]; }
const char* KMShaperSpanName(int32_t index) { return kSpanNames[clampIndex(index, 6)]; }
const char* KMShaperTriggerName(int32_t index) { return kTriggerNames[clampIndex(index, 5)]; }

// Unlike the span and trigger names, an index outside the table gives an empty text instead of the
// nearest name.
const char* KMShaperCurveShapeName(int32_t index) {
    return index >= 0 && index <= 11 ? kCurveNames[index] : "";
}

const char* KMShaperSegmentShapeName(int32_t shape) {
    return shape == 1 ? "Smooth" : (shape == 2 ? "Hold" : "Linear");
}

}  // extern "C"

namespace ostrel::shaper {

// Integer division gives the octave, with note 0 in octave -2. Note 61 has remainder 1 and
// quotient 5, hence "C#3".
std::string noteName(int32_t note) {
    const int32_t n = clampIndex(note, 127);
    return std::string(kNoteNames[n % 12]) + std::to_string(n / 12 - 2);
}

// Comparing against noteName's own output keeps both directions consistent. Only sharps are
// spelled, so "c#3" finds 61 while "Db3" finds nothing.
int32_t noteFromName(std::string_view text) {
    for (int32_t n = 0; n <= 127; ++n)
        if (equalsIgnoringCase(noteName(n), text)) return n;
    return -1;
}

std::string stringForAddress(uint64_t address, float value) {
    switch (address) {
        case KMShaperParamDepth:
        case KMShaperParamMix:
        case KMShaperParamPhase:
        case KMShaperParamVelocity:
            return format("%.0f", value);
        case KMShaperParamRate:
            return format(value < 10.0f ? "%.2f" : "%.1f", value);
        case KMShaperParamSpan:
        case KMShaperParamTrigger:
        case KMShaperParamCurve:
        case KMShaperParamMidiChannel: {
            const KMParamInfo* row = KMShaperParamInfoAt(uint32_t(address));
            const std::vector<std::string> items = split(row->valueStrings);
            // Without this exit the clamp below would yield index 0 and read from an empty vector.
            if (items.empty()) return format("%.1f", value);
            const long i = roundEven(value);
            return items[size_t(std::max(0L, std::min(long(items.size()) - 1, i)))];
        }
        case KMShaperParamNoteLow:
        case KMShaperParamNoteHigh:
            return noteName(int32_t(roundEven(value)));
        default:  // smooth, output and anything above the table
            return format("%.1f", value);
    }
}

const char* const* viewOptionStrings(uint64_t address, int32_t* count) {
    if (address == kViewBeatGrid) {
        if (count) *count = 4;
        return kGridNames;
    }
    if (address == kViewBeatSource) {
        if (count) *count = 3;
        return kGridSourceNames;
    }
    if (count) *count = 0;
    return nullptr;
}

std::string valueToString(uint64_t address, float value) {
    // Compared directly rather than rounded: roundEven(0.5) is 0, which would turn the threshold
    // value into "Off".
    if (address == kSplitLR) return value >= 0.5f ? "On" : "Off";
    int32_t count = 0;
    if (const char* const* items = viewOptionStrings(address, &count)) {
        const long i = roundEven(value);
        return items[std::max(0L, std::min(long(count) - 1, i))];
    }
    return stringForAddress(address, value);
}

// Names are tried before numbers because many names begin with digits. For the span, "1/4" matches
// a name and gives index 2, whereas leadingNumber would read 1. The result is not clamped to the
// parameter's range: "500" for depth returns 500.
float valueFromString(uint64_t address, std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);

    if (address == kSplitLR) {
        if (equalsIgnoringCase(text, "On")) return 1.0f;
        if (equalsIgnoringCase(text, "Off")) return 0.0f;
    } else {
        std::vector<std::string> items;
        int32_t count = 0;
        if (const char* const* names = viewOptionStrings(address, &count)) {
            // The limit is checked on the full 64-bit address before it is narrowed, so a large
            // address cannot wrap round to a valid row.
            items.assign(names, names + count);
        } else if (address < KMShaperAddressLimit) {
            const KMParamInfo* row = KMShaperParamInfoAt(uint32_t(address));
            if (row->valueCount > 0) items = split(row->valueStrings);
        }
        for (size_t i = 0; i < items.size(); ++i)
            if (equalsIgnoringCase(items[i], text)) return float(i);
        // Note names must be tested before the numeric fallback, which would read "C3" as 0. A
        // plain "60" matches no name and falls through to 60.
        if (address == KMShaperParamNoteLow || address == KMShaperParamNoteHigh) {
            const int32_t note = noteFromName(text);
            if (note >= 0) return float(note);
        }
    }
    // Units after the number are ignored, so "12.5 ms" gives 12.5. This also catches a numeric
    // index for a named parameter and "1" for the split option.
    return leadingNumber(text);
}

}  // namespace ostrel::shaper
