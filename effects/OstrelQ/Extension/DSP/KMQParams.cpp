// The equalizer's parameter table and the note helpers of its C interface.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "KMQ.h"
#include "QParams.h"

namespace {

using ostrel::q::kBandCount;
using ostrel::q::kParamCount;

// A name's position is the parameter's value, so Low Cut 24 is 4. The order must match the type
// numbers that designBand switches on, and the number of names must match the count in the table
// below.
constexpr const char* kTypeNames =
    "Bell,Low Shelf,High Shelf,Low Cut 12,Low Cut 24,High Cut 12,High Cut 24,Notch,Band Pass,"
    "Tilt Shelf,All Pass";
constexpr const char* kPlacementNames = "Stereo,Left,Right,Mid,Side";
// Value 0 leaves the slope to the band type; designBand treats it as no explicit slope.
constexpr const char* kSlopeNames =
    "By type,6 dB/oct,12 dB/oct,18 dB/oct,24 dB/oct,36 dB/oct,48 dB/oct";
constexpr const char* kOffOn = "Off,On";

constexpr float kBandFreqDefaults[kBandCount] = {60, 150, 400, 1000, 2500, 6000, 10000, 16000};

// Built once (thread-safe static initialisation) and immutable afterwards; the rows point into
// the table's own text, so every pointer stays valid for the life of the process.
struct ParamTable {
    // Indexed by the kRow constants and the row functions of QParams.h, not by address.
    KMParamInfo rows[kParamCount];
    // The longest texts, "band8Placement" and "Band 8 Placement", take 15 and 17 bytes with their
    // terminator, so 24 is enough. A longer field key must still fit, or snprintf cuts it.
    char identifiers[kBandCount][7][24];
    char names[kBandCount][7][24];

    // Rows are written by index, so the order of the statements here is free, but every index
    // needs one: a row left out would stay zeroed, with null texts.
    ParamTable() {
        rows[ostrel::q::kRowOutputGain] = {KMQParamOutputGain, "outputGain", "Output Gain",
                                           KMParamUnitDecibels, -24.f, 24.f, 0.f, 0, nullptr, 0, 1};
        // What a field has in common across the eight bands. The entries must follow the KMQBand
        // field numbers, because the loop uses f both as the index here and as the address offset.
        struct Field {
            const char* key;
            uint32_t unit;
            float min, max;
            int32_t count;
            const char* strings;
            uint32_t logarithmic;
        };
        static constexpr Field kFields[KMQBandFieldCount] = {
            {"Enabled", KMParamUnitBoolean, 0.f, 1.f, 0, nullptr, 0},
            {"Type", KMParamUnitIndexed, 0.f, 10.f, 11, kTypeNames, 0},
            {"Freq", KMParamUnitHertz, 10.f, 30000.f, 0, nullptr, 1},
            {"Gain", KMParamUnitDecibels, -30.f, 30.f, 0, nullptr, 0},
            {"Q", KMParamUnitGeneric, 0.025f, 40.f, 0, nullptr, 1},
            {"Placement", KMParamUnitIndexed, 0.f, 4.f, 5, kPlacementNames, 0},
            {"Slope", KMParamUnitIndexed, 0.f, 6.f, 7, kSlopeNames, 0},
        };
        for (int b = 0; b < kBandCount; ++b) {
            for (int f = 0; f < KMQBandFieldCount; ++f) {
                const Field& k = kFields[f];
                // Texts count bands from 1 while addresses count from 0: b = 0, f = 2 gives
                // "band1Freq" and "Band 1 Freq" at address 102.
                std::snprintf(identifiers[b][f], sizeof identifiers[b][f], "band%d%s", b + 1, k.key);
                std::snprintf(names[b][f], sizeof names[b][f], "Band %d %s", b + 1, k.key);
                // Fields not named below default to 0, which makes a new band a Bell at 0 dB,
                // Stereo, with its slope set by the type. Bands 1 and 5 start switched on.
                float def = 0.f;
                if (f == KMQBandEnabled) def = (b == 0 || b == 4) ? 1.f : 0.f;
                if (f == KMQBandFreq) def = kBandFreqDefaults[b];
                if (f == KMQBandQ) def = 1.f;
                // The same three row functions serve rowIndex, so building the table and looking
                // up an address agree on where a field lives.
                const int row = f < KMQBandPlacement ? ostrel::q::bandFieldRow(b, f)
                                : f == KMQBandPlacement ? ostrel::q::placementRow(b)
                                                        : ostrel::q::slopeRow(b);
                rows[row] = {KMQBandAddress(b, f), identifiers[b][f], names[b][f], k.unit,
                             k.min, k.max, def, k.count, k.strings, k.logarithmic, 1};
            }
        }
        rows[ostrel::q::kRowPhaseInvert] = {KMQParamPhaseInvert, "phaseInvert", "Phase Invert",
                                            KMParamUnitIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 1};
        rows[ostrel::q::kRowOutputPan] = {KMQParamOutputPan, "outputPan", "Output Pan",
                                          KMParamUnitGeneric, -100.f, 100.f, 0.f, 0, nullptr, 0, 1};
        rows[ostrel::q::kRowPanMode] = {KMQParamPanMode, "panMode", "Pan Mode", KMParamUnitIndexed,
                                        0.f, 1.f, 0.f, 2, "L / R,M / S", 0, 1};
        rows[ostrel::q::kRowGainScale] = {KMQParamGainScale, "gainScale", "Gain Scale",
                                          KMParamUnitPercent, -200.f, 200.f, 100.f, 0, nullptr, 0, 1};
        rows[ostrel::q::kRowAutoGain] = {KMQParamAutoGain, "autoGain", "Auto Gain",
                                         KMParamUnitIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 1};
        // Value 0 is off and 1 to 8 name a band, one more than its index. This is the one row with
        // 0 in the last column.
        rows[ostrel::q::kRowSoloBand] = {KMQParamSoloBand, "soloBand", "Solo Band",
            KMParamUnitIndexed, 0.f, 8.f, 0.f, 9,
            "Off,Band 1,Band 2,Band 3,Band 4,Band 5,Band 6,Band 7,Band 8", 0, 0};
        rows[ostrel::q::kRowQFollowsGain] = {KMQParamQFollowsGain, "qFollowsGain", "Q Follows Gain",
                                             KMParamUnitIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 1};
    }
};

// The table is handed out by reference and must not be copied: a copy's rows would still point at
// the texts of the first table.
const ParamTable& table() {
    static const ParamTable t;
    return t;
}

// Nearest integer, halves away from zero.
double nearest(double x) { return std::round(x); }

}  // namespace

namespace ostrel::q {

int rowIndex(uint32_t address) {
    // Handling the low addresses first also keeps the unsigned subtraction below from wrapping
    // around.
    if (address < KMQBandAddress(0, 0)) {
        if (address == KMQParamOutputGain) return kRowOutputGain;
        // Addresses 11 to 17 are consecutive and their rows must be too: address 14 maps to
        // kRowPhaseInvert + 3, the gain scale.
        if (address >= KMQParamPhaseInvert && address <= KMQParamQFollowsGain)
            return kRowPhaseInvert + static_cast<int>(address - KMQParamPhaseInvert);
        return -1;
    }
    // For example, address 126 gives d = 26, which is band 3, field 2: the frequency of the fourth
    // band.
    const uint32_t d = address - KMQBandAddress(0, 0);
    // Band fields sit at 8 band + field, band 0..7 (bits 3..5), field 0..6 (bits 0..2).
    const int band = static_cast<int>(d / 8), field = static_cast<int>(d & 7);
    // The mask clears only the band bits, so an address past the last band keeps a higher bit and
    // fails the comparison. Address 114 (d = 14) leaves 6 and is a slope; address 170 (d = 70)
    // leaves 70 and is not.
    if ((d & ~0x38u) == KMQBandSlope) return slopeRow(band);
    if ((d & ~0x38u) == KMQBandPlacement) return placementRow(band);
    // Field 7 is a gap in the numbering, so an address such as 107 falls through to -1.
    if (d < 64 && field < KMQBandPlacement) return bandFieldRow(band, field);
    return -1;
}

}  // namespace ostrel::q

extern "C" uint32_t KMQParamCountGet(void) { return kParamCount; }

extern "C" const KMParamInfo* KMQParamInfoAt(uint32_t index) {
    return index < static_cast<uint32_t>(kParamCount) ? &table().rows[index] : nullptr;
}

extern "C" const KMParamInfo* KMQParamInfoForAddress(uint32_t address) {
    const int row = ostrel::q::rowIndex(address);
    return row >= 0 ? &table().rows[row] : nullptr;
}

extern "C" int32_t KMQNoteName(char* buffer, int32_t size, double frequencyHz) {
    char text[32];
    // The negated comparison also catches NaN. Infinity is kept out because the conversion to long
    // below needs a finite note number.
    if (!(frequencyHz > 0.0) || !std::isfinite(frequencyHz)) {
        std::snprintf(text, sizeof text, "--");
    } else {
        static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                               "F#", "G", "G#", "A", "A#", "B"};
        // The MIDI note number with its fraction: 440 Hz is 69. For 445 Hz x is about 69.196, so
        // the note is 69 and the rest is 20 cents, which prints "A4 +20".
        const double x = 12.0 * std::log2(frequencyHz / 440.0) + 69.0;
        const double note = nearest(x);
        const int cents = static_cast<int>(nearest((x - note) * 100.0));
        const long n = static_cast<long>(note);
        // Note 69 gives floor(5.75) - 1 = 4. Using floor instead of integer division keeps this
        // right for notes below 0.
        const int octave = static_cast<int>(std::floor(note / 12.0)) - 1;
        // The remainder of a negative number is negative in C++, so 12 is added to stay inside
        // kNames: note -1 gives index 11, "B".
        const char* name = kNames[((n % 12) + 12) % 12];
        if (cents != 0)
            std::snprintf(text, sizeof text, "%s%d %+d", name, octave, cents);
        else
            std::snprintf(text, sizeof text, "%s%d", name, octave);
    }
    if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
    // Measured on the local text, so the length is complete even when the caller's buffer was null
    // or too short.
    return static_cast<int32_t>(std::strlen(text));
}

extern "C" double KMQSnapToNote(double frequencyHz) {
    if (!(frequencyHz > 0.0)) return frequencyHz;
    // Rounds on the note scale, where semitones are evenly spaced: 450 Hz is 69.39, goes to 69 and
    // comes back as 440 Hz.
    const double m = nearest(12.0 * std::log2(frequencyHz / 440.0) + 69.0);
    return 440.0 * std::pow(2.0, (m - 69.0) / 12.0);
}
