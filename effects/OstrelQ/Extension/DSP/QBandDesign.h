#pragma once
// Equalizer band design: one band (type, slope, frequency, gain, Q, sample rate) becomes a cascade
// of up to four biquad sections; the magnitude of such a cascade at any frequency; and the
// automatic gain that cancels a band set's average power gain over the audible range.
//
// Pure functions: callable from any thread (the kernel calls them on the render thread), no
// allocation, no locks, no failure. Bad inputs are clamped as each function says.
#include <cstdint>

// One section of H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), already divided by a0.
// A first-order section has b2 = a2 = 0; the identity section is {1, 0, 0, 0, 0}.
struct PlimbQSection {
    double b0, b1, b2, a1, a2;
};

// Output of every designer (caller-owned): sections in cascade order. A designer returns how many
// it wrote (1 to 4); the sections beyond that count are left as they were and must be ignored.
struct PlimbQCoefficients {
    PlimbQSection section[4];
};

extern "C" {
// The fixed designs of types 0..7 (Bell, Low Shelf, High Shelf, Low Cut 12, Low Cut 24,
// High Cut 12, High Cut 24, Notch). Any other type writes the identity section and returns 1.
int PlimbQDesignBand(PlimbQCoefficients* coeffs, int type, double frequencyHz, double gainDb,
                     double q, double sampleRate);
}

namespace ostrel::q {

// Band types, as the values of a band's Type parameter.
enum BandType : int {
    kBell = 0, kLowShelf, kHighShelf, kLowCut12, kLowCut24, kHighCut12, kHighCut24,
    kNotch, kBandPass, kTiltShelf, kAllPass,
};
inline constexpr int kBandTypeCount = 11;

// Slope index -> dB per octave; index 0 ("By type") and anything outside 1..6 use the type's own
// fixed design. The filter order is the slope / 6.
inline constexpr int slopeDbPerOctave[7] = {0, 6, 12, 18, 24, 36, 48};

// One band as the auto-gain estimate sees it.
struct OstrelQBandArgs {
    bool on;
    int32_t type;
    int32_t slope;
    double frequencyHz;
    double gainDb;
    double q;
};

// Front end used by every caller: dispatches by type (outside 0..10 = Bell) and slope index.
// Frequencies design at 1 Hz .. 0.49 * fs; fs <= 0 designs as 44100; Q is held to 0.025..40.
int designBand(PlimbQCoefficients* coeffs, int type, int slope, double frequencyHz, double gainDb,
               double q, double sampleRate);

// Shelf of the given order (held to 1..8): full gain on the shelved side, unity on the other.
int designShelf(PlimbQCoefficients* coeffs, bool high, int order, double frequencyHz,
                double gainDb, double sampleRate);

// Butterworth high-pass or low-pass of the given order (held to 1..8), -3 dB at the frequency.
int designButterworth(PlimbQCoefficients* coeffs, bool highPass, int order, double frequencyHz,
                      double sampleRate);

// Automatic gain compensation in dB (-24..+24) of eight bands at a sample rate; exactly 0 when no
// band is on. The bands' Q and gain are used as given (designBand clamps them).
double autoGainDb(const OstrelQBandArgs bands[8], double sampleRate);

// The kernel's parameter mapping of one band: the gain of Bell, shelves and tilt scaled by
// gainScalePercent / 100; for a Bell with Q following gain, Q * 2^(|gain| / 12 - 0.5); Q then held
// to 0.025..40.
OstrelQBandArgs mapBandArgs(bool on, int type, int slope, double frequencyHz, double gainDb,
                            double q, double gainScalePercent, bool qFollowsGain);

}  // namespace ostrel::q

namespace ostrel::app::panels::q {

// Angle terms of one evaluation frequency, computed once and reused for every section.
struct Trig {
    double cosW, sinW, cos2W, sin2W;
};

Trig trigAt(double omega);

// Linear magnitude of one section at the Trig's frequency; 0 where the denominator vanishes.
double biquadMagnitude(const PlimbQSection& section, const Trig& trig);
// The same for the first section of a record.
double biquadMagnitude(const PlimbQCoefficients& coeffs, const Trig& trig);

}  // namespace ostrel::app::panels::q
