#include "DspFilters.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace Dsp {

namespace {

// x limited to lo..hi, NaN taken as lo.
double clampOrLow(double x, double lo, double hi) {
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}

// The normalised order-2 prototype H(s) = gain / (s^2 + a1 s + a0), ripple edge at 1 rad/s.
struct Prototype {
    double a1, a0, gain;
};

Prototype prototype(double rippleDb) {
    const double ripple = clampOrLow(rippleDb, 0.001, 40);
    const double eps = std::sqrt(std::pow(10.0, ripple / 10) - 1);
    const double mu = std::asinh(1 / eps) / 2;
    const double sigma = std::sinh(mu) * std::sin(std::numbers::pi / 4);
    const double omega = std::cosh(mu) * std::cos(std::numbers::pi / 4);
    const double a0 = sigma * sigma + omega * omega;
    // Even order: DC sits at the bottom of the ripple, 1/sqrt(1 + eps^2) = -ripple dB.
    return {2 * sigma, a0, a0 / std::sqrt(1 + eps * eps)};
}

// The pre-warped analog cutoff for the bilinear transform s = (1 - 1/z) / (1 + 1/z); false when
// the rate is unusable.
bool warpedCutoff(double sampleRate, double cutoffHz, double* k) {
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return false;
    const double f = clampOrLow(cutoffHz / sampleRate, 1e-6, 0.4999);
    *k = std::tan(std::numbers::pi * f);
    return true;
}

constexpr BiquadCoefficients kSilence = {0, 0, 0, 0, 0};

}  // namespace

namespace ChebyshevI {

BiquadCoefficients designLowPass2(double sampleRate, double cutoffHz, double rippleDb) {
    double k = 0;
    if (!warpedCutoff(sampleRate, cutoffHz, &k)) return kSilence;
    const Prototype p = prototype(rippleDb);
    // H(s / k) through the bilinear transform, numerator and denominator multiplied by k^2.
    const double kk = k * k;
    const double d = 1 + p.a1 * k + p.a0 * kk;
    const double b = p.gain * kk / d;
    return {b, 2 * b, b, 2 * (p.a0 * kk - 1) / d, (1 - p.a1 * k + p.a0 * kk) / d};
}

BiquadCoefficients designHighPass2(double sampleRate, double cutoffHz, double rippleDb) {
    double k = 0;
    if (!warpedCutoff(sampleRate, cutoffHz, &k)) return kSilence;
    const Prototype p = prototype(rippleDb);
    // The high-pass prototype gain s^2 / (a0 s^2 + a1 s + 1) (s -> 1/s) at s / k is
    // gain s^2 / (a0 s^2 + a1 k s + k^2); then the bilinear transform.
    const double kk = k * k;
    const double d = p.a0 + p.a1 * k + kk;
    const double b = p.gain / d;
    return {b, -2 * b, b, 2 * (kk - p.a0) / d, (p.a0 - p.a1 * k + kk) / d};
}

}  // namespace ChebyshevI

void requireOrderTwo(double order) {
    if (order != 2) throw std::invalid_argument("Dsp: only order-2 Chebyshev I filters exist");
}

}  // namespace Dsp
