#include "CompressorKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "KitDsp.h"
#include "LoudnessMeter.h"
#include "QelMidSideMeter.h"

namespace {

using ostrel::compressor::Kernel;
using ostrel::compressor::PlimbCompressorControls;
using ostrel::compressor::PlimbCompressorDetector;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

float db(float v) { return 20.f * std::log10(std::max(std::fabs(v), 1e-12f)); }
float gain(float decibels) { return std::pow(10.f, decibels / 20.f); }

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(size_t n, float lv = 0.f, float rv = 0.f) : l(n, lv), r(n, rv) {}
};

// Runs the whole signal through the kernel in blocks of `block` frames, in place.
void run(Kernel& k, Stereo& s, int channels = 2, int block = kBlock)
{
    const int total = int(s.l.size());
    for (int off = 0; off < total; off += block) {
        const int n = std::min(block, total - off);
        float* io[2] = {s.l.data() + off, s.r.data() + off};
        k.process(io, io, channels, n);
    }
}

std::unique_ptr<Kernel> prepared(std::initializer_list<std::pair<uint32_t, float>> params = {})
{
    auto k = std::make_unique<Kernel>();
    for (auto [a, v] : params) k->setParameter(a, v);
    k->prepare(kRate, 2, kBlock);
    return k;
}

TEST(CompressorKernel, ParametersClampDefaultAndIgnoreUnknownAddresses)
{
    Kernel k;
    EXPECT_FLOAT_EQ(k.parameter(KMCompressorParamRatio), 2.f);
    EXPECT_FLOAT_EQ(k.parameter(KMCompressorParamStereoLink), 100.f);
    k.setParameter(KMCompressorParamRatio, 1000.f);
    EXPECT_FLOAT_EQ(k.parameter(KMCompressorParamRatio), 100.f);
    k.setParameter(KMCompressorParamThreshold, -100.f);
    EXPECT_FLOAT_EQ(k.parameter(KMCompressorParamThreshold), -60.f);
    k.setParameter(KMCompressorParamThreshold, -12.f);
    k.setParameter(KMCompressorParamThreshold, NAN);
    EXPECT_FLOAT_EQ(k.parameter(KMCompressorParamThreshold), 0.f);
    k.setParameter(KMCompressorParamMix, 180.f);
    EXPECT_FLOAT_EQ(k.parameter(KMCompressorParamMix), 180.f);
    for (uint32_t a : {16u, 19u, 27u, 31u, 5000u}) {
        k.setParameter(a, 1.f);
        EXPECT_FLOAT_EQ(k.parameter(a), 0.f) << a;
    }
    k.rampParameter(KMCompressorParamAttack, -5.f, 64);
    EXPECT_FLOAT_EQ(k.parameter(KMCompressorParamAttack), 0.005f);
    EXPECT_FLOAT_EQ(k.sampleRate(), 44100.0);
    k.prepare(0.0, 2, 0);
    EXPECT_FLOAT_EQ(k.sampleRate(), 44100.0);
}

TEST(CompressorKernel, LatencyFollowsTheLookaheadTarget)
{
    Kernel k;
    k.prepare(kRate, 2, kBlock);
    EXPECT_EQ(k.latencySamples(), 0);
    k.setParameter(KMCompressorParamLookahead, 20.f);
    EXPECT_EQ(k.latencySamples(), 960);  // known before any slice applies it
    k.setParameter(KMCompressorParamLookahead, 0.01f);  // half a sample rounds down to none
    EXPECT_EQ(k.latencySamples(), 0);
    k.setParameter(KMCompressorParamLookahead, 5.f);
    k.prepare(44100.0, 2, kBlock);
    EXPECT_EQ(k.latencySamples(), 221);
}

// An impulse comes out exactly latencySamples() late, for every style and lookahead, bypassed
// or not.
TEST(CompressorKernel, ImpulseComesOutExactlyLatencySamplesLate)
{
    for (int style = 0; style < 8; ++style) {
        for (float lookaheadMs : {0.f, 0.5f, 2.f, 7.3f, 20.f}) {
            for (bool bypassed : {false, true}) {
                auto k = prepared({{KMCompressorParamStyle, float(style)},
                                   {KMCompressorParamLookahead, lookaheadMs}});
                k->setBypass(bypassed);
                const int latency = k->latencySamples();
                Stereo s(4096);
                s.l[100] = s.r[100] = 0.25f;  // -12 dB: under the default threshold and knee
                run(*k, s);
                int at = -1;
                float best = 0.f;
                for (int i = 0; i < 4096; ++i)
                    if (std::fabs(s.l[i]) > best) best = std::fabs(s.l[i]), at = i;
                EXPECT_EQ(at, 100 + latency)
                    << "style " << style << " lookahead " << lookaheadMs << " bypass " << bypassed;
                EXPECT_NEAR(best, 0.25f, 1e-4f) << "style " << style;
            }
        }
    }
}

// Steady level, settled: the output follows the static curve for the feed-forward detectors.
TEST(CompressorKernel, SettledGainFollowsTheStaticCurve)
{
    struct Case {
        int style;
        float threshold, ratio, knee, range, inputDb;
    };
    const Case cases[] = {
        {0, -20, 4, 0, 60, -10},   // Clean, RMS detector: 10 dB over at 4:1 -> -7.5 dB
        {2, -20, 4, 0, 60, -10},   // Punch, peak detector
        {7, -20, 2, 0, 60, -10},   // Pump raises the ratio to 4
        {0, -20, 100, 0, 60, -6},  // infinite ratio holds the output at the threshold
        {2, -20, 4, 0, 6, 0},      // range 6 stops at -6 dB
        {0, -20, 4, 0, 0, 0},      // range 0: nothing
        {0, 0, 2, 6, 60, -3.5f},   // defaults: nothing below -3 dBFS
        {4, -20, 4, 0, 60, -10},   // Mastering widens the knee to 6 dB (still 10 dB over)
    };
    for (const Case& c : cases) {
        auto k = prepared({{KMCompressorParamStyle, float(c.style)},
                           {KMCompressorParamThreshold, c.threshold},
                           {KMCompressorParamRatio, c.ratio},
                           {KMCompressorParamKnee, c.knee},
                           {KMCompressorParamRange, c.range},
                           {KMCompressorParamAttack, 1.f},
                           {KMCompressorParamRelease, 20.f}});
        Stereo s(48000, gain(c.inputDb), gain(c.inputDb));
        run(*k, s);
        float ratio, knee;
        KMCompressorStyleCurve(c.style, c.ratio, c.knee, &ratio, &knee);
        const float expected = c.inputDb + KMCompressorGainDb(c.inputDb, c.threshold, ratio, knee,
                                                              c.range);
        EXPECT_NEAR(db(s.l.back()), expected, 0.05f) << "style " << c.style << " in " << c.inputDb;
        EXPECT_NEAR(db(s.r.back()), expected, 0.05f) << "style " << c.style;
        const KMCompressorMeters m = k->readMeters();
        EXPECT_NEAR(m.gainReductionDb, std::min(0.f, expected - c.inputDb), 0.5f) << c.style;
    }
}

TEST(CompressorKernel, FeedbackDetectorCompressesLessThanFeedForward)
{
    auto forward = prepared({{KMCompressorParamStyle, 2},
                             {KMCompressorParamThreshold, -20},
                             {KMCompressorParamRatio, 4},
                             {KMCompressorParamKnee, 0}});
    auto feedback = prepared({{KMCompressorParamStyle, 1},
                              {KMCompressorParamThreshold, -20},
                              {KMCompressorParamRatio, 4},
                              {KMCompressorParamKnee, 0}});
    Stereo a(48000, gain(-6), gain(-6)), b(48000, gain(-6), gain(-6));
    run(*forward, a);
    run(*feedback, b);
    EXPECT_LT(db(b.l.back()), -6.f);
    EXPECT_GT(db(b.l.back()), db(a.l.back()) + 1.f);
}

TEST(CompressorKernel, AutoGainMakesUpTheCurveAtFullScale)
{
    // Threshold -20, 4:1, hard knee: +15 dB of makeup; range 10 caps it at +10 dB.
    for (auto [range, makeup] : {std::pair{60.f, 15.f}, std::pair{10.f, 10.f}}) {
        auto k = prepared({{KMCompressorParamThreshold, -20},
                           {KMCompressorParamRatio, 4},
                           {KMCompressorParamKnee, 0},
                           {KMCompressorParamRange, range},
                           {KMCompressorParamAutoGain, 1},
                           {KMCompressorParamStyle, 2}});
        Stereo s(24000, gain(-40), gain(-40));  // below the threshold: only makeup applies
        run(*k, s);
        EXPECT_NEAR(db(s.l.back()), -40.f + makeup, 0.01f) << range;
    }
}

TEST(CompressorKernel, MixDryGainAndOverCompression)
{
    const float in = gain(-10);
    // Mix 0: the dry signal times (1 + dry gain) times the output gain.
    {
        auto k = prepared({{KMCompressorParamThreshold, -30},
                           {KMCompressorParamRatio, 8},
                           {KMCompressorParamMix, 0},
                           {KMCompressorParamDryGain, 0},
                           {KMCompressorParamOutputGain, -6}});
        Stereo s(24000, in, in);
        run(*k, s);
        EXPECT_NEAR(s.l.back(), in * 2.f * gain(-6), 1e-4f);
    }
    // Mix 200: the wet signal with the reduction doubled in dB; dry gain -60 adds nothing.
    {
        auto wet = prepared({{KMCompressorParamStyle, 2},
                             {KMCompressorParamThreshold, -20},
                             {KMCompressorParamRatio, 4},
                             {KMCompressorParamKnee, 0}});
        auto over = prepared({{KMCompressorParamStyle, 2},
                              {KMCompressorParamThreshold, -20},
                              {KMCompressorParamRatio, 4},
                              {KMCompressorParamKnee, 0},
                              {KMCompressorParamMix, 200}});
        Stereo a(48000, in, in), b(48000, in, in);
        run(*wet, a);
        run(*over, b);
        EXPECT_NEAR(db(a.l.back()), -17.5f, 0.05f);
        EXPECT_NEAR(db(b.l.back()), -25.f, 0.1f);
    }
}

TEST(CompressorKernel, DetectionModesShareTheReductionBetweenMidAndSide)
{
    // Left only: mid = side = x/2. With a peak detector both detectors see the same level.
    const float x = gain(0);
    auto settle = [&](float mode) {
        auto k = prepared({{KMCompressorParamStyle, 2},
                           {KMCompressorParamThreshold, -30},
                           {KMCompressorParamRatio, 4},
                           {KMCompressorParamKnee, 0},
                           {KMCompressorParamDetection, mode}});
        Stereo s(48000, x, 0.f);
        run(*k, s);
        const float l = s.l.back(), r = s.r.back();
        return std::pair{(l + r) * 0.5f, (l - r) * 0.5f};  // output mid, side
    };
    const float half = x * 0.5f;
    const float reduction = KMCompressorGainDb(db(half), -30, 4, 0, 60);

    auto [midM, sideM] = settle(1);  // Mid: side untouched
    EXPECT_NEAR(db(midM), db(half) + reduction, 0.05f);
    EXPECT_NEAR(sideM, half, 1e-4f);

    auto [midS, sideS] = settle(2);  // Side: mid untouched
    EXPECT_NEAR(midS, half, 1e-4f);
    EXPECT_NEAR(db(sideS), db(half) + reduction, 0.05f);

    auto [midMb, sideMb] = settle(3);  // Mid-biased: side gets half of the reduction in dB
    EXPECT_NEAR(db(midMb), db(half) + reduction, 0.05f);
    EXPECT_NEAR(db(sideMb), db(half) + reduction * 0.5f, 0.05f);

    auto [midSb, sideSb] = settle(4);  // Side-biased: mid gets half
    EXPECT_NEAR(db(midSb), db(half) + reduction * 0.5f, 0.05f);
    EXPECT_NEAR(db(sideSb), db(half) + reduction, 0.05f);
}

TEST(CompressorKernel, StereoLinkDecidesWhetherTheQuietChannelFollows)
{
    for (auto [link, quietReduced] : {std::pair{100.f, true}, std::pair{0.f, false}}) {
        auto k = prepared({{KMCompressorParamStyle, 2},
                           {KMCompressorParamThreshold, -30},
                           {KMCompressorParamRatio, 4},
                           {KMCompressorParamKnee, 0},
                           {KMCompressorParamStereoLink, link}});
        Stereo s(48000, gain(0), gain(-40));
        run(*k, s);
        EXPECT_NEAR(db(s.l.back()), -22.5f, 0.05f) << link;
        if (quietReduced)
            EXPECT_NEAR(db(s.r.back()), -40.f - 22.5f, 0.05f);
        else
            EXPECT_NEAR(db(s.r.back()), -40.f, 0.01f);
    }
}

// Full link runs one detector for both channels: each sample gets one gain, also after the link
// was lower for a while; off full link the channels part.
TEST(CompressorKernel, FullLinkGivesBothChannelsOneGainEverySample)
{
    auto k = prepared({{KMCompressorParamThreshold, -30}, {KMCompressorParamRatio, 4}});
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    Stereo s(48000);
    for (size_t i = 0; i < s.l.size(); ++i) s.l[i] = u(rng), s.r[i] = 0.1f * u(rng);
    const Stereo in = s;
    for (int off = 0; off < int(s.l.size()); off += kBlock) {
        k->setParameter(KMCompressorParamStereoLink, off >= 9600 && off < 19200 ? 50.f : 100.f);
        float* io[2] = {s.l.data() + off, s.r.data() + off};
        k->process(io, io, 2, std::min(kBlock, int(s.l.size()) - off));
    }
    double linkedSpread = 0, partedSpread = 0;
    for (size_t i = 0; i < s.l.size(); ++i) {
        if (std::fabs(in.l[i]) < 0.05f || std::fabs(in.r[i]) < 0.005f) continue;
        const double spread = std::fabs(double(s.l[i]) / in.l[i] - double(s.r[i]) / in.r[i]);
        if (i < 9600) linkedSpread = std::max(linkedSpread, spread);
        if (i >= 9600 + 512 && i < 19200) partedSpread = std::max(partedSpread, spread);
    }
    EXPECT_LT(linkedSpread, 1e-6);
    EXPECT_GT(partedSpread, 0.05);
}

// The kernel runs a slice's detector work in steps over all its frames: every output sample is
// still the one a frame-by-frame loop over PlimbCompressorDetector::NextGain gives, bit for bit,
// for stereo at full and partial link and for one channel, at block sizes that split slices.
TEST(CompressorKernel, SamplesAreThoseOfTheDetectorRunFrameByFrame) {
    struct Case {
        int style;  // 0 Clean (RMS detector), 2 Punch (peak detector)
        float link;
        int channels, block;
    };
    const Case cases[] = {{0, 100, 2, kBlock},
                          {0, 50, 2, 100},
                          {2, 100, 2, 77},
                          {2, 30, 2, kBlock},
                          {0, 100, 1, 100}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    Stereo in(24000);
    for (size_t i = 0; i < in.l.size(); ++i) {
        const float level = (i / 3000) % 2 ? 0.9f : 0.02f;  // bursts: attack, then release
        in.l[i] = level * u(rng), in.r[i] = 0.5f * level * u(rng);
    }
    for (const Case& t : cases) {
        SCOPED_TRACE("style " + std::to_string(t.style) + " link " + std::to_string(t.link) +
                     " channels " + std::to_string(t.channels) + " block " +
                     std::to_string(t.block));
        auto k = prepared({{KMCompressorParamStyle, float(t.style)},
                           {KMCompressorParamThreshold, -24},
                           {KMCompressorParamRatio, 4},
                           {KMCompressorParamStereoLink, t.link}});
        Stereo s = in;
        run(*k, s, t.channels, t.block);

        // The controls as the kernel derives them for these settings.
        const float attackScale = t.style == 2 ? 0.25f : 1.f;
        PlimbCompressorControls c;
        c.attack = ostrel::dsp::onePoleCoef(10.f * attackScale, kRate);
        c.release = ostrel::dsp::onePoleCoef(100.f, kRate);
        c.fastRelease = ostrel::dsp::onePoleCoef(0.25f * 100.f, kRate);
        c.slowRelease = ostrel::dsp::onePoleCoef(3.f * 100.f, kRate);
        c.rms = std::clamp(float(1.0 - std::exp(-1.0 / (kRate * 10.0 * 0.001))), 0.f, 1.f);
        c.threshold = -24.f;
        KMCompressorStyleCurve(t.style, 4.f, 6.f, &c.ratio, &c.knee);
        c.range = 60.f;
        c.detector =
            t.style == 2 ? ostrel::compressor::kDetectorPeak : ostrel::compressor::kDetectorRms;
        PlimbCompressorDetector left, right;
        const float link = t.link * 0.01f;
        for (size_t i = 0; i < in.l.size(); ++i) {
            const float a = std::fabs(in.l[i]), b = t.channels == 2 ? std::fabs(in.r[i]) : a;
            const float peak = std::max(a, b);
            const float gA = left.NextGain((1.f - link) * a + link * peak, 0.f, c);
            const float gB = right.NextGain((1.f - link) * b + link * peak, 0.f, c);
            // Unity makeup, mix and output gain, no dry part: the kernel's output expression.
            const float l = (gA * 1.f * in.l[i] * 1.f + in.l[i] * 0.f) * 1.f;
            const float r = (gB * 1.f * in.r[i] * 1.f + in.r[i] * 0.f) * 1.f;
            ASSERT_EQ(std::bit_cast<uint32_t>(s.l[i]), std::bit_cast<uint32_t>(l)) << i;
            if (t.channels == 2) {
                ASSERT_EQ(std::bit_cast<uint32_t>(s.r[i]), std::bit_cast<uint32_t>(r)) << i;
            }
        }
    }
}

// Off, the loudness and mid/side meters are not run; the sound and the other meters stay.
TEST(CompressorKernel, AnalysisMetersOffKeepsTheSoundAndTheLevelMeters)
{
    auto on = prepared({{KMCompressorParamThreshold, -30}});
    auto off = prepared({{KMCompressorParamThreshold, -30}});
    off->setAnalysisMeters(false);
    Stereo a(9600, gain(-6), gain(-12)), b = a;
    run(*on, a);
    run(*off, b);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.r, b.r);
    const KMCompressorMeters mOn = on->readMeters(), mOff = off->readMeters();
    EXPECT_EQ(mOff.gainReductionDb, mOn.gainReductionDb);
    EXPECT_EQ(mOff.outPeak[0], mOn.outPeak[0]);
    EXPECT_GT(mOn.momentary, -30.f);
    EXPECT_EQ(mOff.momentary, -200.f);
    EXPECT_GT(mOn.outMsPeak[0], 0.f);
    EXPECT_EQ(mOff.outMsPeak[0], 0.f);
}

TEST(CompressorKernel, ListenToTheSideDetectorSkipsDelayAndOutputGain)
{
    auto k = prepared({{KMCompressorParamListenDetector, 1},
                       {KMCompressorParamDetection, 2},
                       {KMCompressorParamLookahead, 5},
                       {KMCompressorParamOutputGain, 12}});
    Stereo s(256);
    for (int i = 0; i < 256; ++i) {
        s.l[i] = 0.5f * std::sin(0.05f * i);
        s.r[i] = 0.25f * std::sin(0.05f * i + 1.f);
    }
    const Stereo in = s;
    run(*k, s);
    for (int i = 0; i < 256; ++i) {
        const float side = (in.l[i] - in.r[i]) * 0.5f;
        EXPECT_NEAR(s.l[i], side, 1e-6f) << i;
        EXPECT_NEAR(s.r[i], -side, 1e-6f) << i;
    }
}

TEST(CompressorKernel, DetectorHighPassIgnoresLowFrequencies)
{
    // A strong 30 Hz tone over the threshold: with the detector high-pass at 1 kHz the compressor
    // barely reacts.
    auto measure = [](bool highPass) {
        auto k = prepared({{KMCompressorParamStyle, 2},
                           {KMCompressorParamThreshold, -20},
                           {KMCompressorParamRatio, 8},
                           {KMCompressorParamDetectorHighPass, highPass},
                           {KMCompressorParamDetectorHighPassFreq, 1000}});
        Stereo s(48000);
        for (int i = 0; i < 48000; ++i)
            s.l[i] = s.r[i] = 0.5f * std::sin(2 * M_PI * 30 * i / kRate);
        run(*k, s);
        return k->readMeters().gainReductionDb;
    };
    EXPECT_LT(measure(false), -10.f);
    EXPECT_GT(measure(true), -1.f);
}

TEST(CompressorKernel, HoldKeepsTheReductionBeforeReleasing)
{
    PlimbCompressorControls c;
    c.attack = 1.f;
    c.release = 0.5f;
    c.fastRelease = c.slowRelease = 0.5f;
    c.rms = 1.f;
    c.threshold = -20.f;
    c.ratio = 100.f;
    c.range = 60.f;
    c.detector = ostrel::compressor::kDetectorPeak;
    c.hold = 4800;  // 100 ms at 48 kHz
    PlimbCompressorDetector d;
    const float loud = d.NextGain(gain(-10), 0.f, c);
    EXPECT_NEAR(db(loud), -10.f, 1e-3f);
    for (int i = 0; i < 4800; ++i) ASSERT_FLOAT_EQ(d.NextGain(0.f, 0.f, c), loud) << i;
    EXPECT_GT(d.NextGain(0.f, 0.f, c), loud);  // released after exactly the hold time
}

TEST(CompressorKernel, MeanSquareDecaysToZeroNotIntoSubnormals)
{
    PlimbCompressorControls c;
    c.rms = 0.002f;  // 10 ms at 48 kHz
    c.attack = c.release = c.fastRelease = c.slowRelease = 0.5f;
    c.range = 60.f;
    PlimbCompressorDetector d;
    d.NextGain(1.f, 0.f, c);
    for (int i = 0; i < 200000; ++i) d.NextGain(0.f, 0.f, c);
    EXPECT_EQ(d.meanSquare, 0.f);
}

TEST(CompressorKernel, AutoReleaseSlowsDownAfterLongCompression)
{
    PlimbCompressorControls c;
    c.attack = 1.f;
    c.fastRelease = 0.1f;
    c.slowRelease = 0.001f;
    c.release = 0.05f;
    c.rms = 1.f;
    c.threshold = -20.f;
    c.ratio = 100.f;
    c.range = 60.f;
    c.detector = ostrel::compressor::kDetectorPeak;
    c.autoRelease = 1;
    // A level that keeps rising keeps the detector in its attack phase.
    auto releaseStep = [&](int burst) {
        PlimbCompressorDetector d;
        for (int i = 0; i < burst; ++i) d.NextGain(gain(-10.f + 40.f * i / 30000.f), 0.f, c);
        const float before = d.envelopeDb;
        d.NextGain(0.f, 0.f, c);
        return (d.envelopeDb - before) / (0.f - before);  // fraction of the way back to 0 dB
    };
    EXPECT_NEAR(releaseStep(1), 0.1f, 0.01f);       // short burst: fast release
    EXPECT_NEAR(releaseStep(30000), 0.001f, 1e-4f); // 19200 samples and more: slow release
}

// The opto style releases deep reduction slowly (twice the set time from 12 dB on) and shallow
// reduction quickly (half the time near 0 dB); the other styles release at one rate.
TEST(CompressorKernel, OptoReleaseSlowsWithDepth)
{
    // Frames until the reduction has halved in dB after a burst `overDb` over the threshold. A
    // quiet probe under the threshold shows the gain.
    auto halving = [](int style, float overDb) {
        auto k = prepared({{KMCompressorParamStyle, float(style)},
                           {KMCompressorParamThreshold, -40},
                           {KMCompressorParamRatio, 100},
                           {KMCompressorParamKnee, 0},
                           {KMCompressorParamAttack, 1},
                           {KMCompressorParamRelease, 100}});
        const float probe = gain(-80);
        Stereo s(3 * 48000, gain(-40 + overDb), gain(-40 + overDb));
        std::fill(s.l.begin() + 24000, s.l.end(), probe);
        std::fill(s.r.begin() + 24000, s.r.end(), probe);
        run(*k, s);
        for (size_t i = 24000; i < s.l.size(); ++i)
            if (db(s.l[i] / probe) > -overDb * 0.5f) return float(i - 24000);
        return 1e9f;
    };
    const float clean = halving(0, 20) / halving(0, 2);
    const float opto = halving(6, 20) / halving(6, 2);
    EXPECT_LT(clean, 1.5f);
    EXPECT_GT(opto, 2.f);
}

TEST(CompressorKernel, BypassedBlocksMoveNoMeter)
{
    auto k = prepared();
    Stereo s(kBlock, 0.5f, 0.25f);
    run(*k, s);
    KMCompressorMeters m = k->readMeters();
    EXPECT_EQ(m.blocks, 1u);
    EXPECT_FLOAT_EQ(m.inPeak[0], 0.5f);
    EXPECT_FLOAT_EQ(m.inPeak[1], 0.25f);
    EXPECT_GT(m.outRms[0], 0.f);
    EXPECT_NEAR(m.inMsPeak[0], 0.375f, 1e-6f);
    EXPECT_NEAR(m.inMsPeak[1], 0.125f, 1e-6f);

    // A second read without processing: everything taken is back to 0.
    m = k->readMeters();
    EXPECT_EQ(m.blocks, 0u);
    EXPECT_EQ(m.inPeak[0], 0.f);
    EXPECT_EQ(m.outPeak[1], 0.f);
    EXPECT_EQ(m.gainReductionDb, 0.f);
    EXPECT_EQ(m.inMsPeak[0], 0.f);

    k->setBypass(true);
    Stereo loud(kBlock, 1.f, 1.f);
    run(*k, loud);
    m = k->readMeters();
    EXPECT_EQ(m.blocks, 0u);
    EXPECT_EQ(m.inPeak[0], 0.f);
    EXPECT_EQ(m.outPeak[0], 0.f);
    EXPECT_EQ(m.inMsPeak[0], 0.f);

    // A call with no frames still counts as a block.
    k->setBypass(false);
    float* none[2] = {s.l.data(), s.r.data()};
    k->process(none, none, 2, 0);
    EXPECT_EQ(k->readMeters().blocks, 1u);
}

TEST(CompressorKernel, MonoMetersRepeatTheFirstChannelAndInputPeakIsAfterInputGain)
{
    auto k = prepared({{KMCompressorParamInputGain, 6}});
    std::vector<float> mono(4 * 4800, 0.25f);  // four 100 ms loudness steps
    float* io[1] = {mono.data()};
    k->process(io, io, 1, int(mono.size()));
    const KMCompressorMeters m = k->readMeters();
    EXPECT_NEAR(m.inPeak[0], 0.25f * gain(6), 1e-5f);
    EXPECT_EQ(m.inPeak[1], m.inPeak[0]);
    EXPECT_EQ(m.outPeak[1], m.outPeak[0]);
    EXPECT_EQ(m.inRms[1], m.inRms[0]);
    EXPECT_EQ(m.outMsPeak[1], 0.f);  // a mono signal has no side
    EXPECT_GT(m.momentary, -200.f);
}

TEST(CompressorKernel, OneChannelIgnoresTheDetectionModeAndAThirdChannelIsLeftAlone)
{
    // Mono: detection Mid behaves as Stereo.
    std::vector<float> outputs[2];
    for (int i = 0; i < 2; ++i) {
        auto k = prepared({{KMCompressorParamStyle, 2},
                           {KMCompressorParamThreshold, -20},
                           {KMCompressorParamRatio, 4},
                           {KMCompressorParamDetection, i ? 1.f : 0.f}});
        outputs[i].assign(9600, 0.f);
        for (int n = 0; n < 9600; ++n) outputs[i][n] = 0.9f * std::sin(0.02f * n);
        for (int off = 0; off < 9600; off += kBlock) {
            float* io[1] = {outputs[i].data() + off};
            k->process(io, io, 1, std::min(kBlock, 9600 - off));
        }
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_LT(*std::max_element(outputs[0].begin() + 4800, outputs[0].end()), 0.8f);

    // Three channels: the third is neither read nor written.
    auto k = prepared({{KMCompressorParamThreshold, -20}});
    std::vector<float> a(kBlock, 0.5f), b(kBlock, 0.5f), c(kBlock, 7.f), d(kBlock, -3.f);
    const float* in[3] = {a.data(), b.data(), c.data()};
    float* out[3] = {a.data(), b.data(), d.data()};
    k->process(in, out, 3, kBlock);
    EXPECT_EQ(d, std::vector<float>(kBlock, -3.f));
    EXPECT_FLOAT_EQ(k->readMeters().inPeak[1], 0.5f);
}

TEST(CompressorKernel, GainReductionIsTheDeepestSinceTheLastRead)
{
    auto k = prepared({{KMCompressorParamStyle, 2},
                       {KMCompressorParamThreshold, -30},
                       {KMCompressorParamRatio, 100},
                       {KMCompressorParamKnee, 0},
                       {KMCompressorParamAttack, 0.005f},
                       {KMCompressorParamRelease, 5}});
    Stereo loud(kBlock, gain(0), gain(0));
    run(*k, loud);
    Stereo quiet(48000, gain(-40), gain(-40));
    run(*k, quiet);
    KMCompressorMeters m = k->readMeters();
    EXPECT_NEAR(m.gainReductionDb, -30.f, 0.5f);
    EXPECT_NEAR(m.detectorDb, -40.f, 0.1f);
    Stereo more(kBlock, gain(-40), gain(-40));
    run(*k, more);
    EXPECT_EQ(k->readMeters().gainReductionDb, 0.f);
}

TEST(CompressorKernel, RampsMoveLinearlyAcrossSlices)
{
    // Output gain ramps are applied per 32-frame slice through the 5 ms smoother; compare the
    // level half way with an immediate change.
    auto k = prepared();
    Stereo s(48000, 0.5f, 0.5f);
    k->rampParameter(KMCompressorParamOutputGain, -24.f, 48000);
    run(*k, s, 2, 4800);
    for (int i : {12000, 24000, 36000})
        EXPECT_NEAR(db(s.l[i]), -6.02f - 24.f * i / 48000.f, 0.2f) << i;
    EXPECT_NEAR(db(s.l.back()), -6.02f - 24.f, 0.2f);
    EXPECT_FLOAT_EQ(k->parameter(KMCompressorParamOutputGain), -24.f);

    // A set value cancels a running ramp at the next slice.
    auto j = prepared();
    j->rampParameter(KMCompressorParamOutputGain, -24.f, 48000);
    j->setParameter(KMCompressorParamOutputGain, 0.f);
    Stereo t(4800, 0.5f, 0.5f);
    run(*j, t);
    EXPECT_NEAR(t.l.back(), 0.5f, 1e-5f);
}

TEST(CompressorKernel, NonFiniteInputGivesFiniteOutputAndRecovers)
{
    for (int style = 0; style < 8; ++style) {
        auto k = prepared({{KMCompressorParamStyle, float(style)},
                           {KMCompressorParamThreshold, -20},
                           {KMCompressorParamLookahead, 1}});
        std::mt19937 rng(style);
        std::uniform_real_distribution<float> noise(-1.f, 1.f);
        Stereo s(9600);
        for (int i = 0; i < 9600; ++i) s.l[i] = s.r[i] = noise(rng);
        s.l[1000] = NAN;
        s.r[1001] = INFINITY;
        s.l[2000] = -INFINITY;
        run(*k, s);
        for (int i = 0; i < 9600; ++i) {
            ASSERT_TRUE(std::isfinite(s.l[i]) && std::isfinite(s.r[i])) << style << " " << i;
        }
        // The detector still works afterwards: loud noise keeps being reduced.
        EXPECT_LT(k->readMeters().gainReductionDb, -3.f) << style;
        const KMCompressorMeters m = k->readMeters();
        EXPECT_TRUE(std::isfinite(m.detectorDb));
    }
}

// The loudness and mid/side readings are those of the meters run over each block's input
// (with the input gain) and output, bit for bit (the kernel runs them in one pass after the
// block): in place or not, mono, with bad samples, with reads between blocks.
TEST(CompressorKernel, LoudnessAndMidSideReadTheMetersOverEachBlock)
{
    struct Case {
        const char* name;
        int channels;
        bool inPlace;
    } cases[] = {{"in place", 2, true}, {"apart", 2, false}, {"mono", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = prepared({{KMCompressorParamThreshold, -24.f}, {KMCompressorParamInputGain, 4.f}});
        auto loud = std::make_unique<ostrel::dsp::LoudnessMeter>();
        loud->prepare(kRate);
        QelMidSideMeter refIn, refOut;
        constexpr int kFrames = 30000;
        std::mt19937 rng(44);
        std::uniform_real_distribution<float> u(-0.8f, 0.8f);
        Stereo s(kFrames), out(kFrames);
        for (int i = 0; i < kFrames; ++i) s.l[size_t(i)] = u(rng), s.r[size_t(i)] = u(rng);
        s.l[5000] = std::nanf("");
        s.r[12000] = INFINITY;
        s.l[20000] = 4e30f;
        const float inGain = ostrel::dsp::fastDbToGain(4.f);
        int blocks = 0;
        for (int off = 0; off < kFrames; ++blocks) {
            const int n = std::min(200 + 61 * (blocks % 9), kFrames - off);
            float* in[2] = {s.l.data() + off, s.r.data() + off};
            float* o[2] = {out.l.data() + off, out.r.data() + off};
            float* const* dst = c.inPlace ? in : o;
            const float* inRight = c.channels == 2 ? in[1] : nullptr;
            refIn.publish(in[0], inRight, n, kRate, inGain);
            k->process(in, dst, c.channels, n);
            const float* outRight = c.channels == 2 ? dst[1] : nullptr;
            loud->process(dst[0], outRight, n);
            refOut.publish(dst[0], outRight, n, kRate, 1.f);
            if (blocks % 4 == 0) {
                const KMCompressorMeters m = k->readMeters();
                ASSERT_EQ(m.momentary, loud->momentary.load()) << blocks;
                ASSERT_EQ(m.shortTerm, loud->shortTerm.load()) << blocks;
                for (int i = 0; i < 2; ++i) {
                    ASSERT_EQ(m.inMsPeak[i], refIn.peak[i].exchange(0.f)) << blocks << " " << i;
                    ASSERT_EQ(m.outMsPeak[i], refOut.peak[i].exchange(0.f)) << blocks << " " << i;
                    ASSERT_EQ(m.inMsRms[i], std::sqrt(std::max(0.f, refIn.rms[i].load()))) << i;
                    ASSERT_EQ(m.outMsRms[i], std::sqrt(std::max(0.f, refOut.rms[i].load()))) << i;
                }
            }
            off += n;
        }
        EXPECT_GT(loud->momentary.load(), -30.f);
    }
}

TEST(CompressorKernel, ProcessAllocatesNothing)
{
    for (int style = 0; style < 8; ++style) {
        auto k = prepared({{KMCompressorParamStyle, float(style)},
                           {KMCompressorParamLookahead, 3},
                           {KMCompressorParamDetectorHighPass, 1}});
        Stereo s(kBlock * 8, 0.5f, -0.5f);
        ostrel::testing::ScopedAllocationCount count;
        k->setParameter(KMCompressorParamThreshold, -30.f);
        k->rampParameter(KMCompressorParamRatio, 8.f, 300);
        run(*k, s);
        (void)k->readMeters();
        EXPECT_EQ(count.count(), 0u) << style;
    }
}

}  // namespace
