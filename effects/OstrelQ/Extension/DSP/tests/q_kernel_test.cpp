// Equalizer kernel behaviour, measured on sines with Goertzel levels and, where exactness
// matters, sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KMQ.h"
#include "QBandDesign.h"
#include "QKernel.h"
#include "QParams.h"
#include "QTapRing.h"
#include "QTestSignals.h"

namespace {

using namespace ostrel::q;
using qtest::levelDb;
using qtest::sine;

// Drives a Kernel with test tones and compares what comes out with theory, with the response
// functions of the C interface, or with a plain cascade written in the test. Most tests follow the
// same path: a Fixture prepares a kernel and switches all bands off, band() stores settings,
// qtest::process runs the signal in slices, and gainAt reads the level at the end, when glides
// have settled. Settings stored before the first block apply at once and those made later glide,
// so the order of set and process calls decides what a test sees.
constexpr double kFs = 48000.0;
constexpr size_t kWindow = 4800;  // 0.1 s: whole cycles of every multiple of 10 Hz

// The values are written straight into the placement parameter, so their order is part of the
// parameter's meaning.
enum Placement { kStereo = 0, kLeftOnly, kRightOnly, kMidOnly, kSideOnly };

void set(Kernel& k, uint32_t address, float v) { k.setParameter(address, v); }

// All bands off (the table enables bands 1 and 5).
void flat(Kernel& k) {
    // Needed because a new kernel starts with the table defaults, and a band left on would add its
    // response to each measurement.
    for (int b = 0; b < kBandCount; ++b) set(k, KMQBandAddress(b, KMQBandEnabled), 0.0f);
}

// Writes all seven parameters of the band, so nothing remains from an earlier setup. Slope 0
// leaves the order to the type.
void band(Kernel& k, int b, int type, float hz, float gainDb, float q, int placement = kStereo,
          int slope = 0) {
    set(k, KMQBandAddress(b, KMQBandEnabled), 1.0f);
    set(k, KMQBandAddress(b, KMQBandType), static_cast<float>(type));
    set(k, KMQBandAddress(b, KMQBandFreq), hz);
    set(k, KMQBandAddress(b, KMQBandGain), gainDb);
    set(k, KMQBandAddress(b, KMQBandQ), q);
    set(k, KMQBandAddress(b, KMQBandPlacement), static_cast<float>(placement));
    set(k, KMQBandAddress(b, KMQBandSlope), static_cast<float>(slope));
}

// prepare comes first and the bands are switched off before any audio runs, so a band that stays
// off never has to fade out.
struct Fixture {
    Kernel k;
    explicit Fixture(int maxFrames = 512) {
        k.prepare(kFs, 2, maxFrames);
        flat(k);
    }
};

// Gain in dB of the output over the input at hz, measured over the last window.
double gainAt(const std::vector<float>& in, const std::vector<float>& out, double hz) {
    // The signal must have at least 4800 frames, since the unsigned subtraction would wrap around
    // for a shorter one. With the usual 24000 frames the window starts at 19200, after 0.4 s of
    // settling.
    const size_t from = in.size() - kWindow;
    return levelDb(out, from, kWindow, hz, kFs) - levelDb(in, from, kWindow, hz, kFs);
}

// ---------------------------------------------------------------------------------------------
// Placement

struct PlacementCase {
    // Expected gains are those at the bell's centre. rightDb is not looked at when channels is 1.
    int placement;
    bool opposite;  // right = -left (pure side) instead of right = left (pure mid)
    int channels;
    double leftDb, rightDb;
};

class QKernelPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(QKernelPlacement, BellActsWhereItIsPlaced) {
    const PlacementCase& c = GetParam();
    Fixture f;
    band(f.k, 0, kBell, 1000, 6, 1, c.placement);
    const auto l = sine(1000, 0.25, kFs, 24000);
    // Equal channels contain no side and opposite channels no mid. A mid band must therefore give
    // 6 dB on the first signal and 0 dB on the second, while a left-only band acts on the left in
    // both.
    const auto r = qtest::scaled(l, c.opposite ? -1.0f : 1.0f);
    const auto out = qtest::process(f.k, l, c.channels == 2 ? &r : nullptr, 512);
    EXPECT_NEAR(gainAt(l, out.left, 1000), c.leftDb, 0.05);
    if (c.channels == 2) {
        EXPECT_NEAR(gainAt(r, out.right, 1000), c.rightDb, 0.05);
    }
}

// Each placement appears with both phase relations in stereo and once in mono, so mixing up mid
// with side or left with right changes at least one row.
INSTANTIATE_TEST_SUITE_P(
    EveryPlacement, QKernelPlacement,
    ::testing::Values(PlacementCase{kStereo, false, 2, 6, 6}, PlacementCase{kStereo, true, 2, 6, 6},
                      PlacementCase{kLeftOnly, false, 2, 6, 0}, PlacementCase{kLeftOnly, true, 2, 6, 0},
                      PlacementCase{kRightOnly, false, 2, 0, 6}, PlacementCase{kRightOnly, true, 2, 0, 6},
                      PlacementCase{kMidOnly, false, 2, 6, 6}, PlacementCase{kMidOnly, true, 2, 0, 0},
                      PlacementCase{kSideOnly, false, 2, 0, 0}, PlacementCase{kSideOnly, true, 2, 6, 6},
                      // A mono stream has no side; every other placement acts on it.
                      PlacementCase{kStereo, false, 1, 6, 0}, PlacementCase{kLeftOnly, false, 1, 6, 0},
                      PlacementCase{kRightOnly, false, 1, 6, 0}, PlacementCase{kMidOnly, false, 1, 6, 0},
                      PlacementCase{kSideOnly, false, 1, 0, 0}));

TEST(QKernel, MidAndSideBandsOnMixedMaterial) {
    // Mid +6 and Side -6 on a 1 kHz mid signal and a 2 kHz side signal, with a Stereo band
    // between them that runs in the mid/side domain.
    Fixture f;
    band(f.k, 0, kBell, 1000, 6, 2, kMidOnly);
    band(f.k, 1, kBell, 5000, 3, 2, kStereo);
    band(f.k, 2, kBell, 2000, -6, 2, kSideOnly);
    const auto m = sine(1000, 0.2, kFs, 24000), s = sine(2000, 0.2, kFs, 24000);
    std::vector<float> l(m.size()), r(m.size());
    // With left = m + s and right = m - s, half the sum gives back the 1 kHz tone and half the
    // difference the 2 kHz tone.
    for (size_t i = 0; i < m.size(); ++i) {
        l[i] = m[i] + s[i];
        r[i] = m[i] - s[i];
    }
    const auto out = qtest::process(f.k, l, &r, 333);
    // The 5 kHz bell still has a little gain at 1 and 2 kHz. Gains in series add in dB, so its
    // response there is added to the expected 6 and -6.
    const double stereoAt1k = KMQBandResponseDb(kBell, 0, 0, 5000, 3, 2, 100, kFs, 1000);
    const double stereoAt2k = KMQBandResponseDb(kBell, 0, 0, 5000, 3, 2, 100, kFs, 2000);
    // The left input serves as reference for both outputs, because each tone has the same level in
    // both channels and only the sign of the side differs.
    for (const auto* ch : {&out.left, &out.right}) {
        EXPECT_NEAR(levelDb(*ch, 19200, kWindow, 1000, kFs) - levelDb(l, 19200, kWindow, 1000, kFs),
                    6 + stereoAt1k, 0.05);
        EXPECT_NEAR(levelDb(*ch, 19200, kWindow, 2000, kFs) - levelDb(l, 19200, kWindow, 2000, kFs),
                    -6 + stereoAt2k, 0.05);
    }
}

// ---------------------------------------------------------------------------------------------
// Gain scale, types and auto gain, measured against the band response of the C interface

struct ScaleCase {
    // hz is the band's frequency and at the frequency of the test tone, which lets a row measure a
    // skirt or a shelf's plateau as well as the centre.
    int type;
    float hz, gainDb, q, scale;
    double at;
};

class QKernelGainScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(QKernelGainScale, OutputFollowsTheMappedBandResponse) {
    const ScaleCase& c = GetParam();
    Fixture f;
    // Band 2 is used, so the settings must reach the right slot and the bands that are off must
    // let the signal through.
    band(f.k, 2, c.type, c.hz, c.gainDb, c.q);
    set(f.k, KMQParamGainScale, c.scale);
    const auto l = sine(c.at, 0.25, kFs, 24000);
    const auto out = qtest::process(f.k, l, &l, 512);
    // The scale goes to the C function unchanged. Kernel and C function each do their own mapping,
    // and the test holds the two together.
    const double expected = KMQBandResponseDb(c.type, 0, 0, c.hz, c.gainDb, c.q, c.scale, kFs, c.at);
    EXPECT_NEAR(gainAt(l, out.left, c.at), expected, 0.05);
    EXPECT_NEAR(gainAt(l, out.right, c.at), expected, 0.05);
}

// Rows without a comment take their value from the C function. The types without gain carry a
// scale that would change the result if it were applied to them.
INSTANTIATE_TEST_SUITE_P(
    Scales, QKernelGainScale,
    ::testing::Values(ScaleCase{kBell, 1000, 6, 1, 100, 1000},     // +6
                      ScaleCase{kBell, 1000, 6, 1, -100, 1000},    // upside down: -6
                      ScaleCase{kBell, 1000, 6, 1, 0, 1000},       // flattened
                      ScaleCase{kBell, 1000, 6, 1, 200, 1000},     // +12
                      ScaleCase{kLowShelf, 500, 6, 0.7f, -100, 50},
                      ScaleCase{kHighShelf, 2000, -6, 0.7f, -50, 12000},
                      ScaleCase{kTiltShelf, 1000, 12, 0.7f, -100, 100},
                      ScaleCase{kNotch, 1000, 6, 4, 0, 1100},       // no gain: scale ignored
                      ScaleCase{kLowCut24, 1000, 6, 1, -200, 500},
                      ScaleCase{kBandPass, 1000, 6, 2, 0, 1300},
                      ScaleCase{kAllPass, 1000, 6, 2, -100, 700}));

TEST(QKernel, GainScaleValuesAsGiven) {
    // Absolute numbers, so the mapping is not only consistent with itself.
    for (auto [scale, expect] : {std::pair{100.f, 6.0}, {-100.f, -6.0}, {0.f, 0.0}, {200.f, 12.0}}) {
        Fixture f;
        band(f.k, 0, kBell, 1000, 6, 1);
        set(f.k, KMQParamGainScale, scale);
        const auto l = sine(1000, 0.25, kFs, 24000);
        // The expected value is a plain number: 6 dB at 200 percent is 12 dB, and at -100 percent
        // it is -6 dB.
        EXPECT_NEAR(gainAt(l, qtest::process(f.k, l, &l, 512).left, 1000), expect, 0.02) << scale;
    }
}

TEST(QKernel, AutoGainCompensatesAndOutputGainAdds) {
    Fixture f;
    band(f.k, 0, kBell, 1000, 12, 0.5);
    set(f.k, KMQParamAutoGain, 1.0f);
    set(f.k, KMQParamOutputGain, -3.0f);
    // The remaining elements are zero, so band 0 is the only one that counts, as in the kernel
    // above.
    const int32_t on[8] = {1}, type[8] = {kBell}, slope[8] = {};
    const double freq[8] = {1000}, gain[8] = {12}, q[8] = {0.5};
    const double autoDb = KMQAutoGainDb(on, type, slope, freq, gain, q, 100, kFs, 0);
    // Requires a compensation large enough to matter, so the sum below cannot pass with the auto
    // gain left out.
    ASSERT_LT(autoDb, -1.0);
    const auto l = sine(20000, 0.25, kFs, 24000);  // far from the bell
    const auto out = qtest::process(f.k, l, &l, 512);
    // Three parts add in dB: the compensation, the output gain of -3 and the small remainder of
    // the bell at 20 kHz.
    EXPECT_NEAR(gainAt(l, out.left, 20000),
                autoDb - 3.0 + KMQBandResponseDb(kBell, 0, 0, 1000, 12, 0.5, 100, kFs, 20000), 0.05);
}

TEST(QKernel, NeutralOutputStageIsBitExact) {
    // Output Gain 0, Auto Gain on, all bands off: the output is the input.
    Fixture f;
    set(f.k, KMQParamAutoGain, 1.0f);
    // Neither tone has a period that divides the window or the slice, so the samples take many
    // different values and a rounding step in the path would show.
    const auto l = sine(997, 0.7, kFs, 4000), r = sine(3001, 0.3, kFs, 4000);
    const auto out = qtest::process(f.k, l, &r, 256);
    // Exact equality holds only if the automatic gain is exactly 0 dB with all bands off and the
    // stages that are not in use leave the samples as they are.
    EXPECT_EQ(out.left, l);
    EXPECT_EQ(out.right, r);
}

// ---------------------------------------------------------------------------------------------
// Snapping and glides

// The band's own design run over the input: what a kernel without any glide must produce.
std::vector<float> reference(const std::vector<float>& x, int type, int slope, double hz,
                             double gainDb, double q, double linearGain) {
    // The coefficients stay fixed for the whole signal, so a kernel that glides at the start will
    // differ from this result in its first samples.
    PlimbQCoefficients c;
    const int n = designBand(&c, type, slope, hz, gainDb, q, kFs);
    double z[4][2] = {};
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        for (int s = 0; s < n; ++s) {
            const PlimbQSection& k = c.section[s];
            // Transposed direct form II: the output uses the first memory cell, which is then
            // refilled from the second. The second must be overwritten last, because its old value
            // is still needed one line earlier.
            const double o = k.b0 * v + z[s][0];
            z[s][0] = k.b1 * v - k.a1 * o + z[s][1];
            z[s][1] = k.b2 * v - k.a2 * o;
            v = o;
        }
        // State and signal stay in double throughout, and rounding to float happens once, after
        // the gain.
        y[i] = static_cast<float>(v * linearGain);
    }
    return y;
}

// Every band type and section count at once, both channels with their own signals, in slices
// that start and end inside control blocks: the kernel's output is what a plain cascade gives,
// sample by sample and band after band, bit for bit.
TEST(QKernel, AllStereoBandsMatchASampleBySampleCascadeExactly) {
    struct B { int type, slope; float hz, gainDb, q; };
    // Bands use one, two or four sections, and band 7 overrides its 12 dB type with slope index 6.
    const B bands[kBandCount] = {{kLowCut24, 0, 35, 0, 1},    {kLowShelf, 3, 120, 4, 0.7f},
                                 {kBell, 0, 400, -3, 2},      {kBell, 0, 1500, 5, 0.5f},
                                 {kNotch, 0, 3000, 0, 6},     {kHighShelf, 0, 7000, -2, 0.7f},
                                 {kTiltShelf, 0, 900, 3, 1},  {kHighCut12, 6, 15000, 0, 1}};
    Fixture f;
    for (int b = 0; b < kBandCount; ++b)
        band(f.k, b, bands[b].type, bands[b].hz, bands[b].gainDb, bands[b].q, kStereo,
             bands[b].slope);

    // The kernel's own mapping: frequency and Q pass through their logarithms.
    const float scale = KMQParamInfoAt(60)->defaultValue;
    // This test does not write the gain scale or the follow switch, so the cascade has to use the
    // table defaults that the kernel starts with.
    const bool follows = KMQParamInfoAt(63)->defaultValue >= 0.5f;
    PlimbQCoefficients c[kBandCount];
    int n[kBandCount];
    for (int b = 0; b < kBandCount; ++b) {
        const OstrelQBandArgs a = mapBandArgs(true, bands[b].type, bands[b].slope, bands[b].hz,
                                              bands[b].gainDb, bands[b].q, scale, follows);
        // Going through log and exp can change the last bit of a frequency or Q. The kernel does
        // the same, so leaving it out here would break the bit-exact comparison.
        n[b] = designBand(&c[b], a.type, a.slope, std::exp(std::log(a.frequencyHz)),
                          std::clamp(a.gainDb, -60.0, 60.0), std::exp(std::log(a.q)), kFs);
    }
    ASSERT_EQ(n[7], 4);  // 48 dB per octave: four sections
    const auto cascade = [&](const std::vector<float>& x) {
        // The memory is local to one call, so the left and right channels each start from silence.
        double z[kBandCount][4][2] = {};
        std::vector<float> y(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            double v = x[i];
            for (int b = 0; b < kBandCount; ++b) {
                const double dry = v;
                for (int s = 0; s < n[b]; ++s) {
                    const PlimbQSection& k = c[b].section[s];
                    const double o = k.b0 * v + z[b][s][0];
                    z[b][s][0] = k.b1 * v - k.a1 * o + z[b][s][1];
                    z[b][s][1] = k.b2 * v - k.a2 * o;
                    v = o;
                }
                // Not a no-op in floating point: v - dry is rounded before dry is added back,
                // which can change the last bits. It stands for a band mixed in at full strength,
                // and dropping it could break the equality.
                v = dry + (v - dry) * 1.0;
            }
            y[i] = static_cast<float>(v);
        }
        return y;
    };

    std::vector<float> l(6000), r(6000);
    uint32_t seed = 7;
    for (size_t i = 0; i < l.size(); ++i) {
        // A linear congruential generator that relies on unsigned wrap-around. The shift keeps 24
        // bits, which a float holds exactly, and the division and offset bring them to the range
        // from -0.5 up to just below 0.5.
        seed = seed * 1664525u + 1013904223u;
        l[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        r[i] = 0.3f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    }
    // 45 is not a multiple of 32, so slices end inside a control block, and the result must not
    // depend on where the cuts fall.
    const auto out = qtest::process(f.k, l, &r, 45);
    // Each channel is compared with its own cascade, so memory shared or swapped between the
    // channels would show.
    EXPECT_EQ(out.left, cascade(l));
    EXPECT_EQ(out.right, cascade(r));
}

TEST(QKernel, FirstBlockStartsAtTheStoredSettings) {
    struct Case { int placement; int slope; };
    // The first case keeps the band on both channels with the order from its type. The second
    // places it on the left alone with a 24 dB slope, so the other processing path is covered.
    for (const Case c : {Case{kStereo, 0}, Case{kLeftOnly, 4}}) {
        Fixture f;
        band(f.k, 0, kLowCut12, 5000, 0, 1, c.placement, c.slope);
        set(f.k, KMQParamOutputGain, -6.0f);
        const auto l = sine(4000, 0.5, kFs, 1024);
        const auto out = qtest::process(f.k, l, &l, 1024);
        // -6 dB is a factor of about 0.501. The reference applies it from the first sample, so a
        // gain that starts at 0 dB and glides down would fail.
        const auto ref = reference(l, kLowCut12, c.slope, 5000, 0, 1, std::pow(10.0, -6.0 / 20.0));
        double worst = 0.0;
        // The maximum includes the first samples, where a glide would differ most. Only the left
        // channel is compared because the second case does not filter the right.
        for (size_t i = 0; i < l.size(); ++i) worst = std::fmax(worst, std::fabs(out.left[i] - ref[i]));
        EXPECT_LT(worst, 1e-5) << "placement " << c.placement;
    }
}

TEST(QKernel, FrequencyChangeGlides) {
    Fixture f;
    band(f.k, 0, kBell, 100, 12, 2);
    const auto l = sine(10000, 0.25, kFs, 24000);
    // Half a second at the old frequency. Without this run the new value would be stored before
    // the first block and apply without a glide.
    qtest::process(f.k, l, &l, 512);
    set(f.k, KMQBandAddress(0, KMQBandFreq), 10000);
    const auto out = qtest::process(f.k, l, &l, 512).left;
    // 480 frames are 10 ms and hold 100 whole cycles of the 10 kHz tone.
    const double first10ms = levelDb(out, 0, 480, 10000, kFs) - levelDb(l, 0, 480, 10000, kFs);
    // The window covers 60 to 70 ms after the change, so its centre is at 65 ms.
    const double at65ms = levelDb(out, 2880, 480, 10000, kFs) - levelDb(l, 2880, 480, 10000, kFs);
    const double late = gainAt(l, out, 10000);
    EXPECT_LT(first10ms, 1.0);  // a jump would read +12 at once
    // Geometric glide with a 20ms time constant: 65ms later the bell sits near
    // 100 * 100^(1 - e^-3.25) = 8.4 kHz, which reads +6.4 dB at 10 kHz (a glide linear in Hz
    // would be at 9.6 kHz, +11.3 dB).
    EXPECT_NEAR(at65ms, KMQBandResponseDb(kBell, 0, 0, 8365, 12, 2, 100, kFs, 10000), 1.5);
    // By the end of the half second the bell has arrived at 10 kHz and gives its full gain.
    EXPECT_NEAR(late, 12.0, 0.05);
}

TEST(QKernel, DisabledBandFadesOutThenCostsNothing) {
    Fixture f;
    band(f.k, 0, kBell, 1000, 12, 1);
    const auto l = sine(1000, 0.25, kFs, 24000);
    qtest::process(f.k, l, &l, 512);
    set(f.k, KMQBandAddress(0, KMQBandEnabled), 0.0f);
    const auto out = qtest::process(f.k, l, &l, 512).left;
    const double first5ms = levelDb(out, 0, 240, 1000, kFs) - levelDb(l, 0, 240, 1000, kFs);
    // The window of 240 frames is 5 ms or five cycles of the tone. The lower bound rules out a
    // hard switch, and the upper bound shows that the fade has begun.
    EXPECT_GT(first5ms, 6.0);  // still mostly there: a fade, not a switch
    EXPECT_LT(first5ms, 12.0);
    // About 0.41 s later the band is skipped: the output is the input, bit for bit.
    for (size_t i = 21000; i < l.size(); ++i) ASSERT_EQ(out[i], l[i]) << i;
}

// ---------------------------------------------------------------------------------------------
// Solo

TEST(QKernel, SoloedLowCutListensToTheDryLowEnd) {
    Fixture f;
    // The solo value is the band index plus 1, with 0 for none, so 1 selects band 0 here.
    band(f.k, 0, kLowCut24, 100, 0, 1);
    set(f.k, KMQParamSoloBand, 1.0f);
    const auto lo = sine(20, 0.25, kFs, 48000), hi = sine(1000, 0.25, kFs, 48000);
    // A second kernel for the 1 kHz tone, so the filter memory of the first run cannot influence
    // it.
    Fixture g;
    band(g.k, 0, kLowCut24, 100, 0, 1);
    set(g.k, 16, 1.0f);
    // The band itself removes 20 Hz; the solo plays the dry input low-passed at 100 Hz.
    EXPECT_NEAR(gainAt(lo, qtest::process(f.k, lo, &lo, 512).left, 20), 0.0, 0.1);
    // 1 kHz is one decade above the corner. A loss of 40 dB there belongs to a second-order low
    // pass, although the band itself is a fourth-order cut.
    EXPECT_NEAR(gainAt(hi, qtest::process(g.k, hi, &hi, 512).left, 1000), -40.0, 0.2);
}

TEST(QKernel, SoloedBellHearsTheDryInputAroundItsFrequency) {
    Fixture f;
    band(f.k, 0, kBell, 1000, 12, 1);
    // Both bells boost by 12 dB at the same frequency. A solo fed from the processed signal would
    // read a boost, so 0 dB shows that the dry input is heard through a filter with unity gain at
    // its centre.
    band(f.k, 1, kBell, 1000, 12, 1);
    set(f.k, KMQParamSoloBand, 2.0f);
    const auto l = sine(1000, 0.25, kFs, 24000);
    EXPECT_NEAR(gainAt(l, qtest::process(f.k, l, &l, 512).left, 1000), 0.0, 0.05);
}

TEST(QKernel, SoloedTiltIsTheDryInput) {
    Fixture f;
    band(f.k, 0, kTiltShelf, 1000, 12, 0.7f);
    set(f.k, KMQParamSoloBand, 1.0f);
    const auto l = sine(200, 0.5, kFs, 48000), r = sine(7000, 0.5, kFs, 48000);
    const auto out = qtest::process(f.k, l, &r, 512);
    // Compared after 0.83 s, when the fade into the solo is over. Different tones in the two
    // channels show that they are not mixed.
    for (size_t i = 40000; i < l.size(); ++i) {
        ASSERT_NEAR(out.left[i], l[i], 1e-5);
        ASSERT_NEAR(out.right[i], r[i], 1e-5);
    }
}

TEST(QKernel, SwitchingTheSoloFadesInFromZero) {
    Fixture f;
    band(f.k, 0, kBell, 1000, 12, 1);     // processed signal: +12 dB at 1 kHz
    band(f.k, 1, kLowCut24, 100, 0, 1);   // solo: dry low-passed at 100 Hz (-40 dB at 1 kHz)
    band(f.k, 2, kLowCut24, 150, 0, 1);
    set(f.k, KMQParamSoloBand, 2.0f);
    const auto l = sine(1000, 0.25, kFs, 24000);
    // Lets the first solo take over fully, and the assertion below confirms it. The second run
    // then starts from a soloed state.
    const auto soloed = qtest::process(f.k, l, &l, 480).left;
    ASSERT_LT(gainAt(l, soloed, 1000), -30.0);
    set(f.k, KMQParamSoloBand, 3.0f);
    const auto out = qtest::process(f.k, l, &l, 480).left;
    // Right after the switch the processed signal is heard, then the new solo takes over.
    EXPECT_NEAR(levelDb(out, 0, 96, 1000, kFs) - levelDb(l, 0, 96, 1000, kFs), 12.0, 1.0);
    // The new low pass at 150 Hz attenuates 1 kHz by roughly 33 dB, which leaves some room under
    // the limit.
    EXPECT_LT(gainAt(l, out, 1000), -30.0);
}

TEST(QKernel, SlicesLongerThanTheMaximumSoloTheProcessedSignal) {
    struct Case { size_t slice; double expectDb; };
    for (const Case c : {Case{64, 0.0}, Case{4800, 12.0}}) {
        // The kernel is prepared for 64 frames. Slices of 64 fit, so the solo hears the dry input
        // at 0 dB. Slices of 4800 do not, and the solo then hears the signal after the 12 dB bell.
        Fixture f(64);
        band(f.k, 0, kBell, 1000, 12, 1);
        // The soloed band is a bell at the tone's frequency, so the solo filter itself adds
        // nothing to the level and the result shows which signal it was fed.
        band(f.k, 1, kBell, 1000, 0, 1);
        set(f.k, KMQParamSoloBand, 2.0f);
        const auto l = sine(1000, 0.25, kFs, 28800);
        EXPECT_NEAR(gainAt(l, qtest::process(f.k, l, &l, c.slice).left, 1000), c.expectDb, 0.05)
            << "slice " << c.slice;
    }
}

// ---------------------------------------------------------------------------------------------
// Output stage

TEST(QKernel, PanInLeftRightAndMidSideModes) {
    // The channels carry different tones, so neither the mid nor the side is empty.
    const auto l = sine(1000, 0.4, kFs, 24000), r = sine(3000, 0.2, kFs, 24000);
    {
        Fixture f;  // L / R, -100: the right channel is silenced
        set(f.k, KMQParamOutputPan, -100.0f);
        const auto out = qtest::process(f.k, l, &r, 512);
        EXPECT_NEAR(gainAt(l, out.left, 1000), 0.0, 1e-3);
        // The right channel must become exactly 0, so its gain has to reach zero and not merely
        // come close.
        for (size_t i = 1000; i < l.size(); ++i) ASSERT_EQ(out.right[i], 0.0f) << i;
    }
    {
        Fixture f;  // M / S, -100: the side is removed, the output is mono
        set(f.k, KMQParamOutputPan, -100.0f);
        set(f.k, KMQParamPanMode, 1.0f);
        const auto out = qtest::process(f.k, l, &r, 512);
        for (size_t i = 2000; i < l.size(); ++i) {
            ASSERT_NEAR(out.left[i], out.right[i], 1e-6) << i;
            // The mid is half the sum of the channels, and with the side gone both outputs carry
            // exactly that signal.
            ASSERT_NEAR(out.left[i], 0.5f * (l[i] + r[i]), 1e-6) << i;
        }
    }
    {
        Fixture f;  // M / S, +100: the mid is removed
        set(f.k, KMQParamOutputPan, 100.0f);
        set(f.k, KMQParamPanMode, 1.0f);
        const auto out = qtest::process(f.k, l, &r, 512);
        // With the mid gone only the side is left, which appears with opposite signs in the two
        // channels.
        for (size_t i = 2000; i < l.size(); ++i) ASSERT_NEAR(out.left[i], -out.right[i], 1e-6) << i;
    }
}

TEST(QKernel, PanStoredBeforeTheFirstBlockDoesNotGlide) {
    Fixture f;
    set(f.k, KMQParamOutputPan, -100.0f);
    const auto l = sine(1000, 0.4, kFs, 512);
    const auto out = qtest::process(f.k, l, &l, 512);
    // Checked from the first sample on. A pan that starts in the centre and glides out would leave
    // a short burst in the right channel.
    for (float v : out.right) ASSERT_EQ(v, 0.0f);
}

TEST(QKernel, PhaseInvertNegates) {
    Fixture f;
    set(f.k, KMQParamPhaseInvert, 1.0f);
    const auto l = sine(1000, 0.4, kFs, 2048);
    const auto out = qtest::process(f.k, l, &l, 512);
    // Changing the sign is exact in floating point, so no tolerance is needed, and the first
    // sample must already be inverted.
    for (size_t i = 0; i < l.size(); ++i) ASSERT_EQ(out.left[i], -l[i]);
}

TEST(QKernel, BackToStereoPlacementKeepsTheOutputGain) {
    // The per-channel gains stand still while a band is placed; returning to all-Stereo must
    // not replay a stale gain (here +24 dB louder for a few milliseconds).
    Fixture f;
    // A bell with 0 dB does not change the level. Its placement alone moves the kernel to the path
    // for placed bands.
    band(f.k, 0, kBell, 5000, 0, 1, kMidOnly);
    const auto l = sine(1000, 0.25, kFs, 24000);
    qtest::process(f.k, l, &l, 512);
    set(f.k, KMQParamOutputGain, -24.0f);
    // Half a second lets the output gain settle at -24 dB while the band is still placed.
    qtest::process(f.k, l, &l, 512);
    set(f.k, KMQBandAddress(0, KMQBandPlacement), kStereo);
    const auto out = qtest::process(f.k, l, &l, 480).left;
    // The window covers the first 10 ms after the switch, where a leftover gain of 0 dB would
    // raise the level far beyond the tolerance.
    EXPECT_NEAR(levelDb(out, 0, 480, 1000, kFs) - levelDb(l, 0, 480, 1000, kFs), -24.0, 0.05);
}

// ---------------------------------------------------------------------------------------------
// Non-finite input

struct NanCase {
    const char* what;
    // The placement applies to band 0. leftDb and rightDb are the levels expected long after the
    // bad sample.
    int placement;
    bool solo;
    float bad;
    double leftDb, rightDb;
};

class QKernelNonFinite : public ::testing::TestWithParam<NanCase> {};

TEST_P(QKernelNonFinite, BadSampleIsSilencedAndTheFilterRecovers) {
    const NanCase& c = GetParam();
    Fixture f;
    band(f.k, 0, kBell, 1000, 6, 1, c.placement);
    // A 0 dB bell that is soloed in some cases. The solo hears the dry input through it, which is
    // why those rows expect 0 dB on both sides.
    band(f.k, 1, kBell, 1000, 0, 1);
    if (c.solo) set(f.k, KMQParamSoloBand, 2.0f);
    auto l = sine(1000, 0.25, kFs, 24000);
    // Copied before the bad sample is written, so the right channel stays finite and also serves
    // as the reference for both levels.
    const auto r = l;
    l[12000] = c.bad;
    const auto out = qtest::process(f.k, l, &r, 512);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i])) << c.what << " " << i;
        ASSERT_TRUE(std::isfinite(out.right[i])) << c.what << " " << i;
    }
    // The frame with the bad sample must come out as exact silence on the left.
    EXPECT_EQ(out.left[12000], 0.0f) << c.what;
    // Recovered: the level 0.1 s later is the band's again.
    EXPECT_NEAR(gainAt(r, out.left, 1000), c.leftDb, 0.05) << c.what;
    EXPECT_NEAR(gainAt(r, out.right, 1000), c.rightDb, 0.05) << c.what;
}

// Covers stereo, placed and soloed processing, each with a kind of bad value, because a single bad
// sample left in a filter's memory would spoil everything after it.
INSTANTIATE_TEST_SUITE_P(
    Paths, QKernelNonFinite,
    ::testing::Values(NanCase{"stereo bands NaN", kStereo, false, NAN, 6, 6},
                      NanCase{"stereo bands inf", kStereo, false, INFINITY, 6, 6},
                      NanCase{"placed bands NaN", kMidOnly, false, NAN, 6, 6},
                      NanCase{"placed bands -inf", kLeftOnly, false, -INFINITY, 6, 0},
                      NanCase{"solo NaN", kStereo, true, NAN, 0, 0},
                      NanCase{"placed solo inf", kSideOnly, true, INFINITY, 0, 0}));

TEST(QKernel, RecoveryStartsAtTheSampleAfterTheBadOne) {
    // After a bad sample the filters restart from silence at once: from the next sample on the
    // output is that of a kernel started there, whichever path and wherever in a block it falls.
    for (int placement : {kStereo, kMidOnly}) {
        // Slices hold 500 frames, so one starts at 12000. The three positions are offsets 5, 31
        // and 32 into it: inside a run of 32 samples, on its last sample and on the first of the
        // next.
        for (size_t bad : {size_t{12005}, size_t{12031}, size_t{12032}}) {
            // All three kernels need identical settings, stored before their first block so that
            // none of them glides.
            auto setup = [&](Kernel& k) {
                k.prepare(kFs, 2, 512);
                flat(k);
                band(k, 0, kBell, 700, 9, 3, placement);
                band(k, 1, kLowCut24, 60, 0, 1);
                band(k, 2, kHighShelf, 5000, -6, 0.7f, kStereo, 5);
            };
            // a gets the bad sample, clean shows the output without it, and b starts fresh just
            // after it.
            Kernel a, b, clean;
            setup(a);
            setup(b);
            setup(clean);
            auto l = sine(700, 0.3, kFs, 16000);
            const auto r = sine(1900, 0.3, kFs, 16000);
            const auto before = qtest::process(clean, l, &r, 500);
            l[bad] = NAN;
            const auto out = qtest::process(a, l, &r, 500);
            // Up to the bad sample nothing changes, even within its block.
            for (size_t i = 0; i < bad; ++i) ASSERT_EQ(out.left[i], before.left[i]) << i;
            // The tail starts one sample after the bad one, so index 0 of fresh lines up with bad
            // + 1 in out.
            const std::vector<float> tailL(l.begin() + static_cast<long>(bad) + 1, l.end());
            const std::vector<float> tailR(r.begin() + static_cast<long>(bad) + 1, r.end());
            const auto fresh = qtest::process(b, tailL, &tailR, 500);
            EXPECT_EQ(out.left[bad], 0.0f);
            double worst = 0.0;
            // The first 2000 samples are compared, which is where leftover filter memory would
            // still be heard.
            for (size_t i = 0; i < 2000; ++i)
                worst = std::fmax(worst, std::fabs(out.left[bad + 1 + i] - fresh.left[i]));
            EXPECT_LT(worst, 1e-6) << "placement " << placement << " bad sample " << bad;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bypass, reset, taps

TEST(QKernel, BypassPassesInputAndBothTapsRun) {
    Fixture f;
    // The band would add 12 dB to the left tone, so an unchanged output shows that the bypass
    // leaves it out.
    band(f.k, 0, kBell, 1000, 12, 1);
    f.k.setBypass(true);
    EXPECT_TRUE(f.k.bypass());
    const auto l = sine(1000, 0.4, kFs, 3000), r = sine(500, 0.1, kFs, 3000);
    const auto out = qtest::process(f.k, l, &r, 700);
    EXPECT_EQ(out.left, l);
    EXPECT_EQ(out.right, r);
    std::vector<float> il(3000), ir(3000), ol(3000), orr(3000);
    // Asking for exactly the number of frames processed must return them all from the first one
    // on, which allows whole vectors to be compared.
    ASSERT_EQ(f.k.copyTap(false, il.data(), ir.data(), 3000), 3000u);
    ASSERT_EQ(f.k.copyTap(true, ol.data(), orr.data(), 3000), 3000u);
    // Under bypass the tap before processing and the tap after it hold the same signal.
    EXPECT_EQ(il, ol);
    EXPECT_EQ(ir, orr);
    EXPECT_EQ(il, l);
    EXPECT_EQ(f.k.tapWritePosition(), 3000u);
}

TEST(QKernel, InPlaceProcessingMatchesSeparateBuffers) {
    Fixture a, b;
    // Both kernels get the same settings, and the two runs differ only in whether the output
    // overwrites the input.
    for (Fixture* f : {&a, &b}) {
        band(f->k, 0, kLowShelf, 300, 6, 0.7f, kMidOnly);
        band(f->k, 3, kBell, 2000, -4, 2, kLeftOnly);
        set(f->k, 12, 30.0f);
    }
    const auto l = sine(300, 0.4, kFs, 5000), r = sine(2000, 0.3, kFs, 5000);
    // The mid band makes the left output depend on both inputs. Writing an output sample before
    // the inputs it depends on have been read would change the in-place result.
    EXPECT_EQ(qtest::process(a.k, l, &r, 300, true).left, qtest::process(b.k, l, &r, 300).left);
}

TEST(QKernel, ResetClearsFilterMemory) {
    Fixture f;
    band(f.k, 0, kBell, 100, 12, 10);  // rings for a long time
    const auto l = sine(100, 0.5, kFs, 4800);
    qtest::process(f.k, l, &l, 480);
    const std::vector<float> zeros(480, 0.0f);
    // A second kernel with the same history shows that the filter still rings into the silence.
    // This proves that the zeros after reset come from reset and not from a tail that had already
    // died away.
    Fixture g;
    band(g.k, 0, kBell, 100, 12, 10);
    qtest::process(g.k, l, &l, 480);
    EXPECT_NE(qtest::process(g.k, zeros, &zeros, 480).left, zeros);  // the tail, without reset
    f.k.reset();
    // The output must be exactly zero from the first sample, so neither filter memory nor an old
    // signal may remain.
    EXPECT_EQ(qtest::process(f.k, zeros, &zeros, 480).left, zeros);
}

TEST(QKernel, CopyTapReturnsWhatExists) {
    Fixture f;
    std::vector<float> left(20000), right(20000);
    // Before any audio the count of written frames is 0, so nothing is copied although 20000
    // frames are asked for.
    EXPECT_EQ(f.k.copyTap(false, left.data(), right.data(), 20000), 0u);  // nothing yet
    const auto l = sine(440, 0.5, kFs, 5000);
    qtest::process(f.k, l, nullptr, 512);  // mono: the right ring repeats the left
    // The return value is the number of frames that exist, 5000 here, and the caller must not read
    // beyond it.
    ASSERT_EQ(f.k.copyTap(false, left.data(), right.data(), 20000), 5000u);
    for (size_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(left[i], l[i]);
        ASSERT_EQ(right[i], l[i]);
    }
    // The right buffer is optional. The left one is required, and without it the next but one
    // check expects 0 frames.
    EXPECT_EQ(f.k.copyTap(true, left.data(), nullptr, 100), 100u);
    EXPECT_EQ(left[99], l[4999]);  // the newest frames, oldest first
    EXPECT_EQ(f.k.copyTap(true, nullptr, right.data(), 100), 0u);
    EXPECT_EQ(f.k.copyTap(true, left.data(), right.data(), 0), 0u);

    // More than a ring's worth: the copy is held to what a running writer cannot tear.
    const auto longer = sine(440, 0.5, kFs, 40000);
    qtest::process(f.k, longer, &longer, 512);
    // 45000 frames have been written by now, yet the copy stops at its fixed limit and not at the
    // 20000 asked for.
    EXPECT_EQ(f.k.copyTap(false, left.data(), right.data(), 20000), size_t{kTapMaxCopyFrames});
    // The last copied frame is the newest one, so a shortened copy drops the oldest frames.
    EXPECT_EQ(left[kTapMaxCopyFrames - 1], longer.back());

    f.k.prepare(kFs, 2, 512);
    // Preparing again starts the taps over, so audio from before it is no longer returned.
    EXPECT_EQ(f.k.copyTap(false, left.data(), right.data(), 20000), 0u);
    EXPECT_EQ(f.k.tapWritePosition(), 0u);
}

// Writes of every size, in chunks and across the ring's end, keep every frame where a copy finds
// it: the newest frames come back in order, left and right (or the left twice).
TEST(QKernel, TapRingWritesAcrossItsEndKeepEveryFrame) {
    // Includes a single frame and the sizes just below, at and just above 256, as well as writes
    // of several thousand frames.
    const int sizes[] = {1, 255, 256, 257, 1000, 4096, 5000};
    for (const bool stereo : {true, false}) {
        for (const int size : sizes) {
            SCOPED_TRACE(std::to_string(size) + (stereo ? " stereo" : " mono"));
            auto leftRing = std::make_unique<std::atomic<float>[]>(kTapRingFrames);
            auto rightRing = std::make_unique<std::atomic<float>[]>(kTapRingFrames);
            std::atomic<uint32_t> count{0};
            std::vector<float> l(size), r(size);
            uint32_t written = 0;
            // Goes round the ring more than three times. The extra 123 frames make it unlikely
            // that a run ends where the ring does.
            while (written < 3 * kTapRingFrames + 123) {
                for (int i = 0; i < size; ++i) {
                    // Each sample holds its own frame number, and the right channel holds it
                    // negated. A lost, repeated or shifted frame and a swapped channel all give a
                    // wrong value. A float represents whole numbers exactly up to 2^24.
                    l[i] = float(written + i);
                    r[i] = -float(written + i);
                }
                tapRingWrite(leftRing.get(), rightRing.get(), count, l.data(),
                             stereo ? r.data() : nullptr, size);
                written += uint32_t(size);
            }
            ASSERT_EQ(count.load(), written);
            std::vector<float> left(kTapMaxCopyFrames), right(kTapMaxCopyFrames);
            ASSERT_EQ(tapRingCopy(leftRing.get(), rightRing.get(), count, left.data(), right.data(),
                                  kTapMaxCopyFrames),
                      size_t{kTapMaxCopyFrames});
            for (uint32_t i = 0; i < kTapMaxCopyFrames; ++i) {
                // The newest frame has number written - 1, so entry i of the copy must be written
                // - kTapMaxCopyFrames + i.
                const float frame = float(written - kTapMaxCopyFrames + i);
                ASSERT_EQ(left[i], frame) << i;
                // For mono the right pointer was null, and the right ring must then repeat the
                // left.
                ASSERT_EQ(right[i], stereo ? -frame : frame) << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Host-supplied values

TEST(QKernel, ParametersAreClampedOrDefaulted) {
    // Numbers outside the range, infinities included, go to the nearest limit, while NaN has no
    // nearest limit and takes the default: address 102 turns 5 into 10 but NaN into 60. Addresses
    // of one band follow each other and the next band starts 8 higher, so 134 is the frequency of
    // band index 4.
    struct Case { uint32_t address; float value, expect; };
    const Case cases[] = {
        {10, 100.0f, 24.0f},       {10, -INFINITY, -24.0f},   {10, NAN, 0.0f},
        {102, 5.0f, 10.0f},        {102, NAN, 60.0f},         {134, NAN, 2500.0f},
        {104, 0.0f, 0.025f},       {104, 1e9f, 40.0f},        {101, 12.4f, 10.0f},
        {16, 9.7f, 8.0f},          {14, -1e30f, -200.0f},     {132, NAN, 1.0f},
        {162, INFINITY, 6.0f},     {161, -2.0f, 0.0f},
    };
    for (const Case& c : cases) {
        // The kernel is not prepared, so limits must already apply when a value is stored.
        Kernel k;
        k.setParameter(c.address, c.value);
        EXPECT_EQ(k.parameter(c.address), c.expect) << c.address << " " << c.value;
    }
    Kernel k;
    EXPECT_EQ(k.parameter(KMQBandAddress(4, KMQBandFreq)),
              2500.0f);  // table defaults at construction
    EXPECT_EQ(k.parameter(KMQBandAddress(0, KMQBandEnabled)), 1.0f);
    // A band uses seven of its eight addresses. 107 is the free one of band 0, while 999 lies
    // outside the table altogether.
    k.setParameter(107, 3.0f);  // no row: ignored, reads 0
    k.setParameter(999, 3.0f);
    EXPECT_EQ(k.parameter(107), 0.0f);
    EXPECT_EQ(k.parameter(999), 0.0f);
    k.rampParameter(KMQBandAddress(0, KMQBandGain), 50.0f, 4800);
    // The target is limited like a set value, and reading the parameter gives that target at once
    // although the ramp has 4800 frames to go.
    EXPECT_EQ(k.parameter(KMQBandAddress(0, KMQBandGain)), 30.0f);
}

TEST(QKernel, OddPrepareAndProcessArgumentsAreSafe) {
    for (double rate : {0.0, -48000.0, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        Kernel k;
        // The negative maximum is raised to 1, so the calls below also take the route for slices
        // that are too long.
        k.prepare(rate, 2, -5);
        EXPECT_EQ(k.sampleRate(), 44100.0) << rate;
        band(k, 0, kBell, 1000, 6, 1);
        const auto l = sine(1000, 0.25, 44100.0, 4410);
        const auto out = qtest::process(k, l, &l, 441);  // slices beyond the maximum of 1
        for (float v : out.left) ASSERT_TRUE(std::isfinite(v));
    }
    Kernel k;
    k.prepare(kFs, 2, 64);
    float buffer[64] = {};
    // The right pointers are null on purpose, for the last call of the test.
    const float* in[2] = {buffer, nullptr};
    float* out[2] = {buffer, nullptr};
    // A missing buffer list, no channels or a frame count of zero or less must end the call before
    // anything is written. The tap position shows it, as it would advance with processed frames.
    k.process(nullptr, out, 2, 64);
    k.process(in, nullptr, 2, 64);
    k.process(in, out, 0, 64);
    k.process(in, out, 2, 0);
    k.process(in, out, 2, -7);
    EXPECT_EQ(k.tapWritePosition(), 0u);
    k.process(in, out, 2, 64);  // a missing right channel is a mono stream
    // The call counts as processed audio, so the position moves by one slice.
    EXPECT_EQ(k.tapWritePosition(), 64u);
}

}  // namespace
