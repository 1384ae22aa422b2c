/*
 * Checks the limiter kernel from outside, through its public calls alone: generated signals go in,
 * and the output samples, reported latency and meter readings are compared with computed values,
 * with libebur128 or with separately run meters. A typical test builds a kernel with prepared(),
 * which sets the parameters before prepare(), fills a Stereo buffer and has run() overwrite it
 * block by block. Since run() works in place, a test that still needs the input copies it first.
 * Outputs are compared with inputs latencySamples() earlier, and because readMeters() resets some
 * readings, the number and place of the reads matter.
 */
#include "LimiterKernel.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "LoudnessMeter.h"
#include "QelMidSideMeter.h"
#include "TruePeakMeter.h"

namespace {

using ostrel::limiter::Kernel;

// At this rate one millisecond is 48 samples, which is where the literal latencies below come
// from: the default lookahead of 2 ms gives 96.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Indexed by the value of the style parameter, 0 to 7, and used for messages and the printed table
// only; the order has to follow the parameter's values or a failure would name the wrong style.
const char* const kStyleNames[8] = {"Transparent", "Punchy", "Aggressive", "Safe",
                                    "Dynamic",     "Balanced", "Loud",     "Glue"};

// Decibels to an amplitude factor: the default ceiling of -0.3 dB gives about 0.966, a gain of 6
// dB about 1.995 and one of 12 dB about 3.98.
float linear(float db) { return std::pow(10.f, db / 20.f); }

// Two channels of equal length, filled with one constant value each; size() looks at the left one
// only, so a test that resized a channel would have to resize both.
struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(size_t n, float lv = 0.f, float rv = 0.f) : l(n, lv), r(n, rv) {}
    size_t size() const { return l.size(); }
};

// Uniform white noise that depends only on the length, amplitude and seed, so a failing test
// repeats. The two channels take turns drawing from one generator, which makes them different
// signals of the same level.
Stereo noise(size_t n, float amplitude, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    Stereo s(n);
    for (size_t i = 0; i < n; ++i) {
        s.l[i] = u(rng);
        s.r[i] = u(rng);
    }
    return s;
}

// Overwrites s with the kernel's output. The last block is shorter when the length is no multiple
// of the block size: 4800 samples in blocks of 512 make nine full blocks and one of 192, ten
// process() calls in all. Kernel state carries over from one run() to the next.
void run(Kernel& k, Stereo& s, int channels = 2, int block = kBlock)
{
    const int total = int(s.size());
    for (int off = 0; off < total; off += block) {
        const int n = std::min(block, total - off);
        float* io[2] = {s.l.data() + off, s.r.data() + off};
        k.process(io, io, channels, n);
    }
}

using Params = std::vector<std::pair<uint32_t, float>>;

// Hands out a pointer because a Kernel can be neither copied nor moved. The parameters are set
// before prepare(), so processing starts with them in force and no change of settings happens
// during the signal.
std::unique_ptr<Kernel> prepared(const Params& params = {}, double rate = kRate)
{
    auto k = std::make_unique<Kernel>();
    for (auto [a, v] : params) k->setParameter(a, v);
    k->prepare(rate, 2, kBlock);
    return k;
}

// Largest magnitude in either channel, 0 for an empty buffer. A NaN never compares as larger and
// is passed over, so tests for non-finite output check each sample themselves.
float samplePeak(const Stereo& s)
{
    float p = 0.f;
    for (size_t i = 0; i < s.size(); ++i) p = std::max({p, std::fabs(s.l[i]), std::fabs(s.r[i])});
    return p;
}

// The reference meter over a stereo signal.
struct Reference {
    // Owned: created in the constructor and released in the destructor. It is initialised before
    // channels, as the members are declared in that order, which is why its initialiser reads the
    // constructor's argument and not the member.
    ebur128_state* st;
    unsigned channels;
    // The mode flags decide what libebur128 keeps track of, so each reading taken below needs its
    // flag here; a new reading may need another one.
    explicit Reference(double rate = kRate, unsigned channelCount = 2)
        : st(ebur128_init(channelCount, unsigned(rate),
                          EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                              EBUR128_MODE_TRUE_PEAK)),
          channels(channelCount)
    {
    }
    ~Reference() { ebur128_destroy(&st); }
    // Can be called repeatedly; the library goes on from the earlier frames. It expects
    // interleaved samples and a count of frames, not of samples, so a stereo buffer of 2n floats
    // is passed with n. One channel is already in that layout and needs no copy.
    void add(const Stereo& s)
    {
        if (channels == 1) {
            ebur128_add_frames_float(st, s.l.data(), s.size());
            return;
        }
        std::vector<float> interleaved(2 * s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            interleaved[2 * i] = s.l[i];
            interleaved[2 * i + 1] = s.r[i];
        }
        ebur128_add_frames_float(st, interleaved.data(), s.size());
    }
    // The library reports a linear maximum for each channel over everything added so far. The
    // louder channel counts, and it is converted to decibels last; silence would give minus
    // infinity, unlike the kernel's floor of -200.
    double truePeakDb() const
    {
        double peak = 0;
        for (unsigned c = 0; c < channels; ++c) {
            double p = 0;
            ebur128_true_peak(st, c, &p);
            peak = std::max(peak, p);
        }
        return 20.0 * std::log10(peak);
    }
    // Momentary covers the last 400 ms and short-term the last 3 s, so these two depend on where
    // the signal ends; integrated loudness and range are gated figures over everything added.
    double momentary() const { double v; ebur128_loudness_momentary(st, &v); return v; }
    double shortTerm() const { double v; ebur128_loudness_shortterm(st, &v); return v; }
    double integrated() const { double v; ebur128_loudness_global(st, &v); return v; }
    double range() const { double v; ebur128_loudness_range(st, &v); return v; }
};

// Runs on a kernel that has not been prepared yet, since parameters have to be settable and
// readable before prepare().
TEST(LimiterKernel, ParametersClampDefaultAndIgnoreUnknownAddresses)
{
    Kernel k;
    EXPECT_FLOAT_EQ(k.parameter(KMLimiterParamCeiling), -0.3f);
    // The ceiling's range ends at 0 dB, so 3 comes back as 0; likewise an oversampling value of 9
    // below ends up as 3, the 8x setting.
    k.setParameter(KMLimiterParamCeiling, 3.f);
    EXPECT_FLOAT_EQ(k.parameter(KMLimiterParamCeiling), 0.f);
    k.setParameter(KMLimiterParamGain, NAN);
    EXPECT_FLOAT_EQ(k.parameter(KMLimiterParamGain), 0.f);
    k.setParameter(KMLimiterParamOversampling, 9.f);
    EXPECT_FLOAT_EQ(k.parameter(KMLimiterParamOversampling), 3.f);
    // Addresses without a row, both between the used ones and far beyond them: the write must do
    // nothing and the read must give 0, not the 1 just written.
    for (uint32_t a : {7u, 19u, 32u, 4000u}) {
        k.setParameter(a, 1.f);
        EXPECT_FLOAT_EQ(k.parameter(a), 0.f) << a;
    }
    // The rate is 44100 before the first prepare(), and a rate of -1 falls back to the same value.
    EXPECT_DOUBLE_EQ(k.sampleRate(), 44100.0);
    k.prepare(-1.0, 2, 0);
    EXPECT_DOUBLE_EQ(k.sampleRate(), 44100.0);
}

TEST(LimiterKernel, LatencyFigures)
{
    struct Case {
        float style, lookaheadMs, oversampling, isp;
        int latency;
    };
    // Lookahead in milliseconds times 48, then the fixed additions. 2 ms gives 96; 4 ms in style 6
    // gives 192 / 4 = 48; 5 ms with 4x oversampling gives 240 + 15 = 255.
    const Case cases[] = {
        {0, 2, 0, 0, 96},   {6, 4, 0, 0, 48},    // Loud uses a quarter of the lookahead
        {0, 2, 1, 0, 111},  {0, 2, 0, 1, 104},   // 2x adds 15; ISP at 1x adds 8
        {0, 2, 3, 1, 111},  {0, 0, 0, 0, 0},     // ISP adds nothing with oversampling
        {3, 5, 2, 0, 255},
    };
    for (const Case& c : cases) {
        auto k = prepared({{KMLimiterParamStyle, c.style},
                           {KMLimiterParamLookahead, c.lookaheadMs},
                           {KMLimiterParamOversampling, c.oversampling},
                           {KMLimiterParamIsp, c.isp}});
        EXPECT_EQ(k->latencySamples(), c.latency)
            << c.style << " " << c.lookaheadMs << " " << c.oversampling << " " << c.isp;
    }
}

// An impulse comes out exactly latencySamples() late for every style, lookahead, oversampling
// factor and ISP setting, bypassed or not.
TEST(LimiterKernel, ImpulseComesOutExactlyLatencySamplesLate)
{
    // Every combination gets a kernel of its own, 8 x 4 x 4 x 2 x 2 = 512 of them, so no state is
    // left over from the case before.
    for (int style = 0; style < 8; ++style)
        for (float lookahead : {0.f, 0.7f, 2.f, 5.f})
            for (int os = 0; os < 4; ++os)
                for (int isp = 0; isp < 2; ++isp)
                    for (bool bypassed : {false, true}) {
                        auto k = prepared({{KMLimiterParamStyle, float(style)},
                                           {KMLimiterParamLookahead, lookahead},
                                           {KMLimiterParamOversampling, float(os)},
                                           {KMLimiterParamIsp, float(isp)}});
                        k->setBypass(bypassed);
                        const int latency = k->latencySamples();
                        Stereo s(1024);
                        // Half scale stays under the default ceiling of about 0.966, so the
                        // limiter has no reason to reshape the impulse. The longest delay here is
                        // 240 + 15 = 255 samples, which puts the latest peak at 355, well within
                        // the 1024 samples.
                        s.l[100] = s.r[100] = 0.5f;
                        run(*k, s);
                        // The position of the largest magnitude is searched, not the first sample
                        // that isn't zero, because the oversampling filters spread an impulse out
                        // around its peak. A silent output leaves this at 0 and fails the check.
                        int at = 0;
                        for (int i = 1; i < 1024; ++i)
                            if (std::fabs(s.l[i]) > std::fabs(s.l[at])) at = i;
                        ASSERT_EQ(at, 100 + latency)
                            << kStyleNames[style] << " lookahead " << lookahead << " os " << os
                            << " isp " << isp << " bypass " << bypassed;
                    }
}

// The same at other rates, where the lookahead rounds differently and 192 kHz halves the
// true-peak interpolator's factor.
TEST(LimiterKernel, ImpulseLatencyHoldsAtOtherRates)
{
    // 0.7 ms is 30.87 samples at 44.1 kHz, 67.2 at 96 kHz and 134.4 at 192 kHz, so the reported
    // latency and the real delay must round alike. The buffer is longer than in the test above
    // because 5 ms at 192 kHz is already 960 samples.
    for (double rate : {44100.0, 96000.0, 192000.0})
        for (float lookahead : {0.7f, 5.f})
            for (int os = 0; os < 4; ++os)
                for (int isp = 0; isp < 2; ++isp) {
                    auto k = prepared({{KMLimiterParamLookahead, lookahead},
                                       {KMLimiterParamOversampling, float(os)},
                                       {KMLimiterParamIsp, float(isp)}},
                                      rate);
                    const int latency = k->latencySamples();
                    Stereo s(2048);
                    s.l[100] = s.r[100] = 0.5f;
                    run(*k, s);
                    int at = 0;
                    for (int i = 1; i < 2048; ++i)
                        if (std::fabs(s.l[i]) > std::fabs(s.l[at])) at = i;
                    ASSERT_EQ(at, 100 + latency)
                        << rate << " lookahead " << lookahead << " os " << os << " isp " << isp;
                }
}

// Loud noise never lifts a sample over the ceiling, for any style and oversampling factor.
TEST(LimiterKernel, SamplePeakNeverExceedsTheCeiling)
{
    // One second of full-scale noise, made once and copied for each case because run() overwrites
    // its buffer. A gain of 12 dB drives its peaks to nearly 4, some 12 dB over the higher
    // ceiling.
    const Stereo loud = noise(48000, 1.f, 7);
    for (int style = 0; style < 8; ++style)
        for (int os = 0; os < 4; ++os)
            for (int isp = 0; isp < 2; ++isp)
                for (float ceiling : {-0.3f, -6.f}) {
                    auto k = prepared({{KMLimiterParamStyle, float(style)},
                                       {KMLimiterParamOversampling, float(os)},
                                       {KMLimiterParamIsp, float(isp)},
                                       {KMLimiterParamGain, 12.f},
                                       {KMLimiterParamCeiling, ceiling}});
                    Stereo s = loud;
                    run(*k, s);
                    // There is no tolerance: the kernel's last clamp works on exact values, so a
                    // single sample one rounding step over the ceiling is a failure.
                    EXPECT_LE(samplePeak(s), linear(ceiling))
                        << kStyleNames[style] << " os " << os << " isp " << isp << " ceiling "
                        << ceiling;
                }
    // Dither and strong noise shaping stay on the grid under the ceiling as well.
    auto k = prepared({{KMLimiterParamGain, 12.f},
                       {KMLimiterParamOversampling, 2},
                       {KMLimiterParamDither, 1},
                       {KMLimiterParamNoiseShaping, 2}});
    Stereo s = loud;
    run(*k, s);
    // The ceiling of -0.3 dB lies at 31655.56 steps of the 2^-15 grid. Rounding to the nearest
    // step could give 31656, just over it, so the largest permitted output is step 31655.
    EXPECT_LE(samplePeak(s), linear(-0.3f));
}

// True peak of the output with ISP on, measured by libebur128, on full-scale white noise: the
// worst case, its largest inter-sample peaks near the Nyquist frequency. The figures are
// printed; music holds within 0.1 dB (LimiterCeiling_test).
TEST(LimiterKernel, TruePeakOvershootWithIsp)
{
    const Stereo loud = noise(5 * 48000, 1.f, 11);
    std::printf("%-12s %26s %26s\n", "style", "defaults: ISP off / on",
                "attack 0.1, look 5: off / on");
    for (int style = 0; style < 8; ++style) {
        // First index: 0 for the default attack and lookahead, 1 for the fast attack with the long
        // lookahead. Second index: ISP off or on. The two values with ISP off are printed for
        // comparison and carry no expectation.
        double overshoot[2][2];
        for (int fast = 0; fast < 2; ++fast)
            for (int isp = 0; isp < 2; ++isp) {
                Params p = {{KMLimiterParamStyle, float(style)},
                            {KMLimiterParamGain, 12.f},
                            {KMLimiterParamIsp, float(isp)}};
                if (fast)
                    p.insert(p.end(),
                             {{KMLimiterParamAttack, 0.1f}, {KMLimiterParamLookahead, 5.f}});
                auto k = prepared(p);
                Stereo s = loud;
                run(*k, s);
                Reference ref;
                ref.add(s);
                // Distance from the default ceiling, which these parameters leave at -0.3 dB: a
                // true peak of -0.1 dB counts as an overshoot of 0.2. Negative values mean that
                // the true peak stayed below the ceiling.
                overshoot[fast][isp] = ref.truePeakDb() - (-0.3);
            }
        std::printf("%-12s %+11.2f / %+6.2f dB %+13.2f / %+6.2f dB\n", kStyleNames[style],
                    overshoot[0][0], overshoot[0][1], overshoot[1][0], overshoot[1][1]);
        // ISP holds the true peak close to the ceiling, with the default attack and lookahead as
        // well as with a fast attack over a long lookahead.
        EXPECT_LT(overshoot[0][1], 0.2) << kStyleNames[style];
        EXPECT_LT(overshoot[1][1], 0.2) << kStyleNames[style];
    }
}

TEST(LimiterKernel, LoudnessAndTruePeakReadoutsAgreeWithTheReference)
{
    struct Case {
        double rate;
        int channels;
        float oversampling;
    };
    for (const Case c : {Case{48000, 2, 0}, Case{44100, 2, 2}, Case{48000, 1, 0}, Case{96000, 2, 1}}) {
        // Thirty seconds of noise whose level sweeps -30..0..-30 dB, so that range and gating
        // matter. The reference takes a range block once a second, the kernel's meter ten times
        // a second, so their loudness ranges differ by a few tenths of an LU on a sweep.
        const int rate = int(c.rate);
        Stereo s = noise(size_t(30 * rate), 1.f, 3);
        for (size_t i = 0; i < s.size(); ++i) {
            const float t = float(i) / float(rate);
            const float level = linear(-30.f + 2.f * (t < 15.f ? t : 30.f - t));
            s.l[i] *= level;
            // The right channel is 6 dB quieter, so the two channels contribute differently to the
            // loudness and the left one sets the peak.
            s.r[i] *= level * 0.5f;
        }
        // With 6 dB of drive the left channel can pass the ceiling once its level is above -6.3
        // dB, from about 11.9 to 18.1 seconds. The meters are thus compared on both limited and
        // unlimited stretches.
        auto k = prepared({{KMLimiterParamGain, 6.f}, {KMLimiterParamOversampling, c.oversampling}},
                          c.rate);
        run(*k, s, c.channels);
        // The only read, taken after the whole signal: an earlier one would restart the true peak
        // since the last read, and it would no longer have to equal the held maximum.
        const KMLimiterMeters m = k->readMeters();
        Reference ref(c.rate, unsigned(c.channels));
        // The buffer now holds the kernel's output, which is what its loudness and true-peak
        // meters measure. In the mono case both sides use the left channel only.
        ref.add(s);
        EXPECT_NEAR(m.momentary, ref.momentary(), 0.05) << c.rate << " " << c.channels;
        EXPECT_NEAR(m.shortTerm, ref.shortTerm(), 0.05) << c.rate << " " << c.channels;
        EXPECT_NEAR(m.integrated, ref.integrated(), 0.1) << c.rate << " " << c.channels;
        EXPECT_NEAR(m.range, ref.range(), 0.8) << c.rate << " " << c.channels;
        // Limited white noise has its largest inter-sample peaks near the Nyquist frequency,
        // where two 4x interpolators differ most (a fifth of a dB at 44.1 kHz).
        EXPECT_NEAR(m.truePeakMaxDb, ref.truePeakDb(), 0.25) << c.rate << " " << c.channels;
        EXPECT_NEAR(m.truePeakDb, ref.truePeakDb(), 0.25);  // first read: the same maximum
        std::printf("%6.0f Hz %d ch: M %.2f/%.2f S %.2f/%.2f I %.2f/%.2f LRA %.2f/%.2f "
                    "TP %.2f/%.2f (kernel/libebur128)\n",
                    c.rate, c.channels, m.momentary, ref.momentary(), m.shortTerm, ref.shortTerm(),
                    m.integrated, ref.integrated(), m.range, ref.range(), m.truePeakMaxDb,
                    ref.truePeakDb());
    }
}

TEST(LimiterKernel, LookaheadStartsTheReductionBeforeTheSpike)
{
    auto k = prepared({{KMLimiterParamLookahead, 2.f}});  // 96 samples
    Stereo s(4096, 0.5f, 0.5f);
    // A spike of 2 needs a gain of about 0.966 / 2 = 0.483. It enters at 2000 and leaves at 2096,
    // so the gain can start falling at output 2000 at the earliest and has to be down when the
    // spike comes out. The loop below begins at 200 to pass the silent first 96 samples.
    s.l[2000] = s.r[2000] = 2.f;
    run(*k, s);
    const float ceiling = linear(-0.3f);
    EXPECT_LE(samplePeak(s), ceiling);
    EXPECT_NEAR(s.l[2096], ceiling, 1e-6f);
    for (int i = 200; i < 2000; ++i) ASSERT_FLOAT_EQ(s.l[i], 0.5f) << i;  // untouched before
    EXPECT_LT(s.l[2095], 0.5f);                                          // already falling
}

TEST(LimiterKernel, AuditionPlaysWhatTheLimiterRemoves)
{
    // Below the ceiling: silence.
    {
        // The expected silence is exact: under the ceiling of 0.966 the limited signal equals the
        // driven one, and their difference is 0 with no rounding left over.
        auto k = prepared({{KMLimiterParamAudition, 1}});
        Stereo s = noise(4800, 0.5f, 5);
        run(*k, s);
        EXPECT_EQ(samplePeak(s), 0.f);
    }
    // Loud: limited plus removed gives the driven, delayed input; unity gain does not apply.
    const Stereo in = noise(9600, 1.f, 6);
    auto limited = prepared({{KMLimiterParamGain, 6.f}, {KMLimiterParamUnityGain, 1}});
    auto removed = prepared(
        {{KMLimiterParamGain, 6.f}, {KMLimiterParamUnityGain, 1}, {KMLimiterParamAudition, 1}});
    // The same drive without unity gain or audition supplies the limited signal at its driven
    // level. The other two outputs are checked against it, because unity gain would scale the
    // limited part and spoil the sum.
    auto plain = prepared({{KMLimiterParamGain, 6.f}});
    Stereo a = in, b = in, c = in;
    run(*limited, a);
    run(*removed, b);
    run(*plain, c);
    const int latency = limited->latencySamples();
    // Starts at the latency, since the outputs before it come from empty delay lines. For example,
    // an input of 0.9 is driven to 1.796; if the limiter holds it at 0.966, the audition output is
    // 0.830.
    for (size_t i = size_t(latency); i < in.size(); ++i) {
        ASSERT_NEAR(c.l[i] + b.l[i], in.l[i - latency] * linear(6.f), 1e-5f) << i;
        ASSERT_NEAR(a.l[i], c.l[i] / linear(6.f), 1e-6f) << i;
    }
}

TEST(LimiterKernel, UnityGainGivesBackTheInputLevel)
{
    auto k = prepared({{KMLimiterParamGain, 12.f}, {KMLimiterParamUnityGain, 1}});
    Stereo s = noise(4800, 0.2f, 8);  // x4 = 0.8, under the ceiling
    const Stereo in = s;
    run(*k, s);
    const int latency = k->latencySamples();
    // The drive multiplies by 3.98 and the compensation divides by it again, so below the ceiling
    // only rounding separates the output from the delayed input.
    for (size_t i = size_t(latency); i < s.size(); ++i)
        ASSERT_NEAR(s.l[i], in.l[i - latency], 1e-6f) << i;
}

TEST(LimiterKernel, BypassKeepsTheLatencyAndTheMetersStill)
{
    auto k = prepared({{KMLimiterParamOversampling, 2}});
    k->setBypass(true);
    Stereo s = noise(4800, 1.f, 9);
    const Stereo in = s;
    run(*k, s);
    const int latency = k->latencySamples();
    EXPECT_EQ(latency, 96 + 15);
    // Exact equality: the delayed input passes neither the oversampling filters nor the ceiling,
    // although noise of amplitude 1 goes over 0.966. The first 111 samples are the empty delay
    // line.
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_EQ(s.l[i], i >= size_t(latency) ? in.l[i - latency] : 0.f) << i;
    const KMLimiterMeters m = k->readMeters();
    EXPECT_EQ(m.blocks, 0u);
    EXPECT_EQ(m.inPeak[0], 0.f);
    EXPECT_EQ(m.gainReductionDb, 0.f);
    // -200 dB is the reading for a true peak of zero, here because no block has been metered.
    EXPECT_EQ(m.truePeakDb, -200.f);
}

TEST(LimiterKernel, ChangingOversamplingWhilePlayingChangesTheLatency)
{
    auto k = prepared();
    Stereo s = noise(4800, 1.f, 10);
    run(*k, s);
    EXPECT_EQ(k->latencySamples(), 96);
    // The reported latency follows the last value set at once, while the signal path takes the
    // change up at its next slice, inside the second run().
    k->setParameter(KMLimiterParamOversampling, 3);
    EXPECT_EQ(k->latencySamples(), 111);
    Stereo t(4096);
    // Expected at 1000 + 111 = 1111. The search covers the output from its first sample, so
    // remains of the earlier loud noise above 0.5 would fail the test too.
    t.l[1000] = t.r[1000] = 0.5f;
    run(*k, t);
    int at = 0;
    for (int i = 1; i < 4096; ++i)
        if (std::fabs(t.l[i]) > std::fabs(t.l[at])) at = i;
    EXPECT_EQ(at, 1111);
}

TEST(LimiterKernel, DitherQuantisesToTheGridAndShapesTheError)
{
    // A quiet sine: dither error measured against the undithered output.
    auto errorRatio = [](float shaping) {
        // The amplitude of 0.01 is about 328 grid steps, far below the ceiling, so the two kernels
        // differ by the dither and rounding alone.
        Stereo in(48000);
        for (size_t i = 0; i < in.size(); ++i) in.l[i] = in.r[i] = 0.01f * std::sin(0.01f * i);
        auto dithered =
            prepared({{KMLimiterParamDither, 1}, {KMLimiterParamNoiseShaping, shaping}});
        auto clean = prepared();
        Stereo a = in, b = in;
        run(*dithered, a);
        run(*clean, b);
        double energy = 0, diffEnergy = 0, prev = 0;
        // Leaves out the start, including the 96 samples of latency in which no signal has
        // arrived.
        for (size_t i = 1000; i < a.size(); ++i) {
            EXPECT_EQ(std::fmod(double(a.l[i]) * 32768.0, 1.0), 0.0) << i;  // on the 2^-15 grid
            const double e = double(a.l[i]) - double(b.l[i]);
            energy += e * e;
            // The energy of the error's sample-to-sample difference grows as the error moves to
            // higher frequencies. White error of variance v gives 2v / v = 2. Error of the form
            // w[n] - w[n-1] has energy 2v, and its difference w[n] - 2w[n-1] + w[n-2] has 6v,
            // which gives the 3 expected for light shaping.
            diffEnergy += (e - prev) * (e - prev);
            prev = e;
        }
        return diffEnergy / energy;  // 2 for white error, larger when pushed up in frequency
    };
    const double flat = errorRatio(0), light = errorRatio(1), strong = errorRatio(2);
    EXPECT_NEAR(flat, 2.0, 0.1);
    EXPECT_NEAR(light, 3.0, 0.2);
    EXPECT_GT(strong, light);
}

TEST(LimiterKernel, MeterResetRestartsTheHeldTruePeakAndIntegratedLoudness)
{
    // The reset is triggered by a change of the parameter's value, in either direction. One pass
    // goes from 0 to 1 and the other from 1 to 0, each kernel starting from the opposite value.
    for (float toggled : {1.f, 0.f}) {
        auto k = prepared({{KMLimiterParamMeterReset, 1.f - toggled}});
        Stereo loud = noise(48000, 1.f, 12);
        run(*k, loud);
        KMLimiterMeters m = k->readMeters();
        const float heldLoud = m.truePeakMaxDb;
        const float integratedLoud = m.integrated;
        EXPECT_GT(heldLoud, -1.f);

        // A second of silence flushes the delay lines and the loudness window, so what follows
        // the reset is quiet only.
        Stereo silence(48000);
        run(*k, silence);
        k->setParameter(KMLimiterParamMeterReset, toggled);
        Stereo quiet = noise(48000, 0.05f, 13);
        run(*k, quiet);
        m = k->readMeters();
        // Noise of amplitude 0.05 peaks at about -26 dB, against a held value near the ceiling, so
        // a drop of more than 20 dB is possible only if the held maximum was restarted.
        EXPECT_LT(m.truePeakMaxDb, heldLoud - 20.f) << toggled;
        EXPECT_LT(m.integrated, integratedLoud - 20.f) << toggled;
        // The reset must not leave the meter stopped at its floor.
        EXPECT_GT(m.momentary, -200.f);
    }
}

TEST(LimiterKernel, ReadingTwiceWithoutProcessingGivesEmptyMeters)
{
    auto k = prepared({{KMLimiterParamGain, 12.f}});
    Stereo s = noise(4800, 1.f, 14);
    run(*k, s);
    KMLimiterMeters m = k->readMeters();
    EXPECT_GT(m.inPeak[0], 0.9f);
    EXPECT_LT(m.gainReductionDb, -3.f);
    EXPECT_GT(m.truePeakDb, -3.f);
    // Counts process() calls, not slices or samples: 4800 samples in blocks of 512 are ten.
    EXPECT_EQ(m.blocks, 10u);
    EXPECT_GT(m.inMsPeak[0], 0.f);
    m = k->readMeters();
    EXPECT_EQ(m.inPeak[0], 0.f);
    EXPECT_EQ(m.outPeak[1], 0.f);
    EXPECT_EQ(m.gainReductionDb, 0.f);
    EXPECT_EQ(m.truePeakDb, -200.f);
    EXPECT_GT(m.truePeakMaxDb, -3.f);  // the held maximum stays
    EXPECT_EQ(m.blocks, 0u);
    EXPECT_EQ(m.inMsPeak[0], 0.f);

    // An empty block counts, with no reduction.
    float* none[2] = {s.l.data(), s.r.data()};
    k->process(none, none, 2, 0);
    m = k->readMeters();
    EXPECT_EQ(m.blocks, 1u);
    EXPECT_EQ(m.gainReductionDb, 0.f);
}

// Full transient link runs one detector for both channels; a lower link, even for a while,
// runs two. Either way the channels end up as the definition says.
TEST(LimiterKernel, LinkedChannelsShareOneGainAndUnlinkedOnesDoNot)
{
    for (const bool unlinkForAWhile : {false, true}) {
        // Without lookahead, and with oversampling and ISP off by default, the latency is 0.
        // Output i therefore belongs to input i, and their ratio is the gain applied to that
        // sample.
        auto k = prepared({{KMLimiterParamGain, 12.f}, {KMLimiterParamLookahead, 0.f}});
        // A loud left and a quiet right channel: linked, the quiet one is turned down as much.
        Stereo s = noise(48000, 1.f, 21);
        // Driven by 12 dB the right channel reaches only about 0.2, so its own level never calls
        // for reduction. Unlinked it keeps the full gain of 3.98 while the left one is turned down
        // to about 1 on its peaks; that gap is the spread measured below.
        for (float& v : s.r) v *= 0.05f;
        const Stereo in = s;
        for (int off = 0; off < int(s.size()); off += kBlock) {
            // Set at each block start. The last block starting before 9600 starts at 9216 and runs
            // to 9727, so a few samples after 9600 are still unlinked; neither check below uses
            // them.
            if (unlinkForAWhile) k->setParameter(KMLimiterParamTransientLink, off < 9600 ? 0.f : 100.f);
            float* io[2] = {s.l.data() + off, s.r.data() + off};
            k->process(io, io, 2, std::min(kBlock, int(s.size()) - off));
        }
        const float ceiling = linear(-0.3f) * 0.999f;
        double worstLinked = 0.0, unlinkedSpread = 0.0;
        for (size_t i = 1; i < s.size(); ++i) {
            // Very small inputs are left out because the quotient of output and input would then
            // magnify rounding errors beyond the limit of 1e-5.
            const float l = in.l[i], r = in.r[i];
            // The ceiling clamps the loud channel alone; the gains are compared elsewhere.
            if (std::fabs(l) < 0.05f || std::fabs(r) < 0.002f || std::fabs(s.l[i]) >= ceiling)
                continue;
            const double spread = std::fabs(s.l[i] / l - s.r[i] / r);
            if (unlinkForAWhile && i < 9600) unlinkedSpread = std::max(unlinkedSpread, spread);
            // Linked again after the link returns, once the old reductions have released.
            if (!unlinkForAWhile || i > 9600 + 24000) worstLinked = std::max(worstLinked, spread);
        }
        EXPECT_LT(worstLinked, 1e-5) << unlinkForAWhile;
        if (unlinkForAWhile) {
            EXPECT_GT(unlinkedSpread, 0.5);
        }
    }
}

// Off, the true-peak, loudness and mid/side meters are not run; the sound and the other meters
// stay as they are.
TEST(LimiterKernel, AnalysisMetersOffKeepsTheSoundAndTheLevelMeters)
{
    auto on = prepared({{KMLimiterParamGain, 9.f}, {KMLimiterParamIsp, 1.f}});
    auto off = prepared({{KMLimiterParamGain, 9.f}, {KMLimiterParamIsp, 1.f}});
    off->setAnalysisMeters(false);
    Stereo a = noise(9600, 1.f, 5), b = a;
    run(*on, a);
    run(*off, b);
    // Bit for bit. With ISP on, this also shows that the peak detection which drives the limiting
    // does not depend on the true-peak meter being run.
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.r, b.r);
    const KMLimiterMeters mOn = on->readMeters(), mOff = off->readMeters();
    EXPECT_EQ(mOff.outPeak[0], mOn.outPeak[0]);
    EXPECT_EQ(mOff.gainReductionDb, mOn.gainReductionDb);
    EXPECT_GT(mOn.truePeakDb, -3.f);
    // These meters have never run in this kernel, so the readings are their starting values: -200
    // for the decibel figures and 0 for the mid/side peak.
    EXPECT_EQ(mOff.truePeakDb, -200.f);
    EXPECT_EQ(mOff.momentary, -200.f);
    EXPECT_EQ(mOff.outMsPeak[0], 0.f);
}

// The mid/side meters sum as the block renders; their readings must be those of the meter run
// over each block's input and output, bit for bit: on the plain path and the general one, in
// place or not, with one channel, with bad samples, with reads between blocks.
TEST(LimiterKernel, MidSideMetersReadEachBlocksInputAndOutput)
{
    struct Case {
        const char* name;
        Params params;
        int channels;
        bool inPlace;
    } cases[] = {
        {"plain", {{KMLimiterParamGain, 9.f}}, 2, true},
        {"plain, apart", {{KMLimiterParamGain, 9.f}}, 2, false},
        {"4x", {{KMLimiterParamGain, 9.f}, {KMLimiterParamOversampling, 2.f}}, 2, true},
        {"dither", {{KMLimiterParamGain, 6.f}, {KMLimiterParamDither, 1.f}}, 2, false},
        {"isp", {{KMLimiterParamGain, 6.f}, {KMLimiterParamIsp, 1.f}}, 2, true},
        {"mono", {{KMLimiterParamGain, 9.f}}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = prepared(c.params);
        QelMidSideMeter refIn, refOut;
        Stereo s = noise(6000, 1.f, 21);
        s.l[700] = std::nanf("");
        s.r[1900] = INFINITY;
        // Finite, but its square overflows a float, so it tests a different case from the NaN and
        // the infinity.
        s.l[3000] = 2e30f;
        Stereo out(s.size());
        // A read takes the peaks and sets them back to 0, so the reference peaks are exchanged in
        // the same way; otherwise the two sides would cover different spans at the next check. The
        // reference holds squared levels, hence the root, and they are only loaded because a read
        // does not restart them.
        const auto check = [&](const KMLimiterMeters& m) {
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(m.inMsPeak[i], refIn.peak[i].exchange(0.f)) << i;
                EXPECT_EQ(m.outMsPeak[i], refOut.peak[i].exchange(0.f)) << i;
                EXPECT_EQ(m.inMsRms[i], std::sqrt(std::max(0.f, refIn.rms[i].load()))) << i;
                EXPECT_EQ(m.outMsRms[i], std::sqrt(std::max(0.f, refOut.rms[i].load()))) << i;
            }
        };
        int blocks = 0;
        for (int off = 0; off < 6000; off += 300 + 17 * (blocks % 5)) {
            const int n = std::min(300 + 17 * (blocks % 5), 6000 - off);
            float* in[2] = {s.l.data() + off, s.r.data() + off};
            float* o[2] = {out.l.data() + off, out.r.data() + off};
            float* const* dst = c.inPlace ? in : o;
            // Has to come before process(): in place, the call overwrites the input that this
            // meter must see. The output meter runs after it for the same reason. One channel is
            // given as a null right pointer.
            refIn.publish(in[0], c.channels == 2 ? in[1] : nullptr, n, kRate, 1.f);
            k->process(in, dst, c.channels, n);
            refOut.publish(dst[0], c.channels == 2 ? dst[1] : nullptr, n, kRate, 1.f);
            if (++blocks % 4 == 0) check(k->readMeters());
        }
        check(k->readMeters());
    }
}

// The loudness and true-peak readings are those of the meters run over each block's output,
// bit for bit (the kernel runs them in one pass with the mid/side meters): in place or not, on
// the plain path and with oversampling or true peak, mono, with bad samples and a meter reset.
TEST(LimiterKernel, LoudnessAndTruePeakReadTheMetersOverEachBlocksOutput)
{
    struct Case {
        const char* name;
        Params params;
        int channels;
        bool inPlace;
    } cases[] = {
        {"plain", {{KMLimiterParamGain, 9.f}}, 2, true},
        {"plain, apart", {{KMLimiterParamGain, 9.f}}, 2, false},
        {"4x, apart", {{KMLimiterParamGain, 9.f}, {KMLimiterParamOversampling, 2.f}}, 2, false},
        {"isp", {{KMLimiterParamGain, 6.f}, {KMLimiterParamIsp, 1.f}}, 2, true},
        {"mono", {{KMLimiterParamGain, 9.f}}, 1, false},
    };
    // The kernel's decibel conversion repeated. The floor joins on without a step, since 1e-10 is
    // exactly -200 dB.
    const auto db = [](float x) { return x > 1e-10f ? 20.f * std::log10(x) : -200.f; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = prepared(c.params);
        auto loud = std::make_unique<ostrel::dsp::LoudnessMeter>();
        auto peak = std::make_unique<ostrel::dsp::TruePeakMeter>();
        loud->prepare(kRate);
        peak->prepare(kRate);
        constexpr int kFrames = 48000;
        Stereo s = noise(kFrames, 1.f, 33);
        s.l[7000] = std::nanf("");
        s.r[19000] = INFINITY;
        s.l[30000] = -3e30f;
        Stereo out(s.size());
        int blocks = 0;
        for (int off = 0; off < kFrames; ++blocks) {
            // From 300 up to 300 + 97 * 6 = 882 frames, so some blocks are longer than the 512
            // given to prepare().
            const int n = std::min(300 + 97 * (blocks % 7), kFrames - off);
            if (blocks == 50) k->setParameter(KMLimiterParamMeterReset, 1.f);
            float* in[2] = {s.l.data() + off, s.r.data() + off};
            float* o[2] = {out.l.data() + off, out.r.data() + off};
            float* const* dst = c.inPlace ? in : o;
            k->process(in, dst, c.channels, n);
            // The reference meters are asked to reset after the kernel has processed block 50 but
            // before they process it themselves, so on both sides the restart lies ahead of that
            // block's output.
            if (blocks == 50) {
                loud->resetRequest.store(true);
                peak->resetRequest.store(true);
            }
            const float* right = c.channels == 2 ? dst[1] : nullptr;
            peak->process(dst[0], right, n);
            loud->process(dst[0], right, n);
            if (blocks % 3 == 0) {
                const KMLimiterMeters m = k->readMeters();
                ASSERT_EQ(m.momentary, loud->momentary.load()) << blocks;
                ASSERT_EQ(m.shortTerm, loud->shortTerm.load()) << blocks;
                ASSERT_EQ(m.integrated, loud->integrated.load()) << blocks;
                ASSERT_EQ(m.range, loud->range.load()) << blocks;
                // A read restarts this peak but not the held maximum, so the reference exchanges
                // the one and only loads the other.
                ASSERT_EQ(m.truePeakDb, db(peak->peak.exchange(0.f))) << blocks;
                ASSERT_EQ(m.truePeakMaxDb, db(peak->maxPeak.load())) << blocks;
            }
            off += n;
        }
        EXPECT_GT(loud->integrated.load(), -30.f);
    }
}

TEST(LimiterKernel, MonoUsesOneChannelAndRepeatsItsMeters)
{
    auto k = prepared({{KMLimiterParamGain, 12.f}});
    Stereo s = noise(4800, 1.f, 15);
    std::vector<float> untouched = s.r;
    // Only one pointer exists, so the kernel must not touch a second entry when it is given one
    // channel. The meters repeat the single channel in both places, so a stereo display needs no
    // special case.
    float* io[1] = {s.l.data()};
    for (int off = 0; off < 4800; off += kBlock) {
        float* p[1] = {io[0] + off};
        k->process(p, p, 1, std::min(kBlock, 4800 - off));
    }
    EXPECT_EQ(s.r, untouched);
    const KMLimiterMeters m = k->readMeters();
    EXPECT_EQ(m.inPeak[1], m.inPeak[0]);
    EXPECT_EQ(m.outPeak[1], m.outPeak[0]);
    EXPECT_EQ(m.outRms[1], m.outRms[0]);
    EXPECT_LE(m.outPeak[0], linear(-0.3f));
}

TEST(LimiterKernel, AThirdChannelIsNeitherReadNorWritten)
{
    auto k = prepared({{KMLimiterParamGain, 12.f}});
    // The third input is far louder than the others and the third output holds a recognisable
    // value: reading the one or writing the other would show. The input peak of 0.5 is also the
    // level before the 12 dB of drive.
    std::vector<float> a(kBlock, 0.5f), b(kBlock, 0.5f), c(kBlock, 7.f), d(kBlock, -3.f);
    const float* in[3] = {a.data(), b.data(), c.data()};
    float* out[3] = {a.data(), b.data(), d.data()};
    k->process(in, out, 3, kBlock);
    EXPECT_EQ(d, std::vector<float>(kBlock, -3.f));
    EXPECT_FLOAT_EQ(k->readMeters().inPeak[1], 0.5f);
}

TEST(LimiterKernel, DcFilterRemovesAnOffset)
{
    auto k = prepared({{KMLimiterParamDcFilter, 1}});
    // Two seconds of constant input with opposite signs, so each channel has to settle on its own.
    // The last sample must be below 1e-4, a reduction of the offset by a factor of 3000.
    Stereo s(96000, 0.3f, -0.3f);
    run(*k, s);
    EXPECT_LT(std::fabs(s.l.back()), 1e-4f);
    EXPECT_LT(std::fabs(s.r.back()), 1e-4f);
}

TEST(LimiterKernel, NonFiniteInputGivesFiniteOutput)
{
    // The filters, the noise shaping and the gain carry state from sample to sample, where one NaN
    // would stay for good. All of them are switched on, and every output sample to the end is
    // checked, not just those near the bad inputs.
    for (int os = 0; os < 4; ++os)
        for (int isp = 0; isp < 2; ++isp) {
            auto k = prepared({{KMLimiterParamOversampling, float(os)},
                               {KMLimiterParamIsp, float(isp)},
                               {KMLimiterParamDcFilter, 1},
                               {KMLimiterParamDither, 2},
                               {KMLimiterParamNoiseShaping, 2},
                               {KMLimiterParamGain, 6}});
            Stereo s = noise(9600, 1.f, 16);
            s.l[100] = NAN;
            s.r[101] = INFINITY;
            s.l[3000] = -INFINITY;
            run(*k, s);
            for (size_t i = 0; i < s.size(); ++i)
                ASSERT_TRUE(std::isfinite(s.l[i]) && std::isfinite(s.r[i])) << os << " " << i;
            const KMLimiterMeters m = k->readMeters();
            EXPECT_TRUE(std::isfinite(m.momentary) && std::isfinite(m.truePeakDb));
            EXPECT_LT(m.gainReductionDb, -1.f);  // still limiting afterwards
        }
}

TEST(LimiterKernel, ProcessAllocatesNothing)
{
    for (int os = 0; os < 4; ++os) {
        auto k = prepared({{KMLimiterParamOversampling, float(os)},
                           {KMLimiterParamIsp, 1},
                           {KMLimiterParamDither, 1},
                           {KMLimiterParamGain, 9}});
        Stereo s = noise(kBlock * 8, 1.f, 17);
        // Counting starts after the kernel and the noise have made their allocations, so what
        // follows must manage with the memory prepare() has set up.
        ostrel::testing::ScopedAllocationCount count;
        k->setParameter(KMLimiterParamOversampling,
                        float((os + 1) % 4));  // a factor change on the way
        // 700 frames are longer than one block of 512, so the ramp is still under way in the
        // second block and its continuation is covered too.
        k->rampParameter(KMLimiterParamCeiling, -3.f, 700);
        k->setParameter(KMLimiterParamMeterReset, 1.f);
        run(*k, s);
        (void)k->readMeters();
        (void)k->latencySamples();
        EXPECT_EQ(count.count(), 0u) << os;
    }
}

}  // namespace
