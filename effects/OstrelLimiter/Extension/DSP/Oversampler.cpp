#include "Oversampler.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace ostrel::dsp {

namespace {

// Modified Bessel function of the first kind, order 0, from 30 terms of its power series.
double besselI0(double x) {
    double sum = 0.0, term = 1.0;
    const double half = x * 0.5;
    for (int k = 0; k < 30; ++k) {
        if (k > 0) term *= half / k;
        sum += term * term;
    }
    return sum;
}

using V2d = double __attribute__((vector_size(16)));
using V4d = double __attribute__((vector_size(32)));

// The phases side by side, each in four interleaved partial sums (tap k into sum k mod 4) added
// pairwise at the end, so that the additions do not wait on each other. The phases are the lanes
// of vectors spelled out: left to the compiler, it vectorised across the taps instead and spent
// its time shuffling. Each lane does the scalar sums in their order.
template <int F, int Taps, typename Out>
__attribute__((always_inline)) inline void phaseSums(const double (*taps)[Oversampler::kMaxFactor],
                                                     const double* h, Out* out) {
    constexpr int W = F == 2 ? 2 : 4;
    using V = std::conditional_t<W == 2, V2d, V4d>;
    constexpr int N = F / W;
    V acc[4][N] = {};
    for (int k = 0; k < Taps; k += 4)
        for (int q = 0; q < 4; ++q) {
            const V x = V{} + h[k + q];
            for (int n = 0; n < N; ++n) {
                V t;
                std::memcpy(&t, taps[k + q] + n * W, sizeof t);
                acc[q][n] += t * x;
            }
        }
    for (int n = 0; n < N; ++n) {
        const V sum = (acc[0][n] + acc[1][n]) + (acc[2][n] + acc[3][n]);
        for (int i = 0; i < W; ++i) out[n * W + i] = Out(sum[i]);
    }
}

template <int F>
__attribute__((always_inline)) inline void upPhases(const double (*taps)[Oversampler::kMaxFactor],
                                                    const double* h, float* sub) {
    phaseSums<F, Oversampler::kPhaseTaps>(taps, h, sub);
}

__attribute__((always_inline)) inline void upAny(int factor,
                                                 const double (*taps)[Oversampler::kMaxFactor],
                                                 const double* h, float* sub) {
    if (factor == 8)
        upPhases<8>(taps, h, sub);
    else if (factor == 4)
        upPhases<4>(taps, h, sub);
    else
        upPhases<2>(taps, h, sub);
}

// The prototype's taps in eight interleaved partial sums (tap i into sum i mod 8), added pairwise
// at the end: the sums run side by side instead of as one chain of tapCount additions.
__attribute__((always_inline)) inline double downAny(const double* taps, int tapCount,
                                                     const double* h) {
    V4d a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
    for (int i = 0; i < tapCount; i += 8) {
        V4d p0, p1, h0, h1;
        std::memcpy(&p0, taps + i, sizeof p0);
        std::memcpy(&p1, taps + i + 4, sizeof p1);
        std::memcpy(&h0, h + i, sizeof h0);
        std::memcpy(&h1, h + i + 4, sizeof h1);
        a += p0 * h0;
        b += p1 * h1;
    }
    return ((a[0] + b[0]) + (a[1] + b[1])) + ((a[2] + b[2]) + (a[3] + b[3]));
}

// Each filter for the baseline and for AVX2: the same operations, and no "fma", so the same sums
// on every machine. Picked by a flag asked once at load time (an ifunc resolver, as target_clones
// makes, would run before ThreadSanitizer is set up).
void upBaseline(int f, const double (*t)[Oversampler::kMaxFactor], const double* h, float* s) {
    upAny(f, t, h, s);
}
__attribute__((target("avx2"))) void upAvx2(int f, const double (*t)[Oversampler::kMaxFactor],
                                            const double* h, float* s) {
    upAny(f, t, h, s);
}
double downBaseline(const double* t, int n, const double* h) { return downAny(t, n, h); }
__attribute__((target("avx2"))) double downAvx2(const double* t, int n, const double* h) {
    return downAny(t, n, h);
}

// The round trip's phases side by side; the result only steers the detector.
template <int F>
__attribute__((always_inline)) inline void roundTripPhases(
    const double (*taps)[Oversampler::kMaxFactor], const double* h, double* v) {
    phaseSums<F, Oversampler::kRoundTripTaps>(taps, h, v);
}

__attribute__((always_inline)) inline void roundTripAny(
    int factor, const double (*taps)[Oversampler::kMaxFactor], const double* h, double* v) {
    if (factor == 8)
        roundTripPhases<8>(taps, h, v);
    else if (factor == 4)
        roundTripPhases<4>(taps, h, v);
    else
        roundTripPhases<2>(taps, h, v);
}

void roundTripBaseline(int f, const double (*t)[Oversampler::kMaxFactor], const double* h,
                       double* v) {
    roundTripAny(f, t, h, v);
}
__attribute__((target("avx2"))) void roundTripAvx2(int f,
                                                   const double (*t)[Oversampler::kMaxFactor],
                                                   const double* h, double* v) {
    roundTripAny(f, t, h, v);
}

const bool kAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

}  // namespace

void Oversampler::roundTripAll(double* v) const {
    const double* h = &upHistory_[upIndex_];
    if (kAvx2)
        roundTripAvx2(roundTripFactor_, roundTripAllTaps_, h, v);
    else
        roundTripBaseline(roundTripFactor_, roundTripAllTaps_, h, v);
}

double Oversampler::roundTripLast() const {
    const double* h = &upHistory_[upIndex_];
    double acc = 0.0;
    for (int k = 0; k < kRoundTripTaps; ++k) acc += roundTripTaps_[k][factor_ - 1] * h[k];
    return acc;
}

void Oversampler::upFilter(const double* h, float* sub) const {
    if (kAvx2)
        upAvx2(factor_, phaseTaps_, h, sub);
    else
        upBaseline(factor_, phaseTaps_, h, sub);
}

double Oversampler::downFilter(const double* h) const {
    return kAvx2 ? downAvx2(prototype_, tapCount_, h) : downBaseline(prototype_, tapCount_, h);
}

void Oversampler::design(double* taps, double centre) const {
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

void Oversampler::prepare(int factor) {
    factor_ = (factor == 2 || factor == 4 || factor == 8) ? factor : 1;
    tapCount_ = kPhaseTaps * factor_;
    if (factor_ > 1) {
        design(prototype_, (tapCount_ - 1) / 2.0);
        for (int p = 0; p < factor_; ++p) {
            double sum = 0.0;
            for (int k = 0; k < kPhaseTaps; ++k) sum += prototype_[p + k * factor_];
            for (int k = 0; k < kPhaseTaps; ++k)
                phaseTaps_[k][p] = sum != 0.0 ? prototype_[p + k * factor_] / sum : 0.0;
        }
        // The round trip's taps: sub-sample m of the up-sampled stream, m = n x factor + q, is
        // phase q over the inputs n .. n - 15; the filter at oversampled position
        // n x factor + j sums prototype tap i times sub-sample n x factor + j - i.
        for (auto& row : roundTripTaps_)
            for (double& t : row) t = 0.0;
        for (int j = 0; j < factor_; ++j)
            for (int i = 0; i < tapCount_; ++i) {
                const int m = j - i;  // oversampled position relative to n x factor
                const int q = ((m % factor_) + factor_) % factor_;
                const int back = (q - m) / factor_;  // base-rate samples back
                for (int k = 0; k < kPhaseTaps; ++k)
                    roundTripTaps_[back + k][j] += prototype_[i] * phaseTaps_[k][q];
            }
        roundTripFactor_ = factor_;
        std::memcpy(roundTripAllTaps_, roundTripTaps_, sizeof roundTripTaps_);
        if (factor_ == 2 || factor_ == 8) {
            Oversampler four;
            four.prepare(4);
            roundTripFactor_ = 4;
            std::memcpy(roundTripAllTaps_, four.roundTripTaps_, sizeof roundTripTaps_);
        }
    }
    clear();
}

void Oversampler::clear() {
    for (double& h : upHistory_) h = 0.0;
    for (double& h : downHistory_) h = 0.0;
    upIndex_ = 0;
    downIndex_ = 0;
}

}  // namespace ostrel::dsp
