// The master chain kernel: routing, sub-blocks, latency, meters, taps, monitor, dither and the
// guards against bad input.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "LimiterTestMusic.h"
#include "MasterKernel.h"
#include "MasterProcessors.h"
#include "MasterTestSignals.h"

namespace {

using ostrel::master::Kernel;
using namespace ostrel::master::testing;

// Runs stereo (or mono) buffers through a kernel in host blocks.
void run(Kernel& k, std::vector<float>& l, std::vector<float>* r, int block = 256) {
    const int frames = int(l.size());
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        float* ch[2] = {l.data() + at, r ? r->data() + at : nullptr};
        k.process(ch, ch, r ? 2 : 1, n);
    }
}

// Every module off and the limiter without lookahead: the chain is gain, trim, dither, monitor.
void allOff(Kernel& k) {
    for (uint32_t a : {2u, 3u, 4u, 5u, 6u}) k.setParameter(a, 0);
    k.setParameter(KMMasterLimiterAddress(KMLimiterParamLookahead), 0);
}

std::unique_ptr<Kernel> prepared(double rate, int channels = 2, int maxFrames = 4096) {
    auto k = std::make_unique<Kernel>();
    k->prepare(rate, channels, maxFrames);
    return k;
}

TEST(MasterKernel, RoutesAndSanitisesParameters) {
    Kernel k;
    const struct {
        uint32_t address;
        float set, want;
    } cases[] = {
        {0, 30, 24},          // own: clamped
        {1, NAN, 0},          // own: NaN takes the default
        {160, -6, -6},
        {1010, 3, 3},         // equalizer output gain
        {2000, -100, -60},    // Glue threshold, clamped by the master row
        {3005, 4, 4},         // limiter lookahead
        {3021, 1, 0},         // hidden limiter row: no row, not reachable
        {15, 1, 0},           // no row
        {5000, 1, 0},
    };
    for (const auto& c : cases) {
        k.setParameter(c.address, c.set);
        EXPECT_FLOAT_EQ(k.parameter(c.address), c.want) << c.address;
    }
    k.rampParameter(KMMasterGlueAddress(KMCompressorParamThreshold), -12, 480);
    EXPECT_FLOAT_EQ(k.parameter(KMMasterGlueAddress(KMCompressorParamThreshold)), -12);
    k.rampParameter(KMMasterParamImagerBalance, 250, 480);
    EXPECT_FLOAT_EQ(k.parameter(KMMasterParamImagerBalance), 100);
}

// Side level out / side level in (dB) for a loud mid and a quiet side through the Glue alone.
double glueSideChangeDb(Kernel& k) {
    std::vector<float> mid = sine(200, 48000, 48000, 0.5f), side = sine(3000, 48000, 48000, 0.005f);
    std::vector<float> l(48000), r(48000);
    for (size_t i = 0; i < l.size(); ++i) l[i] = mid[i] + side[i], r[i] = mid[i] - side[i];
    run(k, l, &r);
    // The side's 3 kHz tone, measured by correlation with its (delay-free: no lookahead) source.
    double num = 0, den = 0;
    for (size_t i = 24000; i < l.size(); ++i) {
        const double s = (double(l[i]) - r[i]) * 0.5;
        num += s * side[i];
        den += double(side[i]) * side[i];
    }
    return 20 * std::log10(std::fabs(num / den));
}

TEST(MasterKernel, GlueMidSideModeRunsUnlinkedAndRemembersLinkAndDetection) {
    auto k = prepared(48000);
    allOff(*k);
    k->setParameter(KMMasterParamGlueOn, 1);
    k->setParameter(KMMasterGlueAddress(KMCompressorParamThreshold), -30);
    k->setParameter(KMMasterGlueAddress(KMCompressorParamRatio), 10);
    EXPECT_FLOAT_EQ(k->parameter(KMMasterGlueAddress(KMCompressorParamStereoLink)), 100);
    EXPECT_FLOAT_EQ(k->parameter(KMMasterGlueAddress(KMCompressorParamDetection)), 0);
    // Linked stereo: the loud mid pulls the quiet side down with it.
    const double linked = glueSideChangeDb(*k);
    EXPECT_LT(linked, -10);
    // Mid/side: mid and side are compressed apart; the side stays below the threshold.
    k->setParameter(KMMasterParamGlueStereoMode, 1);
    EXPECT_NEAR(glueSideChangeDb(*k), 0, 0.5);
    // Link and detection set meanwhile are remembered, not applied...
    k->setParameter(KMMasterGlueAddress(KMCompressorParamStereoLink), 90);
    k->setParameter(KMMasterGlueAddress(KMCompressorParamDetection), 0);
    EXPECT_FLOAT_EQ(k->parameter(KMMasterGlueAddress(KMCompressorParamStereoLink)), 90);
    EXPECT_NEAR(glueSideChangeDb(*k), 0, 0.5);
    // ...until the mode ends.
    k->setParameter(KMMasterParamGlueStereoMode, 0);
    EXPECT_LT(glueSideChangeDb(*k), -8);
    EXPECT_FLOAT_EQ(k->parameter(KMMasterGlueAddress(KMCompressorParamStereoLink)), 90);
}

TEST(MasterKernel, OwnParametersArePickedUpPerSubBlockOf64) {
    // Only the input gain acts; its glide spans one sub-block, which the input tap shows.
    auto k = prepared(48000, 2, 4096);
    allOff(*k);
    std::vector<float> l(64, 0.1f), r(64, 0.1f);
    run(*k, l, &r);
    k->setParameter(KMMasterParamInput, 20 * std::log10(2.f));  // x2
    std::vector<float> l2(200, 0.1f), r2(200, 0.1f);
    run(*k, l2, &r2, 200);
    std::vector<float> tap(264);
    ASSERT_EQ(k->copyTap(false, tap.data(), nullptr, 264), 264u);
    const float* t = tap.data() + 64;
    EXPECT_NEAR(t[0], 0.1f * (1 + 1.f / 64), 1e-5);
    EXPECT_NEAR(t[31], 0.15f, 1e-5);
    EXPECT_NEAR(t[63], 0.2f, 1e-6);
    for (int i = 64; i < 200; ++i) EXPECT_NEAR(t[i], 0.2f, 1e-6) << i;
}

// The modules that can delay are set to delay, and the rest is left on at defaults: a quiet
// impulse must come out as the multiband's own impulse response shifted by the reported latency.
struct LatencyCase {
    const char* what;
    bool limiterOn;
    bool bypass;
};

TEST(MasterKernel, LatencyIsExact) {
    const LatencyCase cases[] = {
        {"everything on", true, false},
        {"limiter off", false, false},
        {"bypass", true, true},
    };
    for (double rate : {44100.0, 96000.0})
        for (const LatencyCase& c : cases) {
            auto k = prepared(rate, 2, 512);
            k->setParameter(KMMasterGlueAddress(KMCompressorParamLookahead), 5);  // ms
            k->setParameter(KMMasterLimiterAddress(KMLimiterParamLookahead), 3);  // ms
            k->setParameter(KMMasterLimiterAddress(KMLimiterParamIsp),
                            1);  // without oversampling: a pure delay of its own
            k->setParameter(KMMasterParamLimiterOn, c.limiterOn ? 1 : 0);
            k->setBypass(c.bypass);
            const int latency = k->latencySamples();
            EXPECT_EQ(latency, int(std::lround(rate * 0.005)) + int(std::lround(rate * 0.003)) + 8)
                << c.what;

            const int n = 8192, at = 100;
            std::vector<float> l(size_t(n), 0.f), r(size_t(n), 0.f);
            l[at] = 0.01f;
            r[at] = 0.005f;
            run(*k, l, &r, 500);

            // Reference: the multiband alone (bypass: nothing at all).
            std::vector<float> rl(size_t(n), 0.f), rr(size_t(n), 0.f);
            rl[at] = 0.01f;
            rr[at] = 0.005f;
            if (!c.bypass) {
                ostrel::dsp::Multiband mb;
                mb.prepare(rate);
                mb.setParams({});
                float gr[4] = {0, 0, 0, 0};
                for (int i = 0; i < n; i += 64) mb.process(rl.data() + i, rr.data() + i, 2, 64, gr);
            }
            double worst = 0;
            for (int i = 0; i + latency < n; ++i) {
                worst = std::max(worst, double(std::fabs(l[size_t(i + latency)] - rl[size_t(i)])));
                worst = std::max(worst, double(std::fabs(r[size_t(i + latency)] - rr[size_t(i)])));
            }
            EXPECT_LT(worst, 2e-6) << c.what << " at " << rate;
            for (int i = 0; i < latency; ++i) ASSERT_EQ(l[size_t(i)], 0.f) << c.what;
        }
}

TEST(MasterKernel, BypassMovesNoMeter) {
    auto k = prepared(48000);
    k->setBypass(true);
    std::vector<float> l = sine(1000, 48000, 4800, 0.5f), r = l;
    run(*k, l, &r);
    const KMMasterMeters m = k->readMeters();
    EXPECT_EQ(m.blocks, 0u);
    EXPECT_EQ(m.inPeak[0], 0.f);
    EXPECT_EQ(m.outPeak[1], 0.f);
    EXPECT_EQ(m.truePeakDb, -200.f);
    float tap[16];
    EXPECT_EQ(k->copyTap(true, tap, nullptr, 16), 0u);
    k->setBypass(false);
    run(*k, l, &r);
    EXPECT_GT(k->readMeters().blocks, 0u);
}

TEST(MasterKernel, EqOffLeavesTheEqualizerOut) {
    // Band 1 of the equalizer as a +12 dB bell at 1 kHz.
    auto measure = [](float eqOn) {
        auto k = prepared(48000);
        for (uint32_t a : {3u, 4u, 5u, 6u}) k->setParameter(a, 0);
        k->setParameter(KMMasterEQAddress(KMQBandAddress(0, KMQBandEnabled)), 1);
        k->setParameter(KMMasterEQAddress(KMQBandAddress(0, KMQBandType)), 0);
        k->setParameter(KMMasterEQAddress(KMQBandAddress(0, KMQBandFreq)), 1000);
        k->setParameter(KMMasterEQAddress(KMQBandAddress(0, KMQBandGain)), 12);
        k->setParameter(KMMasterParamEqOn, eqOn);
        std::vector<float> l = sine(1000, 48000, 48000, 0.05f), r = l;
        run(*k, l, &r);
        return rms(l.data() + 24000, 24000) / (0.05 / std::sqrt(2.0));
    };
    EXPECT_NEAR(20 * std::log10(measure(1)), 12, 0.3);
    EXPECT_NEAR(20 * std::log10(measure(0)), 0, 0.01);
}

TEST(MasterKernel, MonitorChangesOutputNotMeters) {
    const struct {
        float monitor;
        float wantLeft;  // for L = 0.4, R = 0.1
    } cases[] = {{1, 0.25f}, {2, 0.15f}, {3, 0.4f}, {4, 0.1f}, {5, 0.25f}};
    for (const auto& c : cases) {
        auto k = prepared(48000);
        allOff(*k);
        k->setParameter(KMMasterParamMonitor, c.monitor);
        std::vector<float> l(256, 0.4f), r(256, 0.1f);
        run(*k, l, &r);
        EXPECT_NEAR(l[255], c.wantLeft, 1e-6) << c.monitor;
        EXPECT_NEAR(r[255], c.wantLeft, 1e-6) << c.monitor;
        const KMMasterMeters m = k->readMeters();
        EXPECT_NEAR(m.outPeak[0], 0.4f, 1e-6) << c.monitor;
        EXPECT_NEAR(m.outPeak[1], 0.1f, 1e-6) << c.monitor;
        float tap[8];
        ASSERT_EQ(k->copyTap(true, tap, nullptr, 8), 8u);
        EXPECT_NEAR(tap[7], 0.4f, 1e-6);
    }
}

TEST(MasterKernel, MonoHost) {
    auto k = prepared(48000, 1);
    k->setParameter(KMMasterParamGlueStereoMode, 1);  // no effect in mono
    k->setParameter(KMMasterParamImagerWidth, 12);    // no effect in mono
    std::vector<float> l = noise(48000, 0.3f, 3);
    run(*k, l, nullptr);
    const KMMasterMeters m = k->readMeters();
    EXPECT_EQ(m.correlation, 1.f);
    EXPECT_EQ(m.inPeak[1], m.inPeak[0]);
    EXPECT_EQ(m.outRms[1], m.outRms[0]);
    EXPECT_EQ(m.width, 0.f);
    EXPECT_GT(m.outRms[0], 0.05f);
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
}

TEST(MasterKernel, StereoMeters) {
    auto k = prepared(48000);
    allOff(*k);
    // Side only: correlation -1, width 1, mono loss huge.
    std::vector<float> l = sine(500, 48000, 48000, 0.5f), r = l;
    for (float& v : r) v = -v;
    run(*k, l, &r);
    KMMasterMeters m = k->readMeters();
    EXPECT_NEAR(m.correlation, -1, 1e-4);
    EXPECT_NEAR(m.width, 1, 1e-4);
    EXPECT_LT(m.monoLossDb, -100);
    EXPECT_NEAR(m.outMsPeak[1], 0.5f, 1e-3);
    EXPECT_NEAR(m.outMsPeak[0], 0.f, 1e-6);
    EXPECT_NEAR(m.outRms[0], 0.5 / std::sqrt(2.0), 0.01);
    // Silence afterwards: correlation 1, width and mono loss 0 once the states have decayed.
    auto s = prepared(48000);
    std::vector<float> z(4800, 0.f), z2 = z;
    run(*s, z, &z2);
    m = s->readMeters();
    EXPECT_EQ(m.correlation, 1.f);
    EXPECT_EQ(m.width, 0.f);
    EXPECT_EQ(m.monoLossDb, 0.f);
    EXPECT_EQ(m.truePeakDb, -200.f);
}

TEST(MasterKernel, BandGainReductionIsReported) {
    auto k = prepared(48000);
    for (uint32_t a : {2u, 3u, 5u, 6u}) k->setParameter(a, 0);
    k->setParameter(KMMasterBandAddress(0, KMMasterBandThreshold), -30);
    k->setParameter(KMMasterBandAddress(0, KMMasterBandRatio), 4);
    std::vector<float> l = sine(60, 48000, 48000, 0.5f), r = l;
    run(*k, l, &r);
    const KMMasterMeters m = k->readMeters();
    EXPECT_LT(m.bandGrDb[0], -10);
    EXPECT_EQ(m.bandGrDb[3], 0.f);
    EXPECT_EQ(k->readMeters().bandGrDb[0], 0.f);  // read and reset
}

TEST(MasterKernel, MultibandOffWithImagerStillAppliesBandWidths) {
    // Side-only 500 Hz at a level the bands would compress if they could; the same width in
    // every band scales the side of the recombined signal.
    auto sideGainDb = [](float multibandOn, float width) {
        auto k = prepared(48000);
        allOff(*k);
        k->setParameter(KMMasterParamMultibandOn, multibandOn);
        k->setParameter(KMMasterParamImagerOn, 1);
        for (uint32_t b = 0; b < 4; ++b) k->setParameter(110 + 10 * b, -40);  // thresholds
        for (uint32_t b = 0; b < 4; ++b) k->setParameter(117 + 10 * b, width);
        std::vector<float> l = sine(500, 48000, 48000, 0.3f), r = l;
        for (float& v : r) v = -v;
        run(*k, l, &r);
        const KMMasterMeters m = k->readMeters();
        for (float g : m.bandGrDb) EXPECT_EQ(g, 0.f);
        return 20 * std::log10(rms(l.data() + 24000, 24000) / (0.3 / std::sqrt(2.0)));
    };
    EXPECT_NEAR(sideGainDb(0, 150), 20 * std::log10(1.5), 0.05);
    EXPECT_NEAR(sideGainDb(0, 100), 0, 0.01);  // the multiband does not run at all
    EXPECT_LT(sideGainDb(0, 0), -100);  // folded to mono: no side left
}

TEST(MasterKernel, SubBlocksFollowASmallerMaximum) {
    // With a maximum of 16 frames the input gain glides over 16 frames.
    auto k = prepared(48000, 2, 16);
    allOff(*k);
    std::vector<float> l(16, 0.1f), r(16, 0.1f);
    run(*k, l, &r, 16);
    k->setParameter(KMMasterParamInput, 20 * std::log10(2.f));
    std::vector<float> l2(48, 0.1f), r2(48, 0.1f);
    run(*k, l2, &r2, 48);
    std::vector<float> tap(48);
    ASSERT_EQ(k->copyTap(false, tap.data(), nullptr, 48), 48u);
    EXPECT_NEAR(tap[15], 0.2f, 1e-6);
    EXPECT_NEAR(tap[7], 0.15f, 1e-5);
}

// The chain's limiter holds its ceiling on music driven 12 dB into it: the sample peak at the
// ceiling, and with ISP the true peak (libebur128) within 0.1 dB of it.
TEST(MasterKernel, LimiterHoldsItsCeilingOnMusic) {
    const float ceilingDb = -1.f;
    const auto music = ostrel::limiter::testing::music(48000.0, 4.0);
    for (int isp = 0; isp < 2; ++isp)
        for (int oversampling : {0, 2}) {
            auto k = prepared(48000.0);
            k->setParameter(KMMasterParamInput, 12);
            k->setParameter(KMMasterLimiterAddress(KMLimiterParamCeiling), ceilingDb);
            k->setParameter(KMMasterLimiterAddress(KMLimiterParamIsp), float(isp));
            k->setParameter(KMMasterLimiterAddress(KMLimiterParamOversampling), float(oversampling));
            std::vector<float> l = music.l, r = music.r;
            run(*k, l, &r, 512);
            float peak = 0.f;
            std::vector<float> inter(l.size() * 2);
            for (size_t i = 0; i < l.size(); ++i) {
                peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
                inter[2 * i] = l[i];
                inter[2 * i + 1] = r[i];
            }
            EXPECT_LE(peak, std::pow(10.f, ceilingDb / 20.f)) << isp << " " << oversampling;
            if (isp) {
                ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_TRUE_PEAK);
                ebur128_add_frames_float(st, inter.data(), l.size());
                double tp0 = 0, tp1 = 0;
                ebur128_true_peak(st, 0, &tp0);
                ebur128_true_peak(st, 1, &tp1);
                ebur128_destroy(&st);
                EXPECT_LE(20 * std::log10(std::max(tp0, tp1)), ceilingDb + 0.1) << oversampling;
            }
        }
}

TEST(MasterKernel, LoudnessAndTruePeakAgreeWithLibebur128) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        auto k = prepared(rate);
        k->setParameter(KMMasterLimiterAddress(KMLimiterParamGain), 6);  // drive the limiter
        const int n = int(rate) * 8;
        std::vector<float> l = noise(n, 0.25f, 11), r = noise(n, 0.25f, 12);
        std::vector<float> tone = sine(997, rate, n, 0.3f);
        for (int i = 0; i < n; ++i) l[size_t(i)] += tone[size_t(i)], r[size_t(i)] += tone[size_t(i)];
        run(*k, l, &r, 512);
        const KMMasterMeters m = k->readMeters();

        ebur128_state* st = ebur128_init(2, unsigned(rate), EBUR128_MODE_I | EBUR128_MODE_S |
                                                              EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE(st, nullptr);
        std::vector<float> inter(size_t(n) * 2);
        for (int i = 0; i < n; ++i) inter[2 * size_t(i)] = l[size_t(i)], inter[2 * size_t(i) + 1] = r[size_t(i)];
        ebur128_add_frames_float(st, inter.data(), size_t(n));
        double integrated = 0, shortTerm = 0, momentary = 0, tp0 = 0, tp1 = 0;
        ebur128_loudness_global(st, &integrated);
        ebur128_loudness_shortterm(st, &shortTerm);
        ebur128_loudness_momentary(st, &momentary);
        ebur128_true_peak(st, 0, &tp0);
        ebur128_true_peak(st, 1, &tp1);
        ebur128_destroy(&st);

        EXPECT_NEAR(m.integrated, integrated, 0.1) << rate;
        EXPECT_NEAR(m.shortTerm, shortTerm, 0.1) << rate;
        EXPECT_NEAR(m.momentary, momentary, 0.1) << rate;
        const double tpDb = 20 * std::log10(std::max(tp0, tp1));
        EXPECT_NEAR(m.truePeakMaxDb, tpDb, 0.3) << rate;
    }
}

TEST(MasterKernel, MeterResetRestartsLoudnessAndTruePeakHold) {
    auto k = prepared(48000);
    std::vector<float> l = noise(48000, 0.5f, 4), r = noise(48000, 0.5f, 5);
    run(*k, l, &r);
    EXPECT_GT(k->readMeters().truePeakMaxDb, -10);
    // Quiet audio flushes the delay lines first; then any change of the value resets.
    std::vector<float> q(4800, 0.001f), q2 = q;
    run(*k, q, &q2);
    k->setParameter(KMMasterParamMeterReset, 1);
    std::vector<float> p(4800, 0.001f), p2 = p;
    run(*k, p, &p2);
    const KMMasterMeters m = k->readMeters();
    EXPECT_LT(m.truePeakMaxDb, -40);
}

TEST(MasterKernel, NonFiniteInputCountsAsSilence) {
    auto k = prepared(48000);
    std::vector<float> l = noise(4800, 0.3f, 7), r = noise(4800, 0.3f, 8);
    l[100] = NAN;
    r[200] = INFINITY;
    l[300] = -INFINITY;
    run(*k, l, &r);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_TRUE(std::isfinite(l[i])) << i;
        ASSERT_TRUE(std::isfinite(r[i])) << i;
    }
    // Clean audio afterwards meters normally: nothing is stuck at NaN.
    std::vector<float> l2 = noise(48000, 0.3f, 9), r2 = noise(48000, 0.3f, 10);
    run(*k, l2, &r2);
    const KMMasterMeters m = k->readMeters();
    const float values[] = {m.inPeak[0], m.outPeak[1], m.inRms[0], m.outRms[1], m.correlation,
                            m.width, m.monoLossDb, m.momentary, m.shortTerm, m.integrated,
                            m.truePeakDb, m.inMsRms[0], m.outMsRms[1], m.bandGrDb[0],
                            m.inShortTermLufs, m.glueGrDb, m.limiterGrDb};
    for (float v : values) EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(m.outRms[0], 0.05f);
    EXPECT_GT(m.integrated, -30.f);
    for (float v : l2) ASSERT_TRUE(std::isfinite(v));
}

TEST(MasterKernel, DitherQuantises) {
    const struct {
        float choice;
        int bits;
        bool shaping;
    } cases[] = {{1, 16, false}, {1, 16, true}, {2, 24, false}};
    for (const auto& c : cases) {
        auto k = prepared(48000);
        allOff(*k);
        k->setParameter(KMMasterParamDither, c.choice);
        k->setParameter(KMMasterParamNoiseShaping, c.shaping ? 1 : 0);
        std::vector<float> l = noise(9600, 1.2f, 21), r = sine(440, 48000, 9600, 0.3f);
        l[50] = 1.f;
        run(*k, l, &r);
        const double F = std::ldexp(1.0, c.bits - 1);
        for (size_t i = 0; i < l.size(); ++i)
            for (float v : {l[i], r[i]}) {
                const double steps = double(v) * F;
                ASSERT_EQ(steps, std::round(steps)) << i;
                ASSERT_GE(v, -1.f);
                ASSERT_LE(steps, F - 1);
            }
    }
    // A full-scale positive sample at 24 bits is clipped to the last step below 1.
    auto k = prepared(48000);
    allOff(*k);
    k->setParameter(KMMasterParamDither, 2);
    std::vector<float> one(256, 1.f), one2 = one;
    run(*k, one, &one2);
    EXPECT_EQ(one[255], float((std::ldexp(1.0, 23) - 1) / std::ldexp(1.0, 23)));
}

TEST(MasterKernel, NoiseShapedDitherRecoversFromOverload) {
    // A burst far over full scale, then a quiet signal in the same sub-block: the output must
    // follow the quiet signal at once instead of staying at the rail.
    auto k = prepared(48000);
    allOff(*k);
    k->setParameter(KMMasterParamDither, 1);
    k->setParameter(KMMasterParamNoiseShaping, 1);
    std::vector<float> l(64, 0.1f), r(64, 0.1f);
    for (int i = 0; i < 16; ++i) l[size_t(i)] = r[size_t(i)] = 4.f;
    run(*k, l, &r);
    for (int i = 17; i < 64; ++i) EXPECT_NEAR(l[size_t(i)], 0.1f, 4.0 / 32768) << i;
}

TEST(MasterKernel, TapsCopyTheNewestFrames) {
    auto k = prepared(48000);
    allOff(*k);
    k->setParameter(KMMasterParamInput, -6);
    std::vector<float> l = noise(1000, 0.5f, 1), r = noise(1000, 0.5f, 2);
    const std::vector<float> l0 = l;
    run(*k, l, &r, 100);
    std::vector<float> tl(300), tr(300), ol(300);
    ASSERT_EQ(k->copyTap(false, tl.data(), tr.data(), 300), 300u);
    ASSERT_EQ(k->copyTap(true, ol.data(), nullptr, 300), 300u);
    const float g = std::pow(10.f, -6.f / 20.f);
    for (int i = 0; i < 300; ++i) {
        EXPECT_NEAR(tl[size_t(i)], l0[size_t(700 + i)] * g, 1e-6);
        EXPECT_EQ(ol[size_t(i)], l[size_t(700 + i)]);
    }
    EXPECT_EQ(k->copyTap(true, ol.data(), nullptr, 0), 0u);
}

}  // namespace
