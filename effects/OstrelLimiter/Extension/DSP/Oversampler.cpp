#include "Oversampler.h"

#include <cmath>

namespace ostrel::dsp {

namespace {

// Modified Bessel function of the first kind, order 0, from 30 terms of its power series.
double besselI0(double x)
{
    double sum = 0.0, term = 1.0;
    const double half = x * 0.5;
    for (int k = 0; k < 30; ++k) {
        if (k > 0) term *= half / k;
        sum += term * term;
    }
    return sum;
}

}  // namespace

void Oversampler::design(double* taps, double centre) const
{
    const double c = 0.92 / factor_;  // cut-off a little below the base-rate Nyquist
    const double halfWidth = tapCount_ / 2.0;
    const double i0Beta = besselI0(8.0);
    double sum = 0.0;
    for (int i = 0; i < tapCount_; ++i) {
        const double t = i - centre;
        const double x = M_PI * c * t;
        const double sinc = std::fabs(c * t) < 1e-12 ? 1.0 : std::sin(x) / x;
        const double r = t / halfWidth;
        const double w = besselI0(8.0 * std::sqrt(std::fmax(0.0, 1.0 - r * r))) / i0Beta;
        taps[i] = sinc * w;
        sum += taps[i];
    }
    for (int i = 0; i < tapCount_; ++i) taps[i] /= sum;
}

void Oversampler::prepare(int factor)
{
    factor_ = (factor == 2 || factor == 4 || factor == 8) ? factor : 1;
    tapCount_ = kPhaseTaps * factor_;
    if (factor_ > 1) {
        design(prototype_, (tapCount_ - 1) / 2.0);
        for (int p = 0; p < factor_; ++p) {
            double sum = 0.0;
            for (int k = 0; k < kPhaseTaps; ++k) sum += prototype_[p + k * factor_];
            for (int k = 0; k < kPhaseTaps; ++k)
                phases_[p][k] = sum != 0.0 ? prototype_[p + k * factor_] / sum : 0.0;
        }
    }
    clear();
}

void Oversampler::clear()
{
    for (double& h : upHistory_) h = 0.0;
    for (double& h : downHistory_) h = 0.0;
    upIndex_ = 0;
    downIndex_ = 0;
}

}  // namespace ostrel::dsp
