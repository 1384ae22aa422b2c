#pragma once
// The least of the DSPFilters interface that the analyzer's filter bank uses, written here because
// Debian does not package the library: Chebyshev type I low-pass and high-pass filters of order
// 2, one direct-form-II biquad per channel.
//
//     Dsp::FilterDesign<Dsp::ChebyshevI::Design::LowPass<2>, 2, Dsp::DirectFormII> f;
//     Dsp::Params p;
//     p[0] = 44100;  // sample rate, Hz
//     p[1] = 2;      // order
//     p[2] = 300;    // cutoff frequency, Hz
//     p[3] = 3;      // passband ripple, dB
//     f.setParams(p);
//     f.process(frames, channels);  // in place, state kept between calls
//
// Design (the normalisation scipy.signal.cheby1(2, ripple, cutoff, btype, fs=rate) uses):
// - The cutoff is the edge of the ripple band: the gain there is -ripple dB, and inside the
//   passband it ripples between -ripple dB and 0 dB. An order-2 filter peaks at 0 dB inside the
//   passband and has -ripple dB at DC (low-pass) or at Nyquist (high-pass).
// - Analog prototype poles -sinh(mu) sin(pi/4) +- i cosh(mu) cos(pi/4), mu = asinh(1/eps) / 2,
//   eps = sqrt(10^(ripple/10) - 1); low-pass to high-pass by s -> 1/s; bilinear transform
//   pre-warped so the digital cutoff lands exactly on the requested frequency.
// - Out-of-range values never give NaN or unstable coefficients: a sample rate that is not a
//   positive number gives all-zero coefficients (the filter outputs silence); the cutoff is
//   clamped to 1e-6 .. 0.4999 times the sample rate (NaN to the lower end); the ripple to
//   0.001 .. 40 dB (NaN to the lower end).
//
// Nothing here allocates; process() is real-time safe. One filter object belongs to one thread.
#include <algorithm>

namespace Dsp {

// Filter parameters by index, as setParams reads them.
struct Params {
    enum { sampleRate = 0, order = 1, frequency = 2, rippleDb = 3, count = 8 };
    double value[count] = {};
    double& operator[](int i) { return value[i]; }
    double operator[](int i) const { return value[i]; }
};

// One biquad section normalised to a0 = 1:
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
struct BiquadCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // the identity until designed
};

// Direct form II state of one channel: w[n] = x[n] - a1 w[n-1] - a2 w[n-2],
// y[n] = b0 w[n] + b1 w[n-1] + b2 w[n-2].
class DirectFormII {
public:
    void reset() { w1_ = w2_ = 0; }

    double process1(double x, const BiquadCoefficients& c) {
        const double w = x - c.a1 * w1_ - c.a2 * w2_;
        const double y = c.b0 * w + c.b1 * w1_ + c.b2 * w2_;
        w2_ = w1_;
        w1_ = w;
        return y;
    }

private:
    double w1_ = 0, w2_ = 0;
};

namespace ChebyshevI {

// The two order-2 designs (see the header comment for the normalisation and the clamping).
BiquadCoefficients designLowPass2(double sampleRate, double cutoffHz, double rippleDb);
BiquadCoefficients designHighPass2(double sampleRate, double cutoffHz, double rippleDb);

namespace Design {

// Only order 2 exists; the order parameter must be 2 (setParams throws std::invalid_argument
// for any other).
template <int MaxOrder>
struct LowPass {
    static_assert(MaxOrder == 2, "only order-2 Chebyshev I designs are provided");
    static BiquadCoefficients design(double rate, double hz, double ripple) {
        return designLowPass2(rate, hz, ripple);
    }
};

template <int MaxOrder>
struct HighPass {
    static_assert(MaxOrder == 2, "only order-2 Chebyshev I designs are provided");
    static BiquadCoefficients design(double rate, double hz, double ripple) {
        return designHighPass2(rate, hz, ripple);
    }
};

}  // namespace Design
}  // namespace ChebyshevI

// Throws std::invalid_argument for an order other than 2 (out of line, so the header needs no
// <stdexcept>).
void requireOrderTwo(double order);

// A designed filter over Channels channels, each with its own state.
template <class DesignClass, int Channels, class StateType = DirectFormII>
class FilterDesign {
public:
    // Before setParams the filter passes its input through unchanged.
    void setParams(const Params& params) {
        requireOrderTwo(params[Params::order]);
        params_ = params;
        coefficients_ = DesignClass::design(params[Params::sampleRate], params[Params::frequency],
                                            params[Params::rippleDb]);
    }
    const Params& getParams() const { return params_; }
    const BiquadCoefficients& coefficients() const { return coefficients_; }
    int getNumChannels() const { return Channels; }

    // Back to rest: every channel's state cleared.
    void reset() {
        for (StateType& s : state_) s.reset();
    }

    // Filters numSamples samples of each of the Channels arrays in place.
    template <typename Sample>
    void process(int numSamples, Sample* const* arrayOfChannels) {
        for (int ch = 0; ch < Channels; ++ch) {
            Sample* x = arrayOfChannels[ch];
            StateType& s = state_[ch];
            for (int i = 0; i < numSamples; ++i) x[i] = Sample(s.process1(double(x[i]), coefficients_));
        }
    }

private:
    Params params_{};
    BiquadCoefficients coefficients_{};
    StateType state_[Channels]{};
};

}  // namespace Dsp
