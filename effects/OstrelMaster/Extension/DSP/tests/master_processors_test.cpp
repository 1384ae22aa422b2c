// The chain's own processors on their own: crossovers and multiband, mid/side stage, matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "MasterProcessors.h"
#include "MasterTestSignals.h"

namespace {

using ostrel::dsp::MidSideStage;
using ostrel::dsp::Multiband;
using ostrel::plugins::brantel::Coeffs;
using ostrel::plugins::brantel::imagerCoeffs;
using ostrel::plugins::brantel::kId;
using ostrel::plugins::brantel::Processor;
using namespace ostrel::master::testing;

TEST(MasterCrossovers, ClampRule) {
    const struct {
        double rate;
        float req[3];
        double want[3];
    } cases[] = {
        {48000, {200, 150, 100}, {200, 224, 250.88}},
        {44100, {120, 1000, 30000}, {120, 1000, 19845}},
        {48000, {10, 15, 19}, {20, 22.4, 25.088}},
        // Above the upper bound a request takes the bound, even below the lower one...
        {48000, {30000, 30000, 30000}, {17280, 21600 / 1.12, 21600}},
        // ...and below the lower bound it takes the lower bound, even above the upper one.
        {48000, {30000, 100, 100}, {17280, 17280 * 1.12, 17280 * 1.12 * 1.12}},
    };
    for (const auto& c : cases) {
        double got[3];
        Multiband::clampCrossovers(c.rate, c.req, got);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6) << c.rate << " " << i;
    }
}

// Impulse response of a mono multiband at unity (ratio 1), long enough for the 20 Hz tail.
std::vector<float> unityImpulse(double rate, float c1, float c2, float c3, bool stereo,
                                std::vector<float>* rightOut = nullptr) {
    Multiband mb;
    mb.prepare(rate);
    Multiband::Params p;
    p.crossoverHz[0] = c1;
    p.crossoverHz[1] = c2;
    p.crossoverHz[2] = c3;
    for (auto& b : p.bands) b.ratio = 1;
    mb.setParams(p);
    const int n = 1 << 17;
    std::vector<float> l(size_t(n), 0.f), r(size_t(n), 0.f);
    l[0] = 1.f;
    r[0] = 0.5f;
    float gr[4] = {0, 0, 0, 0};
    for (int at = 0; at < n; at += 64)
        mb.process(l.data() + at, stereo ? r.data() + at : nullptr, stereo ? 2 : 1, 64, gr);
    if (rightOut) *rightOut = r;
    for (float g : gr) EXPECT_EQ(g, 0.f);
    return l;
}

TEST(MasterMultiband, RecombinesFlatAtUnity) {
    const struct {
        double rate;
        float c1, c2, c3;
        bool stereo;
    } cases[] = {
        {48000, 120, 1000, 6000, false},
        {44100, 80, 500, 4000, true},
        {96000, 200, 2500, 12000, false},
        {48000, 20, 22.4f, 25.1f, true},  // crossovers crowded at the bottom
    };
    for (const auto& c : cases) {
        std::vector<float> right;
        const std::vector<float> h = unityImpulse(c.rate, c.c1, c.c2, c.c3, c.stereo, &right);
        for (double f : logFrequencies(20, 20000, 120)) {
            EXPECT_NEAR(magnitudeDb(h, f, c.rate), 0.0, 0.01) << c.rate << " Hz " << f;
            if (c.stereo) {
                EXPECT_NEAR(magnitudeDb(right, f, c.rate), 20 * std::log10(0.5), 0.01);
            }
        }
    }
}

// Detector levels through band 0: a constant passes the low band alone.
float bandZeroReduction(float level, float thresholdDb, float ratio) {
    Multiband mb;
    mb.prepare(48000);
    Multiband::Params p;
    for (auto& b : p.bands) {
        b.thresholdDb = thresholdDb;
        b.ratio = ratio;
        b.attackMs = 1;
    }
    mb.setParams(p);
    std::vector<float> x(64);
    float gr[4] = {0, 0, 0, 0};
    for (int block = 0; block < 1500; ++block) {
        std::fill(x.begin(), x.end(), level);
        gr[0] = 0;
        mb.process(x.data(), nullptr, 1, 64, gr);
    }
    return gr[0];
}

TEST(MasterMultiband, StaticCurveWithSixDbKnee) {
    const struct {
        float levelDb, thresholdDb, ratio, wantDb;
    } cases[] = {
        {0, 0, 1, 0},                   // ratio 1: nothing at any level
        {-3, 0, 4, 0},                  // at the knee's bottom: nothing yet
        {-2, 0, 2, -1.f / 24},          // inside the knee
        {-10, -20, 2, -5},              // above the knee: threshold + over / ratio
        {-30, -20, 20, 0},              // below
    };
    for (const auto& c : cases)
        EXPECT_NEAR(bandZeroReduction(std::pow(10.f, c.levelDb / 20), c.thresholdDb, c.ratio),
                    c.wantDb, 2e-3)
            << c.levelDb << " " << c.thresholdDb << " " << c.ratio;
}

// RMS of the multiband's output for a tone, after settling.
double toneThrough(const Multiband::Params& p, double hz, int soloCheck = 0) {
    Multiband mb;
    mb.prepare(48000);
    mb.setParams(p);
    std::vector<float> x = sine(hz, 48000, 48000, 0.1f);
    float gr[4] = {0, 0, 0, 0};
    for (int at = 0; at < 48000; at += 64) mb.process(x.data() + at, nullptr, 1, 64, gr);
    return rms(x.data() + 24000, 24000);
}

TEST(MasterMultiband, SoloPlaysOnlyTheSoloedBands) {
    Multiband::Params p;
    p.bands[2].solo = true;
    // 50 Hz lies in band 0, 3 kHz in band 2 (crossovers 120, 1000, 6000).
    EXPECT_LT(toneThrough(p, 50), 1e-3);
    EXPECT_NEAR(toneThrough(p, 3000), 0.1 / std::sqrt(2.0), 0.01);
    p.bands[0].solo = true;
    EXPECT_NEAR(toneThrough(p, 50), 0.1 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(toneThrough(p, 3000), 0.1 / std::sqrt(2.0), 0.01);
}

TEST(MasterMultiband, OffWithImagerAppliesWidthsOnly) {
    // A stereo signal with side content, through a multiband that is off but has band gains and
    // zero widths: the gains do nothing, the widths fold every band to mono.
    Multiband mb;
    mb.prepare(48000);
    Multiband::Params p;
    p.enabled = false;
    p.imager = true;
    for (auto& b : p.bands) {
        b.width = 0;
        b.sideGainDb = 12;
        b.midGainDb = -12;
        b.thresholdDb = -60;
        b.ratio = 20;
    }
    mb.setParams(p);
    std::vector<float> l = sine(300, 48000, 9600, 0.5f), r = sine(300, 48000, 9600, 0.5f, 1.0);
    std::vector<float> l0 = l, r0 = r;
    float gr[4] = {0, 0, 0, 0};
    for (int at = 0; at < 9600; at += 64) mb.process(l.data() + at, r.data() + at, 2, 64, gr);
    for (float g : gr) EXPECT_EQ(g, 0.f);
    for (int i = 4800; i < 9600; ++i) EXPECT_NEAR(l[size_t(i)], r[size_t(i)], 1e-5);
    // The mid passes at unity: compare with the all-pass of the mid at full width.
    Multiband ref;
    ref.prepare(48000);
    Multiband::Params q;
    q.enabled = false;
    ref.setParams(q);
    std::vector<float> mid(9600);
    for (int i = 0; i < 9600; ++i) mid[size_t(i)] = (l0[size_t(i)] + r0[size_t(i)]) * 0.5f;
    for (int at = 0; at < 9600; at += 64) ref.process(mid.data() + at, nullptr, 1, 64, gr);
    for (int i = 4800; i < 9600; ++i) EXPECT_NEAR(l[size_t(i)], mid[size_t(i)], 1e-5);
}

// The detectors four bands at a time against one band at a time, bit for bit, over settings
// that take every branch: stereo and mid/side detection, mono, solo, a bypassed band, levels
// below, in and above the knee, silence, and samples so loud that the lanes hand frames back.
TEST(MasterMultiband, BandsSideBySideEqualOneAtATime) {
    const struct {
        bool stereo, midSide, solo, bypass;
        float gain;  // of the test signal
    } cases[] = {
        {true, false, false, false, 1.f},   {true, true, false, false, 1.f},
        {false, false, false, false, 1.f},  {true, true, true, true, 1.f},
        {true, false, false, true, 0.05f},  {true, true, false, false, 3e37f},
        {false, false, true, false, 3e37f},
    };
    for (const auto& c : cases) {
        Multiband lanes, single;
        single.setLanes(false);
        Multiband::Params p;
        p.midSide = c.midSide;
        for (int j = 0; j < 4; ++j) {
            p.bands[j].thresholdDb = -12.f - 6.f * j;
            p.bands[j].ratio = 1.5f + 2.f * j;
            p.bands[j].attackMs = 0.5f + j;
            p.bands[j].releaseMs = 20.f + 40.f * j;
            p.bands[j].gainDb = float(j) - 1.f;
            p.bands[j].width = 0.5f + 0.4f * j;
            p.bands[j].midGainDb = -1.f;
            p.bands[j].sideGainDb = 2.f;
        }
        p.bands[1].solo = p.bands[2].solo = c.solo;
        p.bands[3].bypass = c.bypass;
        for (Multiband* m : {&lanes, &single}) {
            m->prepare(48000);
            m->setParams(p);
        }
        uint32_t seed = 7;
        float grLanes[4] = {0, 0, 0, 0}, grSingle[4] = {0, 0, 0, 0};
        for (int block = 0; block < 40; ++block) {
            std::vector<float> l(200), r(200);
            for (size_t i = 0; i < l.size(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                const float noise = float(seed >> 8) * 0x1p-24f - 0.5f;
                const float swell = block % 10 < 3 ? 0.f : float(block % 10) * 0.12f;
                const float base = swell * std::sin(0.03f * float(i + 200 * block)) + 0.3f * noise;
                l[i] = c.gain * base;
                r[i] = block % 7 == 3 ? 0.f : c.gain * (0.7f * base - 0.2f * noise);
            }
            std::vector<float> l2 = l, r2 = r;
            lanes.process(l.data(), c.stereo ? r.data() : nullptr, c.stereo ? 2 : 1, 200, grLanes);
            single.process(l2.data(), c.stereo ? r2.data() : nullptr, c.stereo ? 2 : 1, 200,
                           grSingle);
            for (size_t i = 0; i < l.size(); ++i) {
                ASSERT_EQ(std::memcmp(&l[i], &l2[i], sizeof(float)), 0)
                    << "frame " << i << " of block " << block << ": " << l[i] << " " << l2[i];
                ASSERT_EQ(std::memcmp(&r[i], &r2[i], sizeof(float)), 0) << "frame " << i;
            }
            for (int j = 0; j < 4; ++j) ASSERT_EQ(grLanes[j], grSingle[j]) << "band " << j;
        }
    }
}

TEST(MasterMidSide, MonoBassRemovesLowSideOnly) {
    MidSideStage st;
    st.prepare(48000);
    st.set(0, 0, true, 5);
    EXPECT_EQ(st.frequencyInUse(), 10.0);
    st.set(0, 0, true, 120);
    EXPECT_EQ(st.frequencyInUse(), 120.0);
    EXPECT_TRUE(st.active());
    // Side-only tones: 30 Hz is removed, 3 kHz passes; the mid (L = R) passes either way.
    for (double hz : {30.0, 3000.0}) {
        std::vector<float> l = sine(hz, 48000, 48000, 0.25f), r = l;
        for (float& v : r) v = -v;
        std::vector<float> m = sine(hz, 48000, 48000, 0.25f), m2 = m;
        st.clear();
        for (int at = 0; at < 48000; at += 64) st.process(l.data() + at, r.data() + at, 64);
        const double sideLeft = rms(l.data() + 24000, 24000);
        if (hz < 100)
            EXPECT_LT(sideLeft, 0.25 / std::sqrt(2.0) * 0.05) << hz;
        else
            EXPECT_NEAR(sideLeft, 0.25 / std::sqrt(2.0), 0.005) << hz;
        st.clear();
        for (int at = 0; at < 48000; at += 64) st.process(m.data() + at, m2.data() + at, 64);
        EXPECT_NEAR(rms(m.data() + 24000, 24000), 0.25 / std::sqrt(2.0), 0.005) << hz;
    }
    st.set(0, 0, false, 120);
    EXPECT_FALSE(st.active());
}

TEST(MasterMidSide, GainsRampOverTheBlock) {
    MidSideStage st;
    st.prepare(48000);
    st.set(0, -120, false, 120);  // side off
    std::vector<float> l(64, 0.5f), r(64, -0.5f);  // side only
    st.process(l.data(), r.data(), 64);
    EXPECT_GT(std::fabs(l[0]), 0.45f);  // starts near the old gain
    EXPECT_NEAR(l[63], 0.f, 1e-6f);     // ends on the new one
    std::fill(l.begin(), l.end(), 0.5f);
    std::fill(r.begin(), r.end(), -0.5f);
    st.process(l.data(), r.data(), 64);
    EXPECT_NEAR(l[0], 0.f, 1e-6f);
}

TEST(MasterImager, WidthZeroBalanceZeroIsIdentity) {
    EXPECT_EQ(imagerCoeffs(0, 0), kId);
}

TEST(MasterImager, BalanceMovesTheSignal) {
    const struct {
        float balance;
        float wantLeft, wantRight;  // for L = 0.3, R = 0.2
    } cases[] = {{100, 0, 0.5f}, {-100, 0.5f, 0}, {50, 0.15f, 0.35f}, {0, 0.3f, 0.2f}};
    for (const auto& c : cases) {
        Processor p;
        p.reset(imagerCoeffs(0, c.balance));
        float l = 0.3f, r = 0.2f;
        p.process(&l, &r, &l, &r, 1);
        EXPECT_NEAR(l, c.wantLeft, 1e-6) << c.balance;
        EXPECT_NEAR(r, c.wantRight, 1e-6) << c.balance;
    }
}

TEST(MasterImager, WidthChangeGlidesResetJumps) {
    const Coeffs wide = imagerCoeffs(6, 0);
    Processor p;
    p.setTarget(wide);
    // Side-only input: its output level follows c7 from 1 to 10^(6/20) gradually.
    std::vector<float> l(2048, 0.5f), r(2048, -0.5f);
    p.process(l.data(), r.data(), l.data(), r.data(), 2048);
    const float target = 0.5f * std::pow(10.f, 6.f / 20.f);
    // No jump bigger than one glide step (1/16 of the change), and most of the way takes time.
    EXPECT_LT(l[0], 0.5f + 0.04f);
    for (int i = 1; i < 2048; ++i) EXPECT_LE(std::fabs(l[size_t(i)] - l[size_t(i - 1)]), 0.032f);
    EXPECT_LT(l[100], 0.5f + 0.9f * (target - 0.5f));
    EXPECT_NEAR(l[2047], target, 1e-4);
    EXPECT_TRUE(p.settled());

    Processor q;
    q.reset(wide);
    float a = 0.5f, b = -0.5f;
    q.process(&a, &b, &a, &b, 1);
    EXPECT_NEAR(a, target, 1e-5);
}

}  // namespace
