/*
 * Turns band settings into biquad sections and computes how loud those sections are at a given
 * frequency. Settings first pass through mapBandArgs, which applies gain scale and Q following;
 * designBand then picks a designer by type and slope, and each designer stores its sections
 * through setSection, normalised to a0 = 1. A designer returns how many sections it wrote, and
 * callers must read no more than that. KMQBandResponseDb and autoGainDb multiply the magnitudes of
 * those sections, since they run in series. No state is kept between calls.
 */
#include "QBandDesign.h"

#include <cmath>

#include "KMQ.h"
#include "KitDsp.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The order is b0, b1, b2, a1, a2, so this passes the signal through unchanged.
constexpr PlimbQSection kIdentity = {1.0, 0.0, 0.0, 0.0, 0.0};

// The clamps below send NaN to the lower bound, so a bad value designs something finite.
double clampTo(double x, double lo, double hi) { return x > lo ? (x < hi ? x : hi) : lo; }

// KMQBandResponseDb and KMQAutoGainDb put in 48000 before they get here, so the 44100 applies to
// callers that enter through the other functions.
double designRate(double sampleRate) { return sampleRate > 0.0 ? sampleRate : 44100.0; }

// 1 Hz .. 0.49 * fs: the ceiling keeps every design below Nyquist.
double designFrequency(double frequencyHz, double fs) {
    // At 48 kHz the ceiling is 23520 Hz, so a band set to 30000 Hz is designed there.
    return frequencyHz >= 1.0 ? std::fmin(frequencyHz, 0.49 * fs) : 1.0;
}

// The lower bound keeps the division by 2 Q in alpha away from zero.
double designQ(double q) { return q >= 0.025 ? std::fmin(q, 40.0) : 0.025; }

// Writes one section divided by a0; a vanishing or non-finite normaliser (or any non-finite
// result) writes the identity instead, so a designer never produces an unstable or NaN section.
void setSection(PlimbQSection& s, double a0, double b0, double b1, double b2, double a1,
                double a2) {
    // Written as a negated comparison so that NaN takes this branch too.
    if (!(std::fabs(a0) >= 1e-20) || !std::isfinite(a0)) {
        s = kIdentity;
        return;
    }
    // The quotients are tested in a local copy because finite inputs can still overflow when
    // divided by a small a0.
    const PlimbQSection r = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    if (!std::isfinite(r.b0) || !std::isfinite(r.b1) || !std::isfinite(r.b2) ||
        !std::isfinite(r.a1) || !std::isfinite(r.a2)) {
        s = kIdentity;
        return;
    }
    s = r;
}

// Holds fs after the fallback, and w, the design frequency in radians per sample, with its cosine
// and sine.
struct Angle {
    double fs, w, cosW, sinW;
};

Angle angleFor(double frequencyHz, double sampleRate) {
    Angle a;
    a.fs = designRate(sampleRate);
    // 1000 Hz at 48 kHz gives w = 0.1309. At audio rates the frequency limits keep w between 0 and
    // 0.98 pi, so sin w and tan(w / 2) stay positive.
    a.w = 2.0 * kPi * designFrequency(frequencyHz, a.fs) / a.fs;
    a.cosW = std::cos(a.w);
    a.sinW = std::sin(a.w);
    return a;
}

// Second-order low-pass (high = false) or high-pass with alpha = sin w / (2 Q).
void cutSection(PlimbQSection& s, bool high, double cosW, double alpha) {
    // Both kinds share this denominator and differ in the numerator, which gives a gain of 1 at 0
    // Hz for the low-pass and at Nyquist for the high-pass.
    const double a0 = 1.0 + alpha, a1 = -2.0 * cosW, a2 = 1.0 - alpha;
    if (high) {
        const double k = (1.0 + cosW) / 2.0;
        setSection(s, a0, k, -(1.0 + cosW), k, a1, a2);
    } else {
        const double k = (1.0 - cosW) / 2.0;
        setSection(s, a0, k, 1.0 - cosW, k, a1, a2);
    }
}

// 2 Q of the two sections of a fourth-order Butterworth.
constexpr double kButterworth4TwoQ1 = 1.082392200292394;
// The two Q values are about 0.541 and 1.307. Neither section is flat alone; only their product
// has the Butterworth shape.
constexpr double kButterworth4TwoQ2 = 2.613125929752753;
// Serves as 2 Q for the 12 dB cuts, a Q of 0.7071.
constexpr double kSqrt2 = 1.4142135623730951;

// The upper limit also bounds the sections to four: order 7 needs one first-order and three
// second-order ones.
int clampOrder(int order) { return order < 1 ? 1 : (order > 8 ? 8 : order); }

}  // namespace

// The basic designs for types 0 to 7. It returns the number of sections written: 2 for the 24 dB
// cuts, 1 otherwise, and 0 when coeffs is null. The cuts ignore q and gainDb.
extern "C" int PlimbQDesignBand(PlimbQCoefficients* coeffs, int type, double frequencyHz,
                                double gainDb, double q, double sampleRate) {
    if (!coeffs) return 0;
    PlimbQSection* s = coeffs->section;
    // An unknown type yields one section that changes nothing, so the caller can process the
    // result as usual.
    if (type < 0 || type > 7) {
        s[0] = kIdentity;
        return 1;
    }
    const Angle g = angleFor(frequencyHz, sampleRate);
    const double alpha = g.sinW / (2.0 * designQ(q));
    // A is the square root of the linear gain. The bell multiplies alpha by A above and divides by
    // it below, so the centre gets A * A: for 12 dB, A is 1.995 and the gain 3.98.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double c = g.cosW;
    switch (type) {
    case ostrel::q::kBell:
        setSection(s[0], 1.0 + alpha / A, 1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, -2.0 * c,
                   1.0 - alpha / A);
        return 1;
    case ostrel::q::kLowShelf: {
        // beta carries the Q into the shelf's transition. The gain comes out as A * A at 0 Hz and
        // 1 at Nyquist.
        const double beta = 2.0 * std::sqrt(A) * alpha;
        setSection(s[0], (A + 1.0) + (A - 1.0) * c + beta,
                   A * ((A + 1.0) - (A - 1.0) * c + beta), 2.0 * A * ((A - 1.0) - (A + 1.0) * c),
                   A * ((A + 1.0) - (A - 1.0) * c - beta), -2.0 * ((A - 1.0) + (A + 1.0) * c),
                   (A + 1.0) + (A - 1.0) * c - beta);
        return 1;
    }
    case ostrel::q::kHighShelf: {
        // The low shelf mirrored in frequency: the sign of cos w flips, and so do the b1 and a1
        // terms, which moves the A * A gain to Nyquist.
        const double beta = 2.0 * std::sqrt(A) * alpha;
        setSection(s[0], (A + 1.0) - (A - 1.0) * c + beta,
                   A * ((A + 1.0) + (A - 1.0) * c + beta), -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
                   A * ((A + 1.0) + (A - 1.0) * c - beta), 2.0 * ((A - 1.0) - (A + 1.0) * c),
                   (A + 1.0) - (A - 1.0) * c - beta);
        return 1;
    }
    case ostrel::q::kLowCut12:
    case ostrel::q::kHighCut12:
        cutSection(s[0], type == ostrel::q::kLowCut12, c, g.sinW / kSqrt2);
        return 1;
    case ostrel::q::kLowCut24:
    case ostrel::q::kHighCut24: {
        const bool high = type == ostrel::q::kLowCut24;
        // Both sections must use the same frequency and run in series to give 24 dB per octave.
        cutSection(s[0], high, c, g.sinW / kButterworth4TwoQ1);
        cutSection(s[1], high, c, g.sinW / kButterworth4TwoQ2);
        return 2;
    }
    default:  // Notch
        // The numerator has its zeros on the unit circle at w, so the band's own frequency is
        // removed completely; alpha sets the width.
        setSection(s[0], 1.0 + alpha, 1.0, -2.0 * c, 1.0, -2.0 * c, 1.0 - alpha);
        return 1;
    }
}

namespace ostrel::q {

// Shelf of any order from 1 to 8, with first-order and second-order sections in series. There is
// no Q here: the order alone sets the steepness. At frequencyHz the shelf has half its gain in dB.
int designShelf(PlimbQCoefficients* coeffs, bool high, int order, double frequencyHz,
                double gainDb, double sampleRate) {
    if (!coeffs) return 0;
    const int n = clampOrder(order);
    const Angle a = angleFor(frequencyHz, sampleRate);
    const double c = 1.0 / std::tan(a.w / 2.0);
    const double G = ostrel::dsp::dbToGain(gainDb);
    // The gain is shared out over the orders, each contributing g / l. For 12 dB and n = 3, g is
    // 1.259 and l is 0.794, a ratio of 1.585 whose cube is the full 3.98.
    const double g = std::pow(G, 1.0 / (2.0 * n));
    const double l = 1.0 / g;
    int count = 0;
    PlimbQSection* s = coeffs->section;
    // An odd order has one unpaired real pole, which takes a first-order section with b2 and a2 at
    // 0.
    if (n % 2 == 1) {
        if (high)
            setSection(s[count], 1.0 + l * c, 1.0 + g * c, 1.0 - g * c, 0.0, 1.0 - l * c, 0.0);
        else
            setSection(s[count], l + c, g + c, g - c, 0.0, l - c, 0.0);
        ++count;
    }
    for (int k = 1; k <= n / 2; ++k, ++count) {
        // Sets the damping of one pole pair: order 4 gives 0.383 for k = 1 and 0.924 for k = 2.
        const double sn = std::sin((2.0 * k - 1.0) * kPi / (2.0 * n));
        const double cc = c * c;
        if (high) {
            setSection(s[count], 1.0 + 2.0 * l * sn * c + l * l * cc,
                       1.0 + 2.0 * g * sn * c + g * g * cc, 2.0 * (1.0 - g * g * cc),
                       1.0 - 2.0 * g * sn * c + g * g * cc, 2.0 * (1.0 - l * l * cc),
                       1.0 - 2.0 * l * sn * c + l * l * cc);
        } else {
            setSection(s[count], cc + 2.0 * l * sn * c + l * l, cc + 2.0 * g * sn * c + g * g,
                       2.0 * (g * g - cc), cc - 2.0 * g * sn * c + g * g, 2.0 * (l * l - cc),
                       cc - 2.0 * l * sn * c + l * l);
        }
    }
    return count;
}

// Splits the order into sections as designShelf does, with unit gain in the pass band.
int designButterworth(PlimbQCoefficients* coeffs, bool highPass, int order, double frequencyHz,
                      double sampleRate) {
    if (!coeffs) return 0;
    const int n = clampOrder(order);
    const Angle a = angleFor(frequencyHz, sampleRate);
    const double c = 1.0 / std::tan(a.w / 2.0);
    int count = 0;
    PlimbQSection* s = coeffs->section;
    if (n % 2 == 1) {
        if (highPass)
            setSection(s[count], 1.0 + c, c, -c, 0.0, 1.0 - c, 0.0);
        else
            setSection(s[count], 1.0 + c, 1.0, 1.0, 0.0, 1.0 - c, 0.0);
        ++count;
    }
    for (int k = 1; k <= n / 2; ++k, ++count) {
        const double sn = std::sin((2.0 * k - 1.0) * kPi / (2.0 * n));
        const double cc = c * c;
        // The denominator is common to both kinds. The numerators put a double zero at 0 Hz for
        // the high-pass and at Nyquist for the low-pass.
        const double a0 = 1.0 + 2.0 * sn * c + cc;
        const double a1 = 2.0 * (1.0 - cc);
        const double a2 = 1.0 - 2.0 * sn * c + cc;
        if (highPass)
            setSection(s[count], a0, cc, -2.0 * cc, cc, a1, a2);
        else
            setSection(s[count], a0, 1.0, 2.0, 1.0, a1, a2);
    }
    return count;
}

int designBand(PlimbQCoefficients* coeffs, int type, int slope, double frequencyHz, double gainDb,
               double q, double sampleRate) {
    if (!coeffs) return 0;
    // An unknown type becomes a Bell here, before PlimbQDesignBand could answer it with the
    // identity.
    if (type < 0 || type > 10) type = kBell;
    // 0 stands for "by type", also for a slope outside 1 to 6. Further down, slopeDb / 6 is the
    // filter order, so 18 dB means order 3.
    const int slopeDb = (slope >= 1 && slope <= 6) ? slopeDbPerOctave[slope] : 0;
    switch (type) {
    case kBell:
    case kNotch:
        return PlimbQDesignBand(coeffs, type, frequencyHz, gainDb, q, sampleRate);
    case kLowShelf:
    case kHighShelf:
        // The 12 dB shelf is the one that honours q; the other slopes go to designShelf, which
        // takes none.
        if (slopeDb == 0 || slopeDb == 12)
            return PlimbQDesignBand(coeffs, type, frequencyHz, gainDb, q, sampleRate);
        return designShelf(coeffs, type == kHighShelf, slopeDb / 6, frequencyHz, gainDb,
                           sampleRate);
    case kLowCut12:
    case kLowCut24:
    case kHighCut12:
    case kHighCut24:
        // An explicit slope overrides the one in the type's name: Low Cut 24 at 6 dB per octave
        // becomes a first-order filter.
        if (slopeDb == 0)
            return PlimbQDesignBand(coeffs, type, frequencyHz, gainDb, q, sampleRate);
        return designButterworth(coeffs, type == kLowCut12 || type == kLowCut24, slopeDb / 6,
                                 frequencyHz, sampleRate);
    case kBandPass:
    case kAllPass: {
        const Angle g = angleFor(frequencyHz, sampleRate);
        const double alpha = g.sinW / (2.0 * designQ(q));
        // The band pass peaks at gain 1 whatever its Q. The all-pass numerator is its denominator
        // reversed, so the magnitude stays 1 and only the phase changes. Neither uses gainDb.
        const double a0 = 1.0 + alpha;
        if (type == kBandPass)
            setSection(coeffs->section[0], a0, alpha, 0.0, -alpha, -2.0 * g.cosW, 1.0 - alpha);
        else
            setSection(coeffs->section[0], a0, 1.0 - alpha, -2.0 * g.cosW, 1.0 + alpha,
                       -2.0 * g.cosW, 1.0 - alpha);
        return 1;
    }
    default: {  // Tilt Shelf: a high shelf lowered by half its gain.
        const int n = (slopeDb == 0 || slopeDb == 12)
                          ? PlimbQDesignBand(coeffs, kHighShelf, frequencyHz, gainDb, q, sampleRate)
                          : designShelf(coeffs, true, slopeDb / 6, frequencyHz, gainDb, sampleRate);
        // Minus half the gain in dB, as a factor: 12 dB gives 0.501, so the low end falls by 6 dB
        // and the high end rises by 6. Sections multiply, so scaling the first one is enough;
        // scaling each would lower the result several times over.
        const double t = std::pow(10.0, -gainDb / 40.0);
        // An extreme negative gain overflows the factor, and the shelf then stays unscaled.
        if (std::isfinite(t)) {
            coeffs->section[0].b0 *= t;
            coeffs->section[0].b1 *= t;
            coeffs->section[0].b2 *= t;
        }
        return n;
    }
    }
}

// Applies the settings that reach beyond one band. Only Q is limited here; the callers in this
// code limit frequency and gain afterwards.
OstrelQBandArgs mapBandArgs(bool on, int type, int slope, double frequencyHz, double gainDb,
                            double q, double gainScalePercent, bool qFollowsGain) {
    const bool scaled = type == kBell || type == kLowShelf || type == kHighShelf ||
                        type == kTiltShelf;
    // A scale of 50 turns 12 dB into 6, and a negative scale swaps boost and cut.
    const double gain = scaled ? gainDb * gainScalePercent * 0.01 : gainDb;
    double qq = q;
    // Uses the gain after scaling. The factor is 1 at 6 dB, 2 at 18 dB and 0.707 at 0 dB, and a
    // cut narrows the bell as much as a boost.
    if (type == kBell && qFollowsGain) qq = q * std::pow(2.0, std::fabs(gain) / 12.0 - 0.5);
    return {on, type, slope, frequencyHz, gain, clampTo(qq, 0.025, 40.0)};
}

// Averages the power of the combined response over 48 frequencies and returns the opposite level
// in dB. The bands must already have been through mapBandArgs, because gain scale and Q following
// are not applied here.
double autoGainDb(const OstrelQBandArgs bands[8], double sampleRate) {
    if (!bands) return 0.0;
    PlimbQCoefficients designs[8];
    // Zero for a band that is off, which keeps its unwritten design from being read below.
    int counts[8] = {};
    bool any = false;
    for (int b = 0; b < 8; ++b) {
        if (!bands[b].on) continue;
        any = true;
        counts[b] = designBand(&designs[b], bands[b].type, bands[b].slope,
                               clampTo(bands[b].frequencyHz, 1.0, 40000.0),
                               clampTo(bands[b].gainDb, -60.0, 60.0), bands[b].q, sampleRate);
    }
    if (!any) return 0.0;
    const double fs = designRate(sampleRate);
    // The ratio of the highest frequency to 20 Hz: 1000 at 48 kHz, less when the rate puts 0.49 fs
    // below 20 kHz.
    const double top = std::fmin(0.49 * fs, 20000.0) / 20.0;
    double sum = 0.0;
    for (int j = 0; j < 48; ++j) {
        // Midpoints of 48 steps equal in pitch, so every octave weighs the same. At 48 kHz they
        // run from about 21.5 Hz to 18.6 kHz.
        const double f = 20.0 * std::pow(top, (j + 0.5) / 48.0);
        const auto trig = app::panels::q::trigAt(2.0 * kPi * clampTo(f, 1.0, 0.49 * fs) / fs);
        double m = 1.0;
        for (int b = 0; b < 8; ++b)
            for (int k = 0; k < counts[b]; ++k)
                m *= app::panels::q::biquadMagnitude(designs[b].section[k], trig);
        sum += m * m;
    }
    const double mean = sum / 48.0;
    // A mean power of 4 gives -6.02 dB. The floor keeps log10 away from zero, and the result never
    // exceeds 24 dB either way.
    return clampTo(-10.0 * std::log10(mean > 1e-12 ? mean : 1e-12), -24.0, 24.0);
}

}  // namespace ostrel::q

namespace ostrel::app::panels::q {

// Depends on the frequency alone, so one result serves all the sections evaluated there.
Trig trigAt(double omega) {
    return {std::cos(omega), std::sin(omega), std::cos(2.0 * omega), std::sin(2.0 * omega)};
}

// Evaluates the section on the unit circle and takes the leading denominator term as 1, so s must
// be normalised. The imaginary parts leave out their common minus sign, which the squares cancel.
double biquadMagnitude(const PlimbQSection& s, const Trig& t) {
    const double nr = s.b0 + s.b1 * t.cosW + s.b2 * t.cos2W;
    const double ni = s.b1 * t.sinW + s.b2 * t.sin2W;
    const double dr = 1.0 + s.a1 * t.cosW + s.a2 * t.cos2W;
    const double di = s.a1 * t.sinW + s.a2 * t.sin2W;
    const double d = std::sqrt(dr * dr + di * di);
    return d > 1e-20 ? std::sqrt(nr * nr + ni * ni) / d : 0.0;
}

// Looks at the first section alone; for a design of several sections the caller has to multiply
// them itself.
double biquadMagnitude(const PlimbQCoefficients& coeffs, const Trig& trig) {
    return biquadMagnitude(coeffs.section[0], trig);
}

}  // namespace ostrel::app::panels::q

extern "C" double KMQBandResponseDb(int type, int slope, int qFollowsGain, double frequencyHz,
                                    double gainDb, double q, double gainScalePercent,
                                    double sampleRate, double atHz) {
    // Passes true for on, so the curve of a band that is switched off can be computed as well.
    const ostrel::q::OstrelQBandArgs a = ostrel::q::mapBandArgs(
        true, type, slope, frequencyHz, gainDb, q, gainScalePercent, qFollowsGain != 0);
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    PlimbQCoefficients c;
    const int n = ostrel::q::designBand(&c, a.type, a.slope, clampTo(a.frequencyHz, 1.0, 40000.0),
                                        clampTo(a.gainDb, -60.0, 60.0), a.q, fs);
    double m = 1.0;
    if (n > 0) {
        const auto trig =
            ostrel::app::panels::q::trigAt(2.0 * kPi * clampTo(atHz, 1.0, 0.49 * fs) / fs);
        // A frequency above 0.49 fs was limited before this, so it reports the response at that
        // limit.
        for (int k = 0; k < n; ++k) m *= ostrel::app::panels::q::biquadMagnitude(c.section[k], trig);
    }
    return ostrel::dsp::gainToDb(m > 1e-12 ? m : 1e-12);
}

extern "C" double KMQAutoGainDb(const int32_t on[8], const int32_t type[8], const int32_t slope[8],
                                const double frequencyHz[8], const double gainDb[8],
                                const double q[8], double gainScalePercent, double sampleRate,
                                int32_t qFollowsGain) {
    if (!on || !type || !slope || !frequencyHz || !gainDb || !q) return 0.0;
    ostrel::q::OstrelQBandArgs bands[8];
    for (int b = 0; b < 8; ++b) {
        bands[b] = ostrel::q::mapBandArgs(on[b] != 0, type[b], slope[b], frequencyHz[b], gainDb[b],
                                          q[b], gainScalePercent, qFollowsGain != 0);
        // autoGainDb applies the same limits again, which leaves these values as they are.
        bands[b].frequencyHz = clampTo(bands[b].frequencyHz, 1.0, 40000.0);
        bands[b].gainDb = clampTo(bands[b].gainDb, -60.0, 60.0);
    }
    return ostrel::q::autoGainDb(bands, sampleRate > 0.0 ? sampleRate : 48000.0);
}
