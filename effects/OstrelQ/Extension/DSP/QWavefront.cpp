#include "QWavefront.h"

// The 32-byte vectors below never cross a function boundary that is not inlined, so the note that
// passing them changes the ABI without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ostrel::q {

namespace {

using v4d = double __attribute__((vector_size(32)));
using v4l = long long __attribute__((vector_size(32)));

#define OSTREL_WAVE_INLINE __attribute__((always_inline)) inline

OSTREL_WAVE_INLINE v4d load(const double* p) { return *reinterpret_cast<const v4d*>(p); }
OSTREL_WAVE_INLINE v4l loadMask(const int64_t* p) { return *reinterpret_cast<const v4l*>(p); }
OSTREL_WAVE_INLINE void store(double* p, v4d v) { *reinterpret_cast<v4d*>(p) = v; }

// Vector v holds sections v, v + V, v + 2V, v + 3V (WaveLanes::position), so at step t vector v
// takes vector v - 1's outputs of step t - 1 as they are, and only vector 0 needs a shuffle: the
// outputs of vector V - 1 moved up by one lane, with the channel's input in lane 0.
OSTREL_WAVE_INLINE v4d shiftIn(v4d input, v4d top)
{
#if defined(__clang__)
    // clang (the fuzz build) spells GCC's two-vector shuffle with constant lanes this way.
    return __builtin_shufflevector(input, top, 0, 4, 5, 6);
#else
    return __builtin_shuffle(input, top, v4l{0, 4, 5, 6});
#endif
}

// V vectors per channel, C channels stepped together (their recurrences overlap). UnitFade: every
// band is fully on, so the cross-fade's multiply by 1 (exact) is left out. Single: every band has
// one section, so each lane's dry signal is its own input and none is carried along.
template <int V, int C, bool UnitFade, bool Single>
__attribute__((always_inline)) inline void wavefront(const WaveShape& shape,
                                                     WaveLanes* const* lanes,
                                                     const double* const* x, double* const* y,
                                                     int n)
{
    v4d z1[C][V], z2[C][V], out[C][V], dry[C][V];
#pragma GCC unroll 2
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) {
            z1[c][v] = load(lanes[c]->z1 + 4 * v);
            z2[c][v] = load(lanes[c]->z2 + 4 * v);
            out[c][v] = dry[c][v] = v4d{0, 0, 0, 0};
        }
    const int s = shape.lanes;
    const int lastVector = (s - 1) % V, lastElement = (s - 1) / V;
    const v4l stride = {0, V, 2 * V, 3 * V};

    // Steps before s - 1 fill the pipeline and steps from n on drain it: there some lanes have
    // no sample, and their state must not move.
    auto step = [&](int t, bool edge) __attribute__((always_inline)) {
#pragma GCC unroll 2
        for (int c = 0; c < C; ++c) {
            const WaveLanes& L = *lanes[c];
            const double in = t < n ? x[c][t] : 0.0;
            const v4d input = {in, in, in, in};
            const v4d topOut = out[c][V - 1];
            const v4d topDry = Single ? topOut : dry[c][V - 1];
#pragma GCC unroll 8
            for (int v = V - 1; v >= 0; --v) {
                const v4d xin = v > 0 ? out[c][v - 1] : shiftIn(input, topOut);
                v4d d = xin;
                if (!Single) {
                    const v4d carried = v > 0 ? dry[c][v - 1] : shiftIn(input, topDry);
                    d = loadMask(shape.first + 4 * v) ? xin : carried;
                }
                const v4d b0 = load(L.b0 + 4 * v), b1 = load(L.b1 + 4 * v),
                          b2 = load(L.b2 + 4 * v), a1 = load(L.a1 + 4 * v),
                          a2 = load(L.a2 + 4 * v);
                const v4d yy = b0 * xin + z1[c][v];
                const v4d n1 = b1 * xin - a1 * yy + z2[c][v];
                const v4d n2 = b2 * xin - a2 * yy;
                if (edge) {
                    const v4l k = stride + v;
                    const v4l valid = (k <= t) & (k > t - n);
                    z1[c][v] = valid ? n1 : z1[c][v];
                    z2[c][v] = valid ? n2 : z2[c][v];
                } else {
                    z1[c][v] = n1;
                    z2[c][v] = n2;
                }
                const v4d faded = UnitFade ? d + (yy - d) : d + (yy - d) * load(L.fade + 4 * v);
                if (Single) {
                    out[c][v] = faded;
                } else {
                    out[c][v] = loadMask(shape.last + 4 * v) ? faded : yy;
                    dry[c][v] = d;
                }
            }
            if (t >= s - 1) {
                // Picked through a copy: indexing out[] at run time would keep it in memory.
                v4d o = out[c][0];
#pragma GCC unroll 8
                for (int v = 1; v < V; ++v)
                    if (v == lastVector) o = out[c][v];
                alignas(32) double e[4];
                store(e, o);
                y[c][t - (s - 1)] = e[lastElement];
            }
        }
    };

    const int fill = s - 1 < n ? s - 1 : n;
    int t = 0;
    for (; t < fill; ++t) step(t, true);
    for (; t < n; ++t) step(t, false);
    for (; t < n + s - 1; ++t) step(t, true);

#pragma GCC unroll 2
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) {
            store(lanes[c]->z1 + 4 * v, z1[c][v]);
            store(lanes[c]->z2 + 4 * v, z2[c][v]);
        }
}

template <int V, int C>
__attribute__((always_inline)) inline void fades(const WaveShape& shape, WaveLanes* const* lanes,
                                                 const double* const* x, double* const* y, int n)
{
    if (shape.single) {
        if (shape.unitFade)
            wavefront<V, C, true, true>(shape, lanes, x, y, n);
        else
            wavefront<V, C, false, true>(shape, lanes, x, y, n);
    } else {
        if (shape.unitFade)
            wavefront<V, C, true, false>(shape, lanes, x, y, n);
        else
            wavefront<V, C, false, false>(shape, lanes, x, y, n);
    }
}

template <int C>
__attribute__((always_inline)) inline void dispatch(const WaveShape& shape, WaveLanes* const* lanes,
                                                    const double* const* x, double* const* y,
                                                    int n)
{
    switch ((shape.lanes + 3) / 4) {
    case 1: fades<1, C>(shape, lanes, x, y, n); break;
    case 2: fades<2, C>(shape, lanes, x, y, n); break;
    case 3: fades<3, C>(shape, lanes, x, y, n); break;
    case 4: fades<4, C>(shape, lanes, x, y, n); break;
    case 5: fades<5, C>(shape, lanes, x, y, n); break;
    case 6: fades<6, C>(shape, lanes, x, y, n); break;
    case 7: fades<7, C>(shape, lanes, x, y, n); break;
    default: fades<8, C>(shape, lanes, x, y, n); break;
    }
}

void runBaseline(const WaveShape& shape, WaveLanes* const* lanes, int channels,
                 const double* const* x, double* const* y, int n)
{
    if (channels >= 2)
        dispatch<2>(shape, lanes, x, y, n);
    else
        dispatch<1>(shape, lanes, x, y, n);
}

// The same code for AVX2 (no "fma": a contracted multiply-add rounds once instead of twice).
__attribute__((target("avx2"))) void runAvx2(const WaveShape& shape, WaveLanes* const* lanes,
                                             int channels, const double* const* x,
                                             double* const* y, int n)
{
    if (channels >= 2)
        dispatch<2>(shape, lanes, x, y, n);
    else
        dispatch<1>(shape, lanes, x, y, n);
}

// Asked once at load time, never on the render thread. (A dispatch of our own rather than
// target_clones: an ifunc resolver runs before ThreadSanitizer is set up.)
const bool kAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

}  // namespace

void runWavefront(const WaveShape& shape, WaveLanes* const* lanes, int channels,
                  const double* const* x, double* const* y, int n)
{
    if (shape.lanes < 1 || n < 1) return;
    if (kAvx2)
        runAvx2(shape, lanes, channels, x, y, n);
    else
        runBaseline(shape, lanes, channels, x, y, n);
}

}  // namespace ostrel::q
