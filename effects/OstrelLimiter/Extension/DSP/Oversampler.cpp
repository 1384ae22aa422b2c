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

// The phases side by side over one history (h[-k] is the input k back), each in four
// interleaved partial sums (tap k into sum k mod 4) added pairwise at the end, so that the
// additions do not wait on each other; for P consecutive frames at once (frame p's newest input
// h[p], its outputs out[p x F ...]), which share the loop. (The compiler loads each tap again for
// each frame, folded into the multiply; held in a register instead, it measured slower.) The
// phases are the lanes of vectors spelled out, each input spread over them from memory: left to
// the compiler, it vectorised across the taps instead and spent its time shuffling. Each lane
// does the scalar sums in their order.
template <int F, int Taps, int P, typename Out>
__attribute__((always_inline)) inline void phaseSums(const double (*taps)[Oversampler::kMaxFactor],
                                                     const double* h, Out* out) {
    constexpr int W = F == 2 ? 2 : 4;
    using V = std::conditional_t<W == 2, V2d, V4d>;
    constexpr int N = F / W;
    V acc[P][4][N] = {};
    // Unrolled, the compiler spreads every input first and keeps them in memory.
#pragma GCC unroll 1
    for (int k = 0; k < Taps; k += 4)
        for (int q = 0; q < 4; ++q)
            for (int n = 0; n < N; ++n) {
                V t;
                std::memcpy(&t, taps[k + q] + n * W, sizeof t);
                for (int p = 0; p < P; ++p) {
                    const double in = h[p - (k + q)];
                    V x;
                    if constexpr (W == 2)
                        x = V{in, in};
                    else
                        x = V{in, in, in, in};
                    acc[p][q][n] += t * x;
                }
            }
    for (int p = 0; p < P; ++p)
        for (int n = 0; n < N; ++n) {
            const V sum = (acc[p][0][n] + acc[p][1][n]) + (acc[p][2][n] + acc[p][3][n]);
            for (int i = 0; i < W; ++i) out[p * F + n * W + i] = Out(sum[i]);
        }
}

// Every frame of a block: frame f's newest input is newest[f], its outputs out[f x F ...]. Two
// frames at a time where their sums fit the registers.
template <int F, int Taps, typename Out>
__attribute__((always_inline)) inline void phaseFrames(
    const double (*taps)[Oversampler::kMaxFactor], const double* newest, int frames, Out* out) {
    constexpr int P = F <= 4 ? 2 : 1;
    int f = 0;
    for (; f + P <= frames; f += P) phaseSums<F, Taps, P>(taps, newest + f, out + f * F);
    for (; f < frames; ++f) phaseSums<F, Taps, 1>(taps, newest + f, out + f * F);
}

template <int Taps, typename Out>
__attribute__((always_inline)) inline void phaseBlock(int factor,
                                                      const double (*taps)[Oversampler::kMaxFactor],
                                                      const double* newest, int frames, Out* out) {
    if (factor == 8)
        phaseFrames<8, Taps>(taps, newest, frames, out);
    else if (factor == 4)
        phaseFrames<4, Taps>(taps, newest, frames, out);
    else
        phaseFrames<2, Taps>(taps, newest, frames, out);
}

// Holds a loaded value in a register: otherwise the compiler folds the load into each of its
// uses, and a load meant to serve two sums runs twice. A 32-byte vector fits a register only in
// the AVX build.
template <bool Avx, typename V>
__attribute__((always_inline)) inline void inRegister(V& v) {
    if constexpr (Avx) asm("" : "+x"(v));
}

// The prototype's taps in eight interleaved partial sums (tap i into sum i mod 8), added pairwise
// at the end: the sums run side by side instead of as one chain of tapCount additions. The
// history is read oldest first, four at a time, against the taps reversed by fours: the lanes
// hold the same products as reading it newest first, in reverse order, and are added as those.
// C channels at once (channel c's history newest[c], its output out[c]), each tap load serving
// all of them.
template <int C, bool Avx>
__attribute__((always_inline)) inline void downChannels(const double* tapsByFours, int tapCount,
                                                        int factor, const double* const* newest,
                                                        int frames, float* const* out) {
    for (int f = 0; f < frames; ++f) {
        V4d a[C], b[C];
        const double* h[C];
        for (int c = 0; c < C; ++c) {
            a[c] = b[c] = V4d{0, 0, 0, 0};
            h[c] = newest[c] + f * factor;
        }
        for (int i = 0; i < tapCount; i += 8) {
            V4d p0, p1;
            std::memcpy(&p0, tapsByFours + i, sizeof p0);
            std::memcpy(&p1, tapsByFours + i + 4, sizeof p1);
            if constexpr (C > 1) {
                inRegister<Avx>(p0);
                inRegister<Avx>(p1);
            }
            for (int c = 0; c < C; ++c) {
                V4d h0, h1;
                std::memcpy(&h0, h[c] - i - 3, sizeof h0);
                std::memcpy(&h1, h[c] - i - 7, sizeof h1);
                a[c] += p0 * h0;
                b[c] += p1 * h1;
            }
        }
        for (int c = 0; c < C; ++c)
            out[c][f] = float(((a[c][3] + b[c][3]) + (a[c][2] + b[c][2])) +
                              ((a[c][1] + b[c][1]) + (a[c][0] + b[c][0])));
    }
}

// Each filter for the baseline and for AVX2: the same operations, and no "fma", so the same sums
// on every machine. Picked by a flag asked once at load time (an ifunc resolver, as target_clones
// makes, would run before ThreadSanitizer is set up).
using Taps8 = const double (*)[Oversampler::kMaxFactor];
using History = const double*;
void upBaseline(int factor, Taps8 t, History newest, int frames, float* sub) {
    phaseBlock<Oversampler::kPhaseTaps>(factor, t, newest, frames, sub);
}
__attribute__((target("avx2"))) void upAvx2(int factor, Taps8 t, History newest, int frames,
                                            float* sub) {
    phaseBlock<Oversampler::kPhaseTaps>(factor, t, newest, frames, sub);
}
void roundTripBaseline(int factor, Taps8 t, History newest, int frames, double* v) {
    phaseBlock<Oversampler::kRoundTripTaps>(factor, t, newest, frames, v);
}
__attribute__((target("avx2"))) void roundTripAvx2(int factor, Taps8 t, History newest, int frames,
                                                   double* v) {
    phaseBlock<Oversampler::kRoundTripTaps>(factor, t, newest, frames, v);
}
template <int C>
void downBaseline(const double* t, int n, int factor, const double* const* newest, int frames,
                  float* const* out) {
    downChannels<C, false>(t, n, factor, newest, frames, out);
}
template <int C>
__attribute__((target("avx2"))) void downAvx2(const double* t, int n, int factor,
                                              const double* const* newest, int frames,
                                              float* const* out) {
    downChannels<C, true>(t, n, factor, newest, frames, out);
}

const bool kAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// The unity-DC prototype low-pass of factor x 16 taps, centred on `centre`.
void designPrototype(int factor, double* taps, double centre) {
    const int count = Oversampler::kPhaseTaps * factor;
    const double c = 0.92 / factor;  // cut-off a little below the base-rate Nyquist
    const double halfWidth = count / 2.0;
    const double i0Beta = besselI0(8.0);
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double t = i - centre;
        const double x = M_PI * c * t;
        const double sinc = std::fabs(c * t) < 1e-12 ? 1.0 : std::sin(x) / x;
        const double r = t / halfWidth;
        const double w = besselI0(8.0 * std::sqrt(std::fmax(0.0, 1.0 - r * r))) / i0Beta;
        taps[i] = sinc * w;
        sum += taps[i];
    }
    for (int i = 0; i < count; ++i) taps[i] /= sum;
}

// Tap k of every phase of the prototype, each phase of unity DC gain.
void phasesOf(int factor, const double* prototype, double (*phases)[Oversampler::kMaxFactor]) {
    for (int p = 0; p < factor; ++p) {
        double sum = 0.0;
        for (int k = 0; k < Oversampler::kPhaseTaps; ++k) sum += prototype[p + k * factor];
        for (int k = 0; k < Oversampler::kPhaseTaps; ++k)
            phases[k][p] = sum != 0.0 ? prototype[p + k * factor] / sum : 0.0;
    }
}

// The round trip's taps, up and down at the oversampled rate as one filter per phase: sub-sample
// m of the up-sampled stream, m = n x factor + q, is phase q over the inputs n .. n - 15; the
// filter at oversampled position n x factor + j sums prototype tap i times sub-sample
// n x factor + j - i.
void roundTripOf(int factor, const double* prototype,
                 const double (*phases)[Oversampler::kMaxFactor],
                 double (*roundTrip)[Oversampler::kMaxFactor]) {
    for (int k = 0; k < Oversampler::kRoundTripTaps; ++k)
        for (int j = 0; j < Oversampler::kMaxFactor; ++j) roundTrip[k][j] = 0.0;
    for (int j = 0; j < factor; ++j)
        for (int i = 0; i < Oversampler::kPhaseTaps * factor; ++i) {
            const int m = j - i;  // oversampled position relative to n x factor
            const int q = ((m % factor) + factor) % factor;
            const int back = (q - m) / factor;  // base-rate samples back
            for (int k = 0; k < Oversampler::kPhaseTaps; ++k)
                roundTrip[back + k][j] += prototype[i] * phases[k][q];
        }
}

// The 4x design's round trip, which roundTripAll reads at factors 2 and 8 too: made once at load
// time, so that a change of factor on the render thread does not design a second filter.
struct RoundTripTaps {
    double taps[Oversampler::kRoundTripTaps][Oversampler::kMaxFactor] = {};
};
RoundTripTaps fourTimesRoundTrip() {
    double prototype[Oversampler::kPhaseTaps * 4];
    double phases[Oversampler::kPhaseTaps][Oversampler::kMaxFactor] = {};
    designPrototype(4, prototype, (Oversampler::kPhaseTaps * 4 - 1) / 2.0);
    phasesOf(4, prototype, phases);
    RoundTripTaps r;
    roundTripOf(4, prototype, phases, r.taps);
    return r;
}
const RoundTripTaps kFourTimesRoundTrip = fourTimesRoundTrip();

}  // namespace

void Oversampler::upBlock(const float* x, int frames, float* sub) {
    if (factor_ == 1) {
        for (int f = 0; f < frames; ++f) sub[f] = x[f];
        return;
    }
    if (upEnd_ + frames > kUpKept + kLineFrames) {
        std::memmove(upLine_, upLine_ + upEnd_ - kUpKept, sizeof upLine_[0] * kUpKept);
        upEnd_ = kUpKept;
    }
    for (int f = 0; f < frames; ++f) upLine_[upEnd_ + f] = x[f];
    upEnd_ += frames;
    const History newest = upLine_ + upEnd_ - frames;
    if (kAvx2)
        upAvx2(factor_, phaseTaps_, newest, frames, sub);
    else
        upBaseline(factor_, phaseTaps_, newest, frames, sub);
}

void Oversampler::roundTripAllBlock(int frames, double* v) const {
    const History newest = upLine_ + upEnd_ - frames;
    if (kAvx2)
        roundTripAvx2(roundTripFactor_, roundTripAllTaps_, newest, frames, v);
    else
        roundTripBaseline(roundTripFactor_, roundTripAllTaps_, newest, frames, v);
}

void Oversampler::roundTripLastBlock(int frames, double* v) const {
    for (int f = 0; f < frames; ++f) {
        const History h = upLine_ + upEnd_ - frames + f;
        double acc = 0.0;
        for (int k = 0; k < kRoundTripTaps; ++k) acc += roundTripTaps_[k][factor_ - 1] * h[-k];
        v[f] = acc;
    }
}

const double* Oversampler::toDownLine(const float* sub, int frames) {
    const int count = frames * factor_;
    if (downEnd_ + count > kDownKept + kLineFrames * kMaxFactor) {
        std::memmove(downLine_, downLine_ + downEnd_ - kDownKept, kDownKept * sizeof(double));
        downEnd_ = kDownKept;
    }
    for (int i = 0; i < count; ++i) downLine_[downEnd_ + i] = sub[i];
    downEnd_ += count;
    return downLine_ + downEnd_ - count + factor_ - 1;
}

void Oversampler::downBlock(const float* sub, int frames, float* out) {
    if (factor_ == 1) {
        for (int f = 0; f < frames; ++f) out[f] = sub[f];
        return;
    }
    const double* const newest[1] = {toDownLine(sub, frames)};
    float* const outs[1] = {out};
    if (kAvx2)
        downAvx2<1>(prototypeByFours_, tapCount_, factor_, newest, frames, outs);
    else
        downBaseline<1>(prototypeByFours_, tapCount_, factor_, newest, frames, outs);
}

void Oversampler::downBlockPair(Oversampler& a, Oversampler& b, const float* subA,
                                const float* subB, int frames, float* outA, float* outB) {
    if (a.factor_ == 1 || a.factor_ != b.factor_) {
        a.downBlock(subA, frames, outA);
        b.downBlock(subB, frames, outB);
        return;
    }
    const double* const newest[2] = {a.toDownLine(subA, frames), b.toDownLine(subB, frames)};
    float* const outs[2] = {outA, outB};
    if (kAvx2)
        downAvx2<2>(a.prototypeByFours_, a.tapCount_, a.factor_, newest, frames, outs);
    else
        downBaseline<2>(a.prototypeByFours_, a.tapCount_, a.factor_, newest, frames, outs);
}

void Oversampler::design(double* taps, double centre) const {
    designPrototype(factor_, taps, centre);
}

void Oversampler::prepare(int factor) {
    factor_ = (factor == 2 || factor == 4 || factor == 8) ? factor : 1;
    tapCount_ = kPhaseTaps * factor_;
    if (factor_ > 1) {
        double prototype[kMaxTaps];
        designPrototype(factor_, prototype, (tapCount_ - 1) / 2.0);
        phasesOf(factor_, prototype, phaseTaps_);
        roundTripOf(factor_, prototype, phaseTaps_, roundTripTaps_);
        for (int i = 0; i < tapCount_; i += 4)
            for (int l = 0; l < 4; ++l) prototypeByFours_[i + l] = prototype[i + 3 - l];
        const bool fromFour = factor_ == 2 || factor_ == 8;
        roundTripFactor_ = fromFour ? 4 : factor_;
        const double(*all)[kMaxFactor] = fromFour ? kFourTimesRoundTrip.taps : roundTripTaps_;
        for (int k = 0; k < kRoundTripTaps; ++k)
            for (int j = 0; j < kMaxFactor; ++j) roundTripAllTaps_[k][j] = all[k][j];
    }
    clear();
}

void Oversampler::clear() {
    for (double& h : upLine_) h = 0.0;
    for (double& h : downLine_) h = 0.0;
    upEnd_ = kUpKept;
    downEnd_ = kDownKept;
}

}  // namespace ostrel::dsp
