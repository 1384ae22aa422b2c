// meterStereoBlock: the one pass over a block gives each meter's readings and state bit for bit
// as its own process() or publish() does, across block sizes that cut steps and chunks anywhere,
// bad samples, resets, the rates of either interpolation factor and a rate whose loudness steps
// are a few frames long.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AnalysisMeters.h"
#include "MeterTestSignals.h"

namespace {

using ostrel::dsp::LoudnessMeter;
using ostrel::dsp::TruePeakMeter;

// checkPass keeps two of these and feeds them the same signal, one through meterStereoBlock and
// the other through the separate calls.
struct Meters {
    LoudnessMeter loudness;
    TruePeakMeter truePeak;
    QelMidSideMeter in, out;
};

// Comparing bit patterns lets two identical NaNs count as equal, which == would not, and tells -0
// from 0, which == would miss.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// Every reading and every piece of state the next block depends on; takes the peaks.
std::vector<uint64_t> snapshot(Meters& m) {
    // Because the exchanges below clear the peaks, both sets must be snapshotted equally often;
    // otherwise one would carry an older peak into the next block.
    std::vector<uint64_t> s;
    const LoudnessMeter& l = m.loudness;
    for (const auto* a : {&l.momentary, &l.shortTerm, &l.integrated, &l.range, &l.maxMomentary,
                          &l.maxShortTerm})
        s.push_back(bits(a->load()));
    s.push_back(bits(l.stepSum));
    s.push_back(uint64_t(l.stepFill));
    for (double v : l.shelfState) s.push_back(bits(v));
    for (double v : l.highPassState) s.push_back(bits(v));
    for (double v : l.stepPowers) s.push_back(bits(v));
    s.push_back(bits(m.truePeak.peak.exchange(0.0f)));
    s.push_back(bits(m.truePeak.maxPeak.load()));
    for (int c = 0; c < 2; ++c) {
        s.push_back(uint64_t(m.truePeak.interpolator.position[c]));
        for (double v : m.truePeak.interpolator.history[c]) s.push_back(bits(v));
    }
    for (QelMidSideMeter* ms : {&m.in, &m.out})
        for (int c = 0; c < 2; ++c) {
            s.push_back(bits(ms->peak[c].exchange(0.0f)));
            s.push_back(bits(ms->rms[c].load()));
            s.push_back(bits(ms->state[c]));
        }
    return s;
}

// When truePeak or input is false, the pass gets a null pointer and the matching separate call is
// skipped. Those meters are still in the snapshot, so a pass that touched them would show up.
struct Case {
    const char* name;
    double rate;
    bool truePeak, input;
};

class AnalysisMeters : public ::testing::TestWithParam<Case> {};

// Runs one pass kind over 120000 frames and compares the complete state after each block, so a
// mismatch is reported at the block where it first appears.
void checkPass(const Case& c, ostrel::dsp::AnalysisPass kind) {
    constexpr int kFrames = 120000;
    std::vector<float> inL = ostrel::dsp::signals::noise(1, 0.7, kFrames);
    std::vector<float> inR = ostrel::dsp::signals::noise(2, 0.7, kFrames);
    // The frequency follows the rate, giving 5.3 samples per cycle in each case, even at 100 Hz.
    std::vector<float> outL = ostrel::dsp::signals::sine(c.rate, c.rate / 5.3, 0.9, kFrames);
    std::vector<float> outR = ostrel::dsp::signals::noise(3, 0.5, kFrames);
    // This must come before the bad samples are planted, or those of inR would be copied into outL
    // as well.
    for (int i = 0; i < kFrames; ++i) outL[size_t(i)] += 0.1f * inR[size_t(i)];
    // A stretch of bad samples in each signal, and a silent stretch.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f, -2e31f};
    // Each signal gets the same five values from a different starting point and at a different
    // spacing, in stretches that don't overlap. For example, outR begins with bad[2], negative
    // infinity, at frame 30103, while inR takes its five in a row from 40009.
    for (int k = 0; k < 5; ++k) {
        outL[size_t(20011 + 3 * k)] = bad[k];
        outR[size_t(30103 + 5 * k)] = bad[(k + 2) % 5];
        inL[size_t(25013 + 7 * k)] = bad[(k + 1) % 5];
        inR[size_t(40009 + k)] = bad[(k + 3) % 5];
    }
    std::fill(outL.begin() + 45000, outL.begin() + 52000, 0.0f);
    std::fill(outR.begin() + 45000, outR.begin() + 52000, 0.0f);

    auto pass = std::make_unique<Meters>(), alone = std::make_unique<Meters>();
    // Both sets are prepared in full, even for a case that leaves true peak out, so that they
    // start from the same state.
    for (Meters* m : {pass.get(), alone.get()}) {
        m->loudness.prepare(c.rate);
        m->truePeak.prepare(c.rate);
    }
    // The 13 sizes add up to 12163 frames, so nine rounds cover 109467. The tenth is cut short
    // when its 5000-frame block is trimmed to the 4428 that are left.
    const int sizes[] = {512, 1, 7, 8, 9, 255, 256, 257, 4800, 5000, 31, 1024, 3};
    int block = 0;
    for (int at = 0; at < kFrames; ++block) {
        const int n = std::min(sizes[block % 13], kFrames - at);
        if (block == 40 || block == 150) {
            for (Meters* m : {pass.get(), alone.get()}) {
                // Both sets get the request before the same block, so that the reset cannot make
                // their states differ.
                m->loudness.resetRequest.store(true);
                m->truePeak.resetRequest.store(true);
            }
        }
        Meters& p = *pass;
        // The 0.5 given with the input must equal the last argument of a.in.publish below, and the
        // output is published with 1.0 there; otherwise the two sets would be measuring
        // differently scaled signals.
        ostrel::dsp::meterStereoBlock(kind, p.loudness, c.truePeak ? &p.truePeak : nullptr,
                                      c.input ? &p.in : nullptr, &inL[size_t(at)],
                                      &inR[size_t(at)], 0.5f, p.out, &outL[size_t(at)],
                                      &outR[size_t(at)], n, c.rate);
        Meters& a = *alone;
        if (c.input) a.in.publish(&inL[size_t(at)], &inR[size_t(at)], n, c.rate, 0.5f);
        if (c.truePeak) a.truePeak.process(&outL[size_t(at)], &outR[size_t(at)], n);
        a.loudness.process(&outL[size_t(at)], &outR[size_t(at)], n);
        a.out.publish(&outL[size_t(at)], &outR[size_t(at)], n, c.rate, 1.0f);
        // A failed ASSERT returns from checkPass only, so the caller still goes on to its next
        // pass kind. Stopping here matters because state carries over, and later blocks would
        // mostly repeat the same difference.
        ASSERT_EQ(snapshot(p), snapshot(a))
            << "pass " << int(kind) << ", block " << block << " at frame " << at;
        at += n;
    }
    // The signal reached the meters: something was measured.
    if (c.rate >= 44100) {
        EXPECT_GT(pass->loudness.integrated.load(), -70.0f);
    }
    if (c.truePeak) {
        // The last snapshot has already emptied peak, but it only loads maxPeak, so that one still
        // holds a reading.
        EXPECT_GT(pass->truePeak.maxPeak.load(), 0.5f);
    }
}

// Every way this processor runs (the separate calls everywhere).
TEST_P(AnalysisMeters, OnePassReadsAsEachMeterAlone) {
    using ostrel::dsp::AnalysisPass;
    // Each call builds its own signals and meters from the same seeds, so the pass kinds cannot
    // affect one another.
    checkPass(GetParam(), AnalysisPass::kSeparate);
    if (ostrel::dsp::kTruePeakEstimates) checkPass(GetParam(), AnalysisPass::kAvx2);
    if (ostrel::dsp::kTruePeakAvx512) checkPass(GetParam(), AnalysisPass::kAvx512);
}

// The case name becomes the test's suffix, so it must be unique and hold only letters, digits or
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Rates, AnalysisMeters,
    ::testing::Values(Case{"All48k", 48000, true, true}, Case{"NoInput44k", 44100, true, false},
                      Case{"All192k", 192000, true, true},
                      Case{"NoTruePeak48k", 48000, false, true},
                      Case{"ShortSteps100Hz", 100, true, true}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
