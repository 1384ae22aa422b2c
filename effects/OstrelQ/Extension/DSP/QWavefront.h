#pragma once
// The equalizer's band cascade over one control block, run as a wavefront: every section of the
// cascade is one lane, and lane k works on sample t - k at step t, so the sections of a channel
// run side by side in vectors instead of one after another. Each section does the same operations
// in the same order as a sample-by-sample cascade (transposed direct form II, then the band's
// cross-fade with its input by the enable amount), so the result is bit for bit the same.
//
// Render thread: no allocation, no locks. Built for AVX2 and for the baseline, picked at load
// time; neither contracts multiply-adds, which would change the last bits.
#include <cstdint>

namespace ostrel::q {

// One channel's cascade, padded with zero lanes to a multiple of kWaveWidth. Section s of a
// cascade of `lanes` sections sits at position(s, lanes) of every array.
struct WaveLanes {
    static constexpr int kMaxLanes = 32;  // 8 bands of at most 4 sections
    // Vector v (positions 4v .. 4v + 3) holds sections v, v + V, v + 2V, v + 3V of V vectors.
    // A table: the division by V is too dear for a per-block gather.
    static int position(int section, int lanes) { return kTable.at[lanes][section]; }

private:
    struct Table {
        int8_t at[kMaxLanes + 1][kMaxLanes];
    };
    static constexpr Table kTable = [] {
        Table t{};
        for (int lanes = 1; lanes <= kMaxLanes; ++lanes) {
            const int vectors = (lanes + 3) / 4;
            for (int s = 0; s < kMaxLanes; ++s) t.at[lanes][s] = int8_t(4 * (s % vectors) + s / vectors);
        }
        return t;
    }();

public:
    alignas(32) double b0[kMaxLanes], b1[kMaxLanes], b2[kMaxLanes], a1[kMaxLanes],
        a2[kMaxLanes];
    alignas(32) double z1[kMaxLanes], z2[kMaxLanes];
    // The band's enable amount on its last section's lane (the cross-fade), else unused.
    alignas(32) double fade[kMaxLanes];
};

// The lane structure one or two channels share: which lanes start a band (they take the band's
// input as its dry signal) and which end one (they cross-fade). All ones or zero.
struct WaveShape {
    int lanes = 0;          // 1 .. kMaxLanes
    bool unitFade = false;  // every lane's fade is exactly 1 (or the lane does not fade)
    bool single = false;    // every band has one section: each lane starts and ends its band
    alignas(32) int64_t first[WaveLanes::kMaxLanes];
    alignas(32) int64_t last[WaveLanes::kMaxLanes];
};

inline constexpr int kWaveWidth = 4;

// Runs n (1 or more) samples of x[c] through channel c's lanes (c < channels, 1 or 2) into y[c] and
// leaves the lanes' new states (unflushed) in z1 and z2.
void runWavefront(const WaveShape& shape, WaveLanes* const* lanes, int channels,
                  const double* const* x, double* const* y, int n);

}  // namespace ostrel::q
