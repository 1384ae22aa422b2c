// The shaper kernel against hand-computed gains: triggers, smoothing, mix and output, MIDI clock
// and notes, the custom table, the display columns and the meters.
#include "ShaperKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "ShaperCurve.h"

using ostrel::shaper::Kernel;

namespace {

constexpr double kRateHz = 48000.0;

// A mono kernel fed with a constant 1, so that every output sample is the applied gain.
struct Rig {
    Kernel k;
    explicit Rig(double rate = kRateHz) { k.prepare(rate, 1, 4096); }

    // Gains of `frames` samples, in blocks; host timing before each block when tempo > 0.
    std::vector<float> gains(int frames, int block = 480, double tempo = 0.0, bool playing = true,
                             double* beat = nullptr) {
        std::vector<float> out(static_cast<size_t>(frames));
        std::vector<float> in(size_t(block), 1.0f);
        for (int done = 0; done < frames; done += block) {
            const int n = std::min(block, frames - done);
            if (tempo > 0.0 && beat) {
                k.setHostTiming(true, *beat, tempo, playing);
                *beat += n * tempo / 60.0 / k.sampleRate();
            }
            const float* ins[1] = {in.data()};
            float* outs[1] = {out.data() + done};
            k.process(ins, outs, 1, n);
        }
        return out;
    }
    float phaseAfter(int frames) {
        gains(frames);
        return k.readMeters().phase;
    }
};

}  // namespace

TEST(ShaperKernel, FlatAtFullDepthPassesTheInputExactly) {
    Kernel k;
    k.prepare(kRateHz, 2, 512);
    k.setParameter(KMShaperParamCurve, 8);
    std::vector<float> l(512), r(512), ol(512), orr(512);
    for (int i = 0; i < 512; ++i)
        l[size_t(i)] = std::sin(0.01f * i), r[size_t(i)] = -0.5f * l[size_t(i)];
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    k.process(in, out, 2, 512);
    EXPECT_EQ(ol, l);
    EXPECT_EQ(orr, r);
}

TEST(ShaperKernel, GateQuarterAt120BpmPassesAndStopsOnQuarterSecondsWith2msEdges) {
    Rig rig;
    rig.k.setParameter(KMShaperParamCurve,
                       3);                     // Gate: level 1 for the first half, 0 for the second
    rig.k.setParameter(KMShaperParamSpan, 2);  // 1/4 = one beat = 0.5 s at 120 BPM
    double beat = 0.0;
    const std::vector<float> g = rig.gains(48000, 480, 120.0, true, &beat);
    // The table's interpolation starts each step half an entry (12 samples) early, so a 2 ms
    // edge measured from the boundary lands between exp(-1) and exp(-(96 + 24) / 96).
    const int quarter = 12000, tau = 96;       // 0.25 s and 2 ms at 48 kHz
    for (int edge : {quarter, 3 * quarter}) {  // closing
        EXPECT_GT(g[size_t(edge - 30)], 0.999f) << edge;
        EXPECT_GT(g[size_t(edge + tau)], 0.28f) << edge;
        EXPECT_LT(g[size_t(edge + tau)], 0.37f) << edge;
        EXPECT_LT(g[size_t(edge + 7 * tau)], 1e-3f) << edge;
        EXPECT_LT(g[size_t(edge + quarter - 30)], 1e-6f) << edge;
    }
    for (int edge : {2 * quarter}) {  // opening
        EXPECT_LT(g[size_t(edge - 30)], 1e-6f);
        EXPECT_GT(g[size_t(edge + tau)], 1.0f - 0.37f);
        EXPECT_LT(g[size_t(edge + tau)], 1.0f - 0.28f);
        EXPECT_GT(g[size_t(edge + 7 * tau)], 0.999f);
    }
}

TEST(ShaperKernel, SmoothOffGivesHardStepsWhileTheGateStillFades) {
    Rig rig;
    rig.k.setParameter(KMShaperParamCurve, 3);
    rig.k.setParameter(KMShaperParamSmooth, 0);
    double beat = 0.0;
    const std::vector<float> g = rig.gains(24000, 480, 120.0, true, &beat);
    EXPECT_EQ(g[11970], 1.0f);
    EXPECT_EQ(g[12000], 0.0f);  // the step is inside the half-millisecond of one table entry

    // MIDI Gate fades over the 2 ms floor even with smoothing off.
    Rig gate;
    gate.k.setParameter(KMShaperParamCurve, 3);
    gate.k.setParameter(KMShaperParamSmooth, 0);
    gate.k.setParameter(KMShaperParamTrigger, 5);
    gate.k.setParameter(KMShaperParamSpan, 6);
    gate.k.setParameter(KMShaperParamPhase,
                        270);  // the Gate's closed half: only the running gate moves
    gate.k.reset();
    gate.k.noteOn(0, 60, 1.0f);
    const std::vector<float> open = gate.gains(96 * 10);
    EXPECT_NEAR(open[95], std::exp(-1.0f), 0.02f);  // 1 - g with g rising over 2 ms
    EXPECT_LT(open.back(), 1e-3f);
}

TEST(ShaperKernel, DepthMixAndOutput) {
    struct Case {
        float depth, mix, outputDb;
        float expected;
    };
    const Case cases[] = {
        {0, 100, 0, 1.0f},                           // depth 0: unchanged whatever the curve
        {50, 100, 0, 0.5f},                          // half depth at level 0
        {100, 100, 0, 0.0f},     {100, 0, 0, 1.0f},  // mix 0: dry
        {100, 0, -6, 0.501187f},                     // dry times the output gain
        {100, 50, 0, 0.5f},      {0, 100, 12, 3.981072f},
    };
    const float zeros[1024] = {};
    for (const Case& c : cases) {
        Rig rig;
        rig.k.setCustomTable(zeros);
        rig.k.setParameter(KMShaperParamCurve, 0);
        rig.k.setParameter(KMShaperParamDepth, c.depth);
        rig.k.setParameter(KMShaperParamMix, c.mix);
        rig.k.setParameter(KMShaperParamOutput, c.outputDb);
        const std::vector<float> g = rig.gains(4800);  // 0.1 s: 20 smoothing time constants
        EXPECT_NEAR(g.back(), c.expected, 1e-4f) << c.depth << " " << c.mix << " " << c.outputDb;
    }
    // The output level glides with the 5 ms one-pole (240 frames at 48 kHz).
    Rig rig;
    rig.k.setParameter(KMShaperParamCurve, 8);
    rig.k.setParameter(KMShaperParamOutput, 12);
    const std::vector<float> g = rig.gains(4800);
    EXPECT_NEAR(g[239], 3.981072f - (3.981072f - 1.0f) * std::exp(-1.0f), 0.01f);
}

TEST(ShaperKernel, RampsReachTheirValueAndSetParameterCancelsThem) {
    Rig rig;
    const float zeros[1024] = {};
    rig.k.setCustomTable(zeros);
    rig.k.setParameter(KMShaperParamCurve, 0);
    rig.gains(4800);  // depth 100 %: gain 0
    rig.k.rampParameter(KMShaperParamDepth, 0, 480);
    EXPECT_EQ(rig.k.parameter(KMShaperParamDepth), 0.0f);
    const std::vector<float> g = rig.gains(4800);
    for (size_t i = 1; i < g.size(); ++i) ASSERT_GE(g[i], g[i - 1]) << i;
    EXPECT_LT(g[240], 0.5f);  // still gliding
    EXPECT_NEAR(g.back(), 1.0f, 1e-4f);

    rig.k.rampParameter(KMShaperParamDepth, 100, 48000);  // a one-second ramp ...
    rig.gains(480);
    rig.k.setParameter(KMShaperParamDepth, 0);  // ... cancelled by a plain change
    EXPECT_NEAR(rig.gains(4800).back(), 1.0f, 1e-4f);
}

TEST(ShaperKernel, ParameterValuesAreClampedAndBadOnesIgnored) {
    Kernel k;
    k.setParameter(KMShaperParamDepth, 150);
    EXPECT_EQ(k.parameter(KMShaperParamDepth), 100.0f);
    k.setParameter(KMShaperParamRate, 0);
    EXPECT_EQ(k.parameter(KMShaperParamRate), 0.05f);
    k.setParameter(KMShaperParamOutput, NAN);
    EXPECT_EQ(k.parameter(KMShaperParamOutput), 0.0f);
    k.setParameter(13, 5);
    EXPECT_EQ(k.parameter(13), 0.0f);
    EXPECT_EQ(k.parameter(KMShaperParamNoteHigh), 127.0f);
    k.prepare(0, 2, 64);
    EXPECT_EQ(k.sampleRate(), 44100.0);
}

TEST(ShaperKernel, HostSyncKeepsCyclingWhenStoppedAndRestartOnPlayStartsAtTheBeat) {
    Rig rig;
    rig.k.setParameter(KMShaperParamSpan, 2);
    rig.k.setHostTiming(true, 0.0, 60.0, true);
    rig.k.setHostTiming(true, 0.0, 60.0, false);  // stopped: carries on at the last tempo
    EXPECT_NEAR(rig.phaseAfter(24000), 0.5f - 1.0f / 48000, 1e-6f);

    Rig restart;
    restart.k.setParameter(KMShaperParamTrigger, 1);
    restart.k.setParameter(KMShaperParamSpan, 4);  // one bar
    restart.k.setParameter(KMShaperParamPhase, 90);
    restart.k.setHostTiming(true, 3.3, 120.0, true);
    EXPECT_NEAR(restart.phaseAfter(1), 0.25f, 1e-6f);
    restart.k.setHostTiming(true, 5.3, 120.0, true);  // two beats later: half a bar on
    EXPECT_NEAR(restart.phaseAfter(1), 0.75f, 1e-6f);

    // Host Sync takes the song position itself.
    Rig sync;
    sync.k.setParameter(KMShaperParamSpan, 4);
    sync.k.setHostTiming(true, 5.0, 120.0, true);
    EXPECT_NEAR(sync.phaseAfter(1), 0.25f, 1e-6f);
    // A tempo that is not finite is ignored.
    sync.k.setHostTiming(true, 5.0, NAN, true);
    sync.gains(1);
    EXPECT_EQ(sync.k.readMeters().tempo, 120.0f);
}

TEST(ShaperKernel, FreeRateRepeatsRegardlessOfTempoAndWrapsExactly) {
    Rig rig;
    rig.k.setParameter(KMShaperParamTrigger, 2);
    rig.k.setParameter(KMShaperParamRate, 2);
    rig.k.setParameter(KMShaperParamCurve, 10);  // Saw Up
    rig.k.setParameter(KMShaperParamSmooth, 0);
    rig.k.setHostTiming(true, 0, 87.0, true);
    const std::vector<float> g = rig.gains(72000);
    for (int n : {100, 6000, 12345, 23999})
        EXPECT_NEAR(g[size_t(n)], g[size_t(n + 24000)], 1e-5f) << n;
    EXPECT_EQ(rig.k.readMeters().tempo, 0.0f);
    EXPECT_LT(rig.k.readMeters().phase, 1.0f);
}

TEST(ShaperKernel, MidiClockStartKeepsBeatZeroTicksAdvanceAndStopFreezes) {
    Rig rig;
    rig.k.setParameter(KMShaperParamTrigger, 3);
    rig.k.setParameter(KMShaperParamCurve, 3);
    rig.k.setParameter(KMShaperParamSpan, 2);
    rig.k.reset();
    // Before Start: standing still, the effect faded out (gain 1).
    EXPECT_EQ(rig.phaseAfter(960), 0.0f);
    rig.k.setParameter(KMShaperParamPhase,
                       270);  // lands in the Gate's closed half: only the fade can pass it
    EXPECT_EQ(rig.gains(96).back(), 1.0f);
    rig.k.setParameter(KMShaperParamPhase, 0);

    rig.k.midiStart();
    rig.k.midiClockTick();
    EXPECT_EQ(rig.phaseAfter(1), 0.0f);  // the first tick after Start stays on beat 0
    rig.gains(959);
    rig.k.midiClockTick();
    EXPECT_NEAR(rig.phaseAfter(1), 1.0f / 24, 1e-9);
    // Between ticks the position glides but never passes the next tick.
    rig.gains(5000);
    EXPECT_NEAR(rig.phaseAfter(1), 2.0f / 24, 1e-6);

    rig.k.midiStop();
    const float frozen = rig.phaseAfter(1000);
    EXPECT_EQ(rig.phaseAfter(1000), frozen);
    EXPECT_EQ(rig.k.readMeters().clockRunning, 0);

    rig.k.setParameter(KMShaperParamSpan, 6);  // 16 beats
    rig.k.midiSongPosition(16);    // sixteenths: 4 beats
    EXPECT_NEAR(rig.phaseAfter(1), 0.25f, 1e-6f);
}

TEST(ShaperKernel, MidiClockTempo) {
    struct Case {
        int samplesPerTick;
        int ticks;
        float tempo;
    };
    const Case cases[] = {
        {960, 50, 125.0f},  // 0.02 s at 48 kHz
        {100, 50, 400.0f},  // faster than 400 BPM is held there
        {4000, 10, 30.0f},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.k.setParameter(KMShaperParamTrigger, 3);
        for (int t = 0; t < c.ticks; ++t) {
            rig.k.midiClockTick();
            rig.gains(c.samplesPerTick, c.samplesPerTick);
        }
        EXPECT_NEAR(rig.k.readMeters().tempo, c.tempo, 1e-3f) << c.samplesPerTick;
        // A pause of more than a second keeps the tempo.
        rig.gains(60000);
        rig.k.midiClockTick();
        rig.gains(10);
        EXPECT_NEAR(rig.k.readMeters().tempo, c.tempo, 1e-3f) << c.samplesPerTick;
    }
    // The clock tempo drives the other triggers too when the host gives none.
    Rig note;
    note.k.setParameter(KMShaperParamTrigger, 4);
    for (int t = 0; t < 10; ++t) note.k.midiClockTick(), note.gains(960, 960);
    EXPECT_NEAR(note.k.readMeters().tempo, 125.0f, 1e-3f);
}

TEST(ShaperKernel, MidiNoteRestartsAndMidiGateHoldsAndFades) {
    Rig rig;
    rig.k.setParameter(KMShaperParamTrigger, 4);
    rig.k.setParameter(KMShaperParamSpan, 2);
    rig.gains(7000);
    rig.k.noteOn(0, 60, 1.0f);
    EXPECT_EQ(rig.phaseAfter(1), 0.0f);
    rig.k.noteOff(0, 60);
    EXPECT_GT(rig.phaseAfter(6000), 0.2f);  // keeps cycling after note-off

    Rig gate;
    gate.k.setParameter(KMShaperParamTrigger, 5);
    gate.k.setParameter(KMShaperParamCurve, 3);
    gate.k.setParameter(KMShaperParamPhase, 270);  // in the closed half
    gate.k.reset();
    EXPECT_EQ(gate.gains(960).back(), 1.0f);  // no note: faded out
    gate.k.noteOn(2, 64, 1.0f);
    gate.k.noteOn(2, 64, 1.0f);  // the same note again: held once
    EXPECT_LT(gate.gains(2400).back(), 1e-4f);
    const float held = gate.phaseAfter(100);
    EXPECT_GT(held, 0.75f);  // advancing while held
    EXPECT_EQ(gate.k.readMeters().gateOpen, 1);
    gate.k.noteOff(2, 64);
    EXPECT_EQ(gate.phaseAfter(100), gate.phaseAfter(100));  // holds the cycle
    EXPECT_GT(gate.gains(2400).back(), 0.999f);             // and fades the effect out
    EXPECT_EQ(gate.k.readMeters().gateOpen, 0);
}

TEST(ShaperKernel, VelocityAndNoteFilters) {
    const float zeros[1024] = {};
    struct Case {
        float velocityPercent;
        float noteVelocity;
        float gain;
    };
    for (const Case& c : {Case{100, 0.5f, 0.5f}, Case{0, 0.5f, 0.0f}, Case{50, 0.0f, 0.5f}}) {
        Rig rig;
        rig.k.setCustomTable(zeros);
        rig.k.setParameter(KMShaperParamCurve, 0);
        rig.k.setParameter(KMShaperParamTrigger, 4);
        rig.k.setParameter(KMShaperParamVelocity, c.velocityPercent);
        rig.k.noteOn(0, 60, c.noteVelocity);
        EXPECT_NEAR(rig.gains(4800).back(), c.gain, 1e-4f) << c.velocityPercent;
    }

    Rig rig;
    rig.k.setParameter(KMShaperParamMidiChannel, 2);  // channel index 1 only
    rig.k.setParameter(KMShaperParamNoteLow, 40);
    rig.k.setParameter(KMShaperParamNoteHigh, 80);
    struct Note {
        int channel, note;
        int lastNote;
    };
    const Note notes[] = {{3, 60, -1},  {1, 39, -1}, {1, 81, -1}, {16, 60, -1},
                          {1, 128, -1}, {1, 40, 40}, {1, 80, 80}};
    for (const Note& n : notes) {
        rig.k.noteOn(n.channel, n.note, 1.0f);
        rig.gains(1);
        EXPECT_EQ(rig.k.readMeters().lastNote, n.lastNote) << n.channel << " " << n.note;
    }
    rig.k.setParameter(KMShaperParamNoteLow, 90);  // note-offs are never filtered
    rig.k.noteOff(1, 40);
    rig.k.noteOff(1, 80);
    rig.gains(1);
    EXPECT_EQ(rig.k.readMeters().gateOpen, 0);
}

TEST(ShaperKernel, TheLatestCustomTableBetweenBlocksIsTaken) {
    Rig rig;
    rig.k.setParameter(KMShaperParamCurve, 0);
    rig.k.setParameter(KMShaperParamSmooth, 0);
    std::vector<float> a(1024, 0.25f), b(1024, 0.75f);
    rig.k.setCustomTable(a.data());
    rig.k.setCustomTable(b.data());
    EXPECT_FLOAT_EQ(rig.gains(512).back(), 0.75f);
    // Many hand-overs with blocks between them never show an older table.
    for (int i = 1; i <= 20; ++i) {
        std::vector<float> t(1024, float(i) / 32.0f);
        rig.k.setCustomTable(t.data());
        if (i % 3 == 0) continue;
        EXPECT_FLOAT_EQ(rig.gains(64).back(), float(i) / 32.0f) << i;
    }
    // Choosing a built-in curve reads its own table.
    rig.k.setParameter(KMShaperParamCurve, 8);
    EXPECT_EQ(rig.gains(64).back(), 1.0f);
}

TEST(ShaperKernel, DisplayColumnsFillShortJumpsOnly) {
    struct Case {
        float rate;
        int filledBetween;
    };
    for (const Case& c : {Case{3, 2}, Case{20, 0}}) {
        Rig rig(512.0);  // 512 Hz: the free rate in Hz is the column step per sample
        rig.k.setParameter(KMShaperParamTrigger, 2);
        rig.k.setParameter(KMShaperParamRate, c.rate);
        std::vector<float> in(4, 0.5f), out(4);
        in[1] = 0.25f;
        const float* ins[1] = {in.data()};
        float* outs[1] = {out.data()};
        rig.k.process(ins, outs, 1, 2);  // columns 0 and rate
        std::vector<float> minL(512), maxL(512), outPeak(512);
        rig.k.readDisplay(minL.data(), maxL.data(), nullptr, nullptr, outPeak.data());
        EXPECT_EQ(maxL[0], 0.5f);
        EXPECT_EQ(maxL[size_t(c.rate)], 0.25f);
        int filled = 0;
        for (int col = 1; col < int(c.rate); ++col) filled += maxL[size_t(col)] != 0.0f;
        EXPECT_EQ(filled, c.filledBetween) << c.rate;
        if (c.filledBetween) {
            EXPECT_EQ(maxL[1], 0.5f);
        }  // the values of the column left behind
    }
}

TEST(ShaperKernel, MetersPeaksResetOnReadRmsStays) {
    Kernel k;
    k.prepare(kRateHz, 2, 512);
    k.setParameter(KMShaperParamCurve, 8);
    std::vector<float> l(4800, 0.5f), r(4800, -0.25f), ol(4800), orr(4800);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    for (int b = 0; b < 10; ++b) k.process(in, out, 2, 480);
    const KMShaperMeters first = k.readMeters();
    EXPECT_EQ(first.inPeak[0], 0.5f);
    EXPECT_EQ(first.inPeak[1], 0.25f);
    EXPECT_EQ(first.outPeak[1], 0.25f);
    EXPECT_FLOAT_EQ(first.inMsPeak[0], 0.125f);
    EXPECT_FLOAT_EQ(first.inMsPeak[1], 0.375f);
    EXPECT_EQ(first.blocks, 10u);
    EXPECT_GT(first.inRms[0], 0.1f);
    EXPECT_EQ(first.gain, 1.0f);
    const KMShaperMeters second = k.readMeters();
    EXPECT_EQ(second.inPeak[0], 0.0f);
    EXPECT_EQ(second.outMsPeak[0], 0.0f);
    EXPECT_EQ(second.blocks, 0u);
    EXPECT_EQ(second.inRms[0], first.inRms[0]);
    EXPECT_EQ(second.outMsRms[1], first.outMsRms[1]);
    k.process(in, out, 2, 0);  // nothing processed, nothing published
    EXPECT_EQ(k.readMeters().blocks, 0u);
}

TEST(ShaperKernel, SecondChannelMayBeAbsentOrInPlace) {
    Kernel k;
    k.prepare(kRateHz, 2, 64);
    const float zeros[1024] = {};
    k.setCustomTable(zeros);
    k.setParameter(KMShaperParamCurve, 0);
    k.setParameter(KMShaperParamDepth, 50);
    std::vector<float> l(4800, 1.0f), r(4800, 2.0f);
    const float* in[2] = {l.data(), nullptr};  // right reads left
    float* out[2] = {l.data(), r.data()};      // in place on the left
    k.process(in, out, 2, 4800);               // long enough for the smoothers to settle
    EXPECT_NEAR(l[4799], 0.5f, 1e-4f);
    EXPECT_NEAR(r[4799], 0.5f, 1e-4f);
    const std::vector<float> right = r;
    float* outs[2] = {l.data(), nullptr};
    const float* ins[2] = {l.data(), r.data()};
    k.process(ins, outs, 2, 4800);  // a null second output is not written
    EXPECT_EQ(r, right);
    EXPECT_NEAR(l[4799], 0.25f, 1e-4f);
}

TEST(ShaperKernel, RenderThreadCallsAllocateNothing) {
    Kernel k;
    k.prepare(kRateHz, 2, 512);
    std::vector<float> l(512, 0.3f), r(512, 0.2f);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {l.data(), r.data()};
    std::vector<float> table(1024, 0.5f);
    ostrel::testing::ScopedAllocationCount allocations;
    for (int trigger = 0; trigger <= 5; ++trigger) {
        k.setParameter(KMShaperParamTrigger, float(trigger));
        k.setParameter(KMShaperParamCurve, float(trigger * 2));
        k.setHostTiming(true, trigger * 1.5, 128, true);
        k.midiStart();
        k.midiClockTick();
        k.midiSongPosition(8);
        k.noteOn(0, 60, 0.7f);
        k.rampParameter(KMShaperParamMix, 40, 100);
        k.setCustomTable(table.data());
        k.process(in, out, 2, 512);
        k.noteOff(0, 60);
        k.process(in, out, 1, 100);
        (void)k.readMeters();
    }
    EXPECT_EQ(allocations.count(), 0u);
}
